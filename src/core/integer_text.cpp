/*
 * Converts between text and 32-bit integers. TryParseIntegerText does the parsing, choosing hex or
 * decimal by the prefix and checking the range before it adds a digit; ParseIntegerText turns its
 * false into an exception.
 */
#include "integer_text.hpp"

#include <cstdio>

#include "errors.hpp"

bool TryParseIntegerText(const Text& text, std::int32_t& value)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i == n) return false;

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (hex) {
        // A prefix with no digit after it is no number.
        if (i == n) return false;
        std::uint32_t pattern = 0;
        for (; i < n; ++i) {
            const int d = HexDigitValue(text[i]);
            if (d < 0) return false;
            // Range checked digit by digit, so leading zeros never count against it.
            if (pattern > 0x0FFFFFFFu) return false;
            pattern = pattern * 16u + static_cast<std::uint32_t>(d);
        }
        // The pattern may set the sign bit: "$FFFFFFBF" gives -65.
        value = static_cast<std::int32_t>(pattern);
        return true;
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return false;
    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    std::uint32_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        // Refuses blanks behind the number too, as only those in front are skipped.
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint32_t>(c - '0');
        // Tests before multiplying, so magnitude cannot wrap: after 214748364 a 7 still fits,
        // while an 8 fits only with a minus.
        if (magnitude > (limit - d) / 10u) return false;
        magnitude = magnitude * 10u + d;
    }
    // Negated while unsigned, because 2147483648 has no positive int32 form.
    value = negative ? static_cast<std::int32_t>(0u - magnitude) : static_cast<std::int32_t>(magnitude);
    return true;
}

std::int32_t ParseIntegerText(const Text& text)
{
    std::int32_t value = 0;
    if (!TryParseIntegerText(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

Text HexForm4(std::int32_t value)
{
    char buffer[16];
    // 10 gives "000A" and -1 gives "FFFFFFFF", the longest result.
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return buffer;
}

Text DecimalText(std::int32_t value)
{
    return std::to_string(value);
}
