// Raw bytes in a readable, reversible form, and back: the module's replies on
// the console, in the ledger and in the simulated module's log and input.
#pragma once

#include "text.hpp"

namespace beacon {

// Printable ASCII as it is; "\" as "\\"; CR, LF and tab as \r, \n and \t;
// every other byte as \xNN (two capital hex digits). With keepUtf8,
// well-formed UTF-8 sequences of two to four bytes stay as they are.
Text EscapeBytes(const Text& bytes, bool keepUtf8 = false);

// What UnescapeBytes takes besides what EscapeBytes writes (\\, \r, \n, \t
// and \xNN with two hex digits).
enum class EscapeSyntax {
    Written,  // nothing more: text EscapeBytes wrote, as the ledger's fields
    Typed,    // also \0, and \xN with one hex digit when no second follows: text a person typed
};

// The reverse of EscapeBytes: the bytes an escaped text stands for, every byte
// but "\" standing for itself. False on an unknown or unfinished escape (bytes
// untouched), with why in fault when one is given.
bool UnescapeBytes(const Text& escaped, EscapeSyntax syntax, Text& bytes, Text* fault = nullptr);

// True for bytes that are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsUtf8(const Text& bytes);

}  // namespace beacon
