#include "codepage.hpp"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

#ifdef _WIN32
#define BEACON_ANSI_CODEPAGE QStringConverter::System
#else
// GBK rather than GB18030: it is what code page 936 maps (the euro sign at 0x80).
#define BEACON_ANSI_CODEPAGE "GBK"
#endif

// Opening a converter looks the code page up each time: each thread keeps
// one of each. Reset before every use, so that a text ending in half a
// character never joins the next one.
QStringDecoder& AnsiDecoder()
{
    thread_local QStringDecoder decoder(BEACON_ANSI_CODEPAGE);
    decoder.resetState();
    return decoder;
}

QStringEncoder& AnsiEncoder()
{
    thread_local QStringEncoder encoder(BEACON_ANSI_CODEPAGE);
    encoder.resetState();
    return encoder;
}

bool IsAscii(const Text& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

}  // namespace

// Bytes below 0x80 are the same characters in code page 936 as in ASCII, so
// such texts (most of what a module answers) skip the converter.
QString FromAnsi(const Text& text)
{
    if (IsAscii(text)) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return AnsiDecoder().decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

Text ToAnsi(const QString& text)
{
    if (IsAscii(text)) {
        Text bytes(static_cast<std::size_t>(text.size()), '\0');
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(text[i].unicode());
        return bytes;
    }
    const QByteArray bytes = AnsiEncoder().encode(text);
    return Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// On Windows the system's own conversions serve (ansi_text_windows.cpp).
#ifndef _WIN32
Text AnsiToUtf8(const Text& text)
{
    const QByteArray bytes = FromAnsi(text).toUtf8();
    return Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

Text Utf8ToAnsiStrict(const Text& utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString wide = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (decoder.hasError()) return Text();
    return ToAnsi(wide);
}
#endif
