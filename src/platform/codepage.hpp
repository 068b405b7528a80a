// Conversions between the program's byte texts (ANSI code page) and Qt's UTF-16.
#pragma once

#include <QString>

#include "text.hpp"

// What the widgets hold, from and to the ANSI code page (936 off Windows).
QString FromAnsi(const Text& text);
Text ToAnsi(const QString& text);

// The ANSI text as UTF-8 bytes, by way of UTF-16.
Text AnsiToUtf8(const Text& text);

// Strict UTF-8 to the ANSI code page: a malformed sequence anywhere gives the
// empty text.
Text Utf8ToAnsiStrict(const Text& utf8);
