#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared_file.hpp"

namespace beacon {

namespace {

SharedFile::Fault Failure(int error)
{
    return {SharedFile::Fault::Unusable, std::strerror(error)};
}

// The file's lock covers the bytes below this offset; the marks lie above it.
constexpr off_t kMarkBase = off_t(1) << 62;
constexpr std::uint64_t kMarkSpan = std::uint64_t(1) << 40;

// The folder of path, for syncing a new name in it.
Text DirectoryOf(const Text& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == Text::npos) return ".";
    return slash == 0 ? Text("/") : path.substr(0, slash);
}

constexpr std::uint32_t kFuseMagic = 0x65735546;

// The type of the mount that holds device, as /proc/self/mountinfo gives it
// after " - " ("fuse.sshfs"); empty when it cannot be told.
Text MountType(dev_t device)
{
    const Text numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream mounts("/proc/self/mountinfo");
    Text line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        Text id;
        Text parent;
        Text device;
        fields >> id >> parent >> device;
        const std::size_t dash = line.find(" - ");
        if (device != numbers || dash == Text::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        Text type;
        rest >> type;
        return type;
    }
    return {};
}

// Whether path is a symbolic link whose target does not exist, and where it
// points.
bool IsDanglingLink(const Text& path, Text& target)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return false;
    Text buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), &buffer[0], buffer.size());
    if (length < 0) return false;
    target = buffer.substr(0, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

Text NetworkFileSystemName(std::uint32_t magic, const Text& mountType)
{
    static const struct {
        std::uint32_t magic;
        const char* name;
    } kNetwork[] = {
        {0x6969, "NFS"},      {0x517B, "SMB"},        {0xFF534D42, "SMB/CIFS"}, {0xFE534D42, "SMB2/SMB3"},
        {0x01021997, "9P"},   {0x5346414F, "AFS"},    {0x6B414653, "AFS"},      {0x00C36400, "Ceph"},
        {0x73757245, "Coda"}, {0x564C, "NCP"},        {0x0BD00BD0, "Lustre"},   {0x20030528, "OrangeFS"},
        {0x47504653, "GPFS"}, {0x19830326, "BeeGFS"},
    };
    for (const auto& network : kNetwork) {
        if (network.magic == magic) return network.name;
    }
    if (magic != kFuseMagic || mountType == "fuseblk") return {};
    const Text kind = mountType.compare(0, 5, "fuse.") == 0 ? mountType.substr(5) : mountType;
    return kind.empty() || kind == "fuse" ? Text("FUSE") : kind + " over FUSE";
}

Text SharedFile::NetworkFileSystem(const Text& path)
{
    struct statfs system {};
    struct stat info {};
    if (::statfs(path.c_str(), &system) != 0 || ::stat(path.c_str(), &info) != 0) {
        const Text folder = DirectoryOf(path);
        if (::statfs(folder.c_str(), &system) != 0 || ::stat(folder.c_str(), &info) != 0) return {};
    }
    const auto magic = static_cast<std::uint32_t>(system.f_type);
    return NetworkFileSystemName(magic, magic == kFuseMagic ? MountType(info.st_dev) : Text());
}

SharedFile::~SharedFile()
{
    Close();
}

bool SharedFile::IsOpen() const
{
    return fd_ >= 0;
}

void SharedFile::Close()
{
    if (fd_ < 0) return;
    ::close(fd_);  // drops the lock with the open file description
    fd_ = -1;
    locked_ = false;
}

SharedFile::Fault SharedFile::Open(const Text& path, Mode mode, bool* created)
{
    Close();
    if (created != nullptr) *created = false;
    // Non-blocking, so that a FIFO or a device at the path cannot hold us up
    // before it is refused.
    const int access = mode == Mode::Append ? O_RDWR | O_APPEND : O_RDONLY;
    const int flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; fd_ < 0 && attempt < 10; ++attempt) {
        fd_ = ::open(path.c_str(), flags);
        if (fd_ >= 0 || errno != ENOENT || mode != Mode::Append) break;
        fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) {
            if (created != nullptr) *created = true;
            const int folder = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
        } else if (errno != EEXIST) {
            break;  // else made by another process meanwhile: open that
        }
    }
    if (fd_ < 0) {
        const int error = errno;
        // Opening it said "no such file", creating it "it exists".
        Text target;
        if ((error == ENOENT || error == EEXIST) && IsDanglingLink(path, target)) {
            return {Fault::DanglingLink, "a symbolic link to " + target + ", which does not exist", target};
        }
        if (error == EISDIR) return {Fault::NotAFile, std::strerror(error)};
        if (error == ENOENT && mode == Mode::Read) return {Fault::Missing, std::strerror(error)};
        return Failure(error);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        Close();
        return Failure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        Close();
        return {Fault::NotAFile, "not a regular file"};
    }
    path_ = path;
    return {};
}

