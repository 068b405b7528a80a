#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "settings_file.hpp"

namespace beacon {

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

Text DirectoryOf(const Text& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == Text::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Text NameOf(const Text& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == Text::npos ? path : path.substr(slash + 1);
}

// The path with the symbolic links of its last part followed, whether or not
// the final target exists; false for a loop or an unreadable link.
bool FollowLinks(const Text& path, Text& target)
{
    target = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        Text link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t got = readlink(target.c_str(), &link[0], link.size());
        if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(got));
        target = link[0] == '/' ? link : DirectoryOf(target) + "/" + link;
    }
    return false;
}

bool MayWrite(const Text& path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool MayAddFilesTo(const Text& directory)
{
    return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Creates the directory and its missing parents, each with mode 0700.
bool MakeDirectories(const Text& directory)
{
    struct stat info {};
    if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    if (errno != ENOENT) return false;
    const Text parent = DirectoryOf(directory);
    if (parent != directory && !MakeDirectories(parent)) return false;
    return mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

bool AllDigits(const Text& text, std::size_t first, std::size_t last)
{
    if (first >= last || last - first > 18) return false;
    for (std::size_t i = first; i < last; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The process id of a name "<fileName>.<pid>.<n>.tmp", or 0 for any other name.
pid_t LeftoverOwner(const Text& entry, const Text& fileName)
{
    const Text tail = ".tmp";
    if (entry.size() <= fileName.size() + 1 + tail.size()) return 0;
    if (entry.compare(0, fileName.size(), fileName) != 0 || entry[fileName.size()] != '.') return 0;
    if (entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0) return 0;
    const std::size_t pidFirst = fileName.size() + 1;
    const std::size_t countLast = entry.size() - tail.size();
    const std::size_t dot = entry.find('.', pidFirst);
    if (dot == Text::npos || dot >= countLast) return 0;
    if (!AllDigits(entry, pidFirst, dot) || !AllDigits(entry, dot + 1, countLast)) return 0;
    const long long pid = std::atoll(entry.c_str() + pidFirst);
    return pid > 0 && pid <= 0x7FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files that interrupted saves of target left behind:
// regular files of exactly our naming whose process no longer exists.
void RemoveLeftovers(const Text& target)
{
    const Text directory = DirectoryOf(target);
    const Text fileName = NameOf(target);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const Text name = entry->d_name;
        const pid_t owner = LeftoverOwner(name, fileName);
        if (owner == 0 || owner == getpid()) continue;
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
        struct stat info {};
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

bool WriteAll(int fd, const Text& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void SyncDirectory(const Text& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

enum class Attempt { Done, CouldNotPlace, WriteFailed };

// Writes a temporary file beside target and renames it over target.
Attempt ReplaceAtomically(const Text& target, const Text& bytes, const struct stat* old)
{
    // A name of our own in the same directory, so that the rename stays on
    // one file system; O_EXCL keeps us off anybody else's file.
    static unsigned counter = 0;
    Text temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return Attempt::CouldNotPlace;
    }
    if (fd < 0) return Attempt::CouldNotPlace;

    if (old != nullptr) {
        // The replacement keeps the permission bits of the file it replaces,
        // and its owner where we may give it (as root).
        fchmod(fd, old->st_mode & 07777);
        if (old->st_uid != geteuid() || old->st_gid != getegid()) {
            if (fchown(fd, old->st_uid, old->st_gid) == 0) fchmod(fd, old->st_mode & 07777);
        }
    }
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp.c_str());
        return Attempt::WriteFailed;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return Attempt::CouldNotPlace;
    }
    // Make the rename itself durable; the new file is in place already, so a
    // failure here is no failure of the save.
    SyncDirectory(DirectoryOf(target));
    return Attempt::Done;
}

// Overwrites the existing file from its start and cuts it to the new length.
bool RewriteInPlace(const Text& target, const Text& bytes)
{
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Reserve the room first where the file system can, so that a full disk
    // fails here, before the old content is overwritten.
    if (ok && static_cast<std::size_t>(info.st_size) < bytes.size())
        ok = posix_fallocate(fd, 0, static_cast<off_t>(bytes.size())) != ENOSPC;
    ok = ok && WriteAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok;
}

}  // namespace

Text UserSettingsDirectory()
{
    Text base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* user = getpwuid(geteuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return Text();
        base = Text(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? Text() : base) + "/beacon-config/";
}

bool MayWriteSettingsFile(const Text& path)
{
    Text target;
    if (!FollowLinks(path, target)) return false;
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) return S_ISREG(info.st_mode) && MayWrite(target);
    return errno == ENOENT && MayAddFilesTo(DirectoryOf(target));
}

bool PathExists(const Text& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

ReadResult ReadSettingsFile(const Text& path, Text& bytes)
{
    bytes.clear();
    // Non-blocking, so that a FIFO lying at the path cannot hang the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::NoFile : ReadResult::Unreadable;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!ok) bytes.clear();
    return ok ? ReadResult::Loaded : ReadResult::Unreadable;
}

SaveResult SaveSettingsFile(const Text& path, const Text& bytes)
{
    if (!MakeDirectories(DirectoryOf(path))) return SaveResult::Failed;
    Text target;
    if (!FollowLinks(path, target)) return SaveResult::Failed;

    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return SaveResult::Failed;
    if (exists && (!S_ISREG(old.st_mode) || !MayWrite(target))) return SaveResult::Failed;

    RemoveLeftovers(target);
    switch (ReplaceAtomically(target, bytes, exists ? &old : nullptr)) {
        case Attempt::Done:
            return SaveResult::Replaced;
        case Attempt::WriteFailed:
            return SaveResult::Failed;
        case Attempt::CouldNotPlace:
            break;
    }
    return exists && RewriteInPlace(target, bytes) ? SaveResult::RewrittenInPlace : SaveResult::Failed;
}

}  // namespace beacon

#endif  // !_WIN32
