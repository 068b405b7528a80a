// Raw bytes in a readable, reversible form: the module's replies on the
// console, in the ledger and in the simulated module's log.
#pragma once

#include "text.hpp"

namespace beacon {

// Printable ASCII as it is; "\" as "\\"; CR, LF and tab as \r, \n and \t;
// every other byte as \xNN (two capital hex digits). With keepUtf8,
// well-formed UTF-8 sequences of two to four bytes stay as they are.
Text EscapeBytes(const Text& bytes, bool keepUtf8 = false);

// True for bytes that are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsUtf8(const Text& bytes);

}  // namespace beacon
