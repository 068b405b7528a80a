#ifdef _WIN32

#include <windows.h>

#include <climits>

#include "ansi_text.hpp"
#include "windows_text.hpp"

namespace {

// Lengths are passed explicitly: a text may hold NUL bytes, and the empty
// text is answered without asking the system, which refuses a length of 0.
std::wstring MultiByteToWide(UINT codePage, DWORD flags, const Text& text, bool& ok)
{
    ok = true;
    if (text.empty()) return std::wstring();
    ok = text.size() <= INT_MAX;
    if (!ok) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    ok = size > 0;
    if (!ok) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), length, &wide[0], size);
    return wide;
}

// usedDefault is set when a character had no form in the code page (only
// asked for the ANSI code page: the system refuses the question for UTF-8).
Text WideToMultiByte(UINT codePage, const std::wstring& wide, BOOL* usedDefault)
{
    if (wide.empty() || wide.size() > INT_MAX) return Text();
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return Text();
    Text bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), length, &bytes[0], size, nullptr, usedDefault);
    return bytes;
}

}  // namespace

Text AnsiToUtf8(const Text& text)
{
    bool ok = false;
    return WideToMultiByte(CP_UTF8, MultiByteToWide(CP_ACP, 0, text, ok), nullptr);
}

Text Utf8ToAnsiStrict(const Text& utf8)
{
    bool ok = false;
    const std::wstring wide = MultiByteToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, ok);
    return ok ? WideToMultiByte(CP_ACP, wide, nullptr) : Text();
}

namespace beacon {

std::wstring AnsiToWide(const Text& text)
{
    bool ok = false;
    return MultiByteToWide(CP_ACP, 0, text, ok);
}

bool WideToAnsi(const std::wstring& wide, Text& ansi)
{
    BOOL usedDefault = FALSE;
    ansi = WideToMultiByte(CP_ACP, wide, &usedDefault);
    if (usedDefault || (!wide.empty() && ansi.empty())) {
        ansi.clear();
        return false;
    }
    return true;
}

}  // namespace beacon

#endif  // _WIN32
