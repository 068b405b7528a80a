// Conversions of the program's byte texts (ANSI code page) that need no
// widgets: the name sent to the module as UTF-8, the update notice received
// as UTF-8. On Windows they go through the system's ANSI code page
// (ansi_text_windows.cpp); elsewhere through Qt with code page 936
// (codepage.cpp).
#pragma once

#include "text.hpp"

// The ANSI text as UTF-8 bytes, by way of UTF-16.
Text AnsiToUtf8(const Text& text);

// Strict UTF-8 to the ANSI code page: a malformed sequence anywhere gives the
// empty text. A character the code page lacks becomes its default character.
Text Utf8ToAnsiStrict(const Text& utf8);
