/*
 * Steps through the text by whole characters and compares each one as a unit. A search for the
 * byte 0x5C therefore leaves the pair 0x95 0x5C alone, as the step passes both bytes at once.
 */
#include "codepage936.hpp"

namespace {

// length is 1 or 2 here, so an empty `ch` matches nothing.
bool SameChar(const Text& text, std::size_t pos, std::size_t length, const Text& ch, bool ignoreCase)
{
    if (length != ch.size()) return false;
    if (length == 1 && ignoreCase) return FoldAscii(text[pos]) == FoldAscii(ch[0]);
    return text.compare(pos, length, ch) == 0;
}

}  // namespace

bool IsLeadByte936(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

std::size_t CharLength936(const Text& text, std::size_t pos)
{
    if (IsLeadByte936(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) return 2;
    return 1;
}

Text ReplaceChar936(const Text& text, const Text& from, const Text& to, bool ignoreCase)
{
    Text result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLength936(text, pos);
        if (SameChar(text, pos, length, from, ignoreCase)) {
            result += to;
        } else {
            result.append(text, pos, length);
        }
        pos += length;
    }
    return result;
}
