#include "exe_directory.hpp"

#include "errors.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "windows_text.hpp"
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

std::wstring ModuleFileName()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD got = GetModuleFileNameW(nullptr, &buffer[0], size);
        if (got == 0) return std::wstring();
        if (got < size) {
            buffer.resize(got);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The path in the ANSI code page, as the program's texts are. A folder name
// with a character the code page lacks has no such form; its short (8.3)
// name is tried then, and failing that the path is not told.
Text ExecutablePath()
{
    const std::wstring path = ModuleFileName();
    Text ansi;
    if (path.empty() || beacon::WideToAnsi(path, ansi)) return ansi;
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return Text();
    std::wstring shortPath(size, L'\0');
    const DWORD got = GetShortPathNameW(path.c_str(), &shortPath[0], size);
    if (got == 0 || got >= size) return Text();
    shortPath.resize(got);
    return beacon::WideToAnsi(shortPath, ansi) ? ansi : Text();
}

bool IsSeparator(char c)
{
    return c == '\\' || c == ':';
}

#else

Text ExecutablePath()
{
    Text buffer(256, '\0');
    for (;;) {
        const ssize_t got = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (got < 0) return Text();
        if (static_cast<std::size_t>(got) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsSeparator(char c)
{
    return c == '/';
}

#endif

}  // namespace

Text ExeDirectory()
{
    const Text path = ExecutablePath();
    std::size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) throw Exception("Unable to find the program's directory");
    return path.substr(0, cut);
}
