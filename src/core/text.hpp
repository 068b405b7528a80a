// The program's text type: bytes in the ANSI code page (936), value semantics.
#pragma once

#include <string>

using Text = std::string;

// Removes every leading and trailing byte of value 0x20 or less.
Text Trim(const Text& s);
