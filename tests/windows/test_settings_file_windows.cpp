// Saving and choosing config.ini with the Windows calls, on real files in a
// fresh folder of the temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings_file.hpp"

namespace beacon {
namespace {

// Gives each test a folder of its own, named by root_, and removes it with its contents
// afterwards. Directory texts here end in a backslash, because the helpers and tests append file
// names to them directly.
class SettingsFileWindows : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs and the tests of one run apart.
    // CreateDirectoryA fails on a folder that already exists, so a leftover stops the test before
    // its body; TearDown still runs then and clears it.
    void SetUp() override
    {
        char temp[MAX_PATH + 1];
        GetTempPathA(sizeof temp, temp);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = Text(temp) + "settings." + std::to_string(GetCurrentProcessId()) + "." + test->name() + "\\";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
    }
    void TearDown() override { RemoveTree(root_); }

    // Deletes depth first, since RemoveDirectoryA only takes an empty folder. The directory must
    // end in a backslash: the search mask and the child paths are built by appending to it.
    static void RemoveTree(const Text& directory)
    {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const Text name = found.cFileName;
                // Following these two entries would recurse into the same folder or its parent.
                // The continue still evaluates the loop condition, so the search moves on.
                if (name == "." || name == "..") continue;
                const Text path = directory + name;
                // DeleteFileA refuses a read-only file, and some tests leave one behind. The
                // directory check below uses the attributes found before this change.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path + "\\");
                else
                    DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &found));
            // An open search keeps the folder in use, so it has to be closed before the folder is
            // removed.
            FindClose(search);
        }
        RemoveDirectoryA(directory.c_str());
    }

    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer held open when the caller goes on. Binary mode keeps "\r\n" as given.
    static void Write(const Text& path, const Text& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // A file that cannot be opened reads as the empty text, the same as an empty file.
    static Text Read(const Text& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in a folder, other than "." and "..".
    static std::vector<Text> Names(const Text& directory)
    {
        std::vector<Text> names;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((directory + "*").c_str(), &found);
        // A missing folder gives the same empty list as a folder without entries.
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            if (Text(found.cFileName) != "." && Text(found.cFileName) != "..")
                names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    Text root_;
};

// Lives as long as the program, so the case table may keep its c_str() pointer.
const Text kNew = "[default]\r\nname=BTMAC\r\n";

TEST_F(SettingsFileWindows, SaveRules)
{
    struct Case {
        const char* what;
        const char* file;      // below the test's folder
        const char* existing;  // content already there; nullptr: nothing there
        DWORD attributes;      // of the existing file
        SaveResult result;
        const char* after;  // content afterwards
    };
    // The cases share root_ and each deletes only its file. The one that makes folders stands
    // last: its folder "a" stays behind and would show up in the name check of a later case.
    const Case cases[] = {
        {"a new file", "config.ini", nullptr, 0, SaveResult::Replaced, kNew.c_str()},
        {"an existing file is replaced", "config.ini", "old", FILE_ATTRIBUTE_NORMAL, SaveResult::Replaced,
         kNew.c_str()},
        {"a read-only file is refused and kept", "config.ini", "old", FILE_ATTRIBUTE_READONLY,
         SaveResult::Failed, "old"},
        {"missing folders are made", "a\\b\\config.ini", nullptr, 0, SaveResult::Replaced, kNew.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Text path = root_ + c.file;
        if (c.existing) {
            // Written before the attributes are set, because a read-only file could not be opened
            // for writing.
            Write(path, c.existing);
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
        }
        EXPECT_EQ(SaveSettingsFile(path, kNew), c.result);
        EXPECT_EQ(Read(path), c.after);
        if (c.existing) {
            // Wine keeps no hidden or archive attribute of its own; the
            // read-only one it keeps in the file's permission bits.
            EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY,
                      c.attributes & FILE_ATTRIBUTE_READONLY);
        }
        // Keeps the trailing backslash: "a\b\config.ini" gives the folder "a\b\" below root_.
        const Text folder = path.substr(0, path.rfind('\\') + 1);
        EXPECT_EQ(Names(folder), std::vector<Text>{"config.ini"}) << "no temporary file is left";
        // Without this the read-only case's file would survive the deletion and meet the next
        // case.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

TEST_F(SettingsFileWindows, AFolderInTheWayIsNoFile)
{
    const Text path = root_ + "config.ini";
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    EXPECT_EQ(SaveSettingsFile(path, kNew), SaveResult::Failed);
    EXPECT_FALSE(MayWriteSettingsFile(path));
    // Starts non-empty to show that a failed read clears the caller's text.
    Text bytes = "x";
    EXPECT_EQ(ReadSettingsFile(path, bytes), ReadResult::Unreadable);
    EXPECT_EQ(bytes, "");
}

// A save also clears temporary files beside its target, but only those whose name carries the id
// of a process that has ended. 4294967291 leaves the remainder 3 when divided by 4, so it is no
// valid id.
TEST_F(SettingsFileWindows, LeftoversOfEndedSavesGo)
{
    const Text path = root_ + "config.ini";
    // A process id that no running process has (ids are multiples of 4).
    const Text gone = root_ + "config.ini.4294967291.1.tmp";
    // This test's own process is certainly running, so its file counts as a save in progress and
    // must stay.
    const Text running = root_ + "config.ini." + std::to_string(GetCurrentProcessId()) + ".1.tmp";
    // Has the same beginning and ending, but "notes" where the numbers belong, so it must be kept.
    const Text other = root_ + "config.ini.notes.tmp";
    for (const Text& file : {gone, running, other}) Write(file, "x");
    EXPECT_EQ(SaveSettingsFile(path, kNew), SaveResult::Replaced);
    EXPECT_EQ(GetFileAttributesA(gone.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(running.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(other.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsFileWindows, ReadGivesTheBytesOrTellsWhy)
{
    const Text path = root_ + "config.ini";
    Text bytes = "x";
    // A missing file and a missing folder give the same result, distinct from the Unreadable that
    // a folder in the file's place gives.
    EXPECT_EQ(ReadSettingsFile(path, bytes), ReadResult::NoFile);
    EXPECT_EQ(ReadSettingsFile(root_ + "no\\config.ini", bytes), ReadResult::NoFile);
    const Text content = std::string("[default]\r\nname=\xD0\xC5\xB1\xEA\r\n\0x", 27);
    Write(path, content);
    EXPECT_EQ(ReadSettingsFile(path, bytes), ReadResult::Loaded);
    EXPECT_EQ(bytes, content);
}

TEST_F(SettingsFileWindows, TheFileBesideTheProgramUnlessItIsReadOnly)
{
    const Text exeDirectory = root_ + "program\\";
    const Text userDirectory = root_ + "user\\";
    // Only the program's folder is made; the per-user one stays missing, so the save further down
    // has to create it.
    ASSERT_TRUE(CreateDirectoryA(exeDirectory.c_str(), nullptr));
    const Text exeFile = exeDirectory + "config.ini";
    const Text userFile = userDirectory + "config.ini";

    // No file yet, in a folder we may write: it goes beside the program.
    EXPECT_TRUE(MayWriteSettingsFile(exeFile));
    EXPECT_EQ(ChooseSettingsPaths(exeDirectory, userDirectory).savePath, exeFile);
    EXPECT_TRUE(Names(exeDirectory).empty()) << "the write probe leaves nothing behind";

    // A read-only file beside the program gives the starting values; the
    // per-user file is saved to, and once it exists it is read too.
    Write(exeFile, "old");
    ASSERT_TRUE(SetFileAttributesA(exeFile.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MayWriteSettingsFile(exeFile));
    SettingsPaths paths = ChooseSettingsPaths(exeDirectory, userDirectory);
    EXPECT_EQ(paths.readPath, exeFile);
    EXPECT_EQ(paths.savePath, userFile);
    EXPECT_EQ(SaveSettingsFile(paths.savePath, kNew), SaveResult::Replaced);
    paths = ChooseSettingsPaths(exeDirectory, userDirectory);
    EXPECT_EQ(paths.readPath, userFile);
    EXPECT_EQ(paths.savePath, userFile);

    // Without a per-user folder there is nowhere else to go.
    paths = ChooseSettingsPaths(exeDirectory, "");
    // The file is still read-only here, so the save path is only the last choice left and does not
    // promise that a save will succeed.
    EXPECT_EQ(paths.savePath, exeFile);
}

// Needs no fixture, as it only compares paths and writes no file.
TEST(SettingsFileWindowsUser, TheUsersApplicationDataFolder)
{
    wchar_t appData[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH), 0u);
    char expected[MAX_PATH * 2];
    // The length -1 converts up to and including the terminating zero, so the result can be used
    // as a C string. The buffer has room for two bytes per wide character, as a double-byte code
    // page needs.
    WideCharToMultiByte(CP_ACP, 0, appData, -1, expected, sizeof expected, nullptr, nullptr);
    EXPECT_EQ(UserSettingsDirectory(), Text(expected) + "\\beacon-config\\");
}

}  // namespace
}  // namespace beacon
