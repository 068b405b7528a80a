/*
 * Checks how TIniOptions moves its six values to and from config.ini, comparing whole files byte
 * by byte. The fixture gives each test a temporary directory; a test puts a file there or leaves
 * it out, saves or loads, then checks the fields, the file or the directory listing. The listing
 * shows whether a save, finished or failed, left an extra file behind. Write failures are provoked
 * with real obstacles: an impossible path and a process-wide file size limit.
 */
#include "ini_options_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app_testkit.hpp"
#include "errors.hpp"

namespace {

namespace fs = std::filesystem;

// A save to a path with no file must give exactly these bytes, so the key order, CR LF, the blank
// after the MAC and the key MIMOR, which carries Minor, all count.
const Text kSevenLines =
    "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
    "MAJOR=10001\r\nMIMOR=19641\r\nIBSING=-65\r\n";

// The values the window shows before any file was saved.
TIniOptions DesignedValues()
{
    TIniOptions o;
    o.Name = "BTMAC";
    o.Mac = "ac233f2836c1 ";
    o.Uuid = "fda50693a4e24fb1afcfc6eb07647825";
    o.Major = 10001;
    o.Minor = 19641;
    o.Sign = -65;
    return o;
}

void ExpectValues(const TIniOptions& o, const Text& name, const Text& mac, const Text& uuid,
                  std::int32_t major, std::int32_t minor, std::int32_t sign)
{
    EXPECT_EQ(o.Name, name);
    EXPECT_EQ(o.Mac, mac);
    EXPECT_EQ(o.Uuid, uuid);
    EXPECT_EQ(o.Major, major);
    EXPECT_EQ(o.Minor, minor);
    EXPECT_EQ(o.Sign, sign);
}

class IniOptionsTest : public ::testing::Test {
protected:
    static void Put(const Text& path, const Text& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static Text Get(const Text& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<Text> Entries() const
    {
        std::set<Text> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }

    TempDir temp_;
    // Path() ends in the separator, which dir_ drops and path_ builds on. Members are initialised
    // in declaration order, so temp_ has to stay above both.
    const Text dir_ = temp_.Path().substr(0, temp_.Path().size() - 1);
    const Text path_ = temp_.Path() + "config.ini";
};

TEST_F(IniOptionsTest, NewFileRoundTrip)
{
    DesignedValues().SaveToIni(path_);
    EXPECT_EQ(Get(path_), kSevenLines);
    EXPECT_EQ(Entries(), std::set<Text>{"config.ini"});

    TIniOptions loaded;
    loaded.LoadFromIni(path_);
    // The reader drops the blank after the MAC.
    ExpectValues(loaded, "BTMAC", "ac233f2836c1", "fda50693a4e24fb1afcfc6eb07647825", 10001, 19641, -65);
}

TEST_F(IniOptionsTest, SaveKeepsTheRestOfTheFile)
{
    Put(path_, "; mine\r\n[DEFAULT]\r\nMajor=5\r\nMINOR=7\r\n\r\n[other]\r\nk=v\r\n");
    DesignedValues().SaveToIni(path_);
    // Section and keys match whatever their case: Major=5 becomes MAJOR=10001 in place. MINOR=7
    // stays, as the options' key is MIMOR. Absent keys go after the section's last entry, ahead of
    // the blank line.
    EXPECT_EQ(Get(path_),
              "; mine\r\n[DEFAULT]\r\nMAJOR=10001\r\nMINOR=7\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\n"
              "UUID=fda50693a4e24fb1afcfc6eb07647825\r\nMIMOR=19641\r\nIBSING=-65\r\n\r\n[other]\r\nk=v\r\n");
}

TEST_F(IniOptionsTest, LoadWithoutAFileChangesNothing)
{
    TIniOptions fresh;
    fresh.LoadFromIni(path_);
    ExpectValues(fresh, "", "", "", 0, 0, 0);

    TIniOptions set = DesignedValues();
    set.LoadFromIni(path_);
    fs::create_directory(path_);  // a directory is no file either
    set.LoadFromIni(path_);
    ExpectValues(set, "BTMAC", "ac233f2836c1 ", "fda50693a4e24fb1afcfc6eb07647825", 10001, 19641, -65);

    set.ReadValues(nullptr);
    set.WriteValues(nullptr);
    ExpectValues(set, "BTMAC", "ac233f2836c1 ", "fda50693a4e24fb1afcfc6eb07647825", 10001, 19641, -65);
}

TEST_F(IniOptionsTest, EmptyFileGivesTheReadDefaults)
{
    Put(path_, "");
    TIniOptions o = DesignedValues();
    o.LoadFromIni(path_);
    // An empty file, unlike an absent one, puts the reader's defaults into the fields. For Name
    // and Sign these equal the designed values, so the other four show the change.
    ExpectValues(o, "BTMAC", "112233445566", "e2c56db5dffb48d2b060d0f5a71096e0", 16160, 26111, -65);
}

TEST_F(IniOptionsTest, UnwritablePathRaisesAndKeepsWhatWasThere)
{
    struct Case {
        const char* what;
        Text blocker;  // a directory (ending in "/") or a regular file
        Text target;   // the path saved to, below dir_
    };
    const std::vector<Case> cases = {
        {"a directory named config.ini", "config.ini/", "config.ini"},
        {"a path below a regular file", "plain", "plain/config.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool isDir = c.blocker.back() == '/';
        const Text blocker = dir_ + "/" + c.blocker;
        // The file to preserve is config.ini/keep in the directory case; otherwise it is plain
        // itself, which stands where the target needs a directory.
        const Text kept = isDir ? blocker + "keep" : blocker;
        if (isDir) fs::create_directory(blocker);
        Put(kept, "old content");

        const Text target = dir_ + "/" + c.target;
        try {
            DesignedValues().SaveToIni(target);
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + target);
        }
        EXPECT_EQ(Get(kept), "old content");
        fs::remove_all(isDir ? blocker : kept);
        EXPECT_TRUE(Entries().empty());  // no temporary file left behind
    }
}

// A file size limit makes write() fail part way, as a full disk would.
TEST_F(IniOptionsTest, FailedWriteLeavesTheOldFileWhole)
{
    const Text old = "[default]\r\nname=old\r\n";
    Put(path_, old);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets
    // write() return an error.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The new content is 119 bytes, so the limit falls inside its UUID line. The hard limit stays
    // as it was, which lets the soft one be raised again.
    small.rlim_cur = 64;  // less than the new content
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    bool raised = false;
    try {
        DesignedValues().SaveToIni(path_);
    } catch (const EIniFileException& e) {
        raised = e.Message() == "Unable to write to " + path_;
    }
    // Restored before the checks, since the limit covers every file the process writes, a test
    // report included.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(raised);
    EXPECT_EQ(Get(path_), old);
    EXPECT_EQ(Entries(), std::set<Text>{"config.ini"});
}

TEST_F(IniOptionsTest, SavedHexEntryReadsBackAsDecimal)
{
    Put(path_, "[default]\r\nname=n\r\nMAJOR=0X1234\r\nMIMOR=$10\r\nIBSING=abc\r\n");
    TIniOptions o;
    o.LoadFromIni(path_);
    // 0X1234 gives 4660 and $10 gives 16; abc is no number, so Sign takes its default, as the
    // absent MAC and UUID do.
    ExpectValues(o, "n", "112233445566", "e2c56db5dffb48d2b060d0f5a71096e0", 4660, 16, -65);
    o.SaveToIni(path_);
    EXPECT_EQ(Get(path_),
              "[default]\r\nname=n\r\nMAJOR=4660\r\nMIMOR=16\r\nIBSING=-65\r\nMAC=112233445566\r\n"
              "UUID=e2c56db5dffb48d2b060d0f5a71096e0\r\n");
}

}  // namespace
