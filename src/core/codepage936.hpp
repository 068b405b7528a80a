// Character stepping in code page 936 (GBK), the program's ANSI code page.
#pragma once

#include <cstddef>

#include "text.hpp"

// 0x81..0xFE start a double-byte character.
bool IsLeadByte936(unsigned char b);

// Bytes of the character that starts at pos (pos < text.size()): 2 for a lead
// byte with a byte after it, whatever that byte is; 1 otherwise, including a
// lead byte at the very end.
std::size_t CharLength936(const Text& text, std::size_t pos);

// Replaces every whole character equal to the single character `from` by `to`.
// The second byte of a double-byte character never matches on its own. With
// ignoreCase, single-byte ASCII letters match in either case.
Text ReplaceChar936(const Text& text, const Text& from, const Text& to, bool ignoreCase);
