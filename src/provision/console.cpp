#include "console.hpp"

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
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return std::fflush(stream) == 0 && written == bytes.size();
}

}  // namespace beacon
