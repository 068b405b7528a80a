// Turning the typed Bluetooth MAC address into the argument of "AT+MAC".
#pragma once

#include <cstddef>

#include "text.hpp"

constexpr std::size_t kMacLength = 12;

// Trims, then removes blanks, ":", the full-width colon and "-", and turns
// "o"/"O" into "0", one pass each, by whole characters of code page 936.
// Everything else stays as typed, in its case.
Text CleanMac(const Text& typed);

// Length is the only test: the bytes need not be hex digits.
inline bool IsValidMacLength(const Text& cleaned)
{
    return cleaned.size() == kMacLength;
}
