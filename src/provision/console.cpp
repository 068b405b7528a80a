/*
 * Converts between raw UTF-8 bytes and QString and writes both to a stream, with Print and
 * PrintBytes passing on WriteUtf8's answer so callers can notice a failed write.
 */
#include "console.hpp"

#include "console_session.hpp"
#include "escape.hpp"

namespace beacon {

QString FromUtf8(const Text& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString Readable(const Text& bytes)
{
    return FromUtf8(EscapeBytes(bytes, true));
}

bool Print(FILE* stream, const QString& text)
{
    return PrintBytes(stream, text.toUtf8().toStdString());
}

bool PrintBytes(FILE* stream, const Text& bytes)
{
    return WriteUtf8(stream, bytes.data(), bytes.size());
}

}  // namespace beacon
