// The PostgreSQL ledger against a real server the tests start
// (pg_server.sh): a fresh database per test, spool files in a temp folder,
// a second process where the database must tell two processes apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "dry_ledger.hpp"
#include "ledger_cases.hpp"
#include "pg_ledger.hpp"
#include "pg_test_server.hpp"
#include "process_identity.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

using namespace beacon;
using ledgercases::Ended;
using ledgercases::Station;
using ledgercases::Words;
using testsupport::PgServer;

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

// A child process with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child()
    {
        Kill();
        ::close(in_);
        ::close(out_);
    }
    // The next line of its output, without the line end; empty after the time.
    std::string ReadLine(int timeoutMs = 30000)
    {
        for (;;) {
            const std::size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, timeoutMs) <= 0) return "";
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    void WriteLine(const std::string& line) { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
    int Wait()
    {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

UnitPlan Range(int first, int last, int major = 20, const Text& pattern = "")
{
    return UnitPlan::Range(kUuid, major, MinorRange{first, last}, pattern);
}

class PgLedgerTest : public testing::Test {
protected:
    void SetUp() override
    {
        db_ = Server().CreateDatabase();
        ::setenv("BEACON_PROVISION_SPOOL_DIR", (temp_.Path() + "spool").c_str(), 1);
    }
    virtual PgServer& Server() { return PgServer::Shared(); }

    std::unique_ptr<PgLedger> Make(const std::string& user = "beacon_admin", const std::string& extra = "",
                                   const std::string& pc = "pc1")
    {
        return std::make_unique<PgLedger>(Server().Uri(db_, user, extra), pc, &interrupted_);
    }
    std::unique_ptr<PgLedger> Opened(const UnitPlan& plan, const std::string& user = "beacon_admin",
                                     const std::string& extra = "")
    {
        auto ledger = Make(user, extra);
        const LedgerFault fault = ledger->Open(plan);
        EXPECT_FALSE(fault) << Words(fault);
        return ledger;
    }
    // The dry run as the program makes it: a store of its own over this one.
    struct DryOver {
        std::unique_ptr<PgLedger> real;
        std::unique_ptr<DryLedger> dry;
    };
    DryOver Dry()
    {
        DryOver over{Make(), nullptr};
        over.dry = std::make_unique<DryLedger>(*over.real, "pc1");
        return over;
    }
    LedgerFault OpenAs(bool dryRun, const UnitPlan& plan)
    {
        if (dryRun) return Dry().dry->Open(plan);
        return Make()->Open(plan);
    }
    std::string Sql(const std::string& sql) { return Join(Server().Sql(db_, sql)); }
    static std::string Join(const std::vector<std::vector<std::string>>& rows)
    {
        std::string text;
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + row[i];
            text += ";";
        }
        return text;
    }
    // A password file for the line role, as ~/.pgpass would hold it.
    std::string PassFile(const std::string& password)
    {
        const std::string path = temp_.Path() + "pgpass-" + std::to_string(++passFiles_);
        std::ofstream(path) << "*:*:*:beacon_line:" << password << "\n";
        ::chmod(path.c_str(), 0600);
        return "&passfile=" + path;
    }

    testsupport::TempDir temp_;
    std::string db_;
    std::atomic<bool> interrupted_{false};
    int passFiles_ = 0;
};

// The store-independent table of claims and resumes.
class PgLedgerCases : public PgLedgerTest, public testing::WithParamInterface<ledgercases::Case> {};

TEST_P(PgLedgerCases, ClaimsInPlanOrderAndResumes)
{
    ledgercases::Run(GetParam(), [this] { return std::unique_ptr<Ledger>(Make()); });
}

INSTANTIATE_TEST_SUITE_P(Table, PgLedgerCases, testing::ValuesIn(ledgercases::Cases()),
                         [](const auto& info) { return ledgercases::CaseName(info.param); });

// Four stations here and four in a second process, both opening a database
// without tables and then claiming at once: every unit is claimed exactly
// once, none skipped.
TEST_F(PgLedgerTest, EveryUnitOnceAcrossThreadsAndProcesses)
{
    const int units = 240;
    Child probe({PG_LEDGER_PROBE, Server().Uri(db_), kUuid, "20", "1", std::to_string(units), "all", "4"});
    auto ledger = Opened(Range(1, units));
    ASSERT_EQ(probe.ReadLine(), "opened");
    probe.WriteLine("go");
    std::mutex mutex;
    std::multiset<int> claimed;
    std::vector<std::thread> threads;
    for (int s = 0; s < 4; ++s) {
        threads.emplace_back([&, s] {
            auto station = ledger->ForStation(Station("local-" + std::to_string(s)));
            for (int n = 1;; ++n) {
                std::optional<Claim> claim;
                LedgerFault fault = station->ClaimNext(n, claim);
                if (!fault && !claim) return;
                if (!fault) fault = station->Finish(*claim, Ended(results::kOk));
                ASSERT_FALSE(fault) << Words(fault);
                std::lock_guard<std::mutex> lock(mutex);
                claimed.insert(claim->unit.minor);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    int fromProbe = 0;
    for (std::string line = probe.ReadLine(); !line.empty(); line = probe.ReadLine()) {
        claimed.insert(std::stoi(line.substr(line.find(' ') + 1)));
        ++fromProbe;
    }
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_GT(fromProbe, 0);
    std::multiset<int> expected;
    for (int minor = 1; minor <= units; ++minor) expected.insert(minor);
    EXPECT_EQ(claimed, expected);
    const std::string all = std::to_string(units);
    EXPECT_EQ(Sql("SELECT count(*) FILTER (WHERE state = 'ok'), count(*) FROM beacon_provision.units"),
              all + "," + all + ";");
    EXPECT_EQ(Sql("SELECT result, count(*), count(DISTINCT attempt_id) FROM beacon_provision.attempts "
                  "GROUP BY result ORDER BY result"),
              "ok," + all + "," + all + ";started," + all + "," + all + ";");
}

// Processes starting at once on an empty database: the tables and the plan
// are made once, and every process opens.
TEST_F(PgLedgerTest, SchemaAndPlanAreMadeOnceWhenProcessesStartTogether)
{
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const LedgerFault fault = Make()->Open(Range(1, 500));
            EXPECT_FALSE(fault) << Words(fault);
            if (!fault) ++opened;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opened, 4);
    EXPECT_EQ(Sql("SELECT value FROM beacon_provision.meta WHERE key = 'schema_version'") +
                  Sql("SELECT count(*) FROM beacon_provision.meta WHERE key = 'ledger_id'") +
                  Sql("SELECT count(*) FROM beacon_provision.plans") +
                  Sql("SELECT count(*) FROM beacon_provision.units") +
                  Sql("SELECT count(*) FROM beacon_provision.plan_units"),
              "3;1;1;500;500;");
}

// A server of the test's own, which it stops and starts.
class PgOutageTest : public PgLedgerTest {
protected:
    static void SetUpTestSuite()
    {
        own_ =
            PgServer::Start("/tmp/beacon-pg-outage-" + std::to_string(::getpid()), 57000 + ::getpid() % 1000)
                .release();
    }
    static void TearDownTestSuite() { delete own_; }
    PgServer& Server() override { return *own_; }
    void SetUp() override
    {
        ASSERT_NE(own_, nullptr);
        PgLedgerTest::SetUp();
    }
    static PgServer* own_;
};
PgServer* PgOutageTest::own_ = nullptr;

TEST_F(PgOutageTest, ResultsWaitInTheSpoolAndReachTheDatabaseOnce)
{
    auto ledger = Opened(Range(1, 10));
    std::atomic<int> waits{0};
    std::atomic<int> ends{0};
    StationInfo info = Station("S");
    info.waiting = [&](bool waiting) { ++(waiting ? waits : ends); };
    auto station = ledger->ForStation(info);
    std::optional<Claim> first;
    ASSERT_FALSE(station->ClaimNext(1, first));
    ASSERT_TRUE(first);

    // The server goes while the unit is on the wire: its end is kept here.
    ASSERT_TRUE(Server().Halt());
    ASSERT_FALSE(station->Finish(*first, Ended(results::kOk)));
    const QStringList spools = QDir(QString::fromStdString(temp_.Path() + "spool")).entryList(QDir::Files);
    ASSERT_EQ(spools.size(), 1);

    // The next claim waits for the server, says so once, and goes on.
    std::optional<Claim> second;
    LedgerFault fault;
    std::thread claimer([&] { fault = station->ClaimNext(2, second); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return waits == 1; }));
    ASSERT_TRUE(Server().Resume());
    claimer.join();
    ASSERT_FALSE(fault) << Words(fault);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->unit.minor, 2);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(Sql("SELECT state FROM beacon_provision.units WHERE minor = 1"), "ok;");

    // Written twice (once directly, once from the spool after a commit whose
    // answer was lost): the attempt is there once.
    ASSERT_FALSE(station->Finish(*first, Ended(results::kOk)));
    ASSERT_TRUE(Server().Halt());
    ASSERT_FALSE(station->Finish(*second, Ended(results::kFailed, true, "AT+MINOR")));
    ASSERT_FALSE(station->Finish(*first, Ended(results::kOk)));
    // Ctrl+C ends the wait.
    std::thread interrupter([&] {
        while (waits < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        interrupted_ = true;
    });
    std::optional<Claim> none;
    EXPECT_EQ(station->ClaimNext(3, none).kind, LedgerFault::Interrupted);
    interrupter.join();
    EXPECT_FALSE(none);
    EXPECT_EQ(ends, 2);
    interrupted_ = false;
    ASSERT_TRUE(Server().Resume());
    std::optional<Claim> third;
    ASSERT_FALSE(station->ClaimNext(3, third));
    ASSERT_TRUE(third);
    // The kept failure stays with the station: it comes back first.
    EXPECT_EQ(third->unit.minor, 2);
    EXPECT_TRUE(third->resumed);
    EXPECT_EQ(Sql("SELECT minor, result, count(*) FROM beacon_provision.attempts GROUP BY minor, result "
                  "ORDER BY minor, result"),
              "1,ok,1;1,started,1;2,failed,1;2,started,2;");

    // A process killed with its result in the spool: the next start of the
    // station writes it before it claims.
    {
        Child probe({PG_LEDGER_PROBE, Server().Uri(db_), kUuid, "20", "1", "10", "one", "K"});
        EXPECT_EQ(probe.ReadLine(), "claimed 3");
        ASSERT_TRUE(Server().Halt());
        probe.WriteLine("finish");
        EXPECT_EQ(probe.ReadLine(), "finished");
    }
    ASSERT_TRUE(Server().Resume());
    // Found however the database is named: here with a parameter more.
    auto respelled = Make("beacon_admin", "&application_name=respelled");
    ASSERT_FALSE(respelled->Open(Range(1, 10)));
    auto again = respelled->ForStation(Station("K", "pc1"));
    std::optional<Claim> next;
    ASSERT_FALSE(again->ClaimNext(1, next));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->unit.minor, 4);
    EXPECT_FALSE(next->resumed);
    EXPECT_EQ(Sql("SELECT state, station FROM beacon_provision.units WHERE minor = 3"), "ok,K;");
    EXPECT_EQ(Sql("SELECT pc, result FROM beacon_provision.attempts WHERE minor = 3 ORDER BY id"),
              "probe-pc,started;probe-pc,ok;");
}

// A station's name stays with its process through an outage: another
// process under that name is refused while the holder may still run, the
// holder takes its name back before anything else when the database
// returns, and a holder whose name was released meanwhile writes nothing.
TEST_F(PgOutageTest, AStationNameOutlivesItsConnection)
{
    auto ledger = Opened(Range(1, 10));
    Child probe({PG_LEDGER_PROBE, Server().Uri(db_), kUuid, "20", "1", "10", "one", "K"});
    ASSERT_EQ(probe.ReadLine(), "claimed 1");
    auto a = ledger->ForStation(Station("S"));
    std::optional<Claim> first;
    ASSERT_FALSE(a->ClaimNext(1, first));
    ASSERT_EQ(first->unit.minor, 2);

    // Every connection goes with the server; both holders still run.
    ASSERT_TRUE(Server().Halt());
    ASSERT_TRUE(Server().Resume());
    auto other = Opened(Range(1, 10));
    for (const char* name : {"K", "S"}) {
        std::optional<Claim> twin;
        const LedgerFault fault = other->ForStation(Station(name, "pc2"))->ClaimNext(1, twin);
        EXPECT_EQ(fault.kind, LedgerFault::Locked) << name << ": " << Words(fault);
        EXPECT_EQ(fault.reason, LedgerFault::StationRunsHere) << Words(fault);
        EXPECT_FALSE(twin) << name;
    }
    // The holder goes on: its end waits in the spool, and its next claim
    // holds the name again and writes it first.
    ASSERT_FALSE(a->Finish(*first, Ended(results::kOk)));
    std::optional<Claim> second;
    ASSERT_FALSE(a->ClaimNext(2, second));
    EXPECT_EQ(second->unit.minor, 3);
    EXPECT_EQ(Sql("SELECT result, count(*) FROM beacon_provision.attempts WHERE minor = 2 GROUP BY result "
                  "ORDER BY result"),
              "ok,1;started,1;");

    // A process killed on this PC is gone: its name is taken over, and its
    // unit cut off goes to the next process of that name.
    probe.Kill();
    std::optional<Claim> taken;
    ASSERT_FALSE(other->ForStation(Station("K", "pc2"))->ClaimNext(1, taken));
    EXPECT_EQ(taken->unit.minor, 1);
    EXPECT_TRUE(taken->resumed);
    EXPECT_EQ(taken->lastResult, results::kStarted);

    // Released while away (what a release from another PC does once the
    // outage window has passed): the holder stops and writes nothing more.
    ASSERT_TRUE(Server().Halt());
    ASSERT_TRUE(Server().Resume());
    Sql("UPDATE beacon_provision.stations SET stopped = true, machine = '' WHERE name = 'S'");
    ASSERT_FALSE(a->Finish(*second, Ended(results::kOk)));
    std::optional<Claim> none;
    EXPECT_EQ(a->ClaimNext(3, none).kind, LedgerFault::HoldLost);
    EXPECT_FALSE(none);
    EXPECT_EQ(Sql("SELECT state FROM beacon_provision.units WHERE minor = 3"), "claimed;");
}

// A name made of a host name and a port belongs to one machine: another
// machine with the same host name (a cloned PC) is refused it even after a
// clean stop; a name the operator chose moves with its operator.
TEST_F(PgLedgerTest, ADefaultNameUsedByAnotherMachineIsRefused)
{
    auto ledger = Opened(Range(1, 3));
    for (const char* name : {"host:ttyUSB0", "chosen"}) {
        std::optional<Claim> claim;
        ASSERT_FALSE(ledger->ForStation(Station(name))->ClaimNext(1, claim));
    }
    Sql("UPDATE beacon_provision.stations SET machine = 'a-cloned-machine', pc = 'host'");
    for (const bool defaultName : {true, false}) {
        StationInfo info = Station(defaultName ? "host:ttyUSB0" : "chosen");
        info.defaultName = defaultName;
        std::optional<Claim> claim;
        const LedgerFault fault = Opened(Range(1, 3))->ForStation(info)->ClaimNext(1, claim);
        if (defaultName) {
            EXPECT_EQ(fault.kind, LedgerFault::Locked);
            EXPECT_EQ(fault.reason, LedgerFault::StationOfAClone) << Words(fault);
            EXPECT_EQ(fault.other, "host");
            EXPECT_NE(Words(fault).find("same host name"), std::string::npos) << Words(fault);
            EXPECT_FALSE(claim);
        } else {
            EXPECT_FALSE(fault) << Words(fault);
            EXPECT_TRUE(claim);
        }
    }
}

// A release is refused while the station's process may still run: on this
// PC (its connection just dropped), or seen lately on another PC; a
// process known to be gone is released.
TEST_F(PgLedgerTest, ReleaseWaitsForAStationThatMayStillRun)
{
    auto ledger = Opened(Range(1, 3));
    auto station = ledger->ForStation(Station("A"));
    std::optional<Claim> claim;
    ASSERT_FALSE(station->ClaimNext(1, claim));
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid "
        "<> "
        "pg_backend_pid()");
    const ProcessIdentity self = ThisProcess();
    const struct {
        std::string change;
        const char* says;  // nullptr: released
    } cases[] = {
        {"", "runs in process"},
        {"machine = 'another-machine', pc = 'pc7'", "ps -p"},
        {"machine = '" + self.machine + "', pid = 2147483000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (!c.change.empty()) Sql("UPDATE beacon_provision.stations SET " + c.change + " WHERE name = 'A'");
        std::vector<UnitStatus> freed;
        const LedgerFault fault = Opened(Range(1, 3))->Release("A", freed);
        if (c.says == nullptr) {
            ASSERT_FALSE(fault) << Words(fault);
            EXPECT_EQ(freed.size(), 1u);
        } else {
            EXPECT_EQ(fault.kind, LedgerFault::Locked);
            EXPECT_NE(Words(fault).find(c.says), std::string::npos) << Words(fault);
            EXPECT_TRUE(freed.empty());
        }
    }
}

// The end of a unit kept on a PC while another PC released the station and
// wrote the unit again: the store takes no second ok, records one module too
// many, and the report names both stations.
TEST_F(PgOutageTest, AnOkKeptWhileTheUnitWasWrittenElsewhereIsADuplicate)
{
    const std::string spool = temp_.Path() + "spool";
    {
        auto ledger = Opened(Range(1, 3));
        auto a = ledger->ForStation(Station("A"));
        std::optional<Claim> claim;
        ASSERT_FALSE(a->ClaimNext(1, claim));
        ASSERT_TRUE(Server().Halt());
        ASSERT_FALSE(a->Finish(*claim, Ended(results::kOk)));
        ASSERT_TRUE(Server().Resume());
    }
    // Another PC, with a spool of its own, finds A gone and releases it.
    ::setenv("BEACON_PROVISION_SPOOL_DIR", (temp_.Path() + "elsewhere").c_str(), 1);
    {
        auto elsewhere = Opened(Range(1, 3));
        std::vector<UnitStatus> freed;
        ASSERT_FALSE(elsewhere->Release("A", freed));
        ASSERT_EQ(freed.size(), 1u);
        auto b = elsewhere->ForStation(Station("B", "pc2"));
        std::optional<Claim> claim;
        ASSERT_FALSE(b->ClaimNext(1, claim));
        ASSERT_EQ(claim->unit.minor, 1);
        ASSERT_FALSE(b->Finish(*claim, Ended(results::kOk)));
    }
    ::setenv("BEACON_PROVISION_SPOOL_DIR", spool.c_str(), 1);
    auto ledger = Opened(Range(1, 3));
    std::optional<Claim> claim;
    const LedgerFault fault = ledger->ForStation(Station("A"))->ClaimNext(2, claim);
    EXPECT_EQ(fault.kind, LedgerFault::Duplicate);
    ASSERT_EQ(fault.units.size(), 1u);
    EXPECT_EQ(fault.units[0].unit.minor, 1);
    EXPECT_EQ(fault.units[0].station, "B");
    EXPECT_EQ(Sql("SELECT station, result, command, claim FROM beacon_provision.attempts WHERE minor = 1 AND "
                  "result IN ('ok', 'failed') ORDER BY id"),
              "B,ok,,;A,failed,duplicate,kept;");
    EXPECT_EQ(Sql("SELECT state, station FROM beacon_provision.units WHERE minor = 1"), "ok,B;");
    std::vector<UnitStatus> report;
    ASSERT_FALSE(ledger->Report({}, report));
    EXPECT_EQ(report.at(0).duplicates, std::vector<Text>{"A"});
    // And a second ok row the store is handed is refused by the table itself.
    EXPECT_NE(
        Server()
            .SqlError(
                db_, "beacon_admin", "",
                "INSERT INTO beacon_provision.attempts (attempt_id, time, port, name, uuid, major, minor, "
                "result, command, replies, claim, address, station, pc) SELECT 'x', now(), '', '', uuid, "
                "major, minor, 'ok', '', '', '', '', 'C', 'pc' FROM beacon_provision.units WHERE minor = 1")
            .find("attempts_ok_once"),
        std::string::npos);
}

TEST_F(PgLedgerTest, BadAddressesAndPasswordsAreRefusedWithoutThePassword)
{
    const struct {
        std::string uri;
        const char* says;
    } cases[] = {
        {"postgresql:///nowhere?host=/nonexistent-folder", "/nonexistent-folder"},
        {Server().Uri(db_, "beacon_line", PassFile("wrong-s3cret")), "password authentication failed"},
        {Server().Uri(db_, "beacon_line:line-password"), "holds a password"},
        {Server().Uri(db_, "beacon_line", "&password=line-password"), "holds a password"},
        {Server().Uri("no_such_database"), "no_such_database"},
    };
    for (const auto& c : cases) {
        PgLedger ledger(c.uri, "pc1", &interrupted_);
        const LedgerFault fault = ledger.Open(Range(1, 2));
        EXPECT_EQ(fault.kind, LedgerFault::Unusable) << c.uri;
        const std::string words = Words(fault);
        EXPECT_NE(words.find(c.says), std::string::npos) << words;
        EXPECT_EQ(words.find("s3cret"), std::string::npos) << words;
        EXPECT_EQ(words.find("line-password"), std::string::npos) << words;
    }
}

TEST_F(PgLedgerTest, SchemaOfANewerVersionIsLeftAlone)
{
    Opened(Range(1, 2));
    Sql("UPDATE beacon_provision.meta SET value = '7' WHERE key = 'schema_version'");
    for (const bool dryRun : {false, true}) {
        const LedgerFault fault = OpenAs(dryRun, Range(1, 2));
        EXPECT_EQ(fault.kind, LedgerFault::Conflict);
        EXPECT_EQ(fault.reason, LedgerFault::NewerTables);
        EXPECT_EQ(fault.number, 7);
    }
}

// Tables of version 2 lack the trigger that tells listeners of each change;
// opening them adds it.
TEST_F(PgLedgerTest, SchemaOfAnOlderVersionIsBroughtUpToDate)
{
    Opened(Range(1, 2));
    Sql("DROP TRIGGER attempts_told ON beacon_provision.attempts; "
        "DROP FUNCTION beacon_provision.attempts_told(); "
        "UPDATE beacon_provision.meta SET value = '2' WHERE key = 'schema_version'");
    Opened(Range(1, 2));
    EXPECT_EQ(Sql("SELECT value FROM beacon_provision.meta WHERE key = 'schema_version'") +
                  Sql("SELECT count(*) FROM pg_trigger WHERE tgname = 'attempts_told'"),
              "3;1;");
}

TEST_F(PgLedgerTest, UnitsFileThatRenamesAUnitIsRefused)
{
    auto ledger = Opened(UnitPlan::List({{"first", kUuid, 20, 1}, {"second", kUuid, 20, 2}}));
    std::optional<Claim> claim;
    ASSERT_FALSE(ledger->ForStation(Station("A"))->ClaimNext(1, claim));
    const UnitPlan renamed = UnitPlan::List({{"second", kUuid, 20, 2}, {"other", kUuid, 20, 1}});
    for (const bool dryRun : {false, true}) {
        const LedgerFault fault = OpenAs(dryRun, renamed);
        EXPECT_EQ(fault.kind, LedgerFault::Conflict);
        for (const char* part :
             {"unit 2 of the units file", kUuid.c_str(), "major 20", "minor 1", "\"other\"", "\"first\""})
            EXPECT_NE(Words(fault).find(part), std::string::npos) << part << " in " << Words(fault);
    }
    // Nothing of the refused file was stored.
    EXPECT_EQ(Sql("SELECT count(*) FROM beacon_provision.plans"), "1;");
}

TEST_F(PgLedgerTest, StationNameRunsOnceAndIsReleasedOnlyWhenStopped)
{
    auto first = Opened(Range(1, 3));
    auto second = Make("beacon_admin", "", "pc2");
    ASSERT_FALSE(second->Open(Range(1, 3)));
    auto running = first->ForStation(Station("A", "pc1"));
    std::optional<Claim> claim;
    ASSERT_FALSE(running->ClaimNext(1, claim));
    auto twin = second->ForStation(Station("A", "pc2"));
    std::optional<Claim> refused;
    LedgerFault fault = twin->ClaimNext(1, refused);
    EXPECT_EQ(fault.kind, LedgerFault::Locked);
    EXPECT_EQ(fault.station, "A");
    EXPECT_FALSE(refused);
    std::vector<UnitStatus> freed;
    for (PgLedger* ledger : {first.get(), second.get()}) {
        fault = ledger->Release("A", freed);
        EXPECT_EQ(fault.kind, LedgerFault::Locked) << Words(fault);
        EXPECT_TRUE(freed.empty());
    }
    running.reset();
    fault = second->Release("A", freed);
    ASSERT_FALSE(fault) << Words(fault);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].unit.minor, 1);
    EXPECT_EQ(freed[0].state, UnitState::Claimed);
    EXPECT_EQ(freed[0].station, "A");
    EXPECT_EQ(Sql("SELECT state, station, last_result FROM beacon_provision.units WHERE minor = 1"),
              "free,NULL,released;");
    EXPECT_EQ(Sql("SELECT station, pc FROM beacon_provision.attempts WHERE result = 'released'"), "A,pc2;");
}

