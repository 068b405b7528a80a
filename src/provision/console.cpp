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
    const QByteArray bytes = text.toUtf8();
    const std::size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    return std::fflush(stream) == 0 && written == static_cast<std::size_t>(bytes.size());
}

}  // namespace beacon
