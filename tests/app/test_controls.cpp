#include <gtest/gtest.h>

#include <QImage>
#include <QStatusBar>

#include "controls.hpp"

namespace {

// What a status bar of the window's size shows for a message, in a window
// with the window's font.
QImage Painted(QStatusBar& bar, const QString& message)
{
    QWidget window;
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    window.setFont(font);
    bar.setParent(&window);
    bar.setSizeGripEnabled(false);
    bar.resize(528, 19);
    bar.showMessage(message);
    const QImage image = bar.grab().toImage();
    bar.setParent(nullptr);
    return image;
}

}  // namespace

// The window's status bar shows every message exactly as Qt's own does in
// the same font, also where it lays out only the start of a long one.
TEST(StatusLine, PaintsEveryMessageAsQtsStatusBar)
{
    QString chunk;
    while (chunk.size() + 41 <= 2048) chunk += QStringLiteral("OK+Set:fda50693a4e24fb1afcfc6eb07647825\r\n");
    const struct {
        const char* name;
        QString message;
    } cases[] = {
        {"short", QStringLiteral("端口打开成功")},
        {"a chunk of reply lines", chunk},
        {"Chinese", QStringLiteral("蓝牙名称设置完毕，").repeated(200)},
        {"Chinese beyond the visible start", chunk.left(100) + QStringLiteral("蓝牙名称").repeated(300)},
        {"narrow characters", QString(2000, QLatin1Char('i'))},
        {"ampersands", QStringLiteral("&&a&b").repeated(400)},
        {"tabs", QStringLiteral("\tx").repeated(1000)},
        {"control characters before the text", QString(1500, QChar(1)) + chunk},
        {"combining marks", QStringLiteral("e") + QString(1500, QChar(0x301)) + chunk},
        {"right-to-left text beyond the visible start",
         chunk.left(70) + QStringLiteral("\u05E9\u05DC\u05D5\u05DD ").repeated(300)},
        {"Chinese far beyond the visible start", chunk.left(1500) + QStringLiteral("蓝牙名称").repeated(100)},
        {"right-to-left text far beyond the visible start",
         chunk.left(1500) + QStringLiteral("\u05E9\u05DC\u05D5\u05DD ").repeated(100)},
        {"Arabic digits far beyond the visible start",
         chunk.left(1500) + QStringLiteral("\u0661\u0662 ").repeated(100)},
        {"a message ending in its length variants", chunk + QChar(0x9C) + QStringLiteral("short")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStatusBar plain;  // drawn without shaping as the window's bar is
        beacon::SetUnshapedText(&plain);
        beacon::StatusLine line;
        const QImage expected = Painted(plain, c.message);
        EXPECT_EQ(Painted(line, c.message), expected);
        EXPECT_EQ(line.currentMessage(), c.message);
    }
}