TEST_F(PgLedgerTest, NamesAndRepliesAreKeptByteForByte)
{
    const std::vector<Text> names = {"O'Brien \"quoted\"",
                                     "back\\slash\\\\",
                                     "蓝牙信标 一号",
                                     "🚀 beacon 🛰️",
                                     "'); DROP TABLE beacon_provision.units; --",
                                     "?::int $1"};
    std::vector<UnitSpec> units;
    for (std::size_t i = 0; i < names.size(); ++i)
        units.push_back({names[i], kUuid, 20, static_cast<int>(i)});
    auto ledger = Opened(UnitPlan::List(units));
    auto station = ledger->ForStation(Station("站 ' \\ 🚀"));
    const Text replies("OK\r\n\0\xff\xfe raw \x1b", 13);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::optional<Claim> claim;
        ASSERT_FALSE(station->ClaimNext(static_cast<int>(i + 1), claim));
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->unit.name, names[i]);
        UnitEnd end = Ended(results::kOk);
        end.replies = replies;
        ASSERT_FALSE(station->Finish(*claim, end));
    }
    std::vector<UnitStatus> report;
    ASSERT_FALSE(ledger->Report({}, report));
    ASSERT_EQ(report.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(report[i].unit.name, names[i]);
        EXPECT_EQ(report[i].station, "站 ' \\ 🚀");
    }
    EXPECT_EQ(
        Sql("SELECT DISTINCT encode(replies, 'hex') FROM beacon_provision.attempts WHERE result = 'ok'"),
        "4f4b0d0a00fffe2072617720"
        "1b;");
    // Bytes that are not UTF-8 cannot be text in the database: refused.
    const LedgerFault fault = Make()->Open(UnitPlan::List({{"bad \xff name", kUuid, 21, 1}}));
    EXPECT_EQ(fault.kind, LedgerFault::Unusable);
    EXPECT_EQ(fault.reason, LedgerFault::NotUtf8);
    EXPECT_EQ(fault.number, 1);
}

