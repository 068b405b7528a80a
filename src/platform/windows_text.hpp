// The system's UTF-16 texts (paths, names) and the program's byte texts in
// the ANSI code page, converted with the system's own tables.
#pragma once

#ifdef _WIN32

#include <string>

#include "text.hpp"

namespace beacon {

// Every byte sequence has a UTF-16 form; bytes the code page does not
// define become its default character.
std::wstring AnsiToWide(const Text& text);

// False, leaving ansi empty, when a character has no form in the ANSI code
// page: a path so converted would name another file.
bool WideToAnsi(const std::wstring& wide, Text& ansi);

}  // namespace beacon

#endif  // _WIN32
