// The shared append-only file: what it refuses to open, appends of several
// processes under its lock, a bounded and interruptible wait for the lock, and
// an append that does not fit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared_file.hpp"
#include "test_support.hpp"

namespace {

using beacon::SharedFile;
using namespace std::chrono_literals;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SharedFile, RefusesWhatIsNoRegularFileWithoutWaiting)
{
    beacon::testsupport::TempDir dir;
    const std::string fifo = dir.Path() + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.Path() + "loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    using Kind = SharedFile::Fault::Kind;
    const struct {
        std::string path;
        Kind read;
        Kind append;
    } cases[] = {
        {fifo, Kind::NotAFile, Kind::NotAFile},
        {"/dev/null", Kind::NotAFile, Kind::NotAFile},
        {"/dev/zero", Kind::NotAFile, Kind::NotAFile},
        {dir.Path(), Kind::NotAFile, Kind::NotAFile},
        {dir.Path() + "no-such-folder/ledger.csv", Kind::Missing, Kind::Unusable},
        {loop, Kind::Unusable, Kind::Unusable},
    };
    for (const auto& c : cases) {
        for (const SharedFile::Mode mode : {SharedFile::Mode::Read, SharedFile::Mode::Append}) {
            SharedFile file;
            const SharedFile::Fault fault = file.Open(c.path, mode);
            EXPECT_EQ(fault.kind, mode == SharedFile::Mode::Read ? c.read : c.append) << c.path;
            EXPECT_FALSE(fault.message.empty()) << c.path;
            EXPECT_FALSE(file.IsOpen());
        }
    }
    // Reading never creates the file; appending does, and says so.
    const std::string path = dir.Path() + "new.csv";
    SharedFile file;
    EXPECT_EQ(file.Open(path, SharedFile::Mode::Read).kind, SharedFile::Fault::Missing);
    bool created = false;
    ASSERT_FALSE(file.Open(path, SharedFile::Mode::Append, &created));
    EXPECT_TRUE(created);
    ASSERT_FALSE(file.Open(path, SharedFile::Mode::Append, &created));
    EXPECT_FALSE(created);
}

// Three processes append rows of their own under the lock, each first reading
// what the others appended: every row whole, none lost, and each process saw
// the file end exactly where its own last append ended.
TEST(SharedFile, ProcessesTakeTurnsUnderTheLock)
{
    beacon::testsupport::TempDir dir;
    const std::string path = dir.Path() + "rows";
    constexpr int kProcesses = 3;
    constexpr int kRows = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SharedFile file;
            if (file.Open(path, SharedFile::Mode::Append)) ::_exit(10);
            std::uint64_t seen = 0;
            for (int i = 0; i < kRows; ++i) {
                if (file.Lock(10s, nullptr)) ::_exit(11);
                Text bytes;
                std::uint64_t end = 0;
                if (file.ReadFrom(seen, bytes, end)) ::_exit(12);
                // Others' rows since our own last one, whole: nobody wrote between our read and append.
                if (!bytes.empty() && (bytes.front() != 'p' || bytes.back() != '\n')) ::_exit(13);
                const Text row = "process " + std::to_string(p) + " row " + std::to_string(i) +
                                 std::string(static_cast<std::size_t>(i % 7) * 40, 'x') + "\n";
                if (file.Append(row)) ::_exit(14);
                seen = end + row.size();
                file.Unlock();
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::istringstream in(Contents(path));
    std::vector<int> next(kProcesses, 0);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        int p = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "process %d row %d", &p, &i), 2) << line;
        ASSERT_TRUE(p >= 0 && p < kProcesses);
        EXPECT_EQ(i, next[static_cast<std::size_t>(p)]++) << "in order, none lost";
        EXPECT_EQ(std::count(line.begin(), line.end(), 'x'), (i % 7) * 40) << "whole";
        ++rows;
    }
    EXPECT_EQ(rows, kProcesses * kRows);
}

// A process that holds the lock and a mark and never lets go: the wait ends
// at its limit, or at once when interrupted; the mark is its own until it ends.
TEST(SharedFile, WaitForTheLockIsBoundedAndEndsOnInterrupt)
{
    beacon::testsupport::TempDir dir;
    const std::string path = dir.Path() + "rows";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        SharedFile file;
        bool held = false;
        if (file.Open(path, SharedFile::Mode::Append) || file.Lock(1s, nullptr)) ::_exit(1);
        if (file.TryHold(42, held) || !held) ::_exit(1);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    SharedFile file;
    ASSERT_FALSE(file.Open(path, SharedFile::Mode::Append));
    EXPECT_EQ(file.Lock(300ms, nullptr).kind, SharedFile::Fault::Locked);
    std::atomic<bool> interrupted{false};
    std::thread stop([&] {
        std::this_thread::sleep_for(100ms);
        interrupted = true;
    });
    EXPECT_EQ(file.Lock(60s, &interrupted).kind, SharedFile::Fault::Interrupted);
    stop.join();
    // A reader waits for the writer the same way.
    SharedFile reader;
    ASSERT_FALSE(reader.Open(path, SharedFile::Mode::Read));
    EXPECT_EQ(reader.Lock(100ms, nullptr).kind, SharedFile::Fault::Locked);

    // The holder's mark is its own; other marks are free, and lie clear of the lock.
    bool held = true;
    EXPECT_FALSE(file.HeldElsewhere(42, held));
    EXPECT_TRUE(held);
    EXPECT_FALSE(file.TryHold(42, held));
    EXPECT_FALSE(held);
    EXPECT_FALSE(file.TryHold(43, held));
    EXPECT_TRUE(held);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_FALSE(file.Lock(10s, nullptr)) << "the lock goes with its process";
    EXPECT_FALSE(file.TryHold(42, held));
    EXPECT_TRUE(held) << "and so does its mark";
    ::close(ready[0]);
    ::close(ready[1]);
}

// A file size limit makes write() stop part way, as a full disk does: the
// file is cut back to its length before the append.
TEST(SharedFile, AnAppendThatDoesNotFitLeavesNothing)
{
    beacon::testsupport::TempDir dir;
    const std::string path = dir.Path() + "rows";
    const pid_t pid = ::fork();
    if (pid == 0) {
        SharedFile file;
        if (file.Open(path, SharedFile::Mode::Append) || file.Append("first\n")) ::_exit(1);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &small);
        if (!file.Append(std::string(200, 'y') + "\n")) ::_exit(2);
        if (file.Append("second\n")) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Contents(path), "first\nsecond\n");
}

}  // namespace
