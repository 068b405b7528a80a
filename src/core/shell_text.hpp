// Texts of the application shell: the build date and the error box.
#pragma once

#include "text.hpp"

// "Aug  4 2020" (the compiler's date text) -> "2020-08-04".
Text BuildDateFromCompilerText(const Text& compilerDate);

// The error box's text: a full stop is added when the message is not empty
// and its last character sorts after ".".
Text WithFullStop(const Text& message);

// The application's title: the executable's file name up to its first full
// stop, every character after the first in lower case.
Text TitleFromExecutableName(const Text& fileName);
