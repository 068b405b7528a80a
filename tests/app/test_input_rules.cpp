// What careful users do to the boxes: paste several lines into a one-line box,
// type an entry's text into the port box and press Enter, open a very long
// transcript.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest/QTest>
#include <fstream>
#include <iterator>
#include <memory>

#include "app_testkit.hpp"
#include "cn_rs232.hpp"
#include "serial_port.hpp"
#include "sim_module.hpp"

namespace {

// The process id keeps test runs that go on at the same time off each other's port.
const Text kPort = "ttyPASTE" + std::to_string(getpid());

// Each test starts with a shown main window whose one USB port leads to the simulated module.
// TearDown destroys the window while sim_ and dir_ still exist.
class InputRulesTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim_.CreateAlias(dir_.Path() + kPort);
        form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort(kPort))));
        form_->show();
        // The tests send focus and key events, so the window has to be on screen first; a failed
        // assert here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    void TearDown() override { form_.reset(); }

    // Pastes text over the box's whole content, as Ctrl+V does.
    static void PasteOver(QLineEdit* edit, const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        edit->setFocus();
        edit->selectAll();
        // A key press goes through the box's own paste handling, which setText() would bypass.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    Text SavedFile() const
    {
        std::ifstream in(dir_.Path() + "config.ini", std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempDir dir_;
    beacon::SimModule sim_;
    std::unique_ptr<TForm1> form_;
};

const struct {
    const char* what;
    QString pasted;
} kBreaks[] = {
    {"CR LF", QStringLiteral("BT01\r\nAT+RST")},
    {"LF", QStringLiteral("BT01\nAT+RST")},
    {"CR", QStringLiteral("BT01\rAT+RST")},
    {"break first", QStringLiteral("\r\nAT+RST")},
};

}  // namespace

TEST_F(InputRulesTest, PastedLineBreaksNeverReachTheWire)
{
    form_->btnOpen->click();
    ASSERT_TRUE(form_->Comm1->Connected());
    for (const auto& c : kBreaks) {
        SCOPED_TRACE(c.what);
        PasteOver(form_->edtname, c.pasted);
        // What should stay is the text ahead of the first CR or LF: BT01 for the first three rows,
        // nothing for the last.
        const QString kept = c.pasted.left(c.pasted.indexOf(QRegularExpression(QStringLiteral("[\r\n]"))));
        EXPECT_EQ(form_->edtname->text(), kept);
        if (kept.isEmpty()) continue;  // an empty name sends nothing
        sim_.Clear();
        form_->btnSetName->click();
        ASSERT_TRUE(sim_.WaitForCommands(1, std::chrono::seconds(5)));
        // Comparing all bytes since Clear() shows that no second command followed; a break let
        // through would have put AT+RST on a line of its own.
        EXPECT_EQ(sim_.Received(), "AT+NAME" + kept.toStdString() + "\r\n");
    }
}

TEST_F(InputRulesTest, PasteInsideTextKeepsBothEndsAndUndoes)
{
    form_->edtmac->setText(QStringLiteral("1122|66"));
    form_->edtmac->setFocus();
    form_->edtmac->setSelection(4, 1);  // the "|"
    QGuiApplication::clipboard()->setText(QStringLiteral("3344\r\n55\r\n"));
    QTest::keyClick(form_->edtmac, Qt::Key_V, Qt::ControlModifier);
    // The paste replaces the "|" with 3344, the clipboard's first line; 55 is dropped and 66
    // stays. The cursor ends after the inserted text, at 4 + 4 = 8.
    EXPECT_EQ(form_->edtmac->text(), QStringLiteral("1122334466"));
    EXPECT_EQ(form_->edtmac->cursorPosition(), 8);
    // Undo and redo never bring a line break back.
    for (int i = 0; i < 3; ++i) {
        form_->edtmac->undo();
        EXPECT_FALSE(form_->edtmac->text().contains(QRegularExpression(QStringLiteral("[\r\n]"))));
        form_->edtmac->redo();
        EXPECT_FALSE(form_->edtmac->text().contains(QRegularExpression(QStringLiteral("[\r\n]"))));
    }
}

TEST_F(InputRulesTest, PastedLineBreaksNeverReachConfigIni)
{
    QLineEdit* const boxes[] = {form_->edtname, form_->edtmac, form_->edtuuid, form_->edtMajor,
                                form_->edtminor};
    // Cut at its first break, each paste equals the box's former text, so the saved file must hold
    // the untouched values and no [evil] section.
    for (QLineEdit* box : boxes) PasteOver(box, box->text() + QStringLiteral("\r\n[evil]\nx=1\r"));
    PasteOver(form_->cbb_COM->lineEdit(), QStringLiteral("ttyUSB9\r\nAT+RST"));
    EXPECT_EQ(form_->cbb_COM->currentText(), QStringLiteral("ttyUSB9"));
    // Closing the window must have written the file by the time it is read below.
    form_->close();
    EXPECT_EQ(SavedFile(),
              "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
              "MAJOR=10001\r\nMIMOR=19641\r\nIBSING=-65\r\n");
}

TEST_F(InputRulesTest, StoredLineBreakFillsTheBoxWithItsFirstLine)
{
    // The first window goes before the file is written, so a save of its own can't replace these
    // bytes. The stream closes at the end of its statement, so the new window finds a complete
    // file.
    form_.reset();
    std::ofstream(dir_.Path() + "config.ini", std::ios::binary)
        << "[default]\r\nname=BT\r01\r\nMAC=11\r22\r\nUUID=ab\rcd\r\n";
    form_.reset(CreateMainForm(TestEnvironment(dir_, OneUsbPort(kPort))));
    EXPECT_EQ(form_->edtname->text(), QStringLiteral("BT"));
    EXPECT_EQ(form_->edtmac->text(), QStringLiteral("11"));
    EXPECT_EQ(form_->edtuuid->text(), QStringLiteral("ab"));
}

TEST_F(InputRulesTest, TypingAnEntryAndEnterIsNoPick)
{
    QComboBox* const box = form_->cbb_COM;
    box->addItem(QStringLiteral("stale"));  // gone once the list is rebuilt
    box->setCurrentIndex(1);
    box->setFocus();
    // The list holds 刷新, the port and "stale". By default an editable QComboBox takes Enter on
    // text equal to an entry as choosing it, which here would rebuild the list and drop "stale"; a
    // count of 3 shows that it did not.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        box->lineEdit()->setText(QStringLiteral("刷新"));
        QTest::keyClick(box->lineEdit(), key);
        EXPECT_EQ(box->count(), 3) << "the list was rebuilt";
        EXPECT_EQ(box->currentIndex(), 1) << "the selection moved";
        EXPECT_EQ(box->currentText(), QStringLiteral("刷新"));
    }
    // Picking "刷新" inside the open list still rebuilds it.
    box->showPopup();
    ASSERT_TRUE(WaitUntil([&] { return box->view()->isVisible(); }));
    box->view()->setCurrentIndex(box->model()->index(0, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    // Two entries are left, 刷新 and the port, and the selection has moved on to the port.
    ASSERT_TRUE(WaitUntil([&] { return box->count() == 2; }));
    EXPECT_EQ(box->currentText(), QString::fromStdString(kPort));
}

TEST_F(InputRulesTest, LongTranscriptScrollsInABoxThatFitsTheScreen)
{
    form_->btnOpen->click();
    ASSERT_TRUE(form_->Comm1->Connected());
    const std::string line = "+OK reply line of a module 0123456789\r\n";
    std::string flood;
    while (flood.size() < 300 * 1024) flood += line;
    sim_.Send(flood);
    // The transcript gains a line feed after each chunk, so it grows past the size of what was
    // sent; an exact comparison would not hold.
    ASSERT_TRUE(WaitUntil([&] { return form_->ReceivedText.Size() >= flood.size(); }, 20000));
    // Has to exist before the double click, so that it is there to answer the box.
    BoxAnswerer boxes;
    DoubleClick(form_->StatusBar1);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const auto& box = boxes.Boxes()[0];
    EXPECT_EQ(box.text, QString::fromStdString(form_->ReceivedText.Contents()));
    const QSize screen = form_->screen()->availableGeometry().size();
    EXPECT_LE(box.size.height(), screen.height());
    EXPECT_LE(box.size.width(), screen.width());
    EXPECT_TRUE(box.okInside);
}
