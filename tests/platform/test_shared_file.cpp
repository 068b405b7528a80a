// The shared append-only file: what it refuses to open, appends of several
// processes under its lock, a bounded and interruptible wait for the lock, and
// an append that does not fit. The same suite runs on Linux (test_platform)
// and, built with MinGW-w64, under Wine (test_windows); the other processes
// are shared_file_probe, started with each system's own calls.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "shared_file.hpp"
#ifdef _WIN32
#include <filesystem>

#include "windows_text.hpp"
#else
#include "test_support.hpp"
#endif

namespace {

using beacon::SharedFile;
using namespace std::chrono_literals;

#ifdef _WIN32

// A fresh folder below the temporary folder, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        char temp[MAX_PATH + 1];
        GetTempPathA(sizeof temp, temp);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ =
            Text(temp) + "shared_file." + std::to_string(GetCurrentProcessId()) + "." + test->name() + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(beacon::AnsiToWide(path_), ignored);
    }
    const Text& Path() const { return path_; }

private:
    Text path_;
};

// shared_file_probe, beside this test's executable, as a process of its own.
class Probe {
public:
    explicit Probe(const std::vector<Text>& arguments)
    {
        std::wstring own(MAX_PATH, L'\0');
        own.resize(GetModuleFileNameW(nullptr, &own[0], MAX_PATH));
        const std::wstring program = own.substr(0, own.find_last_of(L'\\') + 1) + L"shared_file_probe.exe";
        std::wstring command = L"\"" + program + L"\"";
        for (const Text& argument : arguments) command += L" \"" + beacon::AnsiToWide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
    }
    ~Probe() { Kill(); }
    // Its exit status once it has ended; -1 when it never started.
    int Wait()
    {
        if (process_ == nullptr) return -1;
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
    }
    void Kill()
    {
        if (process_ != nullptr) TerminateProcess(process_, 99);
        Wait();
    }

private:
    HANDLE process_ = nullptr;
};

// A named pipe with two free ends: an open of it takes one without waiting.
class Pipe {
public:
    explicit Pipe(const Text& name) : name_(name)
    {
        for (HANDLE& end : ends_)
            end =
                CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 4096, 4096, 0, nullptr);
    }
    ~Pipe()
    {
        for (const HANDLE end : ends_) CloseHandle(end);
    }
    bool Made() const { return ends_[0] != INVALID_HANDLE_VALUE && ends_[1] != INVALID_HANDLE_VALUE; }
    const Text& Name() const { return name_; }

private:
    Text name_;
    HANDLE ends_[2];
};

#else

using beacon::testsupport::TempDir;