SharedFile::Fault SharedFile::StillAtPath(bool& same) const
{
    same = false;
    struct stat open {};
    struct stat named {};
    if (::fstat(fd_, &open) != 0) return Failure(errno);
    if (::stat(path_.c_str(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Fault() : Failure(errno);
    same = open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    return {};
}

namespace {

// Whether the open file whose /proc fdinfo this is holds a lock on the
// file's lock range that keeps out one of this kind. Its lines read
// "lock:  1: OFDLCK  ADVISORY  WRITE -1 08:01:1234 0 EOF": the access two
// fields before the device and inode, the start right after them.
bool HoldsTheLock(const Text& fdinfo, bool exclusive)
{
    std::ifstream in(fdinfo);
    Text line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "lock:") != 0) continue;
        std::istringstream fields(line.substr(5));
        std::vector<Text> words;
        for (Text word; fields >> word;) words.push_back(word);
        for (std::size_t i = 2; i + 1 < words.size(); ++i) {
            const Text& word = words[i];
            if (std::count(word.begin(), word.end(), ':') != 2 || word.back() == ':') continue;
            const bool keepsOut = exclusive || words[i - 2] == "WRITE";
            if (keepsOut && std::strtoull(words[i + 1].c_str(), nullptr, 10) < std::uint64_t(kMarkBase))
                return true;
            break;
        }
    }
    return false;
}

// The process whose open file description holds the lock of the file open
// as fd: such a lock names no process, so every open file this process may
// look at is searched for it. 0 when none is found.
long OpenFileLockHolder(int fd, bool exclusive)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0) return 0;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return 0;
    long holder = 0;
    while (holder == 0) {
        const dirent* process = ::readdir(processes);
        if (process == nullptr) break;
        const Text pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != Text::npos) continue;
        const Text base = "/proc/" + pid;
        DIR* files = ::opendir((base + "/fdinfo").c_str());
        if (files == nullptr) continue;  // gone, or not ours to look at
        while (const dirent* file = ::readdir(files)) {
            const Text number = file->d_name;
            struct stat info {};
            if (number[0] == '.' || ::stat((base + "/fd/" + number).c_str(), &info) != 0 ||
                info.st_dev != own.st_dev || info.st_ino != own.st_ino) {
                continue;
            }
            if (HoldsTheLock(base + "/fdinfo/" + number, exclusive)) {
                holder = std::strtol(pid.c_str(), nullptr, 10);
                break;
            }
        }
        ::closedir(files);
    }
    ::closedir(processes);
    return holder;
}

// The fault of a wait for the lock that gave up, with who holds it. Only
// here, where the wait is over, are the other processes searched.
SharedFile::Fault LockedFault(int fd, const struct flock& wanted)
{
    SharedFile::Fault fault{SharedFile::Fault::Locked, Text()};
    struct flock probe = wanted;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
        fault.holder = probe.l_pid;  // a classic lock names its process
    } else {
        fault.holder = OpenFileLockHolder(fd, wanted.l_type == F_WRLCK);
    }
    if (fault.holder != 0)
        std::getline(std::ifstream("/proc/" + std::to_string(fault.holder) + "/comm"), fault.holderName);
    return fault;
}

}  // namespace

SharedFile::Fault SharedFile::Lock(std::chrono::milliseconds limit, const std::atomic<bool>* interrupted)
{
    struct flock lock {};
    lock.l_type = static_cast<short>((::fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
    lock.l_whence = SEEK_SET;
    lock.l_len = kMarkBase;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tried again and again rather than waited for in the kernel, so that
    // the wait stays bounded and can be ended.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
            locked_ = true;
            return {};
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return Failure(errno);
        if (interrupted != nullptr && *interrupted) return {Fault::Interrupted, Text()};
        if (std::chrono::steady_clock::now() >= deadline) return LockedFault(fd_, lock);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

void SharedFile::Unlock()
{
    if (!locked_) return;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = kMarkBase;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
    locked_ = false;
}

namespace {

struct flock Mark(std::uint64_t key, short type)
{
    struct flock mark {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = kMarkBase + static_cast<off_t>(key % kMarkSpan);
    mark.l_len = 1;
    return mark;
}

}  // namespace

SharedFile::Fault SharedFile::TryHold(std::uint64_t key, bool& held)
{
    struct flock mark = Mark(key, F_WRLCK);
    held = ::fcntl(fd_, F_OFD_SETLK, &mark) == 0;
    if (held || errno == EAGAIN || errno == EACCES) return {};
    return Failure(errno);
}

SharedFile::Fault SharedFile::HeldElsewhere(std::uint64_t key, bool& held)
{
    struct flock probe = Mark(key, F_WRLCK);
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return Failure(errno);
    held = probe.l_type != F_UNLCK;
    return {};
}

SharedFile::Fault SharedFile::ReadFrom(std::uint64_t offset, Text& bytes, std::uint64_t& end)
{
    bytes.clear();
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failure(errno);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    end = offset;
    if (size <= offset) return {};
    bytes.resize(size - offset);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd_, &bytes[done], bytes.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(errno);
        if (got == 0) break;  // cut meanwhile by a process that holds no lock
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    end = offset + done;
    return {};
}

SharedFile::Fault SharedFile::Append(const Text& bytes)
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failure(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            if (done > 0) {
                ::ftruncate(fd_, info.st_size);
                ::fsync(fd_);
            }
            return Failure(error);
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd_) != 0) {
        const int error = errno;
        // Not known to be on the disk: taken back, so nobody counts on it.
        ::ftruncate(fd_, info.st_size);
        return Failure(error);
    }
    return {};
}

SharedFile::Fault SharedFile::Truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::fsync(fd_) != 0) return Failure(errno);
    return {};
}

}  // namespace beacon

#endif  // !_WIN32
