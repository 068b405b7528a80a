#ifdef _WIN32

#include <windows.h>
// windows.h first: shlobj.h depends on it.
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "settings_file.hpp"
#include "windows_text.hpp"

namespace beacon {

namespace {

using Path = std::wstring;

Path DirectoryOf(const Path& path)
{
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == Path::npos ? Path(L".") : path.substr(0, cut);
}

Path NameOf(const Path& path)
{
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == Path::npos ? path : path.substr(cut + 1);
}

DWORD Attributes(const Path& path)
{
    return GetFileAttributesW(path.c_str());
}

bool Exists(const Path& path)
{
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// A plain file we may write: no folder, no read-only attribute, and the
// system lets us open it for writing (which also answers for its access
// rights and for a file another program holds locked).
bool IsWritableFile(const Path& path)
{
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// Windows answers "may I add a file here" only by trying: a probe file that
// goes away when closed.
bool MayAddFilesTo(const Path& directory)
{
    const Path probe = directory + L"\\beacon-config." + std::to_wstring(GetCurrentProcessId()) + L".probe";
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool MakeDirectories(const Path& directory)
{
    const DWORD attributes = Attributes(directory);
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const Path parent = DirectoryOf(directory);
    // A drive ("C:") or the root ends the climb.
    if (parent != directory && parent.size() > 2 && !MakeDirectories(parent)) return false;
    return CreateDirectoryW(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteAll(HANDLE file, const Text& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : 1u << 20);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return FlushFileBuffers(file) != 0;
}

bool ProcessIsGone(DWORD pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// "<name>.<pid>.<n>.tmp" beside the target, left by a save whose process
// ended before it could rename or remove it.
void RemoveLeftovers(const Path& target)
{
    const Path directory = DirectoryOf(target);
    const Path prefix = NameOf(target) + L".";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\" + prefix + L"*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const Path name = found.cFileName;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const Path rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);  // "<pid>.<n>"
        const std::size_t dot = rest.find(L'.');
        if (dot == 0 || dot == Path::npos || dot + 1 == rest.size() ||
            rest.find_first_not_of(L"0123456789.") != Path::npos || rest.find(L'.', dot + 1) != Path::npos)
            continue;
        const unsigned long pid = std::wcstoul(rest.substr(0, dot).c_str(), nullptr, 10);
        if (pid != GetCurrentProcessId() && ProcessIsGone(static_cast<DWORD>(pid)))
            DeleteFileW((directory + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The bytes into a new file beside the target, then that file in the
// target's place: ReplaceFileW keeps the target's attributes and access
// rights; a new target is moved into place.
bool ReplaceThroughTemporaryFile(const Path& target, const Text& bytes, bool& madeTemporary)
{
    static unsigned counter = 0;
    Path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter) +
               L".tmp";
        file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    madeTemporary = file != INVALID_HANDLE_VALUE;
    if (!madeTemporary) return false;
    bool ok = WriteAll(file, bytes);
    ok = CloseHandle(file) && ok;
    if (ok) {
        ok = Exists(target) ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                            : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

bool RewriteInPlace(const Path& target, const Text& bytes)
{
    const HANDLE file =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, bytes) && SetEndOfFile(file) && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

}  // namespace

Text UserSettingsDirectory()
{
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return Text();
    Text ansi;
    // A folder the ANSI code page cannot name is no folder for our texts.
    if (!WideToAnsi(Path(folder) + L"\\beacon-config\\", ansi)) return Text();
    return ansi;
}

bool MayWriteSettingsFile(const Text& path)
{
    const Path wide = AnsiToWide(path);
    if (Exists(wide)) return IsWritableFile(wide);
    const DWORD folder = Attributes(DirectoryOf(wide));
    return folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) &&
           MayAddFilesTo(DirectoryOf(wide));
}

bool PathExists(const Text& path)
{
    return Exists(AnsiToWide(path));
}

ReadResult ReadSettingsFile(const Text& path, Text& bytes)
{
    bytes.clear();
    const HANDLE file =
        CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadResult::NoFile
                                                                                : ReadResult::Unreadable;
    }
    // Only a file on a disk: a device or pipe at the path could block.
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    char buffer[65536];
    for (DWORD got = 0; ok;) {
        ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0;
        if (!ok || got == 0) break;
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    if (!ok) bytes.clear();
    return ok ? ReadResult::Loaded : ReadResult::Unreadable;
}

SaveResult SaveSettingsFile(const Text& path, const Text& bytes)
{
    const Path target = AnsiToWide(path);
    if (!MakeDirectories(DirectoryOf(target))) return SaveResult::Failed;
    const DWORD attributes = Attributes(target);
    // A read-only file is the user's way of saying "keep this": refused, as
    // is anything that is no plain file.
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsWritableFile(target)) return SaveResult::Failed;
    RemoveLeftovers(target);
    bool madeTemporary = false;
    if (ReplaceThroughTemporaryFile(target, bytes, madeTemporary)) return SaveResult::Replaced;
    // Only when no file could be made beside the target, never after a
    // failed write, is the existing file overwritten.
    if (madeTemporary || attributes == INVALID_FILE_ATTRIBUTES) return SaveResult::Failed;
    return RewriteInPlace(target, bytes) ? SaveResult::RewrittenInPlace : SaveResult::Failed;
}

}  // namespace beacon

#endif  // _WIN32
