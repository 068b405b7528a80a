// The real beacon-provision binary against simulated modules on
// pseudo-terminals, with its ledger in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ledger.hpp"
#include "provision_run.hpp"
#include "shared_file.hpp"
#include "sim_module.hpp"

namespace {

using namespace beacon::provisiontest;
using namespace std::chrono_literals;

TEST(Provision, OneUnitSendsTheWindowsBytesWithItsWaits)
{
    TempDir dir;
    beacon::SimModule module;
    std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "19641");
    args.insert(args.end(), {"--name", "B-{minor}"});
    const Outcome run = Provision(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    EXPECT_EQ(module.Received(), "AT+NAMEB-19641\r\nAT+IBUUID" + kUuidSent +
                                     "\r\nAT+MAJOR2711\r\nAT+MINOR4CB9\r\nAT+HOSTEN3\r\nAT+RST\r\n");
    const auto lines = module.Commands();
    ASSERT_EQ(lines.size(), 6u);
    // After the name command the window waits for nothing; then 1000, 500, 500, 1000.
    const int waits[] = {0, 1000, 500, 500, 1000};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GE(lines[i + 1].arrived - lines[i].arrived, std::chrono::milliseconds(waits[i])) << i;
    }

    const auto rows = LedgerRows(dir / "ledger.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "started");
    EXPECT_EQ(rows[1].result, "ok");
    EXPECT_EQ(rows[1].name, "B-19641");
    EXPECT_EQ(rows[1].minor, 19641);
    EXPECT_EQ(rows[1].uuid, kUuidSent);
    EXPECT_EQ(rows[1].replies, "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\nOK\r\n");
    EXPECT_NE(run.out.find("minor 19641  B-19641  ok"), std::string::npos) << run.out;
}

// A wrong or missing reply at any command fails the unit there: nothing more
// is sent, in particular no reboot, and the record names the command.
TEST(Provision, AFailedReplyStopsTheUnitAtThatCommand)
{
    const struct {
        std::string line;  // the command answered badly
        std::string reply;
        std::string keyword;
    } cases[] = {
        {"AT+NAMEB-7", "ERROR\r\n", "AT+NAME"},  {"AT+IBUUID" + kUuidSent, "ERROR\r\n", "AT+IBUUID"},
        {"AT+MAJOR2711", "", "AT+MAJOR"},  // no answer at all
        {"AT+MINOR0007", "ERR\r\n", "AT+MINOR"}, {"AT+HOSTEN3", "ERROR\r\n", "AT+HOSTEN3"},
        {"AT+RST", "FAIL\r\n", "AT+RST"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        beacon::SimModule module;
        module.SetReplyFor(c.line, c.reply);
        std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "7");
        // The commands before the bad one are answered at once and must count
        // as answered even on a busy machine: the base arguments' time, not less.
        args.insert(args.end(), {"--name", "B-{minor}", "--count", "1"});
        const Outcome run = Provision(dir, args);
        EXPECT_EQ(run.exitCode, 1) << c.keyword;
        const auto lines = module.Commands();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, c.line) << "nothing after the failing command";
        const auto rows = LedgerRows(dir / "ledger.csv");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].result, "failed");
        EXPECT_EQ(rows[1].command, c.keyword);
        EXPECT_NE(rows[1].replies.find(c.reply), std::string::npos);
        EXPECT_NE(run.out.find("failed at " + c.keyword), std::string::npos) << run.out;
    }
}

TEST(Provision, BadArgumentsSendNothing)
{
    TempDir dir;
    beacon::SimModule module;
    const std::string ledger = dir / "ledger.csv";
    // The base arguments with each option's value set; a lone word is added
    // as it is, and a --port adds a second station.
    const auto with = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args = BaseArgs(module.SlavePath(), ledger, "1-3");
        for (std::size_t i = 0; i < more.size(); i += 2) {
            if (i + 1 == more.size()) {
                args.push_back(more[i]);
            } else if (more[i] == "--port") {
                args.insert(args.end(), {more[i], more[i + 1]});
            } else {
                SetOption(args, more[i], more[i + 1]);
            }
        }
        return args;
    };
    // Each names the argument, and a bad value what it must be.
    const struct {
        std::vector<std::string> args;
        std::string named;
        std::string says;
    } cases[] = {
        {with({"--major", "65536"}), "--major", "a whole number from 0 to 65535"},
        {with({"--minor", "0-70000"}), "--minor", "FROM-TO or one number"},
        {with({"--uuid", "not-a-uuid"}), "--uuid", "32 hex digits"},
        {with({"--name", "B-{serial}"}), "--name", "{serial} is not a field"},
        {with({"--count", "0"}), "--count", "from 1 to 65536"},
        {with({"--next", "later"}), "--next", "one of enter, replug, none"},
        {[&] {
             std::vector<std::string> twice = with({});
             twice.insert(twice.end(), {"--major", "7"});
             return twice;
         }(),
         "--major", "once only"},
        {with({"--fast"}), "--fast", "unknown argument"},
        {{"--port", module.SlavePath(), "--uuid", kUuid, "--major", "1", "--minor", "1-3"},
         "--ledger",
         "required"},
        // A name the module cannot take whole, or that is not UTF-8.
        {with({"--name", std::string(65600, 'x')}), "--name", "longer than 248 bytes"},
        {with({"--name", "B-\xFF{minor}"}), "--name", "not UTF-8"},
        // One adapter under two names: two stations on one module.
        {with({"--port", dir / "alias", "--next", "none"}), "--port", "the same device"},
    };
    ASSERT_EQ(::symlink(module.SlavePath().c_str(), (dir / "alias").c_str()), 0);
    for (const auto& c : cases) {
        const Outcome run = Provision(dir, c.args);
        EXPECT_EQ(run.exitCode, 2) << c.named;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The same in Chinese names the same argument.
    const Outcome chinese = Provision(dir, with({"--major", "70000"}), "zh_CN.UTF-8");
    EXPECT_EQ(chinese.exitCode, 2);
    EXPECT_NE(chinese.err.find("--major"), std::string::npos);
    EXPECT_EQ(module.Received(), "");
    EXPECT_NE(::access(ledger.c_str(), F_OK), 0) << "no ledger made";
}

// The options each command's help lists: the same in the manual page and in
// the shell completion, which bash itself is asked for.
TEST(Provision, HelpVersionManualAndCompletionAgree)
{
    TempDir dir;
    const Outcome version = Provision(dir, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "beacon-provision " BEACON_VERSION "\n");
    const std::string manual = ReadFile(MANUAL_PAGE);
    for (const std::string command : {"", "report", "release", "scan", "labels"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        const Outcome help = Provision(dir, args);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage: beacon-provision " + command, 0), 0u) << help.out;
        args.back() = "-h";
        EXPECT_EQ(Provision(dir, args).out, help.out);

        std::set<std::string> listed;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t dashes = line.find("--");
            if (line.rfind("  -", 0) != 0 || dashes == std::string::npos) continue;
            listed.insert(line.substr(dashes, line.find(' ', dashes) - dashes));
        }
        EXPECT_GT(listed.size(), 2u);
        for (const std::string& option : listed) {
            std::string roff;
            for (const char c : option) roff += c == '-' ? "\\-" : std::string(1, c);
            EXPECT_NE(manual.find(roff), std::string::npos) << option << " in the manual page";
        }
        const std::string words =
            command.empty() ? "beacon-provision --" : "beacon-provision " + command + " --";
        const std::string script = "source '" BASH_COMPLETION "'; COMP_WORDS=(" + words +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _beacon_provision; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" > '" +
                                   (dir / "completion.txt") + "'";
        ASSERT_EQ(std::system(("bash -c \"$(cat <<'END'\n" + script + "\nEND\n)\"").c_str()), 0);
        std::set<std::string> completed;
        std::istringstream offered(ReadFile(dir / "completion.txt"));
        for (std::string word; offered >> word;) completed.insert(word);
        EXPECT_EQ(completed, listed);
    }
}

