/*
 * Checks the main window as a user meets it: its frame, controls, tab order, log, error boxes and
 * link label. Most tests share a fixture that builds a fresh window on a temporary directory with
 * one USB port, and they read results back from the live widgets. Tests that depend on focus or
 * the mouse first show the window and wait until it is exposed; the others work on a window that
 * was never shown.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "app_testkit.hpp"
#include "error_box.hpp"

namespace {

// The directory is declared before the window and so outlives it. TearDown destroys the window
// after each test, because the helpers take the first TForm1 they find and must not meet a
// leftover one.
class FormTest : public testing::Test {
protected:
    void SetUp() override { form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort("ttyUSB0")))); }
    void TearDown() override { form_.reset(); }
    TempDir dir_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

// The sink is taken from one window, called after that window is destroyed, and then checked
// against a second window.
TEST(LogSink, LineForAWindowThatIsGoneReachesNoLaterWindow)
{
    TempDir dir;
    // The start-up lines a window logs by itself.
    std::unique_ptr<TForm1> form(CreateMainForm(TestEnvironment(dir, OneUsbPort("ttyUSB0"))));
    // Both windows get the same environment, so the second must log exactly these lines; an extra
    // one could only have come through the old sink.
    const QStringList startup = MemoLines();
    ASSERT_FALSE(startup.isEmpty());
    const beacon::LogSink sink = form->LogSink();
    form.reset();

    // Called while no window exists: it must neither crash nor keep the line for the window
    // created next.
    sink("after the window");
    form.reset(CreateMainForm(TestEnvironment(dir, OneUsbPort("ttyUSB0"))));
    EXPECT_EQ(MemoLines(), startup);
    EXPECT_FALSE(form->Memo1->ToPlainText().contains(QStringLiteral("after the window")));
}

TEST_F(FormTest, WindowFrameAndCaption)
{
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("配置软件104"));
    EXPECT_EQ(form_->size(), QSize(528, 428));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
    EXPECT_EQ(form_->pos(), QPoint(364, 173));
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form_->font().pixelSize(), 11);
}

TEST_F(FormTest, EveryControlAsDesigned)
{
    const QString number = QStringLiteral("123456 or  0X1234");
    const struct {
        const char* name;
        const char* className;
        const char* parent;
        QRect geometry;
        QString text;
        bool visible;
        bool enabled;
        QString hint;
    } controls[] = {
        {"Label1", "QLabel", "Form1", {56, 56, 73, 13}, "蓝牙名称", true, true, ""},
        {"Label2", "QLabel", "Form1", {56, 88, 89, 13}, "蓝牙MAC地址", true, true, ""},
        {"Label3", "QLabel", "Form1", {56, 24, 73, 13}, "通信端口", true, true, ""},
        {"CnAALinkLabel1", "TCnAALinkLabel", "Form1", {176, 128, 65, 13}, "USB驱动下载 ", true, true, ""},
        {"Image1", "QLabel", "Form1", {395, 16, 100, 100}, "", true, true, ""},
        {"Label8",
         "QLabel",
         "Form1",
         {385, 120, 135, 13},
         "蓝牙UUID MAC查看APP:Lumentrix",
         true,
         true,
         "ID MAC查看APP:Lumentrix"},
        {"edtname", "QLineEdit", "Form1", {160, 52, 105, 21}, "BTMAC", true, true, ""},
        {"edtmac", "QLineEdit", "Form1", {160, 84, 105, 21}, "ac233f2836c1 ", true, true, ""},
        {"btnSetName", "QPushButton", "Form1", {296, 48, 75, 25}, "设置", true, false, ""},
        {"btnSetMac", "QPushButton", "Form1", {296, 80, 75, 25}, "设置", true, false, ""},
        {"StatusBar1", "beacon::StatusLine", "Form1", {0, 409, 528, 19}, "", true, true, ""},
        {"cbb_COM", "QComboBox", "Form1", {160, 16, 105, 21}, "ttyUSB0", true, true, ""},  // filled at start
        {"btnOpen", "QPushButton", "Form1", {296, 16, 73, 25}, "打开", true, true, ""},
        {"btnreboot", "QPushButton", "Form1", {296, 120, 75, 25}, "重启", true, false, ""},
        {"GroupBox1", "QGroupBox", "Form1", {40, 152, 457, 121}, "iBeacon", true, true, ""},
        {"Label4", "QLabel", "GroupBox1", {32, 32, 32, 13}, "UUID: ", true, true, ""},
        {"Label5", "QLabel", "GroupBox1", {40, 76, 49, 13}, "Major", true, true, ""},
        {"Label6", "QLabel", "GroupBox1", {145, 75, 34, 13}, "Mimor", true, true, ""},
        {"Label7", "QLabel", "GroupBox1", {242, 77, 41, 13}, "IBSING", false, true, "一米时信号标定值"},
        {"edtuuid",
         "QLineEdit",
         "GroupBox1",
         {72, 27, 273, 21},
         "fda50693a4e24fb1afcfc6eb07647825",
         true,
         true,
         ""},
        {"btnSetIbeacon", "QPushButton", "GroupBox1", {368, 32, 67, 65}, "设置", true, false, ""},
        {"edtMajor", "QLineEdit", "GroupBox1", {77, 71, 57, 21}, "10001", true, true, number},
        {"edtminor", "QLineEdit", "GroupBox1", {179, 72, 46, 21}, "19641", true, true, number},
        {"edtsign", "QLineEdit", "GroupBox1", {288, 71, 46, 21}, "-65", false, true, number},
        {"Memo1", "beacon::LogView", "Form1", {40, 280, 457, 121}, "", true, true, ""},
    };
    // Controls are looked up by object name, and each geometry is relative to the parent named in
    // the table, so those inside GroupBox1 count from its corner.
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = Control(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), c.className);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(w->geometry(), c.geometry);
        // The window is not shown in this test, so isVisible would be false for every control.
        // isVisibleTo tells whether the control would appear once the window does.
        EXPECT_EQ(w->isVisibleTo(form_.get()), c.visible);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        EXPECT_EQ(w->toolTip(), c.hint);
        QString text;
        // Each class keeps its text elsewhere. At most one of these casts fits a control, and the
        // text stays empty when none does.
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) text = edit->text();
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text();
            EXPECT_FALSE(button->isDefault() || button->autoDefault());
        }
        if (auto* group = qobject_cast<QGroupBox*>(w)) text = group->title();
        if (auto* combo = qobject_cast<QComboBox*>(w)) text = combo->currentText();
        // The start-up lines put the build date into these two, so the table cannot hold their
        // text. The std::string makes this a comparison of characters rather than of pointers.
        if (c.name != std::string("StatusBar1") && c.name != std::string("Memo1")) {
            EXPECT_EQ(text, c.text);
        }
    }
    // The pictures shown are those of the picture files, pixel for pixel.
    const auto pixels = [](const QImage& image) {
        // Collects the colours row by row, which leaves image format and line padding out of the
        // comparison. The flat list does not carry the shape: 2x3 and 3x2 images could give equal
        // lists, hence the separate size check for the QR picture.
        std::vector<QRgb> all;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) all.push_back(image.pixel(x, y));
        return all;
    };
    const QImage qr(QStringLiteral(BEACON_PICTURES_DIR "/qr.png"));
    const QImage icon(QStringLiteral(BEACON_PICTURES_DIR "/icon.png"));
    // A picture that fails to load has no pixels, and two empty lists would compare as equal.
    ASSERT_FALSE(qr.isNull() || icon.isNull());
    EXPECT_EQ(form_->Image1->pixmap().size(), qr.size());
    EXPECT_EQ(pixels(form_->Image1->pixmap().toImage()), pixels(qr));
    // (as drawn: with the colours premultiplied by their alpha)
    EXPECT_EQ(pixels(form_->windowIcon().pixmap(icon.size()).toImage()),
              pixels(icon.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    EXPECT_EQ(form_->CnAALinkLabel1->Url().path(), QStringLiteral("/NetDisk/down/id/315"));
    EXPECT_TRUE(form_->cbb_COM->isEditable());
}

TEST_F(FormTest, TabOrderSkipsHiddenAndDisabledControls)
{
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    // Qt reports a focus widget only while one of the application's windows is active.
    form_->activateWindow();
    const auto walk = [this](const std::vector<const char*>& order) {
        // Starts from a known control, then checks the focus before each Tab. With eight names
        // there are eight Tabs, and the last one must lead from Memo1 back to edtname.
        form_->edtname->setFocus();
        for (const char* name : order) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            // The editable combo box passes the focus to its line edit.
            if (focused->parentWidget() == form_->cbb_COM) focused = form_->cbb_COM;
            EXPECT_EQ(focused->objectName(), QString::fromLatin1(name));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        EXPECT_EQ(QApplication::focusWidget(), form_->edtname);  // round to the first again
    };
    // At start the command buttons are disabled and edtsign is hidden.
    walk({"edtname", "edtmac", "cbb_COM", "btnOpen", "edtuuid", "edtMajor", "edtminor", "Memo1"});
    // Enabling the four buttons must add them at their places in the order. edtsign stays hidden
    // and so is still skipped.
    for (QPushButton* b : {form_->btnSetName, form_->btnSetMac, form_->btnreboot, form_->btnSetIbeacon})
        b->setEnabled(true);
    walk({"edtname", "edtmac", "btnSetName", "btnSetMac", "cbb_COM", "btnOpen", "btnreboot", "edtuuid",
          "btnSetIbeacon", "edtMajor", "edtminor", "Memo1"});
}

TEST_F(FormTest, FirstLogLineIsTheBuildDate)
{
    EXPECT_EQ(MemoLines().first(), QString::fromLatin1(BuildDateText().c_str()));
    EXPECT_EQ(form_->StatusBar1->currentMessage(), MemoLines().first());
}

TEST_F(FormTest, DoubleClickOnMemoEmptiesItOnly)
{
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    // Goes to both the memo and the status bar, while the text typed next reaches the memo alone.
    // The double-click must clear the first and leave the second.
    form_->ReportStatus("one");
    form_->Memo1->InsertPlainText(QStringLiteral("typed"));
    DoubleClick(form_->Memo1);
    EXPECT_TRUE(form_->Memo1->ToPlainText().isEmpty());
    EXPECT_EQ(form_->StatusBar1->currentMessage(), QStringLiteral("one"));
}

TEST_F(FormTest, LoggedLinesWithLineBreaksAndChinese)
{
    form_->Memo1->Clear();
    // The memo splits this at the line break into two lines, but the status bar keeps the message
    // whole, break included.
    form_->ReportStatus("a\r\nb");
    form_->AppendLog("\xC0\xB6\xD1\xC0");  // 蓝牙 in code page 936
    // An empty message still takes a line of its own, which makes four lines with the two from
    // "a\r\nb" and the Chinese one.
    form_->AppendLog("");
    EXPECT_EQ(MemoLines(), QStringList({"a", "b", QStringLiteral("蓝牙"), ""}));
    // Still the earlier message, since AppendLog writes to the memo without touching the status
    // bar.
    EXPECT_EQ(form_->StatusBar1->currentMessage(), QStringLiteral("a\r\nb"));
}

TEST_F(FormTest, LoggedLinesAreNoEditToUndo)
{
    form_->Memo1->Clear();
    form_->AppendLog("first");
    // Must change nothing: a logged line does not enter the undo history.
    form_->Memo1->Undo();
    EXPECT_EQ(MemoLines(), QStringList({"first"}));
    // Typing after the log line is still the user's to undo.
    form_->Memo1->InsertPlainText(QStringLiteral(" typed"));
    // Takes back only " typed", although it stands on the same line as the logged text.
    form_->Memo1->Undo();
    EXPECT_EQ(MemoLines(), QStringList({"first"}));
}

TEST_F(FormTest, HandlerExceptionShowsErrorBoxAndProgramGoesOn)
{
    // Has to exist before the handlers throw, because each error box blocks until something clicks
    // it.
    BoxAnswerer answerer;
    Guarded([] { throw EConvertError("'12a' is not a valid integer value"); });
    // An exception of a type without a message must be caught too; its box appears with an empty
    // text.
    Guarded([] { throw 42; });
    // Stops the test here if a box is missing, since the checks below index into the list.
    ASSERT_EQ(answerer.Boxes().size(), 2u);
    // The thrown message has no full stop at its end; the box adds one.
    EXPECT_EQ(answerer.Boxes()[0].text, QStringLiteral("'12a' is not a valid integer value."));
    EXPECT_EQ(answerer.Boxes()[0].title, ApplicationTitle());
    EXPECT_EQ(answerer.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.Boxes()[1].text, QString());
    form_->ReportStatus("still running");
    EXPECT_EQ(MemoLines().last(), QStringLiteral("still running"));
}

TEST_F(FormTest, LinkLabelTurnsBlueWhileHovered)
{
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    QTest::mouseMove(form_->Memo1);  // start from elsewhere, whatever ran before
    Pump(20);
    QTest::mouseMove(form_->CnAALinkLabel1);
    // Hover events arrive through the event loop, so the state is awaited rather than read
    // straight after the move.
    EXPECT_TRUE(WaitUntil([&] { return form_->CnAALinkLabel1->Hovered(); }));
    EXPECT_EQ(form_->CnAALinkLabel1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QTest::mouseMove(form_->Memo1);
    EXPECT_TRUE(WaitUntil([&] { return !form_->CnAALinkLabel1->Hovered(); }));
}
