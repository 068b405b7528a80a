#include "exe_directory.hpp"

#include "errors.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

Text ExecutablePath()
{
    Text buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD got = GetModuleFileNameA(nullptr, &buffer[0], size);
        if (got == 0) return Text();
        if (got < size) {
            buffer.resize(got);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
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