TEST(Provision, DamagedLedgerOrUnopenablePortStopsBeforeSending)
{
    TempDir dir;
    beacon::SimModule module;
    const std::string ledger = dir / "ledger.csv";
    const std::string damaged = beacon::LedgerHeader() + "t,p,,u,1,1,ok,,\nt,p,,u,1,2,okay,,\n";
    std::ofstream(ledger) << damaged;
    const Outcome bad = Provision(dir, BaseArgs(module.SlavePath(), ledger, "1-3"));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find(ledger + ":3"), std::string::npos) << bad.err;
    EXPECT_EQ(ReadFile(ledger), damaged) << "never rewritten";
    // What an editor may do to it is named as such.
    const struct {
        std::string content;
        std::string named;
    } edited[] = {
        {"\xEF\xBB\xBF" + beacon::LedgerHeader(), ledger + ":1: the ledger starts with a byte-order mark"},
        {beacon::LedgerHeader() + "t,p,,u,1,1,ok,,\r\n", ledger + ":2: the line ends in CR LF"},
    };
    for (const auto& c : edited) {
        std::ofstream(ledger) << c.content;
        const Outcome run = Provision(dir, BaseArgs(module.SlavePath(), ledger, "1-3"));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    }

    // A port that cannot be opened stops every station before its first byte,
    // and the message says why.
    int argc = 1;
    char name[] = "test_provision";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);  // for the holding port's notifiers
    beacon::SimModule held;
    // Held the way the tools hold a port: open, with its lock file naming us.
    QSerialPort holder(QString::fromStdString(held.SlavePath()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    const std::string self = OwnName();
    const std::string gone = dir / "no-such-port";
    const struct {
        const char* what;
        std::string port;
        const char* lang;
        std::string reason;
    } cases[] = {
        {"no such device", gone, "C.UTF-8", "there is no device behind the port; it may have been unplugged"},
        {"held by another program", held.SlavePath(), "C.UTF-8",
         "the port is held by another program (" + self + "); close that program first"},
        {"no such device, in Chinese", gone, "zh_CN.UTF-8", "找不到该端口的设备，可能已被拔出"},
        {"held, in Chinese", held.SlavePath(), "zh_CN.UTF-8", "端口正被另一个程序（" + self + "）占用"},
    };
    const std::string fresh = dir / "fresh.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = BaseArgs(c.port, fresh, "1-3");
        args.insert(args.end(), {"--port", module.SlavePath()});
        const Outcome run = Provision(dir, args, c.lang);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.err.find(c.port), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    EXPECT_EQ(module.Received(), "") << "nothing on the port that opened";
    EXPECT_EQ(held.Received(), "");
}

// A port given as a relative path is a path from the current folder, not a
// name below /dev; the ledger keeps the port as it was given.
TEST(Provision, ARelativePortPathIsTakenFromTheCurrentFolder)
{
    TempDir dir;
    beacon::SimModule module;
    ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
    module.CreateAlias(dir / "t/p1");
    std::vector<std::string> args = BaseArgs("t/p1", dir / "ledger.csv", "1");
    args.insert(args.end(), {"--count", "1"});
    const Outcome run = Finish(dir, Start(dir, args, "C.UTF-8", -1, "", {"/usr/bin/env", "-C", dir / ""}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CompletedMinors(module), std::vector<int>{1});
    const auto rows = LedgerRows(dir / "ledger.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].port, "t/p1");
}

// Two stations share one allocator: every minor once, rows whole.
TEST(Provision, TwoStationsNeverWriteTheSameMinor)
{
    TempDir dir;
    beacon::SimModule a;
    beacon::SimModule b;
    std::vector<std::string> args = BaseArgs(a.SlavePath(), dir / "ledger.csv", "1-4");
    args.insert(args.end(), {"--port", b.SlavePath(), "--json"});
    const Outcome run = Provision(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::multiset<int> written;
    for (const beacon::SimModule* module : {&a, &b}) {
        const auto minors = CompletedMinors(*module);
        EXPECT_EQ(minors.size(), 2u) << "both stations work";
        written.insert(minors.begin(), minors.end());
    }
    EXPECT_EQ(written, (std::multiset<int>{1, 2, 3, 4}));
    std::multiset<int> ok;
    for (const auto& row : LedgerRows(dir / "ledger.csv")) {
        if (row.result == "ok") ok.insert(row.minor);
    }
    EXPECT_EQ(ok, (std::multiset<int>{1, 2, 3, 4}));
    std::istringstream out(run.out);
    std::string line;
    int objects = 0;
    while (std::getline(out, line)) {
        EXPECT_EQ(line.front(), '{');
        if (line.find("\"summary\"") != std::string::npos) {
            EXPECT_NE(line.find("\"failed\":0"), std::string::npos) << line;
            EXPECT_NE(line.find("\"left\":0"), std::string::npos) << line;
            continue;
        }
        EXPECT_NE(line.find("\"result\":\"ok\""), std::string::npos) << line;
        ++objects;
    }
    EXPECT_EQ(objects, 4);
}

// Killed in the middle of a unit and started again with the same arguments:
// every minor ends up ok exactly once, and only the unit cut off is sent twice.
TEST(Provision, KillAndRestartNeitherRepeatsNorSkips)
{
    TempDir dir;
    beacon::SimModule module;
    const std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-3");
    const pid_t pid = Start(dir, args);
    // In the middle of the second unit: its major is out.
    ASSERT_TRUE(module.WaitUntil(
        [](const std::string& received) {
            return received.find("AT+MAJOR2711", received.find("AT+RST")) != std::string::npos;
        },
        10s));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Finish(dir, pid).exitCode, -SIGKILL);

    const Outcome again = Provision(dir, args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("Minor 2 (major 10001) was in progress"), std::string::npos) << again.err;

    std::multiset<int> ok;
    for (const auto& row : LedgerRows(dir / "ledger.csv")) {
        if (row.result == "ok") ok.insert(row.minor);
    }
    EXPECT_EQ(ok, (std::multiset<int>{1, 2, 3}));
    const auto completed = CompletedMinors(module);
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3}));
}

// The ok records of a ledger: the minor and the port of each.
using OkRecords = std::function<std::vector<std::pair<int, std::string>>()>;

