#include "codepage.hpp"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

#ifdef _WIN32
QStringDecoder AnsiDecoder()
{
    return QStringDecoder(QStringConverter::System);
}
QStringEncoder AnsiEncoder()
{
    return QStringEncoder(QStringConverter::System);
}
#else
// GBK rather than GB18030: it is what code page 936 maps (the euro sign at 0x80).
QStringDecoder AnsiDecoder()
{
    return QStringDecoder("GBK");
}
QStringEncoder AnsiEncoder()
{
    return QStringEncoder("GBK");
}
#endif

}  // namespace

QString FromAnsi(const Text& text)
{
    QStringDecoder decoder = AnsiDecoder();
    return decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

Text ToAnsi(const QString& text)
{
    QStringEncoder encoder = AnsiEncoder();
    const QByteArray bytes = encoder.encode(text);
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
