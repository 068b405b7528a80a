// The simulated module, driven through its slave side the way a serial port would be.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sim_module.hpp"

using namespace std::chrono_literals;

namespace {

// Only so that a broken link fails instead of hanging; nothing here measures speed.
constexpr std::chrono::milliseconds kTimeout = 5s;

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice. A negative value may be held, so a failed open can be wrapped first
// and checked through get() afterwards.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Close()
    {
        // Setting -1 after the close makes a second call, including the destructor's, do nothing.
        // Without it, a number the system had since handed out again could be closed.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int OpenPort(const std::string& path)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps a read from hanging. On failure this returns -1 with errno set, which
    // callers check.
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Loops because write may take only part of the bytes. A fatal assertion needs a void function and
// leaves only this one, so the caller carries on after a failure. A full buffer on a non-blocking
// descriptor counts as a failure and is not retried.
void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Reads until `done` holds for what was read, the far end hangs up, or the timeout passes.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done)
{
    std::string data;
    // The deadline is fixed once, so bytes that trickle in cannot stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!done(data)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        // Timeout and poll error both end the loop without an assertion. The caller gets what was
        // read so far, and its own comparison shows what is missing.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::string ReadBytes(int fd, std::size_t count)
{
    // May return more than count bytes, since one read takes whatever is there up to the buffer
    // size. A surplus byte in that read therefore fails the caller's equality check.
    return ReadUntil(fd, [count](const std::string& data) { return data.size() >= count; });
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size check comes first because the unsigned subtraction would wrap around for a string
    // shorter than its tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string AllByteValues()
{
    std::string bytes;
    // The counter is an int because an 8-bit char could never reach 256 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

std::vector<std::string> Texts(const std::vector<beacon::SimModule::CommandLine>& lines)
{
    // Drops the arrival times, which differ between runs, so that lines can be compared with plain
    // strings.
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    return texts;
}

std::string MakeTempDir()
{
    std::string pattern = ::testing::TempDir() + "simXXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and pattern then holds the real name. The caller has to remove the folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
    return pattern;
}

// ---------------------------------------------------------------------------------------
// Answers: each case writes its pieces (waiting until each has arrived, so a split really
// is a split), then the module sends a marker; everything read before the marker is the
// complete answer, so a missing or extra byte shows without waiting for silence.

struct ReplyCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    // May be null, which leaves the module with its default settings.
    std::function<void(beacon::SimModule&)> configure;
    std::vector<std::string> pieces;
    std::string expectedAnswer;
    // Lines without their CR LF, including those that get no answer.
    std::vector<std::string> expectedLines;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SimReplyTest, AnswersExactlyAsConfigured)
{
    const ReplyCase& c = GetParam();
    beacon::SimModule sim;
    // The lock lets the observer append from a thread other than the test's.
    std::mutex observedMutex;
    std::vector<std::string> observed;
    sim.SetLineObserver([&](const beacon::SimModule::CommandLine& line) {
        std::lock_guard<std::mutex> lock(observedMutex);
        observed.push_back(line.text);
    });
    // Runs before the port is opened, so no command can be answered under the settings from
    // before.
    if (c.configure) c.configure(sim);
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0) << std::strerror(errno);

    std::string written;
    for (const std::string& piece : c.pieces) {
        WriteAll(port.get(), piece);
        written += piece;
        // The count is cumulative, so the wait is for everything written so far.
        // LineSplitAcrossReads waits for 5, then 19, then 20 bytes.
        ASSERT_TRUE(sim.WaitForBytes(written.size(), kTimeout));
    }
    // The marker works only while no expected answer contains a "#", since reading stops once the
    // data ends with one.
    ASSERT_TRUE(sim.Send("#"));
    const std::string answer = ReadUntil(port.get(), [](const std::string& d) { return EndsWith(d, "#"); });

    EXPECT_EQ(beacon::EscapeBytes(answer), beacon::EscapeBytes(c.expectedAnswer + "#"));
    EXPECT_EQ(sim.Received(), written);
    EXPECT_EQ(Texts(sim.Commands()), c.expectedLines);
    std::lock_guard<std::mutex> lock(observedMutex);
    EXPECT_EQ(observed, c.expectedLines);
}

// Strings with a NUL inside need their length spelled out, or construction would stop at the NUL.
// "AT+NAME", the NUL, "X" and CR LF make 11 bytes, and the recorded line is the first 9.
const ReplyCase kReplyCases[] = {
    {"DefaultIsOk", nullptr, {"AT+RST\r\n"}, "OK\r\n", {"AT+RST"}},
    {"TwoCommandsInOneWrite",
     nullptr,
     {"AT+RST\r\nAT+NAMEBT01\r\n"},
     "OK\r\nOK\r\n",
     {"AT+RST", "AT+NAMEBT01"}},
    {"LineSplitAcrossReads", nullptr, {"AT+MA", "C112233445566\r", "\n"}, "OK\r\n", {"AT+MAC112233445566"}},
    {"NulByteInsideLine",
     nullptr,
     {std::string("AT+NAME\0X\r\n", 11)},
     "OK\r\n",
     {std::string("AT+NAME\0X", 9)}},
    {"LineNotStartingWithAtIsRecordedNotAnswered", nullptr, {"at+rst\r\nHELLO\r\n"}, "", {"at+rst", "HELLO"}},
    {"LoneLineFeedOrCarriageReturnEndsNoLine", nullptr, {"AT+RST\n", "AT+RST\r"}, "", {}},
    {"ReplyForExactLine",
     [](beacon::SimModule& sim) { sim.SetReplyFor("AT+NAMEBT01", "+NAME=BT01\r\n"); },
     {"AT+NAMEBT01\r\nAT+NAMEBT02\r\n"},
     "+NAME=BT01\r\nOK\r\n",
     {"AT+NAMEBT01", "AT+NAMEBT02"}},
    {"EmptyDefaultReplyMeansNoAnswer",
     [](beacon::SimModule& sim) { sim.SetDefaultReply(""); },
     {"AT+RST\r\n"},
     "",
     {"AT+RST"}},
    {"ResponderWinsOverReplyTable",
     [](beacon::SimModule& sim) {
         // Both sources cover AT+RST, so the answer shows which one won. substr(3) drops "AT+",
         // turning "AT+MINOR4CB9" into "+MINOR4CB9".
         sim.SetReplyFor("AT+RST", "table\r\n");
         sim.SetResponder([](const std::string& line) { return "+" + line.substr(3) + "\r\n"; });
     },
     {"AT+RST\r\nAT+MINOR4CB9\r\n"},
     "+RST\r\n+MINOR4CB9\r\n",
     {"AT+RST", "AT+MINOR4CB9"}},
    {"SilentWinsOverEverything",
     [](beacon::SimModule& sim) {
         sim.SetReplyFor("AT+RST", "table\r\n");
         sim.SetResponder([](const std::string&) { return std::string("responder\r\n"); });
         // Silence suppresses the answer only. The line is still expected among the recorded ones.
         sim.SetSilent(true);
     },
     {"AT+RST\r\n"},
     "",
     {"AT+RST"}},
    {"SendFromResponderGoesOutBeforeTheAnswer",
     [](beacon::SimModule& sim) {
         // Calls back into the module while it is handling a line, so the module must not hold a
         // lock that Send needs when it runs the responder.
         sim.SetResponder([&sim](const std::string&) {
             sim.Send("+EVENT\r\n");
             return std::string("OK\r\n");
         });
     },
     {"AT+RST\r\n"},
     "+EVENT\r\nOK\r\n",
     {"AT+RST"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------

TEST(SimModuleTest, EveryByteValuePassesUnchangedBothWays)
{
    beacon::SimModule sim;
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    const std::string all = AllByteValues();

    // In ascending order LF (10) comes before CR (13), so the bytes hold no CR LF pair. No line
    // ends, and no answer mixes with what is sent back below. The test sets no terminal modes
    // itself, so echo or newline translation left on would show here.
    WriteAll(port.get(), all);
    ASSERT_TRUE(sim.WaitForBytes(all.size(), kTimeout));
    EXPECT_EQ(beacon::EscapeBytes(sim.Received()), beacon::EscapeBytes(all));
    EXPECT_TRUE(sim.Commands().empty());

    ASSERT_TRUE(sim.Send(all));
    EXPECT_EQ(beacon::EscapeBytes(ReadBytes(port.get(), all.size())), beacon::EscapeBytes(all));
}

TEST(SimModuleTest, UnplugHangsUpTheSlaveAndRemovesTheDevice)
{
    beacon::SimModule sim;
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0) << std::strerror(errno);

    sim.Unplug();
    EXPECT_TRUE(sim.Unplugged());

    pollfd pfd{port.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, static_cast<int>(kTimeout.count())), 1);
    // poll reports POLLHUP without its being asked for in events.
    EXPECT_NE(pfd.revents & POLLHUP, 0);
    char byte;
    const ssize_t n = ::read(port.get(), &byte, 1);
    // A read after the hang-up may report end of file or EIO, and either is accepted.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << std::strerror(errno);
    EXPECT_EQ(::write(port.get(), "AT\r\n", 4), -1);
    EXPECT_EQ(errno, EIO);

    Fd again(OpenPort(sim.SlavePath()));
    EXPECT_LT(again.get(), 0);
    EXPECT_FALSE(sim.Send("late"));
    // Nothing can arrive any more, so a wait ends without its timeout.
    EXPECT_FALSE(sim.WaitForBytes(1, 60s));
    // A second unplug has to be harmless and leave the state as it was.
    sim.Unplug();
    EXPECT_TRUE(sim.Unplugged());
}

// A late module still answers in order; the wait is a lower bound, so it is a
// correctness check, not a timing one.
TEST(SimModuleTest, LateAnswersComeAfterTheDelayInOrder)
{
    beacon::SimModule sim;
    sim.SetReplyDelay(300ms);
    sim.SetReplyFor("AT+B", "B\r\n");
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    // Taken before the write, so the measured time cannot come out shorter than the module's own
    // delay.
    const auto sent = std::chrono::steady_clock::now();
    WriteAll(port.get(), "AT+A\r\nAT+B\r\n");
    // Seven bytes are both answers: four for "OK" and three for "B", each with its CR LF.
    const std::string answer = ReadUntil(port.get(), [](const std::string& d) { return d.size() >= 7; });
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    EXPECT_EQ(answer, "OK\r\nB\r\n");
}

TEST(SimModuleTest, UnplugsWhenTheNthLineArrivesWithoutAnsweringIt)
{
    beacon::SimModule sim;
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    sim.UnplugAfter(2);
    WriteAll(port.get(), "AT+A\r\n");
    EXPECT_EQ(ReadUntil(port.get(), [](const std::string& d) { return d.size() >= 4; }), "OK\r\n");
    WriteAll(port.get(), "AT+B\r\n");
    // The predicate never holds, so the wait can end only through the unplug or the timeout. The
    // next check tells the two apart.
    EXPECT_TRUE(sim.WaitUntil([](const std::string&) { return false; }, kTimeout) || sim.Unplugged());
    EXPECT_TRUE(sim.Unplugged());
    EXPECT_EQ(sim.Commands().size(), 2u);
    // Reads until the hang-up, so an answer to the second line would show up here.
    EXPECT_EQ(ReadUntil(port.get(), [](const std::string&) { return false; }), "");
}

TEST(SimModuleTest, SlaveStaysUsableAcrossReopensAndSecondOpeners)
{
    beacon::SimModule sim;
    for (int round = 0; round < 2; ++round) {
        // Closes at the end of each round, leaving the slave with no opener in between. On Linux
        // the master side sees that as a hang-up, and the module has to get through it.
        Fd port(OpenPort(sim.SlavePath()));
        ASSERT_GE(port.get(), 0) << std::strerror(errno);
        WriteAll(port.get(), "AT+RST\r\n");
        EXPECT_EQ(ReadBytes(port.get(), 4), "OK\r\n") << "round " << round;
    }

    // Another process opens the device while this one holds it too; nothing is exclusive.
    Fd held(OpenPort(sim.SlavePath()));
    ASSERT_GE(held.get(), 0);
    const std::string path = sim.SlavePath();
    // Only the calling thread carries over into the child, so its reply must come from the module
    // in the parent. The child leaves through _exit, which skips destructors and the rest of the
    // test run. Its status names the step that failed: 1 for open or write, 2 for read, 3 for a
    // wrong answer.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened without O_NONBLOCK, so the reads below wait for the reply.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::write(fd, "AT+CHILD\r\n", 10) != 10) ::_exit(1);
        char reply[4];
        std::size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) ::_exit(2);
            got += static_cast<std::size_t>(n);
        }
        ::_exit(std::string(reply, 4) == "OK\r\n" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Texts(sim.Commands()), (std::vector<std::string>{"AT+RST", "AT+RST", "AT+CHILD"}));
}

TEST(SimModuleTest, RecordsWhenEachLineArrived)
{
    beacon::SimModule sim;
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0);
    const std::vector<std::string> commands = {"AT+IBUUID00112233", "AT+MAJOR2711", "AT+HOSTEN3"};
    std::vector<beacon::SimModule::Clock::time_point> before, after;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        before.push_back(beacon::SimModule::Clock::now());
        WriteAll(port.get(), commands[i] + "\r\n");
        // Waiting for each line before sending the next brackets its arrival between its own
        // before and after times.
        ASSERT_TRUE(sim.WaitForCommands(i + 1, kTimeout));
        after.push_back(beacon::SimModule::Clock::now());
    }
    const auto lines = sim.Commands();
    // Has to be fatal, because the loop below uses the number of lines to index before and after.
    ASSERT_EQ(Texts(lines), commands);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(before[i], lines[i].arrived) << commands[i];
        EXPECT_LE(lines[i].arrived, after[i]) << commands[i];
    }
}