// shared_file_probe as a process of its own, under a file size limit when
// one is given (with SIGXFSZ ignored, so that a write past it fails).
class Probe {
public:
    explicit Probe(const std::vector<Text>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        std::vector<Text> all{SHARED_FILE_PROBE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (Text& argument : all) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (fileSizeLimit != RLIM_INFINITY) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Probe() { Kill(); }
    // Its exit status once it has ended, 128 + the signal that ended it;
    // -1 when it never started.
    int Wait()
    {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Kill()
    {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
};

#endif

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until something is at path; false after 10 s.
bool AppearsAt(const Text& path)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        SharedFile file;
        if (file.Open(path, SharedFile::Mode::Read).kind != SharedFile::Fault::Missing) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(SharedFile, RefusesWhatIsNoRegularFileWithoutWaiting)
{
    TempDir dir;
    using Kind = SharedFile::Fault::Kind;
    struct Case {
        std::string path;
        Kind read;
        Kind append;
    };
    std::vector<Case> cases = {
        {dir.Path(), Kind::NotAFile, Kind::NotAFile},
        {dir.Path() + "no-such-folder/ledger.csv", Kind::Missing, Kind::Unusable},
    };
#ifdef _WIN32
    // A pipe with a free end for each mode's open, which never waits for it;
    // device names are refused before they are opened (CON cannot even be
    // opened here: the tests have no console).
    const Pipe pipe("\\\\.\\pipe\\shared_file." + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(pipe.Made());
    for (const Text& path : {pipe.Name(), Text("NUL"), Text("CON"), Text("COM1")})
        cases.push_back({path, Kind::NotAFile, Kind::NotAFile});
#else
    const std::string fifo = dir.Path() + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.Path() + "loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    cases.insert(cases.end(), {
                                  {fifo, Kind::NotAFile, Kind::NotAFile},
                                  {"/dev/null", Kind::NotAFile, Kind::NotAFile},
                                  {"/dev/zero", Kind::NotAFile, Kind::NotAFile},
                                  {loop, Kind::Unusable, Kind::Unusable},
                              });
#endif
    for (const auto& c : cases) {
        for (const SharedFile::Mode mode : {SharedFile::Mode::Read, SharedFile::Mode::Append}) {
            SharedFile file;
            const SharedFile::Fault fault = file.Open(c.path, mode);
            EXPECT_EQ(fault.kind, mode == SharedFile::Mode::Read ? c.read : c.append) << c.path;
            EXPECT_FALSE(fault.message.empty()) << c.path;
            EXPECT_FALSE(file.IsOpen());
        }
    }
#ifndef _WIN32
    // A symbolic link to nothing is named with its target, and never followed
    // to make that file.
    const std::string target = dir.Path() + "moved/ledger.csv";
    const std::string dangling = dir.Path() + "dangling.csv";
    ASSERT_EQ(::mkdir((dir.Path() + "moved").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
    for (const SharedFile::Mode mode : {SharedFile::Mode::Read, SharedFile::Mode::Append}) {
        SharedFile file;
        const SharedFile::Fault fault = file.Open(dangling, mode);
        EXPECT_EQ(fault.kind, Kind::DanglingLink);
        EXPECT_EQ(fault.target, target);
        EXPECT_NE(fault.message.find(target), std::string::npos) << fault.message;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "nothing made at its target";
#endif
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
    TempDir dir;
    const std::string path = dir.Path() + "rows";
    constexpr int kProcesses = 3;
    constexpr int kRows = 150;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int p = 0; p < kProcesses; ++p)
        probes.push_back(std::make_unique<Probe>(
            std::vector<Text>{"append", path, std::to_string(p), std::to_string(kRows)}));
    for (const auto& probe : probes) EXPECT_EQ(probe->Wait(), 0);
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
    TempDir dir;
    const std::string path = dir.Path() + "rows";
    Probe holder({"hold", path, "42"});
    ASSERT_TRUE(AppearsAt(path + ".ready"));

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
    // A mark this file holds is no other's, and holding it again keeps it.
    EXPECT_FALSE(file.HeldElsewhere(43, held));
    EXPECT_FALSE(held);
    EXPECT_FALSE(file.TryHold(43, held));
    EXPECT_TRUE(held);

    holder.Kill();
    EXPECT_FALSE(file.Lock(10s, nullptr)) << "the lock goes with its process";
    EXPECT_FALSE(file.TryHold(42, held));
    EXPECT_TRUE(held) << "and so does its mark";
    // Every other handle finds the marks taken, and the lock too: each handle
    // is one holder, even within one process.
    SharedFile other;
    ASSERT_FALSE(other.Open(path, SharedFile::Mode::Append));
    EXPECT_FALSE(other.HeldElsewhere(42, held));
    EXPECT_TRUE(held);
    EXPECT_EQ(other.Lock(100ms, nullptr).kind, SharedFile::Fault::Locked);
    // Closing lets go of them all.
    file.Close();
    EXPECT_FALSE(other.HeldElsewhere(43, held));
    EXPECT_FALSE(held);
    EXPECT_FALSE(other.Lock(100ms, nullptr));
}

// The path still names the open file until another file is renamed over
// it or it is removed; Windows refuses both while the file is open.
TEST(SharedFile, SaysWhetherThePathStillNamesTheFile)
{
    TempDir dir;
    const std::string path = dir.Path() + "rows";
    SharedFile file;
    ASSERT_FALSE(file.Open(path, SharedFile::Mode::Append));
    bool same = false;
    EXPECT_FALSE(file.StillAtPath(same));
    EXPECT_TRUE(same);
    const std::string copy = dir.Path() + "copy";
    std::ofstream(copy) << Contents(path);
#ifdef _WIN32
    EXPECT_FALSE(MoveFileExA(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(file.StillAtPath(same));
    EXPECT_TRUE(same);
#else
    ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
    EXPECT_FALSE(file.StillAtPath(same));
    EXPECT_FALSE(same) << "another file at the path";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    same = true;
    EXPECT_FALSE(file.StillAtPath(same));
    EXPECT_FALSE(same) << "nothing at the path";
#endif
}

// A file on a network file system is named as such; this PC's own are not.
TEST(SharedFile, TellsANetworkFileSystem)
{
    TempDir dir;
#ifdef _WIN32
    for (const char* path : {"\\\\server\\share\\ledger.csv", "//server/share/ledger.csv",
                             "\\\\?\\UNC\\server\\share\\ledger.csv"})
        EXPECT_EQ(SharedFile::NetworkFileSystem(path), "network share") << path;
    EXPECT_EQ(SharedFile::NetworkFileSystem(dir.Path() + "ledger.csv"), "");
#else
    const struct {
        std::uint32_t magic;
        const char* mountType;
        const char* name;
    } cases[] = {
        {0x6969, "nfs4", "NFS"},
        {0xFF534D42, "cifs", "SMB/CIFS"},
        {0xFE534D42, "smb3", "SMB2/SMB3"},
        {0x517B, "smbfs", "SMB"},
        {0x01021997, "9p", "9P"},
        {0x6B414653, "afs", "AFS"},
        {0x00C36400, "ceph", "Ceph"},
        {0x65735546, "fuse.sshfs", "sshfs over FUSE"},
        {0x65735546, "fuse.rclone", "rclone over FUSE"},
        {0x65735546, "virtiofs", "virtiofs over FUSE"},
        {0x65735546, "", "FUSE"},
        {0x65735546, "fuseblk", ""},  // ntfs-3g, exFAT on a disk of this PC
        {0xEF53, "ext4", ""},
        {0x01021994, "tmpfs", ""},
        {0x9123683E, "btrfs", ""},
        {0x58465342, "xfs", ""},
        {0x794C7630, "overlay", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beacon::NetworkFileSystemName(c.magic, c.mountType), c.name) << std::hex << c.magic;
    }
    // The temporary folder (of whatever kind it is here) and a tmpfs, for a
    // file there and for one not made yet.
    for (const Text& folder : {dir.Path(), Text("/dev/shm/")}) {
        EXPECT_EQ(SharedFile::NetworkFileSystem(folder + "not-yet.csv"), "") << folder;
    }
    std::ofstream(dir.Path() + "ledger.csv") << "";
    EXPECT_EQ(SharedFile::NetworkFileSystem(dir.Path() + "ledger.csv"), "");
#endif
}

#ifndef _WIN32
// A file size limit makes write() stop part way, as a full disk does: the
// file is cut back to its length before the append. Under Wine the probe runs
// under such a limit as a test of its own (tests/windows/CMakeLists.txt).
TEST(SharedFile, AnAppendThatDoesNotFitLeavesNothing)
{
    TempDir dir;
    const std::string path = dir.Path() + "rows";
    Probe probe({"full", path}, 100);
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(Contents(path), "first\nsecond\n");
}
#endif

}  // namespace
