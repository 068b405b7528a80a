/*
 * Turns raw bytes into printable one-line text and back. The escaping side writes two digits after
 * each \x, the form both reading syntaxes accept, so its output reads back to the same bytes. One
 * strict UTF-8 check serves both the escaping and the whole-text test.
 */
#include "escape.hpp"

#include <cstdint>
#include <utility>

namespace beacon {

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i], or 0.
std::size_t Utf8SequenceAt(const Text& bytes, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a sequence, so
    // they end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this also keeps the loop inside the
    // text.
    if (i + length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below the 0x800 that three bytes need, and ED A0 80 to the surrogate
    // 0xD800; both are refused.
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

Text EscapeBytes(const Text& bytes, bool keepUtf8)
{
    static const char kHex[] = "0123456789ABCDEF";
    Text out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += bytes[i];
        } else if (const std::size_t length = c >= 0x80 && keepUtf8 ? Utf8SequenceAt(bytes, i) : 0) {
            out.append(bytes, i, length);
            // The loop's own step covers the last byte. A malformed byte is escaped alone instead,
            // and the next one is examined afresh.
            i += length - 1;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The result is gathered in a local text and moved to `bytes` only at the end, so a failure leaves
// `bytes` as it was. `fault` may be null and is written only on failure.
bool UnescapeBytes(const Text& escaped, EscapeSyntax syntax, Text& bytes, Text* fault)
{
    const bool typed = syntax == EscapeSyntax::Typed;
    const auto fail = [fault](const Text& why) {
        if (fault != nullptr) *fault = why;
        return false;
    };
    Text out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        if (++i == escaped.size()) return fail("unfinished escape at the end");
        switch (escaped[i]) {
            case '\\':
                out += '\\';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                int value = 0;
                int digits = 0;
                // Stops after two digits: "\x414" gives the byte 0x41 and then a plain "4".
                while (digits < 2 && i + 1 < escaped.size() && HexDigitValue(escaped[i + 1]) >= 0) {
                    value = value * 16 + HexDigitValue(escaped[++i]);
                    ++digits;
                }
                if (digits == 0) return fail("\\x without hex digits");
                // "\x7" is the byte 0x07 when typed, an error otherwise.
                if (digits == 1 && !typed) return fail("\\x with one hex digit");
                out += static_cast<char>(value);
                break;
            }
            case '0':
                if (typed) {
                    out += '\0';
                    break;
                }
                [[fallthrough]];
            default:
                return fail(Text("unknown escape \\") + escaped[i]);
        }
    }
    bytes = std::move(out);
    return true;
}

// Empty text passes.
bool IsUtf8(const Text& bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace beacon