// Three processes of two stations each on one ledger, one of them killed
// at a random moment and started again, while midRun happens: every minor ok
// exactly once, none skipped, each ok unit written whole to a module of its
// station, and the inventory lists them all.
void SeveralProcessesOnOneLedger(
    const std::string& ledger, const TempDir& dir, const OkRecords& okRecords,
    const std::function<void()>& midRun = [] {})
{
    constexpr int kMinors = 24;
    std::vector<std::unique_ptr<beacon::SimModule>> modules;
    std::vector<std::vector<std::string>> args;
    for (int p = 0; p < 3; ++p) {
        modules.push_back(std::make_unique<beacon::SimModule>());
        modules.push_back(std::make_unique<beacon::SimModule>());
        std::vector<std::string> a = BaseArgs(modules[2 * p]->SlavePath(), ledger, "1-24");
        a.insert(a.end(), {"--port", modules[2 * p + 1]->SlavePath()});
        args.push_back(a);
    }
    std::vector<pid_t> pids;
    for (int p = 0; p < 3; ++p) pids.push_back(Start(dir, args[p], "C.UTF-8", -1, std::to_string(p)));
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::srand(seed);
    const auto killAt = std::chrono::milliseconds(500 + std::rand() % 5000);
    SCOPED_TRACE("killed after " + std::to_string(killAt.count()) + " ms");
    std::this_thread::sleep_for(killAt);
    ::kill(pids[1], SIGKILL);
    EXPECT_EQ(Finish(dir, pids[1], "1").exitCode, -SIGKILL);
    pids[1] = Start(dir, args[1], "C.UTF-8", -1, "1");
    midRun();
    for (int p = 0; p < 3; ++p) {
        const Outcome run = Finish(dir, pids[static_cast<std::size_t>(p)], std::to_string(p));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    std::map<int, int> ok;
    std::map<std::string, std::set<int>> okByPort;
    for (const auto& [minor, port] : okRecords()) {
        ++ok[minor];
        okByPort[port].insert(minor);
    }
    ASSERT_EQ(ok.size(), static_cast<std::size_t>(kMinors)) << "none skipped";
    EXPECT_EQ(ok.begin()->first, 1);
    EXPECT_EQ(ok.rbegin()->first, kMinors);
    for (const auto& [minor, times] : ok) EXPECT_EQ(times, 1) << "minor " << minor;
    for (const auto& module : modules) {
        const std::vector<int> done = CompletedMinors(*module);
        for (const int minor : okByPort[module->SlavePath()]) {
            EXPECT_NE(std::find(done.begin(), done.end(), minor), done.end())
                << "minor " << minor << " written whole";
        }
        // A unit cut off by the kill is written again on its own station only.
        for (const int minor : done) EXPECT_EQ(okByPort[module->SlavePath()].count(minor), 1u) << minor;
    }
    const Outcome inventory = Provision(dir, {"report", "--ledger", ledger, "--inventory"});
    EXPECT_EQ(inventory.exitCode, 0) << inventory.err;
    EXPECT_EQ(std::count(inventory.out.begin(), inventory.out.end(), '\n'), kMinors + 1) << inventory.out;
    const Outcome report = Provision(dir, {"report", "--ledger", ledger});
    EXPECT_NE(report.out.find("uuid " + kUuidSent + " major 10001: ok 24, free 0, claimed 0"),
              std::string::npos)
        << report.out;
}

// The inventory goes to other programs: plain CSV (RFC 4180), none of the
// ledger's own escapes, the names' bytes as they are.
TEST(Provision, InventoryIsPlainCsv)
{
    TempDir dir;
    const std::string ledger = dir / "ledger.csv";
    const struct {
        std::string name;
        std::string station;
        std::string listed;  // the name and the station as the inventory gives them
    } units[] = {
        {"a,b", "pc:ttyUSB0", "\"a,b\",pc:ttyUSB0"},
        {"say \"hi\"", "pc:ttyUSB0", "\"say \"\"hi\"\"\",pc:ttyUSB0"},
        {"back\\slash", "line 1, \"east\"", "back\\slash,\"line 1, \"\"east\"\"\""},
        {"蓝牙信标-4", "台\r\n2", "蓝牙信标-4,\"台\r\n2\""},
    };
    std::string rows = beacon::LedgerHeader();
    std::string expected = "uuid,major,minor,name,station,time\n";
    int minor = 0;
    for (const auto& unit : units) {
        ++minor;
        beacon::LedgerRow row{"2026-12-15T07:00:0" + std::to_string(minor) + ".000Z",
                              "ttyUSB0",
                              unit.name,
                              kUuidSent,
                              10001,
                              minor,
                              "ok",
                              "",
                              "OK\r\n"};
        row.station = unit.station;
        rows += beacon::FormatLedgerRow(row);
        expected += kUuidSent + ",10001," + std::to_string(minor) + "," + unit.listed + "," + row.time + "\n";
    }
    std::ofstream(ledger) << rows;
    const Outcome inventory = Provision(dir, {"report", "--ledger", ledger, "--inventory"});
    EXPECT_EQ(inventory.exitCode, 0) << inventory.err;
    EXPECT_EQ(inventory.out, expected);
}

TEST(Provision, SeveralProcessesShareOneLedgerFile)
{
    TempDir dir;
    const std::string ledger = dir / "ledger.csv";
    SeveralProcessesOnOneLedger(ledger, dir, [&] {
        std::vector<std::pair<int, std::string>> ok;
        for (const auto& row : LedgerRows(ledger)) {
            if (row.result == "ok") ok.emplace_back(row.minor, row.port);
        }
        return ok;
    });
}

// A PostgreSQL server of this test's own, on a Unix socket in a folder of
// its own, stopped at once and started again in the middle of the run.
class OwnPgServer {
public:
    OwnPgServer() : dir_("/tmp/beacon-pg-provision-" + std::to_string(::getpid()))
    {
        started_ = Script("start " + dir_ + " 55441") == 0 &&
                   Psql("postgres", "CREATE DATABASE ledger").find("ERROR") == std::string::npos;
    }
    ~OwnPgServer() { Script("stop " + dir_); }
    bool Started() const { return started_; }
    std::string Uri() const { return "postgresql:///ledger?host=" + dir_ + "&port=55441&user=beacon_admin"; }
    int Script(const std::string& arguments) const
    {
        return std::system((PG_SERVER_SCRIPT " " + arguments).c_str());
    }
    // What psql prints, one row a line, fields split by '|'.
    std::string Psql(const std::string& database, const std::string& sql) const
    {
        const std::string out = dir_ + ".psql";
        std::system(("/usr/lib/postgresql/15/bin/psql -h " + dir_ + " -p 55441 -U beacon_admin -d " +
                     database + " -qAt -c \"" + sql + "\" > " + out + " 2>&1")
                        .c_str());
        const std::string text = ReadFile(out);
        ::unlink(out.c_str());
        return text;
    }

private:
    std::string dir_;
    bool started_ = false;
};

// The minors each module took (its minor command arrived), in order.
std::vector<int> MinorsTaken(const beacon::SimModule& module)
{
    std::vector<int> minors;
    for (const auto& line : module.Commands()) {
        if (line.text.rfind("AT+MINOR", 0) == 0)
            minors.push_back(std::stoi(line.text.substr(8), nullptr, 16));
    }
    return minors;
}

// Four processes of two stations each on one PostgreSQL ledger, through a
// process killed and started again, the server stopped at once and started
// again, and the server frozen (connections up, no answers) while another
// process is ended by Ctrl+C: every minor ok once, none skipped, and no
// identity on two modules. A module of a station takes a minor again only right after
// it took it (the same module, written again after its unit was cut off).
TEST(Provision, PostgresLedgerHoldsThroughKillsRestartsAndAFrozenServer)
{
    TempDir dir;
    OwnPgServer server;
    ASSERT_TRUE(server.Started());
    ::setenv("BEACON_PROVISION_SPOOL_DIR", (dir / "spool").c_str(), 1);
    // What a person chasing the outage would see.
    ::setenv("QT_LOGGING_RULES", "beacon.ledger=true", 1);
    constexpr int kProcesses = 4;
    constexpr int kMinors = 32;
    std::vector<std::unique_ptr<beacon::SimModule>> modules;
    std::vector<std::vector<std::string>> args;
    for (int p = 0; p < kProcesses; ++p) {
        modules.push_back(std::make_unique<beacon::SimModule>());
        modules.push_back(std::make_unique<beacon::SimModule>());
        std::vector<std::string> a = BaseArgs(modules[2 * p]->SlavePath(), server.Uri(), "1-32");
        a.insert(a.end(), {"--port", modules[2 * p + 1]->SlavePath(), "--json"});
        args.push_back(a);
    }
    std::vector<pid_t> pids;
    const auto start = [&](int p) { return Start(dir, args[p], "C.UTF-8", -1, std::to_string(p)); };
    for (int p = 0; p < kProcesses; ++p) pids.push_back(start(p));
    const auto oks = [&] {
        const std::string count =
            server.Psql("ledger", "SELECT count(*) FROM beacon_provision.attempts WHERE result = 'ok'");
        return count.empty() || !std::isdigit(static_cast<unsigned char>(count[0])) ? 0 : std::stoi(count);
    };
    const auto waitForOks = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (oks() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    };
    const auto restart = [&](int p) {
        ::kill(pids[p], SIGKILL);
        EXPECT_EQ(Finish(dir, pids[p], std::to_string(p)).exitCode, -SIGKILL);
        pids[p] = start(p);
    };
    const std::string serverDir = "/tmp/beacon-pg-provision-" + std::to_string(::getpid());

    ASSERT_TRUE(waitForOks(4));
    restart(0);
    ASSERT_TRUE(waitForOks(10));
    EXPECT_EQ(server.Script("halt " + serverDir), 0);
    EXPECT_EQ(server.Script("resume " + serverDir), 0);
    ASSERT_TRUE(waitForOks(16));
    // A station whose statement the frozen server never answers gives up on
    // it and says that it waits; meanwhile a process is killed.
    const auto waits = [&] {
        std::size_t count = 0;
        for (int p = 0; p < kProcesses; ++p) {
            const std::string out = ReadFile(dir / ("out" + std::to_string(p) + ".txt"));
            for (std::size_t at = out.find("\"ledger\":\"waiting\""); at != std::string::npos;
                 at = out.find("\"ledger\":\"waiting\"", at + 1))
                ++count;
        }
        return count;
    };
    const std::size_t before = waits();
    EXPECT_EQ(server.Script("freeze " + serverDir), 0);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (waits() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(waits(), before);
    // Ctrl+C ends a process while the server still answers nothing.
    ::kill(pids[1], SIGINT);
    const auto ends = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (::waitpid(pids[1], &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < ends)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "ended by Ctrl+C, frozen server";
    EXPECT_NE(ReadFile(dir / "err1.txt").find("Interrupted."), std::string::npos);
    EXPECT_EQ(server.Script("thaw " + serverDir), 0);
    if (!WIFEXITED(status)) Finish(dir, pids[1], "1");
    pids[1] = start(1);
    for (int p = 0; p < kProcesses; ++p) {
        const Outcome run = Finish(dir, pids[static_cast<std::size_t>(p)], std::to_string(p));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    std::map<int, int> ok;
    std::istringstream rows(
        server.Psql("ledger", "SELECT minor FROM beacon_provision.attempts WHERE result = 'ok'"));
    for (std::string line; std::getline(rows, line);) ++ok[std::stoi(line)];
    ASSERT_EQ(ok.size(), static_cast<std::size_t>(kMinors)) << "none skipped";
    for (const auto& [minor, times] : ok) EXPECT_EQ(times, 1) << "minor " << minor;
    std::map<int, std::set<std::size_t>> takenBy;
    for (std::size_t m = 0; m < modules.size(); ++m) {
        const std::vector<int> taken = MinorsTaken(*modules[m]);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            takenBy[taken[i]].insert(m);
            // Taken again later on this module: another module of this station.
            for (std::size_t k = i + 1; k < taken.size(); ++k) {
                if (taken[k] == taken[i] && taken[k - 1] != taken[i]) ADD_FAILURE() << "minor " << taken[i];
            }
        }
    }
    for (const auto& [minor, takers] : takenBy) EXPECT_EQ(takers.size(), 1u) << "minor " << minor;
    const Outcome report = Provision(dir, {"report", "--ledger", server.Uri()});
    EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
    EXPECT_NE(report.out.find("ok 32, free 0, claimed 0"), std::string::npos) << report.out;
    // The outage in the log: each statement the server failed, with its SQLSTATE.
    const std::string log = ReadFile(dir / "err2.txt") + ReadFile(dir / "err3.txt");
    EXPECT_NE(log.find("beacon.ledger: "), std::string::npos) << log;
    EXPECT_NE(log.find("statement failed, SQLSTATE"), std::string::npos) << log;
    EXPECT_NE(log.find("connection lost"), std::string::npos) << log;
    ::unsetenv("QT_LOGGING_RULES");
    ::unsetenv("BEACON_PROVISION_SPOOL_DIR");
}

// A second process under a station's name is refused before it claims, and
// says nothing of writing the station's unit again: the first one does.
TEST(Provision, AStationNameRunsInOneProcess)
{
    TempDir dir;
    const std::string ledger = dir / "ledger.csv";
    beacon::LedgerRow cut;
    cut.time = "2026-01-01T00:00:00.000Z";
    cut.uuid = kUuidSent;
    cut.major = 10001;
    cut.minor = 1;
    cut.result = "started";
    cut.station = "S";
    std::ofstream(ledger) << beacon::LedgerHeader() << beacon::FormatLedgerRow(cut);
    beacon::SimModule first;
    beacon::SimModule second;
    first.SetReplyDelay(200ms);
    std::vector<std::string> args = BaseArgs(first.SlavePath(), ledger, "1-3");
    args.insert(args.end(), {"--station", "S", "--count", "1"});
    const pid_t running = Start(dir, args, "C.UTF-8", -1, "first");
    ASSERT_TRUE(first.WaitForCommands(1, 10s));
    args[1] = second.SlavePath();
    const Outcome refused = Provision(dir, args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("the station S is working in another process"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("written again"), std::string::npos) << refused.err;
    EXPECT_EQ(second.Received(), "");
    const Outcome run = Finish(dir, running, "first");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Minor 1 (major 10001) was in progress on S"), std::string::npos) << run.err;
}

// One identity on two beacons is never a quiet report: the units are named
// and the report exits 1; a ledger that is not there is an error.
TEST(Provision, ReportNamesDuplicatesAndMissingLedgers)
{
    TempDir dir;
    const std::string ledger = dir / "ledger.csv";
    const auto row = [](const char* station, const char* result, int minor) {
        beacon::LedgerRow made;
        made.time = "2026-01-01T00:00:00.000Z";
        made.name = "B-" + std::to_string(minor);
        made.uuid = kUuidSent;
        made.major = 10001;
        made.minor = minor;
        made.result = result;
        made.station = station;
        return beacon::FormatLedgerRow(made);
    };
    std::ofstream(ledger) << beacon::LedgerHeader() << row("A", "started", 1) << row("A", "ok", 1)
                          << row("B", "started", 2) << row("B", "ok", 2) << row("C", "ok", 2);
    const Outcome text = Provision(dir, {"report", "--ledger", ledger});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("DUPLICATE: minor 2 B-2 is on 2 beacons (stations B, C)"), std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find("more than one beacon"), std::string::npos) << text.err;
    const Outcome json = Provision(dir, {"report", "--ledger", ledger, "--json"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find("\"duplicated\":[{\"minor\":2,\"name\":\"B-2\",\"stations\":[\"B\",\"C\"]}]"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(Provision(dir, {"report", "--ledger", ledger, "--inventory"}).exitCode, 1);

    const Outcome missing = Provision(dir, {"report", "--ledger", dir / "no-such.csv"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("no-such.csv: no such ledger"), std::string::npos) << missing.err;
}

// Modules whose replies must not make a unit ok: late by just over the
// timeout, late with ERROR at the reboot, late by more than the timeout but
// in step with the waits (each command would meet the previous one's reply),
// a reply that only contains the expected text, a reply without its line
// end, no reply at all when no text is expected. No ok row for any of them.
TEST(Provision, NoOkForAReplyThatIsNotTheCommandsOwn)
{
    const struct {
        const char* what;
        int lateMs;
        const char* timeoutMs;
        std::string reply;
        std::string rebootReply;
        const char* expect;
    } cases[] = {
        {"late by just over the timeout", 350, "300", "OK\r\n", "OK\r\n", "OK"},
        {"late, and ERROR at the reboot", 350, "300", "OK\r\n", "ERROR\r\n", "OK"},
        {"late, in step with the waits", 1100, "700", "OK\r\n", "OK\r\n", "OK"},
        {"NOT OK", 0, "300", "NOT OK\r\n", "NOT OK\r\n", "OK"},
        {"no line end", 0, "300", "OK", "OK", "OK"},
        {"silent, with no text expected", 0, "300", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        beacon::SimModule module;
        module.SetReplyDelay(std::chrono::milliseconds(c.lateMs));
        module.SetDefaultReply(c.reply);
        module.SetReplyFor("AT+RST", c.rebootReply);
        std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-3");
        SetOption(args, "--reply-timeout", c.timeoutMs);
        args.insert(args.end(), {"--expect", c.expect});
        const Outcome run = Provision(dir, args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        int failed = 0;
        for (const auto& row : LedgerRows(dir / "ledger.csv")) {
            EXPECT_NE(row.result, "ok") << "minor " << row.minor;
            failed += row.result == "failed" ? 1 : 0;
        }
        EXPECT_EQ(failed, 3) << "three in a row, then the station stops";
        EXPECT_TRUE(CompletedMinors(module).empty());
    }
}

// Enter pressed while a unit runs (typed ahead on the terminal) does not
// start the next unit; one pressed after the question does.
TEST(Provision, EnterPressedBeforeTheQuestionIsDropped)
{
    TempDir dir;
    beacon::SimModule module;
    std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-5");
    SetOption(args, "--next", "enter");
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int input = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    const pid_t pid = Start(dir, args, "C.UTF-8", input);
    ::close(input);
    ASSERT_TRUE(module.WaitForCommands(2, 10s));
    ASSERT_EQ(::write(terminal, "\n\n", 2), 2);  // during the first unit
    ASSERT_TRUE(module.WaitForCommands(5, 10s));
    EXPECT_FALSE(module.WaitForCommands(6, 3s)) << "the early Enters start nothing";
    ASSERT_TRUE(WaitForText(dir / "err.txt", "press Enter", 5s));
    ASSERT_EQ(::write(terminal, "\n", 1), 1);
    EXPECT_TRUE(module.WaitForCommands(10, 10s));
    ::kill(pid, SIGTERM);
    const Outcome run = Finish(dir, pid);
    ::close(terminal);
    EXPECT_EQ(run.exitCode, 1) << "interrupted";
    EXPECT_EQ(CompletedMinors(module), (std::vector<int>{1, 2}));
}

// Ctrl+C while the module takes the reboot: it holds the identity, so the
// minor stays with the station; another station gets the next one, and the
// station itself writes it again when it starts again.
TEST(Provision, AnInterruptAfterTheMinorKeepsItWithItsStation)
{
    TempDir dir;
    beacon::SimModule first;
    first.SetReplyFor("AT+RST", "");  // the reboot is never answered
    const std::string ledger = dir / "ledger.csv";
    const pid_t pid = Start(dir, BaseArgs(first.SlavePath(), ledger, "1-3"));
    ASSERT_TRUE(first.WaitUntil(
        [](const std::string& received) { return received.find("AT+RST") != std::string::npos; }, 10s));
    ::kill(pid, SIGINT);
    const Outcome interrupted = Finish(dir, pid);
    EXPECT_EQ(interrupted.exitCode, 1);
    EXPECT_NE(interrupted.out.find("failed: interrupted; the module may hold it"), std::string::npos)
        << interrupted.out;
    const auto rows = LedgerRows(ledger);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].command, "interrupted");
    EXPECT_EQ(rows[1].claim, "kept");

    beacon::SimModule second;
    std::vector<std::string> other = BaseArgs(second.SlavePath(), ledger, "1-3");
    other.insert(other.end(), {"--count", "1"});
    EXPECT_EQ(Provision(dir, other).exitCode, 0);
    EXPECT_EQ(CompletedMinors(second), std::vector<int>{2}) << "not minor 1";

    first.SetReplyFor("AT+RST", "OK\r\n");
    std::vector<std::string> again = BaseArgs(first.SlavePath(), ledger, "1-3");
    again.insert(again.end(), {"--count", "1"});
    const Outcome resumed = Provision(dir, again);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("Minor 1 (major 10001) was in progress"), std::string::npos) << resumed.err;
    EXPECT_EQ(CompletedMinors(first), (std::vector<int>{1, 1})) << "minor 1 again on its own module";

    // A held unit outside the run's range is named as held, not as written again.
    std::ofstream(dir / "held.csv") << beacon::LedgerHeader() << "t," << second.SlavePath() << ",,"
                                    << kUuidSent << ",10001,9,started,,," << OwnHost() << ":"
                                    << second.SlavePath() << ",pc,,,\n";
    std::vector<std::string> dry = BaseArgs(second.SlavePath(), dir / "held.csv", "1");
    dry.push_back("--dry-run");
    const Outcome outside = Provision(dir, dry);
    EXPECT_NE(outside.err.find("holds minor 9 (major 10001), which is not in this run"), std::string::npos)
        << outside.err;
    EXPECT_EQ(outside.err.find("was in progress"), std::string::npos);
}

// A ledger or units file that is no regular file, or a ledger that cannot
// be written: refused at once with exit status 2, before anything is sent.
TEST(Provision, UnusableLedgerOrUnitsFileSendsNothing)
{
    TempDir dir;
    ASSERT_EQ(::chmod((dir / "").c_str(), 0755), 0);  // for the run as another user
    beacon::SimModule module;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone.csv").c_str(), (dir / "dangling.csv").c_str()), 0);
    std::ofstream(dir / "readonly.csv") << beacon::LedgerHeader();
    ASSERT_EQ(::chmod((dir / "readonly.csv").c_str(), 0444), 0);
    std::ofstream(dir / "empty-units.csv") << "";
    std::ofstream(dir / "header-units.csv") << "\xEF\xBB\xBFname,uuid,major,minor\r\n\r\n";
    const bool root = ::geteuid() == 0;
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    const auto units = [&](const std::string& file) {
        return std::vector<std::string>{"--port", module.SlavePath(), "--units",
                                        file,     "--ledger",         dir / "l.csv"};
    };
    const struct {
        std::vector<std::string> args;
        std::string reason;
        bool nobody = false;
    } cases[] = {
        {BaseArgs(module.SlavePath(), dir / "fifo", "1"), "not a regular file"},
        {BaseArgs(module.SlavePath(), "/dev/zero", "1"), "not a regular file"},
        {BaseArgs(module.SlavePath(), "/dev/full", "1"), "not a regular file"},
        {BaseArgs(module.SlavePath(), "/dev/null", "1"), "not a regular file"},
        {BaseArgs(module.SlavePath(), dir / "folder", "1"), "not a regular file"},
        {BaseArgs(module.SlavePath(), dir / "missing/l.csv", "1"), "No such file or directory"},
        {BaseArgs(module.SlavePath(), dir / "loop", "1"), "Too many levels of symbolic links"},
        {BaseArgs(module.SlavePath(), dir / "dangling.csv", "1"),
         dir / "dangling.csv" + " is a symbolic link to " + dir / "gone.csv" + ", which does not exist"},
        {{"report", "--ledger", dir / "dangling.csv"},
         dir / "dangling.csv" + " is a symbolic link to " + dir / "gone.csv" + ", which does not exist"},
        {BaseArgs(module.SlavePath(), dir / "readonly.csv", "1"), "Permission denied", root},
        {units(dir / "fifo"), "not a regular file"},
        {units(dir / "folder"), "not a regular file"},
        {units(dir / "dangling.csv"), "the units file cannot be used: " + dir / "dangling.csv" +
                                          " is a symbolic link to " + dir / "gone.csv" +
                                          ", which does not exist"},
        {units(dir / "empty-units.csv"), "the units file " + dir / "empty-units.csv" + " holds no units"},
        {units(dir / "header-units.csv"), "the units file " + dir / "header-units.csv" + " holds no units"},
    };
    for (const auto& c : cases) {
        std::string named;
        for (const std::string& arg : c.args) named += arg + " ";
        SCOPED_TRACE(named);
        const pid_t pid =
            Start(dir, c.args, "C.UTF-8", -1, "", c.nobody ? asNobody : std::vector<std::string>());
        // Never a hang: a run still going after a while (long enough for a
        // start under a sanitizer) is ended and fails.
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            siginfo_t info{};
            ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid;
            if (!ended) std::this_thread::sleep_for(10ms);
        }
        if (!ended) ::kill(pid, SIGTERM);
        EXPECT_TRUE(ended);
        const Outcome run = Finish(dir, pid);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    EXPECT_NE(::access((dir / "gone.csv").c_str(), F_OK), 0) << "no ledger made behind a dangling link";
    EXPECT_EQ(module.Received(), "");
}

// Under a Chinese locale a damaged or conflicting ledger is worded wholly in
// Chinese: the program's words, around the file's own values.
TEST(Provision, LedgerFaultsAreWordedInChinese)
{
    TempDir dir;
    beacon::SimModule module;
    const std::string damaged = dir / "damaged.csv";
    std::ofstream(damaged) << beacon::LedgerHeader() << "t,p,,u,1,1,ok,,\nt,p,,u,1,2,okay,,\n";
    const std::string named = dir / "named.csv";
    beacon::LedgerRow claimed;
    claimed.time = "2026-01-01T00:00:00.000Z";
    claimed.name = "first";
    claimed.uuid = kUuidSent;
    claimed.major = 10001;
    claimed.minor = 1;
    claimed.result = "started";
    claimed.command = "units";
    claimed.station = "S";
    std::ofstream(named) << beacon::LedgerHeader() << beacon::FormatLedgerRow(claimed);
    std::ofstream(dir / "units.csv") << "other," << kUuid << ",10001,1\n";
    const struct {
        std::vector<std::string> args;
        std::string chinese;
        std::string english;
    } cases[] = {
        {BaseArgs(module.SlavePath(), damaged, "1-3"), damaged + ":3: 未知的结果", "unknown result"},
        {{"--port", module.SlavePath(), "--units", dir / "units.csv", "--ledger", named, "--next", "none"},
         "模块清单文件的第 1 个模块（uuid " + kUuidSent +
             "、major 10001、minor 1）名为“other”，但台账中记为“first”",
         "is named"},
    };
    for (const auto& c : cases) {
        const Outcome run = Provision(dir, c.args, "zh_CN.UTF-8");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("台账不可用: " + c.chinese), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.english), std::string::npos) << run.err;
    }
    EXPECT_EQ(module.Received(), "");
}

// A ledger whose lock a hung process holds: after a bounded wait, a message
// that names that process, when this user may see its open files, and
// "another process" when not.
TEST(Provision, AProcessHoldingTheLedgerIsNamed)
{
    TempDir dir;
    ASSERT_EQ(::chmod((dir / "").c_str(), 0755), 0);  // for the run as another user
    beacon::SimModule module;
    const std::string ledger = dir / "ledger.csv";
    std::ofstream(ledger) << beacon::LedgerHeader();
    ASSERT_EQ(::chmod(ledger.c_str(), 0666), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::execl(SHARED_FILE_PROBE, SHARED_FILE_PROBE, "hold", ledger.c_str(), "42", nullptr);
        ::_exit(127);
    }
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{holder};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::access((ledger + ".ready").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(::access((ledger + ".ready").c_str(), F_OK), 0) << "the holder took the lock";
    std::string command;
    std::getline(std::ifstream("/proc/" + std::to_string(holder) + "/comm"), command);
    const struct {
        const char* who;
        std::vector<std::string> prefix;
        std::string message;
        const char* lang = "C.UTF-8";
    } cases[] = {
        {"this user",
         {},
         ": process " + std::to_string(holder) + " (" + command + ") has held the ledger for over 5 s"},
        {"a user who may not see the holder's files",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         ": another process has held the ledger for over 5 s"},
        {"this user, in Chinese",
         {},
         ": 进程 " + std::to_string(holder) + " (" + command + ") 占用台账已超过 5 秒",
         "zh_CN.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        if (!c.prefix.empty() && ::geteuid() != 0) continue;  // only root runs a program as nobody
        const Outcome run =
            Finish(dir, Start(dir, BaseArgs(module.SlavePath(), ledger, "1"), c.lang, -1, "", c.prefix));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(ledger + c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(module.Received(), "");
}

// The ledger replaced behind the processes that run on it (a copy renamed
// over it, as an editor or a sync tool saves), then removed: each stops at
// its next claim or row, saying why, while a process started on the new file
// goes on from it; no identity goes to two modules.
TEST(Provision, ALedgerReplacedOrRemovedStopsTheProcessesOnIt)
{
    TempDir dir;
    const std::string ledger = dir / "ledger.csv";
    const std::string stopped = "the ledger " + ledger + " was replaced or removed while this program ran";
    constexpr std::size_t kFirst = 3;
    std::vector<std::unique_ptr<beacon::SimModule>> modules;
    for (std::size_t p = 0; p <= kFirst; ++p) modules.push_back(std::make_unique<beacon::SimModule>());
    const auto start = [&](std::size_t p) {
        return Start(dir, BaseArgs(modules[p]->SlavePath(), ledger, "1-12"), "C.UTF-8", -1,
                     std::to_string(p));
    };
    // Once a unit of process p is recorded ok: its line is printed after its row.
    const auto recorded = [&](std::size_t p) {
        return WaitForText(dir / ("out" + std::to_string(p) + ".txt"), "  -  ok  ", 20s);
    };
    // Taken under the ledger's lock, so that no row falls between the read
    // and the change.
    const auto underTheLock = [&](const std::function<void(const std::string&)>& change) {
        beacon::SharedFile file;
        ASSERT_FALSE(file.Open(ledger, beacon::SharedFile::Mode::Append));
        ASSERT_FALSE(file.Lock(10s, nullptr));
        std::string bytes;
        std::uint64_t end = 0;
        ASSERT_FALSE(file.ReadFrom(0, bytes, end));
        change(bytes);
    };

    std::vector<pid_t> pids;
    for (std::size_t p = 0; p < kFirst; ++p) pids.push_back(start(p));
    for (std::size_t p = 0; p < kFirst; ++p) ASSERT_TRUE(recorded(p)) << p;
    underTheLock([&](const std::string& bytes) {
        std::ofstream(dir / "copy.csv", std::ios::binary) << bytes;
        ASSERT_EQ(::rename((dir / "copy.csv").c_str(), ledger.c_str()), 0);
    });
    pids.push_back(start(kFirst));
    for (std::size_t p = 0; p < kFirst; ++p) {
        const Outcome run = Finish(dir, pids[p], std::to_string(p));
        EXPECT_EQ(run.exitCode, 1) << p;
        EXPECT_NE(run.err.find(stopped), std::string::npos) << p << ": " << run.err;
    }
    ASSERT_TRUE(recorded(kFirst));
    std::string last;
    underTheLock([&](const std::string& bytes) {
        last = bytes;
        ASSERT_EQ(::unlink(ledger.c_str()), 0);
    });
    const Outcome run = Finish(dir, pids[kFirst], std::to_string(kFirst));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(stopped), std::string::npos) << run.err;
    EXPECT_NE(::access(ledger.c_str(), F_OK), 0) << "not made again";

    std::map<int, std::set<std::size_t>> written;  // minor: the modules that took it whole
    std::map<std::string, std::size_t> moduleOn;
    for (std::size_t p = 0; p <= kFirst; ++p) {
        moduleOn[modules[p]->SlavePath()] = p;
        for (const int minor : CompletedMinors(*modules[p])) written[minor].insert(p);
    }
    EXPECT_GT(written.size(), kFirst) << "the last process went on from the new file";
    for (const auto& [minor, on] : written)
        EXPECT_EQ(on.size(), 1u) << "minor " << minor << " on two modules";
    // What the ledger said last: each ok unit on the one module that took it.
    std::istringstream rows(last);
    std::string line;
    std::getline(rows, line);
    int ok = 0;
    while (std::getline(rows, line)) {
        beacon::LedgerRow row;
        beacon::RowFault fault;
        ASSERT_TRUE(beacon::ParseLedgerRow(line, row, fault)) << line;
        if (row.result != "ok") continue;
        ++ok;
        EXPECT_EQ(written[row.minor], std::set<std::size_t>{moduleOn.at(row.port)}) << "minor " << row.minor;
    }
    EXPECT_GT(ok, 0);
}

// A ledger on a network file system, where its lock does not hold across
// PCs: a run or a release is refused before anything is sent, naming the file
// system and what to use instead; a report still reads it. The network file
// system is sshfs, its server sftp-server run on this PC (no network).
TEST(Provision, ALedgerOnANetworkFileSystemIsRefused)
{
    const char sftpServer[] = "/usr/lib/openssh/sftp-server";
    if (::access("/usr/bin/sshfs", X_OK) != 0 || ::access(sftpServer, X_OK) != 0)
        GTEST_SKIP() << "sshfs or sftp-server missing (scripts/install-deps.sh installs them)";
    TempDir dir;
    const std::string remote = dir / "remote";
    const std::string mount = dir / "mount";
    ASSERT_EQ(::mkdir(remote.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    const std::string sshfs = "/usr/bin/sshfs -o ssh_command='/bin/sh -c " + std::string(sftpServer) +
                              "' here:'" + remote + "' '" + mount + "' 2>/dev/null";
    if (std::system(sshfs.c_str()) != 0) GTEST_SKIP() << "no FUSE file system can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("fusermount3 -u '" + path + "' || umount '" + path + "'").c_str()); }
    } unmount{mount};
    beacon::SimModule module;
    const std::string ledger = mount + "/ledger.csv";
    const std::string refused =
        ledger +
        " lies on a network file system (sshfs over FUSE), where the ledger's lock does not hold "
        "across PCs; for several PCs keep the ledger in PostgreSQL";
    const std::vector<std::string> run = BaseArgs(module.SlavePath(), ledger, "1-3");
    std::vector<std::string> dryRun = run;
    dryRun.push_back("--dry-run");
    for (const auto& args : {run, dryRun, {"release", "--ledger", ledger, "--station", "pc:ttyUSB0"}}) {
        const Outcome refusal = Provision(dir, args);
        EXPECT_EQ(refusal.exitCode, 2) << args[0];
        EXPECT_NE(refusal.err.find(refused), std::string::npos) << refusal.err;
    }
    EXPECT_NE(::access((remote + "/ledger.csv").c_str(), F_OK), 0) << "no ledger made";
    // One that is there already is refused the same way, and still read by a report.
    beacon::LedgerRow ok{"t", "ttyUSB0", "", kUuidSent, 10001, 1, "ok", "", "OK\r\n"};
    std::ofstream(remote + "/ledger.csv") << beacon::LedgerHeader() << beacon::FormatLedgerRow(ok);
    const Outcome again = Provision(dir, run);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find(refused), std::string::npos) << again.err;
    const Outcome report = Provision(dir, {"report", "--ledger", ledger});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_NE(report.out.find("major 10001: ok 1"), std::string::npos) << report.out;
    EXPECT_EQ(module.Received(), "");
}

// A full disk: the unit whose ok row cannot be written is printed with what
// its module holds, the run stops, the next starts send nothing while the
// disk stays full, and the unit is written again once there is room.
TEST(Provision, AFullDiskStopsTheRunAndSaysWhatTheModuleHolds)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{disk};
    beacon::SimModule module;
    const std::string ledger = disk + "/ledger.csv";
    // The ledger fills its page but for room for the started row: the file
    // system hands out whole pages of 4096 bytes.
    beacon::LedgerRow started{
        "2026-12-15T07:12:41.334Z", module.SlavePath(), "", kUuidSent, 10001, 1, "started", "", ""};
    started.station = OwnHost() + ":" + module.SlavePath();
    started.pc = OwnHost();
    const std::size_t room = beacon::FormatLedgerRow(started).size() + 8;
    std::string content = beacon::LedgerHeader();
    const std::string pad = "t,p,,00000000000000000000000000000000,1,1,ok,,";
    content += pad + std::string(4096 - room - content.size() - pad.size() - 1, 'x') + "\n";
    ASSERT_EQ(content.size(), 4096 - room);
    std::ofstream(ledger) << content;
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
        }
    }
    const std::vector<std::string> args = BaseArgs(module.SlavePath(), ledger, "1-2");
    const Outcome full = Provision(dir, args);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("Not recorded in the ledger: " + module.SlavePath() + "  minor 1  -  ok"),
              std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    EXPECT_EQ(CompletedMinors(module), std::vector<int>{1});
    for (int start = 0; start < 2; ++start) {
        const Outcome again = Provision(dir, args);
        EXPECT_EQ(again.exitCode, 2) << again.err;
        EXPECT_NE(again.err.find("No space left on device"), std::string::npos) << again.err;
    }
    EXPECT_EQ(CompletedMinors(module), std::vector<int>{1}) << "nothing sent while the disk is full";
    ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
    const Outcome freed = Provision(dir, args);
    EXPECT_EQ(freed.exitCode, 0) << freed.err;
    EXPECT_EQ(CompletedMinors(module), (std::vector<int>{1, 1, 2})) << "minor 1 written again on its station";
}

TEST(Provision, DryRunShowsTheBytesAndSendsNothing)
{
    TempDir dir;
    beacon::SimModule module;
    std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "5-9");
    args.insert(args.end(), {"--dry-run", "--count", "1", "--name", "B-{n}"});
    const Outcome run = Provision(dir, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("minor 5"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("+    0 ms  AT+NAMEB-1\\r\\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("+ 3000 ms  AT+RST\\r\\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("minor 6"), std::string::npos);
    // The first units, each the next minor, on one station as on two.
    args.erase(args.end() - 4, args.end() - 2);  // --count 1
    const Outcome three = Provision(dir, args);
    EXPECT_EQ(three.exitCode, 0) << three.err;
    EXPECT_LT(three.out.find("unit 1 on " + module.SlavePath() + ": minor 5"),
              three.out.find("unit 2 on " + module.SlavePath() + ": minor 6"));
    EXPECT_NE(three.out.find("unit 3 on " + module.SlavePath() + ": minor 7"), std::string::npos)
        << three.out;
    module.WaitForBytes(1, 200ms);
    EXPECT_EQ(module.Received(), "");
    EXPECT_NE(::access((dir / "ledger.csv").c_str(), F_OK), 0);
}

// Ctrl+C in the middle of a unit: nothing more is sent, the unit is recorded
// failed as interrupted, and the next start writes that minor again.
TEST(Provision, CtrlCRecordsTheUnitInProgressAsInterrupted)
{
    // Ctrl+C, a kill and a closed terminal alike.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        beacon::SimModule module;
        const std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-3");
        const pid_t pid = Start(dir, args);
        ASSERT_TRUE(module.WaitUntil(
            [](const std::string& received) { return received.find("AT+MAJOR") != std::string::npos; }, 10s));
        ::kill(pid, signal);
        const Outcome run = Finish(dir, pid);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("minor 1  -  failed: interrupted"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ok 0, failed 1"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "Interrupted.\n");
        EXPECT_EQ(module.Received().find("AT+RST"), std::string::npos);
        const auto rows = LedgerRows(dir / "ledger.csv");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].result, "failed");
        EXPECT_EQ(rows[1].command, "interrupted");
        EXPECT_EQ(rows[1].claim, "freed") << "the minor never went out";
        EXPECT_EQ(rows[1].minor, 1);
    }
}

// Output into a pipe whose reader goes away (| head -1): the printing stops,
// the run stops and says why, and every unit begun is recorded.
TEST(Provision, AClosedOutputStopsTheRun)
{
    TempDir dir;
    beacon::SimModule module;
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], 1);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-5");
        std::vector<char*> argv{const_cast<char*>(BEACON_PROVISION)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(BEACON_PROVISION, argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    char byte = 0;
    while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
    }
    ::close(output[0]);  // after the first line
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "not ended by the closed pipe";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(dir / "err.txt"), "Standard output was closed; no further unit was started.\n");
    const auto rows = LedgerRows(dir / "ledger.csv");
    ASSERT_GE(rows.size(), 4u);
    EXPECT_LE(rows.size(), 6u) << "stopped after the unit whose line could not be printed";
    EXPECT_EQ(rows.size() % 2, 0u) << "every unit begun is finished";
    EXPECT_EQ(CompletedMinors(module).size(), rows.size() / 2);
}

// Enter starts the next unit; the end of input ends the run.
TEST(Provision, NextEnterWaitsForTheOperator)
{
    TempDir dir;
    beacon::SimModule module;
    std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-5");
    SetOption(args, "--next", "enter");
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t pid = Start(dir, args, "C.UTF-8", input[0]);
    ::close(input[0]);
    ASSERT_TRUE(module.WaitForCommands(5, 10s));
    // The first unit ends and then nothing is sent until Enter.
    EXPECT_FALSE(module.WaitForCommands(6, 4s));
    ASSERT_EQ(::write(input[1], "\n", 1), 1);
    EXPECT_TRUE(module.WaitForCommands(10, 10s));
    ::close(input[1]);
    const Outcome run = Finish(dir, pid);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CompletedMinors(module), (std::vector<int>{1, 2}));
    EXPECT_NE(run.err.find("press Enter"), std::string::npos) << run.err;
}

