#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "shared_file.hpp"
#include "windows_text.hpp"

namespace beacon {

namespace {

// The file's lock covers the bytes below this offset; the marks lie above it,
// as on POSIX. LockFileEx takes ranges past the end of a file.
constexpr std::uint64_t kMarkBase = std::uint64_t(1) << 62;
constexpr std::uint64_t kMarkSpan = std::uint64_t(1) << 40;
// The most one ReadFile or WriteFile is given.
constexpr std::size_t kChunk = std::size_t(1) << 30;

HANDLE Handle(void* handle)
{
    return static_cast<HANDLE>(handle);
}

// The system's text for error in the ANSI code page, without its line end
// and full stop; the English text where the code page cannot hold the
// user's language, and the number where Windows has no text for it.
Text ErrorText(DWORD error)
{
    const std::wstring ending = L" \t\r\n.\x3002";
    // 0: the user's language as Windows looks for it.
    for (const DWORD language : {DWORD(0), DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))}) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring wide = length > 0 ? std::wstring(buffer, length) : std::wstring();
        LocalFree(buffer);
        while (!wide.empty() && ending.find(wide.back()) != std::wstring::npos) wide.pop_back();
        Text ansi;
        if (!wide.empty() && WideToAnsi(wide, ansi)) return ansi;
    }
    return "Windows error " + std::to_string(error);
}

SharedFile::Fault Failure(DWORD error)
{
    return {SharedFile::Fault::Unusable, ErrorText(error)};
}

const char kNotAFile[] = "not a regular file";

// A position in the file as LockFileEx, ReadFile and WriteFile take it.
OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

bool LockRange(HANDLE file, std::uint64_t offset, std::uint64_t length, bool exclusive)
{
    OVERLAPPED at = At(offset);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(file, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at) != 0;
}

void UnlockRange(HANDLE file, std::uint64_t offset, std::uint64_t length)
{
    OVERLAPPED at = At(offset);
    UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

// A name Windows keeps for a device (NUL, CON, COM1, ...): its full path
// lies in the device namespace, "\\.\", where the name itself did not. Such
// a name is refused before it is opened: opening a serial port sets its
// lines. A path written in that namespace ("\\.\pipe\...") is opened and
// refused by its type.
bool IsDeviceName(const std::wstring& path)
{
    const std::wstring device = L"\\\\.\\";
    if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'))
        return false;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    return got > 0 && got < size && full.compare(0, device.size(), device) == 0;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Flushes the folder of a new file, so that its name survives a power cut.
// Windows flushes a folder only through a handle with write access, which
// FILE_FLAG_BACKUP_SEMANTICS lets a folder have; where it refuses (rights,
// a file system that does not flush folders), the name is left to the file
// system's own journal, as every other Windows program leaves it.
void FlushFolderOf(const std::wstring& path)
{
    const std::size_t cut = path.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut + 1);
    // "C:\" and "\" keep their separator; any other folder goes without it.
    if (folder.size() > 1 && folder[folder.size() - 2] != L':') folder.pop_back();
    const HANDLE handle =
        CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

// Cuts the file to size and flushes it; the error when either fails.
DWORD CutTo(HANDLE file, std::uint64_t size)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file) || !FlushFileBuffers(file))
        return GetLastError();
    return ERROR_SUCCESS;
}

}  // namespace

Text SharedFile::NetworkFileSystem(const Text& path)
{
    const std::wstring wide = AnsiToWide(path);
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // \\server\share\... and \\?\UNC\server\share\...; \\.\ and \\?\C:\ are this PC's.
    if (wide.size() > 2 && separator(wide[0]) && separator(wide[1])) {
        if (wide[2] != L'.' && wide[2] != L'?') return "network share";
        if (wide.size() > 8 && wide.compare(4, 4, L"UNC\\") == 0) return "network share";
    }
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), size, &full[0], nullptr));
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) return {};
    return GetDriveTypeW(volume) == DRIVE_REMOTE ? "network drive" : Text();
}

SharedFile::~SharedFile()
{
    Close();
}

bool SharedFile::IsOpen() const
{
    return handle_ != nullptr;
}

void SharedFile::Close()
{
    if (handle_ == nullptr) return;
    // Windows lets go of a closed handle's locks only when it gets to it:
    // they are let go here first, so that others need not wait.
    Unlock();
    for (const std::uint64_t mark : marks_) UnlockRange(Handle(handle_), mark, 1);
    marks_.clear();
    CloseHandle(Handle(handle_));
    handle_ = nullptr;
}

SharedFile::Fault SharedFile::Open(const Text& path, Mode mode, bool* created)
{
    Close();
    if (created != nullptr) *created = false;
    const std::wstring wide = AnsiToWide(path);
    if (IsDeviceName(wide)) return {Fault::NotAFile, kNotAFile};
    const bool append = mode == Mode::Append;
    // Others may read and append while it is open; nobody may delete or
    // rename it meanwhile.
    const HANDLE file = CreateFileW(wide.c_str(), append ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    append ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file at all ("access denied").
        if (IsFolder(wide)) return {Fault::NotAFile, kNotAFile};
        if (!append && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return {Fault::Missing, ErrorText(error)};
        return Failure(error);
    }
    handle_ = file;
    shared_ = !append;
    // A pipe or a device named by its path: opening it did not wait, but
    // reading it could.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        Close();
        return {Fault::NotAFile, kNotAFile};
    }
    if (append && error != ERROR_ALREADY_EXISTS) {
        if (created != nullptr) *created = true;
        FlushFolderOf(wide);
    }
    path_ = path;
    return {};
}

