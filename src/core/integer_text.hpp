// The integer text rule shared by the number boxes and the settings file.
#pragma once

#include <cstdint>

#include "text.hpp"

// Decimal with an optional sign, or hexadecimal after "$", "x", "X", "0x" or
// "0X" (a 32-bit pattern, no sign). Blanks in front are skipped; anything
// else that does not fit raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t ParseIntegerText(const Text& text);

// Like ParseIntegerText, but gives false instead of raising.
bool TryParseIntegerText(const Text& text, std::int32_t& value);

// The value's 32-bit pattern in upper-case hex, at least four digits ("%04X").
Text HexForm4(std::int32_t value);

// Plain decimal: "-" for negatives, no "+", no leading zeros.
Text DecimalText(std::int32_t value);
