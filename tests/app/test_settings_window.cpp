// The settings round trip through the real window: config.ini fills the edit
// boxes at start-up, closing the window writes them back, and a close that
// cannot save keeps the window open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app_testkit.hpp"
#include "error_box.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// What a close writes when the designed texts are untouched: the section line and six values, with
// the blank after the MAC kept. MIMOR is the key the window really uses; a MINOR key is not read.
const Text kSevenLines =
    "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
    "MAJOR=10001\r\nMIMOR=19641\r\nIBSING=-65\r\n";

// edtname, edtmac, edtMajor, edtminor, edtuuid, edtsign: the order the window fills them in.
const char* const kEdits[] = {"edtname", "edtmac", "edtMajor", "edtminor", "edtuuid", "edtsign"};
// Shown when there is no config.ini, and also when the file's name value is empty. Same order as
// kEdits, as are the indexes given to With.
const QStringList kDesignedTexts = {
    "BTMAC", "ac233f2836c1 ", "10001", "19641", "fda50693a4e24fb1afcfc6eb07647825", "-65"};
// Stand in one by one for keys that a present file lacks, or for numbers it holds that cannot be
// read.
const QStringList kReadDefaults = {
    "BTMAC", "112233445566", "16160", "26111", "e2c56db5dffb48d2b060d0f5a71096e0", "-65"};

// Takes the list by value, so the shared constants stay unchanged and calls can be nested to
// replace several texts.
QStringList With(QStringList texts, int index, const QString& text)
{
    texts[index] = text;
    return texts;
}

// Runs the window without a serial port, on a config.ini in a temporary directory. Put and Get
// work on the file's raw bytes, Start and Close are one session of the program, and boxes_ keeps
// what the last close showed.
class SettingsWindowTest : public testing::Test {
protected:
    void TearDown() override { form_.reset(); }

