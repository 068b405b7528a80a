// Conversions between the program's byte texts (ANSI code page) and Qt's UTF-16.
#pragma once

#include <QString>

#include "ansi_text.hpp"
#include "text.hpp"

// What the widgets hold, from and to the ANSI code page (936 off Windows).
QString FromAnsi(const Text& text);
Text ToAnsi(const QString& text);

// AnsiToUtf8 and Utf8ToAnsiStrict need no widgets: ansi_text.hpp.