LedgerRow Row(const Text& station, const UnitSpec& unit, const Text& result)
{
    LedgerRow row;
    row.time = "2026-12-15T07:12:41.334Z";
    row.port = "tty" + station;
    row.name = unit.name;
    row.uuid = unit.uuid;
    row.major = unit.major;
    row.minor = unit.minor;
    row.result = result;
    row.station = station;
    row.pc = "pc1";
    return row;
}

// What Report says of each unit is what the book makes of the same rows.
TEST_F(PgLedgerTest, ReportAgreesWithTheBookOfTheSameRows)
{
    const UnitPlan plan = Range(1, 6, 30, "N-{minor}");
    auto ledger = Opened(plan);
    LedgerBook book(plan, "pc1");
    std::map<Text, std::unique_ptr<StationLedger>> stations;
    std::map<Text, Claim> claims;
    const auto claim = [&](const Text& name, int n) {
        auto& station = stations[name];
        if (!station) station = ledger->ForStation(Station(name));
        std::optional<Claim> got;
        ASSERT_FALSE(station->ClaimNext(n, got));
        ASSERT_TRUE(got);
        claims[name] = *got;
        book.Apply(Row(name, got->unit, results::kStarted));
    };
    const auto finish = [&](const Text& name, UnitEnd end) {
        ASSERT_FALSE(stations[name]->Finish(claims[name], end));
        const Claim& c = claims[name];
        LedgerRow row = Row(name, c.unit, end.result);
        row.command = end.command;
        if (end.result == results::kFailed) row.claim = end.keep ? claims::kKept : claims::kFreed;
        row.address = end.address;
        row.rssi = end.rssi;
        book.Apply(row);
    };
    UnitEnd seen = Ended(results::kOk);
    seen.address = "C0:FF:EE:00:00:01";
    seen.rssi = -61;
    claim("A", 1);
    finish("A", seen);
    claim("B", 2);
    finish("B", Ended(results::kFailed, false, "AT+MAJOR"));
    claim("B", 3);
    finish("B", Ended(results::kFailed, true, "AT+RST"));
    claim("A", 4);
    finish("A", Ended(results::kUnverified, false, "advert"));
    claim("A", 5);  // resumes its unverified unit
    finish("A", Ended(results::kFailed, true, "AT+NAME"));
    claim("A", 6);
    finish("A", Ended(results::kOk));
    claim("C", 7);  // left started
    stations["B"].reset();
    std::vector<UnitStatus> freed;
    ASSERT_FALSE(ledger->Release("B", freed));
    for (const UnitStatus& unit : freed) {
        book.Apply(Row("B", unit.unit, results::kReleased));
    }

    std::vector<UnitStatus> report;
    ASSERT_FALSE(ledger->Report({"FDA50693A4E24FB1AFCFC6EB07647825", 30}, report));
    ASSERT_EQ(report.size(), 6u);  // free units of the plan included
    const std::vector<UnitStatus> expected = book.Units();
    std::size_t compared = 0;
    for (const UnitStatus& unit : report) {
        if (unit.lastResult.empty()) {
            EXPECT_EQ(unit.state, UnitState::Free);
            continue;
        }
        const auto match = std::find_if(expected.begin(), expected.end(), [&](const UnitStatus& e) {
            return KeyOf(e.unit) == KeyOf(unit.unit);
        });
        ASSERT_NE(match, expected.end()) << unit.unit.minor;
        SCOPED_TRACE("minor " + std::to_string(unit.unit.minor));
        EXPECT_EQ(unit.unit.name, match->unit.name);
        EXPECT_EQ(unit.state, match->state);
        EXPECT_EQ(unit.station, match->station);
        EXPECT_EQ(unit.since.empty(), match->since.empty());
        EXPECT_EQ(unit.lastResult, match->lastResult);
        EXPECT_EQ(unit.failedAttempts, match->failedAttempts);
        EXPECT_EQ(unit.address, match->address);
        EXPECT_EQ(unit.rssi, match->rssi);
        ++compared;
    }
    EXPECT_EQ(compared, expected.size());
    ASSERT_FALSE(ledger->Report({"", 31}, report));
    EXPECT_TRUE(report.empty());
    int ok = 0;
    int total = 0;
    ASSERT_FALSE(ledger->Progress(ok, total));
    EXPECT_EQ(ok, book.PlanOk());
    EXPECT_EQ(total, 6);
}

