// A file that only ever grows at its end, shared by the processes of one PC
// through an exclusive lock: the ledger and the spool of beacon-provision.
// std-only, with one implementation file per system beside this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "text.hpp"

namespace beacon {

class SharedFile {
public:
    struct Fault {
        enum Kind {
            None,
            Missing,       // nothing at the path, and not to be created
            DanglingLink,  // a symbolic link to nothing (POSIX): never followed to make a file
            NotAFile,      // a folder, a device, a pipe: never read or written
            Unusable,      // cannot be opened, read or written; message says why
            Locked,        // another process held the lock past the wait
            Interrupted,   // the wait for the lock was ended by the caller
        } kind = None;
        Text message;   // the system's reason, without the path
        Text target{};  // DanglingLink: where the link points
        // Locked: the process that holds the lock and its command name, when
        // they can be found (Linux); 0 and empty otherwise.
        long holder = 0;
        Text holderName{};
        explicit operator bool() const { return kind != None; }
    };
    enum class Mode { Read, Append };

    // The network file system that holds path (its folder while nothing is
    // there yet), named for a message ("NFS", "sshfs over FUSE", "network
    // drive"); empty for a file system of this PC alone, the only kind on
    // which the lock holds for every process that uses the file.
    static Text NetworkFileSystem(const Text& path);

    SharedFile() = default;
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Opens path. For Append a missing file is created empty (its folder is
    // synced, so the new name survives a power cut) and created is set.
    // Anything but a regular file is refused without waiting on it, and so is
    // a symbolic link whose target does not exist.
    Fault Open(const Text& path, Mode mode, bool* created = nullptr);
    bool IsOpen() const;
    void Close();

    // Takes the lock every process of this file takes before it reads what
    // others appended and appends itself. Waits up to limit, then says who
    // holds it where it can; setting *interrupted ends the wait. Not for two
    // threads of one process at once: they share the lock, so they must take
    // turns by a mutex of their own.
    // On Windows the lock is mandatory: while it is held, no other handle
    // reads or writes the file's bytes, even one of this process.
    Fault Lock(std::chrono::milliseconds limit, const std::atomic<bool>* interrupted);
    void Unlock();

    // Marks that one process holds as long as its file is open for appending,
    // one for each key (a station's name hashed): TryHold takes one without
    // waiting, and false says another process holds it; HeldElsewhere asks
    // without keeping it (Windows cannot ask without taking it for a moment,
    // so there TryHold asks twice more, a few milliseconds apart, before it
    // says no). They lie far beyond any content and never touch the lock
    // above.
    Fault TryHold(std::uint64_t key, bool& held);
    Fault HeldElsewhere(std::uint64_t key, bool& held);

    // Whether the path it was opened by still names this file: false once the
    // file was removed, or another renamed over it (an editor's save, a
    // sync tool), which the open file does not see. Compares the device and
    // inode on POSIX, the volume serial number and file index on Windows.
    Fault StillAtPath(bool& same) const;

    // Everything from offset to the end of the file; end is where it ended.
    Fault ReadFrom(std::uint64_t offset, Text& bytes, std::uint64_t& end);
    // Appends bytes in one piece and syncs the file before returning. When
    // the bytes cannot all be written (a full disk), the file is cut back to
    // its length before, so no reader ever sees a part of them.
    Fault Append(const Text& bytes);
    // Cuts the file to size and syncs it.
    Fault Truncate(std::uint64_t size);

private:
#ifdef _WIN32
    void* handle_ = nullptr;
    bool shared_ = false;  // opened for reading: its lock is a shared one
    // The marks this handle holds: Windows refuses a handle a second lock on
    // them, and they are let go before the handle closes.
    std::vector<std::uint64_t> marks_;
#else
    int fd_ = -1;
#endif
    bool locked_ = false;
    Text path_;
};

#ifndef _WIN32
// The network file system a Linux statfs magic number stands for, named;
// for FUSE the mount's type (as /proc/self/mountinfo gives it) tells which.
// Empty for a file system of this PC alone: FUSE over a block device
// ("fuseblk": ntfs-3g, exFAT) is one, any other FUSE file system is not.
Text NetworkFileSystemName(std::uint32_t magic, const Text& mountType);
#endif

}  // namespace beacon