TEST(SimModuleTest, ClearForgetsBytesLinesAndTheUnfinishedLine)
{
    beacon::SimModule sim;
    Fd port(OpenPort(sim.SlavePath()));
    ASSERT_GE(port.get(), 0);
    WriteAll(port.get(), "AT+A\r\nAT+JUNK");
    // Six bytes of "AT+A" with CR LF plus seven of "AT+JUNK". Clearing sooner could let some of
    // them arrive afterwards and be counted as new.
    ASSERT_TRUE(sim.WaitForBytes(13, kTimeout));
    sim.Clear();
    EXPECT_EQ(sim.Received(), "");
    EXPECT_TRUE(sim.Commands().empty());

    WriteAll(port.get(), "AT+RST\r\n");
    ASSERT_TRUE(sim.WaitUntil([](const std::string& r) { return EndsWith(r, "\r\n"); }, kTimeout));
    EXPECT_EQ(sim.Received(), "AT+RST\r\n");
    // Had the unfinished text survived, the line would read "AT+JUNKAT+RST".
    EXPECT_EQ(Texts(sim.Commands()), std::vector<std::string>{"AT+RST"});
    // The 8 bytes are the one command, so this expects the wait to run out with nothing more
    // arriving.
    EXPECT_FALSE(sim.WaitUntil([](const std::string& r) { return r.size() > 8; }, 20ms));
}