// The grants docs/provisioning.md lists are enough for a role that signs in with its
// password, and leave it no way to change what the attempts say.
TEST_F(PgLedgerTest, LeastPrivilegedRoleWorksWithTheListedGrants)
{
    Opened(Range(1, 4));
    Sql("GRANT USAGE ON SCHEMA beacon_provision TO beacon_line;"
        "GRANT SELECT ON beacon_provision.meta TO beacon_line;"
        "GRANT SELECT, INSERT, UPDATE ON beacon_provision.units, beacon_provision.plans,"
        " beacon_provision.plan_units TO beacon_line;"
        "GRANT SELECT, INSERT ON beacon_provision.attempts TO beacon_line;"
        "GRANT SELECT, INSERT, UPDATE ON beacon_provision.stations TO beacon_line");
    const std::string password = PassFile("line-password");
    auto ledger = Opened(Range(1, 4), "beacon_line", password);
    auto station = ledger->ForStation(Station("L", "pc1"));
    std::optional<Claim> claim;
    LedgerFault fault = station->ClaimNext(1, claim);
    ASSERT_FALSE(fault) << Words(fault);
    fault = station->Finish(*claim, Ended(results::kOk));
    ASSERT_FALSE(fault) << Words(fault);
    ASSERT_FALSE(station->ClaimNext(2, claim));
    station.reset();
    std::vector<UnitStatus> freed;
    ASSERT_FALSE(ledger->Release("L", freed));
    EXPECT_EQ(freed.size(), 1u);
    std::vector<UnitStatus> report;
    ASSERT_FALSE(ledger->Report({}, report));
    int ok = 0;
    int total = 0;
    ASSERT_FALSE(ledger->Progress(ok, total));
    EXPECT_EQ(ok, 1);
    // A plan the database has not seen yet.
    auto other = Opened(Range(10, 12), "beacon_line", password);
    EXPECT_EQ(Sql("SELECT count(*) FROM beacon_provision.units"), "7;");
    // The attempts are the role's to add, never to change.
    const std::string options = password.substr(1);  // passfile=...
    for (const char* change :
         {"UPDATE beacon_provision.attempts SET result = 'ok'", "DELETE FROM beacon_provision.attempts",
          "DELETE FROM beacon_provision.units", "CREATE TABLE beacon_provision.more (x int)"}) {
        EXPECT_NE(Server().SqlError(db_, "beacon_line", options, change).find("permission denied"),
                  std::string::npos)
            << change;
    }
    // Nor the owner's, short of dropping the guard.
    for (const char* change :
         {"UPDATE beacon_provision.attempts SET result = 'ok'", "DELETE FROM beacon_provision.attempts",
          "TRUNCATE beacon_provision.attempts"}) {
        EXPECT_NE(Server().SqlError(db_, "beacon_admin", "", change).find("only ever added"),
                  std::string::npos)
            << change;
    }
}