// A module pulled in the middle of a unit fails it at that command; with
// replug the station goes on once a module is back behind the same name.
TEST(Provision, NextReplugGoesOnWithTheNextBoard)
{
    TempDir dir;
    const std::string link = dir / "ttySIM0";
    auto first = std::make_unique<beacon::SimModule>();
    first->CreateAlias(link);
    first->UnplugAfter(3);  // the minor command never arrives
    std::vector<std::string> args = BaseArgs(link, dir / "ledger.csv", "1-5");
    SetOption(args, "--next", "replug");
    args.insert(args.end(), {"--count", "2"});
    const pid_t pid = Start(dir, args);
    ASSERT_TRUE(first->WaitForCommands(3, 10s));
    first->WaitUntil([](const std::string&) { return false; }, 5s);  // ends at the unplug
    ASSERT_TRUE(first->Unplugged());
    std::this_thread::sleep_for(300ms);
    first.reset();
    beacon::SimModule second;
    second.CreateAlias(link);
    const Outcome run = Finish(dir, pid);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("minor 1  -  failed at AT+MINOR: the port was lost"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("minor 1  -  ok"), std::string::npos) << run.out;
    EXPECT_EQ(CompletedMinors(second), (std::vector<int>{1}));
}

// A late answer within the reply timeout is fine; one after it fails the unit.
// Seconds apart either way, so that a busy machine cannot turn one into the
// other.
TEST(Provision, ReplyTimeoutTable)
{
    const struct {
        int lateMs;
        const char* timeoutMs;
        int exitCode;
    } cases[] = {{200, "3000", 0}, {1500, "150", 1}};
    for (const auto& c : cases) {
        TempDir dir;
        beacon::SimModule module;
        module.SetReplyDelay(std::chrono::milliseconds(c.lateMs));
        std::vector<std::string> args = BaseArgs(module.SlavePath(), dir / "ledger.csv", "1");
        SetOption(args, "--reply-timeout", c.timeoutMs);
        args.insert(args.end(), {"--count", "1"});
        const Outcome run = Provision(dir, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.lateMs << " " << run.out;
        if (c.exitCode != 0) {
            EXPECT_EQ(module.Commands().size(), 1u);
        }
    }
}

// A power cut or a full disk in the middle of an append leaves a last line
// without its line end: it was never acknowledged, so the next start cuts it
// off, keeping its bytes beside the ledger, and every later start works.
TEST(Provision, ATornLastRowIsCutOffAndKeptAside)
{
    const std::string header = beacon::LedgerHeader();
    const std::string ok1 = "t,p,,fda50693a4e24fb1afcfc6eb07647825,10001,1,ok,,\n";
    const std::string torn = "t,p,,fda50693a4e24fb1afcfc6eb07647825,10001,2,o";
    const struct {
        const char* what;
        std::string before;
        std::string kept;  // what stays of it
        std::string cut;
        std::vector<int> written;
    } cases[] = {
        {"a torn row", header + ok1 + torn, header + ok1, torn, {2}},
        {"a header without its line end",
         header.substr(0, header.size() - 1),
         "",
         header.substr(0, header.size() - 1),
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        beacon::SimModule module;
        const std::string ledger = dir / "ledger.csv";
        std::ofstream(ledger) << c.before;
        const Outcome run = Provision(dir, BaseArgs(module.SlavePath(), ledger, "1-2"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(ledger + ".torn"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(ledger + ".torn"), c.cut + "\n");
        EXPECT_EQ(CompletedMinors(module), c.written);
        const std::string after = ReadFile(ledger);
        EXPECT_EQ(after.compare(0, c.kept.size(), c.kept), 0) << after;
        for (int start = 0; start < 2; ++start) {
            const Outcome again = Provision(dir, BaseArgs(module.SlavePath(), ledger, "1-2"));
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(again.err, "");
        }
        EXPECT_EQ(CompletedMinors(module), c.written) << "nothing sent again";
        EXPECT_EQ(LedgerRows(ledger).size(), c.kept.empty() ? 4u : 3u);
    }
}

// With nobody swapping modules, a module that keeps failing stops its station
// after three units in a row instead of looping on the same minor.
TEST(Provision, AModuleThatKeepsFailingStopsItsStation)
{
    TempDir dir;
    beacon::SimModule module;
    module.SetDefaultReply("ERROR\r\n");
    const Outcome run = Provision(dir, BaseArgs(module.SlavePath(), dir / "ledger.csv", "1-5"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("3 units in a row failed"), std::string::npos) << run.err;
    EXPECT_EQ(module.Commands().size(), 3u);
    EXPECT_NE(run.out.find("ok 0, failed 3, minors left 5 of 5"), std::string::npos) << run.out;
}

// A units file brings each unit's name, uuid, major and minor; a second run
// finds them all ok and sends nothing. This one is saved as a spreadsheet
// saves it: a byte-order mark, CR LF line ends.
TEST(Provision, UnitsFileGivesEachUnitItsOwnValues)
{
    TempDir dir;
    beacon::SimModule module;
    const std::string units = dir / "units.csv";
    std::ofstream(units) << "\xEF\xBB\xBFname,uuid,major,minor\r\nHall-1," << kUuid << ",1,10\r\nYard-1,"
                         << kUuid << ",2,0x20\r\n";
    const std::vector<std::string> args = {"--port",   module.SlavePath(), "--units", units,
                                           "--ledger", dir / "ledger.csv", "--next",  "none"};
    const Outcome run = Provision(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = module.Commands();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].text, "AT+NAMEHall-1");
    EXPECT_EQ(lines[2].text, "AT+MAJOR0001");
    EXPECT_EQ(lines[3].text, "AT+MINOR000A");
    EXPECT_EQ(lines[6].text, "AT+NAMEYard-1");
    EXPECT_EQ(lines[8].text, "AT+MAJOR0002");
    EXPECT_EQ(lines[9].text, "AT+MINOR0020");

    const Outcome again = Provision(dir, args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("ok 0, failed 0, minors left 0 of 2"), std::string::npos) << again.out;
    EXPECT_EQ(module.Commands().size(), 12u);

    std::ofstream(units, std::ios::app) << "Gate-1," << kUuid << ",1,10\n";
    const Outcome twice = Provision(dir, args);
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_NE(twice.err.find("line 4"), std::string::npos) << twice.err;
}

}  // namespace
