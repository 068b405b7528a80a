/*
 * Byte helpers for parsing text. They compare fixed ASCII values and ask no locale, so results do
 * not depend on the system's language.
 */
#include "text.hpp"

namespace {
bool IsBlankOrControl(char c)
{
    // As a signed char, a byte from 0x80 up would be negative and get trimmed.
    return static_cast<unsigned char>(c) <= 0x20;
}
}  // namespace

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Text Trim(const Text& s)
{
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && IsBlankOrControl(s[first])) ++first;
    while (last > first && IsBlankOrControl(s[last - 1])) --last;
    return s.substr(first, last - first);
}

std::vector<Text> FileLines(const Text& content)
{
    std::vector<Text> lines;
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == Text::npos) end = content.size();
        Text line = content.substr(start, end - start);
        // A final LF therefore adds no empty line, while empty lines in between are kept, so
        // positions match the file's line numbers.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}