TEST_F(PgLedgerTest, DryRunStoresNothing)
{
    DryOver over = Dry();
    ASSERT_FALSE(over.dry->Open(Range(1, 3)));
    EXPECT_EQ(Sql("SELECT to_regclass('beacon_provision.units') IS NULL"), "true;");
    // A database the program has not written yet reads as an empty ledger.
    std::vector<UnitStatus> none;
    ASSERT_FALSE(over.real->Report(ReportFilter(), none));
    EXPECT_TRUE(none.empty());
    {
        auto real = Opened(Range(1, 3));
        auto station = real->ForStation(Station("A", "pc1"));
        std::optional<Claim> claim;
        ASSERT_FALSE(station->ClaimNext(1, claim));
        ASSERT_FALSE(station->Finish(*claim, Ended(results::kOk)));
        ASSERT_FALSE(station->ClaimNext(2, claim));  // minor 2, left started
    }
    const std::string before = Sql("SELECT * FROM beacon_provision.attempts ORDER BY id") +
                               Sql("SELECT * FROM beacon_provision.units ORDER BY id");
    over = Dry();
    DryLedger& dry = *over.dry;
    ASSERT_FALSE(dry.Open(Range(1, 3)));
    auto a = dry.ForStation(Station("A", "pc1"));
    auto b = dry.ForStation(Station("B", "pc1"));
    std::optional<Claim> claim;
    ASSERT_FALSE(b->ClaimNext(1, claim));
    EXPECT_EQ(claim->unit.minor, 3);
    ASSERT_FALSE(a->ClaimNext(2, claim));
    EXPECT_EQ(claim->unit.minor, 2);
    EXPECT_TRUE(claim->resumed);
    ASSERT_FALSE(a->Finish(*claim, Ended(results::kOk)));
    ASSERT_FALSE(a->ClaimNext(3, claim));
    EXPECT_FALSE(claim);
    int ok = 0;
    int total = 0;
    ASSERT_FALSE(dry.Progress(ok, total));
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(Sql("SELECT * FROM beacon_provision.attempts ORDER BY id") +
                  Sql("SELECT * FROM beacon_provision.units ORDER BY id"),
              before);
}

// A units file longer than one batch, in an order of its own, opened by two
// processes: one plan, each unit once, claims in file order.
TEST_F(PgLedgerTest, LongUnitsFileKeepsItsOrder)
{
    std::vector<UnitSpec> units;
    for (int i = 0; i < 1200; ++i) units.push_back({"U" + std::to_string(i), kUuid, 22, (i * 7919) % 1200});
    const UnitPlan plan = UnitPlan::List(units);
    auto ledger = Opened(plan);
    auto again = Opened(plan);
    EXPECT_EQ(Sql("SELECT count(*) FROM beacon_provision.plans") +
                  Sql("SELECT count(*), count(DISTINCT pos) FROM beacon_provision.plan_units"),
              "1;1200,1200;");
    auto station = again->ForStation(Station("A", "pc1"));
    for (int i : {0, 1, 2}) {
        std::optional<Claim> claim;
        ASSERT_FALSE(station->ClaimNext(i + 1, claim));
        EXPECT_EQ(claim->unit.minor, units[static_cast<std::size_t>(i)].minor);
        EXPECT_EQ(claim->unit.name, units[static_cast<std::size_t>(i)].name);
        ASSERT_FALSE(station->Finish(*claim, Ended(results::kOk)));
    }
}

}  // namespace