    Text Path() const { return dir_.Path() + "config.ini"; }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // bytes are on file before a window reads them.
    void Put(const Text& bytes) const { std::ofstream(Path(), std::ios::binary) << bytes; }
    Text Get() const
    {
        std::ifstream in(Path(), std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A new window on the same directory, shown as the program shows it.
    // Whatever the settings, start-up logs the same lines and shows no box.
    void Start()
    {
        // Without this the new window would be built while the old one still exists, as reset()
        // deletes the old object after its argument has been made.
        form_.reset();
        BoxAnswerer answerer;
        beacon::FormEnvironment environment = TestEnvironment(dir_);
        // Set before the window is created, because the settings are read at start-up.
        environment.userConfigDirectory = userDirectory_;
        form_.reset(CreateMainForm(environment));
        form_->show();
        EXPECT_TRUE(answerer.Boxes().empty());
        // The environment offers no device and no port, hence the two messages after the build
        // date.
        const QStringList startLog = {
            QString::fromLatin1(BuildDateText().c_str()),
            QStringLiteral("检测不到设备，请确认已安装USB驱动并已插入设备"),
            QStringLiteral("未检测到通信端口，请确认已经安装USB驱动且USB设备已插入电脑"),
        };
        EXPECT_EQ(MemoLines(), startLog);
        EXPECT_EQ(form_->StatusBar1->currentMessage(), startLog.last());
    }

    QStringList Texts() const
    {
        QStringList texts;
        // Follows kEdits, so the result can be compared with the lists above directly.
        for (const char* name : kEdits) texts << Control<QLineEdit>(name)->text();
        return texts;
    }

    // Closes the window as the user does; says whether it closed.
    bool Close()
    {
        BoxAnswerer answerer;
        const bool closed = form_->close();
        // Copied into the fixture because the answerer ends with this function.
        boxes_ = answerer.Boxes();
        return closed;
    }

    // The last close was refused with the standard error box showing text.
    void ExpectRefused(bool closed, const QString& text) const
    {
        EXPECT_FALSE(closed);
        EXPECT_TRUE(form_->isVisible());
        // Guards the boxes_[0] reads below.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, text);
        EXPECT_EQ(boxes_[0].title, ApplicationTitle());
        EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    }

    void ExpectClosed(bool closed) const
    {
        EXPECT_TRUE(closed);
        EXPECT_FALSE(form_->isVisible());
        EXPECT_TRUE(boxes_.empty());
    }

    TempDir dir_;
    Text userDirectory_;  // none unless a test sets it
    std::unique_ptr<TForm1> form_;
    std::vector<BoxAnswerer::Seen> boxes_;
};

// Covers the choice between the two sets of defaults. A file without the section gives the read
// defaults, and an empty name discards even the good values beside it. Section and key names match
// in either letter case, and 0x10 and $10 are both shown as 16. 4294967296 is 2^32, one more than
// 32 bits can hold, and gives the default.
TEST_F(SettingsWindowTest, FileContentFillsTheEdits)
{
    const struct {
        const char* what;
        Text file;
        QStringList texts;
    } cases[] = {
        {"empty name beside other values",
         "[default]\r\nname=\r\nMAC=001122334455\r\nUUID=00\r\nMAJOR=1\r\nMIMOR=2\r\nIBSING=3\r\n",
         kDesignedTexts},
        {"empty file", "", kReadDefaults},
        {"no section default", "[other]\r\nname=x\r\nMAJOR=1\r\n", kReadDefaults},
        {"all six",
         "[default]\r\nname=n\r\nMAC=m\r\nUUID=u\r\nMAJOR=-1\r\nMIMOR=0\r\nIBSING=-59\r\n",
         {"n", "m", "-1", "0", "u", "-59"}},
        {"major no number", "[default]\r\nname=n\r\nMAJOR=abc\r\n",
         With(With(kReadDefaults, 0, "n"), 2, "16160")},
        {"major beyond 32 bits", "[default]\r\nname=n\r\nMAJOR=4294967296\r\n",
         With(With(kReadDefaults, 0, "n"), 2, "16160")},
        {"major 0x hex", "[default]\r\nname=n\r\nMAJOR=0x10\r\n", With(With(kReadDefaults, 0, "n"), 2, "16")},
        {"major $ hex", "[default]\r\nname=n\r\nMAJOR=$10\r\n", With(With(kReadDefaults, 0, "n"), 2, "16")},
        {"other letter case", "[DEFAULT]\r\nname=n\r\nMajor=5\r\n",
         With(With(kReadDefaults, 0, "n"), 2, "5")},
        {"MINOR but no MIMOR", "[default]\r\nname=n\r\nMINOR=7\r\n", With(kReadDefaults, 0, "n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        Start();
        EXPECT_EQ(Texts(), c.texts);
    }
}

TEST_F(SettingsWindowTest, TypedValuesAreSavedAndComeBack)
{
    // The file keeps the name in the double-byte code page, two bytes for each of these
    // characters, not in UTF-8.
    const Text gbkName = "\xC0\xB6\xD1\xC0";  // 蓝牙 in code page 936
    const struct {
        const char* edit;  // nothing typed when null
        QString typed;
        Text file;
        // Differs from the typed text where a save and a read change it: the MAC loses its
        // trailing blank, and numbers come back in decimal, 0X1234 as 4660.
        QStringList shownAfter;
    } cases[] = {
        {nullptr, "", kSevenLines, With(kDesignedTexts, 1, "ac233f2836c1")},  // the reader drops the blank
        {"edtname", "蓝牙", "[default]\r\nname=" + gbkName + kSevenLines.substr(kSevenLines.find("\r\nMAC")),
         With(With(kDesignedTexts, 0, "蓝牙"), 1, "ac233f2836c1")},
        {"edtMajor", "0X1234",
         "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
         "MAJOR=4660\r\nMIMOR=19641\r\nIBSING=-65\r\n",
         With(With(kDesignedTexts, 1, "ac233f2836c1"), 2, "4660")},
        {"edtMajor", " 12",
         "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
         "MAJOR=12\r\nMIMOR=19641\r\nIBSING=-65\r\n",
         With(With(kDesignedTexts, 1, "ac233f2836c1"), 2, "12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit ? c.edit : "nothing typed");
        // The row before has saved a file; without it each row starts from the designed texts
        // again.
        fs::remove(Path());
        Start();
        EXPECT_EQ(Texts(), kDesignedTexts);
        if (c.edit != nullptr) Control<QLineEdit>(c.edit)->setText(c.typed);
        ExpectClosed(Close());
        EXPECT_EQ(Get(), c.file);
        Start();
        EXPECT_EQ(Texts(), c.shownAfter);
    }
}

// A leading blank is accepted in a number, as the test above shows, but a trailing one is not. The
// box quotes the text as typed.
TEST_F(SettingsWindowTest, NumberBoxWithoutIntegerKeepsTheWindowOpen)
{
    const Text before = "[default]\r\nname=before\r\n";
    const struct {
        const char* major;
        const char* minor;
        const char* sign;
        QString box;
    } cases[] = {
        {"12 ", "19641", "-65", "'12 ' is not a valid integer value."},
        {"10001", "", "-65", "'' is not a valid integer value."},
        {"10001", "19641", "-65x", "'-65x' is not a valid integer value."},
        {"zz", "yy", "-65", "'zz' is not a valid integer value."},  // the major is read first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        Put(before);
        Start();
        form_->edtMajor->setText(QString::fromLatin1(c.major));
        form_->edtminor->setText(QString::fromLatin1(c.minor));
        form_->edtsign->setText(QString::fromLatin1(c.sign));
        ExpectRefused(Close(), c.box);
        // Nothing is written even when the sign, read last, is the bad one: the three numbers are
        // converted before the file is touched.
        EXPECT_EQ(Get(), before);

        // Once corrected, the next close saves all six and ends.
        form_->edtMajor->setText("1");
        form_->edtminor->setText("2");
        form_->edtsign->setText("3");
        ExpectClosed(Close());
        // The name line stays where it was and the five missing keys are added behind it, with the
        // read defaults for MAC and UUID.
        EXPECT_EQ(Get(), before +
                             "MAC=112233445566\r\nUUID=e2c56db5dffb48d2b060d0f5a71096e0\r\n"
                             "MAJOR=1\r\nMIMOR=2\r\nIBSING=3\r\n");
    }
}

TEST_F(SettingsWindowTest, UnwritableFileKeepsTheWindowOpen)
{
    // Tests run as root, so a directory stands in the file's way instead.
    fs::create_directory(Path());
    Start();
    // A directory in place of the file is read as if there were no file.
    EXPECT_EQ(Texts(), kDesignedTexts);
    ExpectRefused(Close(), QString::fromStdString("Unable to write to " + Path() + "."));
    // The failed save must not clear away what stands at its path.
    EXPECT_TRUE(fs::is_directory(Path()));

    // Every further attempt runs the whole step again.
    fs::remove(Path());
    // The same window closes now, so the refusal left nothing behind that blocks a later save.
    ExpectClosed(Close());
    EXPECT_EQ(Get(), kSevenLines);
}

using beacon::testsupport::SetImmutable;

// An installed copy the user may not write: its config.ini gives the starting
// values, the close saves to the per-user file and the window closes.
TEST_F(SettingsWindowTest, CopyInAFolderNotWritableSavesPerUser)
{
    // Holds a name only, so the other five values must come from the read defaults.
    const Text installed = "[default]\r\nname=installed\r\n";
    Put(installed);
    TempDir home;
    // The test does not create this folder, so the save has to.
    userDirectory_ = home.Path() + "beacon-config/";
    // Path() ends in a slash, which is cut off here to name the directory itself.
    const Text dir = dir_.Path().substr(0, dir_.Path().size() - 1);
    // Clears the flags however the test ends, also on a skip or a failed ASSERT. An immutable
    // directory could not be emptied, so this must happen before dir_ is cleaned up.
    struct Unlock {
        std::vector<Text> paths;
        ~Unlock()
        {
            for (const Text& path : paths) SetImmutable(path, false);
        }
    } unlock;
    // The flag on the file stops a rewrite, the one on the directory stops a new file being put in
    // its place. Unlike permission bits it binds root too.
    for (const Text& path : {Path(), dir}) {
        if (!SetImmutable(path, true)) GTEST_SKIP() << "the temp file system takes no immutable flag";
        // Noted only after success, so that a skip halfway undoes just what was set.
        unlock.paths.push_back(path);
    }

    Start();
    EXPECT_EQ(Texts(), With(kReadDefaults, 0, "installed"));
    form_->edtname->setText("mine");
    ExpectClosed(Close());
    EXPECT_EQ(Get(), installed);
    std::ifstream in(userDirectory_ + "config.ini", std::ios::binary);
    EXPECT_EQ(Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "[default]\r\nname=mine\r\nMAC=112233445566\r\nUUID=e2c56db5dffb48d2b060d0f5a71096e0\r\n"
              "MAJOR=16160\r\nMIMOR=26111\r\nIBSING=-65\r\n");

    // The next start reads the per-user file.
    Start();
    // The installed file still says installed, so the per-user file goes first when both exist.
    EXPECT_EQ(Texts(), With(kReadDefaults, 0, "mine"));
}

// A save changes the values of its six keys and leaves the other lines as they are, down to the
// blanks in "y = 2". Missing keys go in after the last key of the section, ahead of the blank line
// before [tail]. MINOR stays as a foreign key beside the new MIMOR.
TEST_F(SettingsWindowTest, SaveKeepsWhatItDoesNotOwn)
{
    const struct {
        const char* what;
        Text file;
        Text saved;
    } cases[] = {
        {"other sections, comments and keys",
         "; top\r\n[head]\r\nx=1\r\n[default]\r\n; "
         "note\r\nname=old\r\nextra=keep\r\nMAC=m\r\n\r\n[tail]\r\ny = 2\r\n",
         "; top\r\n[head]\r\nx=1\r\n[default]\r\n; note\r\nname=old\r\nextra=keep\r\nMAC=m\r\n"
         "UUID=e2c56db5dffb48d2b060d0f5a71096e0\r\nMAJOR=16160\r\nMIMOR=26111\r\nIBSING=-65\r\n\r\n[tail]"
         "\r\ny = 2\r\n"},
        {"MINOR but no MIMOR", "[default]\r\nname=n\r\nMINOR=7\r\n",
         "[default]\r\nname=n\r\nMINOR=7\r\nMAC=112233445566\r\nUUID=e2c56db5dffb48d2b060d0f5a71096e0\r\n"
         "MAJOR=16160\r\nMIMOR=26111\r\nIBSING=-65\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        Start();
        ExpectClosed(Close());
        EXPECT_EQ(Get(), c.saved);
    }
}

}  // namespace