TEST(SimModuleTest, AliasLeadsToTheDeviceAndIsRemovedAfterwards)
{
    const std::string dir = MakeTempDir();
    const std::string alias = dir + "/ttySIM0";
    const std::string stale = dir + "/ttySIM1";
    const std::string occupied = dir + "/ttySIM2";
    // A link whose target does not exist, which CreateAlias is expected to replace. A regular file
    // in the way must make it throw and stay untouched.
    ASSERT_EQ(::symlink("/nonexistent/pts/99", stale.c_str()), 0);
    std::ofstream(occupied) << "keep";
    {
        // The module's destructor at the end of this block is what removes the aliases, so the
        // checks for their absence come after it.
        beacon::SimModule sim;
        sim.CreateAlias(alias);
        sim.CreateAlias(stale);
        EXPECT_THROW(sim.CreateAlias(occupied), std::system_error);

        for (const std::string& link : {alias, stale}) {
            char target[256] = {};
            // readlink adds no terminating NUL. The zeroed buffer with one byte held back supplies
            // it.
            ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
            EXPECT_EQ(std::string(target), sim.SlavePath());
        }
        Fd port(OpenPort(alias));
        ASSERT_GE(port.get(), 0) << std::strerror(errno);
        WriteAll(port.get(), "AT+RST\r\n");
        EXPECT_EQ(ReadBytes(port.get(), 4), "OK\r\n");
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail on a leftover link to a
    // vanished device, hiding the leftover.
    EXPECT_NE(::lstat(alias.c_str(), &st), 0);
    EXPECT_NE(::lstat(stale.c_str(), &st), 0);
    std::string kept;
    std::ifstream(occupied) >> kept;
    EXPECT_EQ(kept, "keep");
    ::unlink(occupied.c_str());
    ::rmdir(dir.c_str());
}

// Typed escapes (their table is escape.hpp's); a refusal says why.
TEST(SimEscapeTest, TypedEscapesOrWhyNot)
{
    // \xA stops after one digit because a backslash follows, while \x41 takes two and leaves the
    // last 1 as a plain character. The result is four bytes: NUL, LF, "A" and "1".
    EXPECT_EQ(beacon::UnescapeBytes("\\0\\xA\\x411"), std::string("\0\nA1", 4));
    try {
        beacon::UnescapeBytes("OK\\q");
        ADD_FAILURE() << "taken, though \\q is no escape";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown escape \\q");
    }
}

TEST(SimEscapeTest, EscapedFormIsPrintableAndRoundTrips)
{
    const std::string all = AllByteValues();
    const std::string escaped = beacon::EscapeBytes(all);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound, so they are
    // caught as well.
    for (const char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    // The input includes the backslash, which must itself be escaped for the way back to work.
    EXPECT_EQ(beacon::UnescapeBytes(escaped), all);
    // NUL comes out as \x00, although the short form \0 is accepted on the way in.
    EXPECT_EQ(beacon::EscapeBytes(std::string("OK\r\n\0", 5)), "OK\\r\\n\\x00");
}

}  // namespace
