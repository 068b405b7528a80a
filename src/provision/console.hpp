// What beacon-provision writes to its console: its own texts are UTF-8, a
// module's bytes are escaped.
#pragma once

#include <QString>
#include <cstdio>

#include "text.hpp"

namespace beacon {

QString FromUtf8(const Text& bytes);

// A module's raw bytes for the console: printable text and well-formed UTF-8
// as they are, control bytes and the rest escaped (\r, \n, \xNN).
QString Readable(const Text& bytes);

// Writes text as UTF-8 and flushes it; false once the stream cannot take it
// (a pipe whose reader has gone).
bool Print(FILE* stream, const QString& text);
// Writes bytes as they are and flushes them, as Print does (a Windows console
// shows them as UTF-8).
bool PrintBytes(FILE* stream, const Text& bytes);

}  // namespace beacon
