// The programs' text type: bytes, value semantics. On the window's side they
// are code page 936, the design's ANSI code page; in beacon-provision they are
// UTF-8, as the terminal gives them (ARCHITECTURE.md, Text).
#pragma once

#include <string>
#include <vector>

using Text = std::string;

// Removes every leading and trailing byte of value 0x20 or less.
Text Trim(const Text& s);

// The byte with an ASCII capital letter turned to lower case; every other
// byte (a byte of a double-byte character among them) as it is.
char FoldAscii(char c);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
int HexDigitValue(char c);

// The lines of a text file as a spreadsheet or an editor saves it: a UTF-8
// byte-order mark in front skipped, each line without its LF or CRLF.
std::vector<Text> FileLines(const Text& content);