SharedFile::Fault SharedFile::StillAtPath(bool& same) const
{
    same = false;
    BY_HANDLE_FILE_INFORMATION open{};
    if (!GetFileInformationByHandle(Handle(handle_), &open)) return Failure(GetLastError());
    // Attributes only: no sharing mode stands in the way of such a handle.
    const HANDLE file = CreateFileW(AnsiToWide(path_).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Fault() : Failure(error);
    }
    BY_HANDLE_FILE_INFORMATION named{};
    const bool got = GetFileInformationByHandle(file, &named) != 0;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!got) return Failure(error);
    same = open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
    return {};
}

SharedFile::Fault SharedFile::Lock(std::chrono::milliseconds limit, const std::atomic<bool>* interrupted)
{
    // Windows refuses a handle a lock it holds already.
    if (locked_) return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tried again and again, as on POSIX, so that the wait stays bounded and
    // can be ended.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (LockRange(Handle(handle_), 0, kMarkBase, !shared_)) {
            locked_ = true;
            return {};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) return Failure(error);
        if (interrupted != nullptr && *interrupted) return {Fault::Interrupted, Text()};
        if (std::chrono::steady_clock::now() >= deadline) return {Fault::Locked, Text()};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

void SharedFile::Unlock()
{
    if (!locked_) return;
    UnlockRange(Handle(handle_), 0, kMarkBase);
    locked_ = false;
}

namespace {

// Takes the one-byte lock of a mark. Windows cannot ask whether a lock is
// held without taking it, so HeldElsewhere holds a free mark for a moment:
// a mark refused is asked for twice more, a few milliseconds apart, before
// it counts as another process's.
SharedFile::Fault TakeMark(HANDLE file, std::uint64_t mark, bool& taken)
{
    for (int attempt = 0;; ++attempt) {
        taken = LockRange(file, mark, 1, true);
        if (taken) return {};
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) return Failure(error);
        if (attempt == 2) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::uint64_t MarkOffset(std::uint64_t key)
{
    return kMarkBase + key % kMarkSpan;
}

}  // namespace

SharedFile::Fault SharedFile::TryHold(std::uint64_t key, bool& held)
{
    const std::uint64_t mark = MarkOffset(key);
    held = std::find(marks_.begin(), marks_.end(), mark) != marks_.end();
    if (held) return {};
    const Fault fault = TakeMark(Handle(handle_), mark, held);
    if (held) marks_.push_back(mark);
    return fault;
}

SharedFile::Fault SharedFile::HeldElsewhere(std::uint64_t key, bool& held)
{
    const std::uint64_t mark = MarkOffset(key);
    held = false;
    if (std::find(marks_.begin(), marks_.end(), mark) != marks_.end()) return {};
    bool taken = false;
    const Fault fault = TakeMark(Handle(handle_), mark, taken);
    if (fault) return fault;
    if (taken) UnlockRange(Handle(handle_), mark, 1);
    held = !taken;
    return {};
}

SharedFile::Fault SharedFile::ReadFrom(std::uint64_t offset, Text& bytes, std::uint64_t& end)
{
    bytes.clear();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(handle_), &size)) return Failure(GetLastError());
    end = offset;
    if (static_cast<std::uint64_t>(size.QuadPart) <= offset) return {};
    bytes.resize(static_cast<std::size_t>(static_cast<std::uint64_t>(size.QuadPart) - offset));
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = At(offset + done);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kChunk));
        if (!ReadFile(Handle(handle_), &bytes[done], chunk, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;  // cut meanwhile by a process that holds no lock
            return Failure(error);
        }
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    end = offset + done;
    return {};
}

SharedFile::Fault SharedFile::Append(const Text& bytes)
{
    // Written at the end as found here: under the lock no other process
    // appends meanwhile.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(handle_), &size)) return Failure(GetLastError());
    const auto before = static_cast<std::uint64_t>(size.QuadPart);
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = At(before + done);
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kChunk));
        const bool wrote = WriteFile(Handle(handle_), bytes.data() + done, chunk, &written, &at) != 0;
        if (!wrote || written == 0) {
            const DWORD error = wrote ? ERROR_WRITE_FAULT : GetLastError();
            // Also when nothing was counted: a failed write may still have
            // grown the file.
            CutTo(Handle(handle_), before);
            return Failure(error);
        }
        done += written;
    }
    if (!FlushFileBuffers(Handle(handle_))) {
        const DWORD error = GetLastError();
        // Not known to be on the disk: taken back, so nobody counts on it.
        CutTo(Handle(handle_), before);
        return Failure(error);
    }
    return {};
}

SharedFile::Fault SharedFile::Truncate(std::uint64_t size)
{
    const DWORD error = CutTo(Handle(handle_), size);
    return error == ERROR_SUCCESS ? Fault{} : Failure(error);
}

}  // namespace beacon

#endif  // _WIN32
