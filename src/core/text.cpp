#include "text.hpp"

namespace {
bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}
}  // namespace

Text Trim(const Text& s)
{
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && IsBlankOrControl(s[first])) ++first;
    while (last > first && IsBlankOrControl(s[last - 1])) --last;
    return s.substr(first, last - first);
}
