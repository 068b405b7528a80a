// The integer text rule on any bytes: the two entry points agree, they agree
// with a second reading of the text that leans on the C library for the
// number, and the texts the program writes for a value read back as it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors.hpp"
#include "fuzz_check.hpp"
#include "integer_text.hpp"

namespace {

struct Reading {
    bool valid = false;
    std::int64_t value = 0;
};

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The rule read another way: check the shape of the whole text first, then
// let strtoull/strtoll read the digits on 64 bits and test the range after.
Reading ReferenceReading(const Text& text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == Text::npos) return {};
    const Text rest = text.substr(start);

    bool hex = false;
    std::size_t digitsAt = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        hex = true;
        digitsAt = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        digitsAt = 2;
    } else if (rest[0] == '+' || rest[0] == '-') {
        digitsAt = 1;
    }
    const Text digits = rest.substr(digitsAt);
    if (digits.empty()) return {};
    for (const char c : digits) {
        if (!(hex ? IsHexDigit(c) : IsDecimalDigit(c))) return {};
    }

    errno = 0;
    if (hex) {
        const unsigned long long pattern = std::strtoull(digits.c_str(), nullptr, 16);
        if (errno == ERANGE || pattern > 0xFFFFFFFFull) return {};
        return {true, static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern))};
    }
    const long long number = std::strtoll(rest.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return {};
    return {true, number};
}

// "-" only for negatives, no "+", no leading zeros: the form DecimalText writes.
bool IsPlainDecimal(const Text& text)
{
    const std::size_t digitsAt = (!text.empty() && text[0] == '-') ? 1 : 0;
    const Text digits = text.substr(digitsAt);
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (!IsDecimalDigit(c)) return false;
    }
    if (digits[0] == '0') return digits.size() == 1 && digitsAt == 0;
    return true;
}

std::int32_t MustParse(const Text& text)
{
    std::int32_t value = 0;
    FUZZ_CHECK(TryParseIntegerText(text, value));
    return value;
}

// The decimal text and the hex form of a value both read back as the value.
void CheckWrittenForms(std::int32_t value)
{
    const Text decimal = DecimalText(value);
    FUZZ_CHECK(IsPlainDecimal(decimal));
    FUZZ_CHECK(MustParse(decimal) == value);

    const Text hex = HexForm4(value);
    FUZZ_CHECK(hex.size() >= 4 && hex.size() <= 8);
    for (const char c : hex) FUZZ_CHECK(IsDecimalDigit(c) || (c >= 'A' && c <= 'F'));
    // Zeros pad to four digits only.
    FUZZ_CHECK(hex.size() == 4 || hex[0] != '0');
    FUZZ_CHECK(std::strtoul(hex.c_str(), nullptr, 16) == static_cast<std::uint32_t>(value));
    FUZZ_CHECK(MustParse("$" + hex) == value);
    Text lower = hex;
    for (char& c : lower) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    FUZZ_CHECK(MustParse("0x" + lower) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Text text(reinterpret_cast<const char*>(data), size);

    std::int32_t tried = 0;
    const bool valid = TryParseIntegerText(text, tried);
    const Reading reference = ReferenceReading(text);
    FUZZ_CHECK(valid == reference.valid);
    if (valid) FUZZ_CHECK(tried == reference.value);

    bool raised = false;
    try {
        const std::int32_t parsed = ParseIntegerText(text);
        FUZZ_CHECK(valid && parsed == tried);
    } catch (const EConvertError& e) {
        raised = true;
        FUZZ_CHECK(e.Message() == "'" + text + "' is not a valid integer value");
    }
    FUZZ_CHECK(raised == !valid);

    if (valid) {
        CheckWrittenForms(tried);
        // A text already in plain decimal is what DecimalText writes for it.
        const Text rest = text.substr(text.find_first_not_of(' '));
        if (IsPlainDecimal(rest)) FUZZ_CHECK(DecimalText(tried) == rest);
    }
    // Any 32-bit value, not just those the text spells.
    if (size >= 4) {
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, data, sizeof pattern);
        CheckWrittenForms(static_cast<std::int32_t>(pattern));
    }
    return 0;
}
