// Where config.ini is read and saved, over real files in a temp directory.
// Tests run as root, which may write anything; the cases that turn on
// permissions run the save in a child process as the user nobody.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "settings_file.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The two contents differ in length as well as in value: kOld has 27 bytes, kNew 23. A save that
// wrote over the old file in place without cutting it would leave four old bytes at the end, and
// the comparison with kNew would fail.
const Text kOld = "[default]\r\nname=installed\r\n";
const Text kNew = "[default]\r\nname=saved\r\n";

// The stream is a temporary, closed at the end of its statement, so the bytes are on file before
// the mode is set. The explicit chmod gives exactly the mode asked for, where creation alone would
// be filtered by the umask.
void Put(const Text& path, const Text& bytes, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

// A file that cannot be opened gives nullopt, which differs from an empty file's empty text.
std::optional<Text> Get(const Text& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link gives its own mode and not its target's. A path that is not there
// gives 0.
mode_t ModeOf(const Text& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using beacon::testsupport::SetImmutable;

// A fresh directory that everybody may enter, removed with its contents.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "beacon-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // mkdtemp makes the directory with mode 0700; without this the probe, running as nobody,
        // could not reach anything below it.
        chmod(pattern.c_str(), 0755);
        root_ = pattern + "/";
    }
    ~Scratch()
    {
        // The flags must go first: entries of an immutable directory cannot be removed, not even
        // by root, and remove_all would leave the tree behind.
        for (const Text& path : immutable_) SetImmutable(path, false);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const Text& Root() const { return root_; }
    // Only the last directory gets the mode; parents created on the way keep what the umask leaves
    // them.
    void Dir(const Text& path, mode_t mode) const
    {
        fs::create_directories(path);
        chmod(path.c_str(), mode);
    }
    bool MakeImmutable(const Text& path)
    {
        if (!SetImmutable(path, true)) return false;
        // Remembered only once the flag is set, so the destructor clears just the flags set here.
        immutable_.insert(path);
        return true;
    }

private:
    Text root_;
    std::set<Text> immutable_;
};

// What the probe, run as nobody, did.
struct ProbeRun {
    // All three stay empty when the probe cannot be run, ends with an error or prints too few
    // lines. Every case expects a path to read from, so such a run fails the test.
    Text readPath;
    Text savePath;
    Text result;
};

std::ostream& operator<<(std::ostream& out, const ProbeRun& r)
{
    return out << "read " << r.readPath << ", save " << r.savePath << ", " << r.result;
}

// The arguments go through a shell in single quotes, which carries the CR LF of the bytes
// unchanged but means that no argument may contain a single quote itself.
ProbeRun RunProbeAsNobody(const Text& exeDirectory, const Text& userDirectory, const Text& bytes)
{
    // Root's supplementary groups are dropped too, as they could still grant access that the modes
    // are meant to deny. Without root the probe runs as the current user.
    const Text drop = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const Text command =
        drop + "'" SETTINGS_FILE_PROBE "' '" + exeDirectory + "' '" + userDirectory + "' '" + bytes + "'";
    ProbeRun run;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return run;
    Text text;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
    const int status = pclose(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    // The output is three lines. For "a\nb\nreplaced\n", 13 bytes, first is 1 and second is 3, so
    // the result takes 13 - 3 - 2 = 8 characters and leaves out the last newline. With no newline
    // at all, first + 1 wraps to 0 and the second search fails as well, so one check covers both.
    const std::size_t first = text.find('\n');
    const std::size_t second = text.find('\n', first + 1);
    if (second == Text::npos) return run;
    run.readPath = text.substr(0, first);
    run.savePath = text.substr(first + 1, second - first - 1);
    run.result = text.substr(second + 1, text.size() - second - 2);
    return run;
}

// One setting of the two folders, and where the values must come from and go.
struct PlaceCase {
    const char* what;
    mode_t exeMode;        // the executable's folder
    bool exeImmutable;     // ... takes no new files, whatever its mode
    const char* exeFile;   // config.ini beside the executable: nullptr none
    mode_t exeFileMode;    //
    bool exeIsLink;        // ... is a link to ../elsewhere/real.ini, holding exeFile
    const char* userFile;  // an existing per-user config.ini: nullptr none
    // With 0555 the probe cannot make .config in it, which is how a case lets the per-user save
    // fail.
    mode_t homeMode;       // the folder the per-user folder goes below
    const char* readFrom;  // "exe", "user"
    const char* savedTo;   // "exe", "user", "link target", "" for none
    const char* result;    // as the probe prints it
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c)
{
    return out << c.what;
}

class SettingsPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlaceTest, ReadsAndSavesTheRightFile)
{
    const PlaceCase& c = GetParam();
    Scratch scratch;
    const Text exeDir = scratch.Root() + "exe/";
    const Text home = scratch.Root() + "home/";
    const Text userDir = home + ".config/beacon-config/";
    const Text exeFile = exeDir + "config.ini";
    const Text userFile = userDir + "config.ini";
    const Text linkTarget = scratch.Root() + "elsewhere/real.ini";

    scratch.Dir(exeDir, 0777);
    scratch.Dir(home, 0777);
    if (c.exeFile != nullptr && c.exeIsLink) {
        scratch.Dir(scratch.Root() + "elsewhere", 0777);
        Put(linkTarget, c.exeFile, c.exeFileMode);
        fs::create_symlink("../elsewhere/real.ini", exeFile);
    } else if (c.exeFile != nullptr) {
        Put(exeFile, c.exeFile, c.exeFileMode);
    }
    if (c.userFile != nullptr) {
        scratch.Dir(userDir, 0777);
        Put(userFile, c.userFile, 0666);
    }
    // The modes are narrowed only now, after the files are in place, and the immutable flag comes
    // last of all: once it is set, nothing more can be created in the folder.
    chmod(exeDir.c_str(), c.exeMode);
    chmod(home.c_str(), c.homeMode);
    if (c.exeImmutable && !scratch.MakeImmutable(exeDir))
        GTEST_SKIP() << "the temp file system takes no immutable flag (or we may not set it)";

    const ProbeRun run = RunProbeAsNobody(exeDir, userDir, kNew);
    const Text read = Text(c.readFrom) == "exe" ? exeFile : userFile;
    // Anything but "exe" gives the per-user path. That is right for "" too: a failed save still
    // reports the path it tried.
    const Text saved = Text(c.savedTo) == "exe" ? exeFile : userFile;
    EXPECT_EQ(run.readPath, read) << run;
    // For a link the probe reports the link's own path, although the bytes end up in its target.
    EXPECT_EQ(run.savePath, Text(c.savedTo) == "link target" ? exeFile : saved) << run;
    EXPECT_EQ(run.result, c.result) << run;

    // The new bytes are where they belong, and nowhere else.
    const Text where = c.savedTo;
    const Text holder = where == "link target" ? linkTarget : where.empty() ? Text() : saved;
    if (!holder.empty()) {
        EXPECT_EQ(Get(holder), kNew);
    }
    // A save that went elsewhere must leave the installed file as it was.
    if (c.exeFile != nullptr && where != "exe" && where != "link target") {
        EXPECT_EQ(Get(exeFile), c.exeFile);
    }
    // Replacing must act on the target; a rename over the link would turn it into a plain file.
    if (c.exeIsLink) {
        EXPECT_TRUE(fs::is_symlink(exeFile));
    }
    // Holds because the only case that starts with a per-user file also saves to it.
    if (where != "user") {
        EXPECT_FALSE(fs::exists(userFile));
    }
    if (where == "user" && c.userFile == nullptr) {
        // Made for the save, private to the user.
        EXPECT_EQ(ModeOf(home + ".config"), 0700u);
        EXPECT_EQ(ModeOf(userDir), 0700u);
    }
    // No temporary file is left anywhere.
    for (const Text& dir : {exeDir, userDir}) {
        // A per-user folder that was never made gives an empty iteration here instead of an
        // exception.
        std::error_code absent;
        for (const auto& entry : fs::directory_iterator(dir, absent))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// The folder's mode decides whether a new file can take the old one's place, the file's own mode
// whether it may be written. So 0555 with a 0666 file is saved "in place", while 0777 with a 0444
// file goes to the per-user folder, though the folder would allow a replacement.
INSTANTIATE_TEST_SUITE_P(
    Places, SettingsPlaceTest,
    testing::Values(PlaceCase{"writable folder", 0777, false, nullptr, 0, false, nullptr, 0777, "exe", "exe",
                              "replaced"},
                    PlaceCase{"writable file in a writable folder", 0777, false, kOld.c_str(), 0666, false,
                              nullptr, 0777, "exe", "exe", "replaced"},
                    PlaceCase{"read-only folder, no per-user file", 0555, false, kOld.c_str(), 0644, false,
                              nullptr, 0777, "exe", "user", "replaced"},
                    PlaceCase{"read-only folder without a file", 0555, false, nullptr, 0, false, nullptr,
                              0777, "user", "user", "replaced"},
                    PlaceCase{"read-only folder with a per-user file", 0555, false, kOld.c_str(), 0644, false,
                              "[default]\r\nname=mine\r\n", 0777, "user", "user", "replaced"},
                    PlaceCase{"read-only file in a writable folder", 0777, false, kOld.c_str(), 0444, false,
                              nullptr, 0777, "exe", "user", "replaced"},
                    PlaceCase{"read-only folder with a writable file", 0555, false, kOld.c_str(), 0666, false,
                              nullptr, 0777, "exe", "exe", "in place"},
                    PlaceCase{"folder taking no new files, writable file", 0777, true, kOld.c_str(), 0666,
                              false, nullptr, 0777, "exe", "exe", "in place"},
                    PlaceCase{"symbolic link", 0777, false, kOld.c_str(), 0666, true, nullptr, 0777, "exe",
                              "link target", "replaced"},
                    PlaceCase{"per-user folder cannot be created", 0555, false, nullptr, 0, false, nullptr,
                              0555, "user", "", "failed"}),
    [](const testing::TestParamInfo<PlaceCase>& info) {
        // GoogleTest takes only letters, digits and underscores in names, and they must be unique:
        // two descriptions that differ only in punctuation would clash.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A replaced file keeps its permission bits, whatever the umask says.
TEST(SettingsFileTest, ReplaceKeepsThePermissionBits)
{
    Scratch scratch;
    // Under this mask a newly created file asked for 0664 gets 0644, so that case passes only if
    // the save sets the bits itself.
    const mode_t savedMask = umask(022);
    for (const mode_t mode : {0600u, 0664u, 0400u}) {
        SCOPED_TRACE(mode);
        const Text path = scratch.Root() + "config.ini";
        Put(path, kOld, mode);
        EXPECT_EQ(beacon::SaveSettingsFile(path, kNew), beacon::SaveResult::Replaced);
        EXPECT_EQ(Get(path), kNew);
        EXPECT_EQ(ModeOf(path), mode);
        fs::remove(path);
    }
    // The mask belongs to the whole process and would reach later tests. The checks above are
    // EXPECTs, so a failed one still gets here.
    umask(savedMask);
}

// The next save removes what interrupted saves left, and nothing else.
TEST(SettingsFileTest, SaveRemovesLeftoversOfDeadSaves)
{
    Scratch scratch;
    const pid_t dead = fork();
    // _exit skips the exit handlers and stream buffers copied from the test process.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // Until it is reaped, an ended child still occupies its process id and would look alive.
    waitpid(dead, nullptr, 0);
    const Text deadPid = std::to_string(dead);
    // The parent of this test serves as a process that is running and is not the one saving.
    const Text livePid = std::to_string(getppid());

    const Text dir = scratch.Root();
    Put(dir + "config.ini", kOld, 0644);
    const std::set<Text> kept = {
        "config.ini",
        "config.ini." + livePid + ".3.tmp",      // its save may still be running
        "config.ini." + deadPid + ".tmp",        // not our naming
        "config.ini." + deadPid + ".x.tmp",      //
        "config.ini." + deadPid + ".1.tmp.bak",  //
        "other.ini." + deadPid + ".1.tmp",       // another file's
    };
    for (const Text& name : kept) Put(dir + name, "x", 0644);
    // The counters 1 and 27 show that the number may have more than one digit.
    Put(dir + "config.ini." + deadPid + ".1.tmp", "leftover", 0644);
    Put(dir + "config.ini." + deadPid + ".27.tmp", "leftover", 0644);

    EXPECT_EQ(beacon::SaveSettingsFile(dir + "config.ini", kNew), beacon::SaveResult::Replaced);
    std::set<Text> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    // Comparing the whole listing catches a leftover that stayed, a file wrongly removed and a
    // temporary file of this save alike.
    EXPECT_EQ(names, kept);
    EXPECT_EQ(Get(dir + "config.ini"), kNew);
}

TEST(SettingsFileTest, PerUserFolderFromTheEnvironment)
{
    const char* savedHome = std::getenv("HOME");
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied now, because the text getenv points to may change with the setenv calls below.
    // Afterwards the pointers only tell whether the variable was set.
    const Text home = savedHome ? savedHome : "";
    const Text config = savedConfig ? savedConfig : "";

    const struct {
        const char* what;
        const char* config;  // nullptr: unset
        Text expected;
    } cases[] = {
        {"set", "/srv/cfg", "/srv/cfg/beacon-config/"},
        {"set with a trailing separator", "/srv/cfg/", "/srv/cfg/beacon-config/"},
        {"unset", nullptr, "/home/u/.config/beacon-config/"},
        {"empty", "", "/home/u/.config/beacon-config/"},
        {"relative, so no valid setting", "cfg", "/home/u/.config/beacon-config/"},
    };
    setenv("HOME", "/home/u", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config) {
            setenv("XDG_CONFIG_HOME", c.config, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(beacon::UserSettingsDirectory(), c.expected);
    }

    if (savedHome) setenv("HOME", home.c_str(), 1);
    // Unset and empty are different states, so a variable that was not set is removed again and
    // not set to "".
    if (savedConfig) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
