// The program's texts and the system's: the code page conversions of the
// texts the window sends and stores, and the executable's folder, both on
// the ANSI code page 936 that the tests run with (LC_ALL=zh_CN.UTF-8 under
// Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ansi_text.hpp"
#include "exe_directory.hpp"
#include "windows_text.hpp"

namespace beacon {
namespace {

using namespace std::string_literals;

class CodePage936 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 936u) << "run with the ANSI code page 936"; }
};

struct ConversionCase {
    const char* what;
    Text ansi;
    Text utf8;
};

// Each pair converts both ways.
const std::vector<ConversionCase>& ConversionCases()
{
    static const std::vector<ConversionCase> cases = {
        {"empty", "", ""},
        {"ASCII, as the MAC and the numbers", "ac233f2836c1 -65", "ac233f2836c1 -65"},
        {"a module name", "\xD0\xC5\xB1\xEA\xD2\xBB\xBA\xC5",
         "\xE4\xBF\xA1\xE6\xA0\x87\xE4\xB8\x80\xE5\x8F\xB7"},
        {"a log line", "\xB6\xCB\xBF\xDA\xB4\xF2\xBF\xAA\xB3\xC9\xB9\xA6",
         "\xE7\xAB\xAF\xE5\x8F\xA3\xE6\x89\x93\xE5\xBC\x80\xE6\x88\x90\xE5\x8A\x9F"},
        {"the euro sign, 0x80 in code page 936", "\x80", "\xE2\x82\xAC"},
        {"a NUL byte inside", "a\0\xCB\xA2"s, "a\0\xE5\x88\xB7"s},
    };
    return cases;
}

TEST_F(CodePage936, AnsiAndUtf8BothWays)
{
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
        EXPECT_EQ(Utf8ToAnsiStrict(c.utf8), c.ansi);
        Text back;
        EXPECT_TRUE(WideToAnsi(AnsiToWide(c.ansi), back));
        EXPECT_EQ(back, c.ansi);
    }
}

TEST_F(CodePage936, StrictUtf8RefusesMalformedInput)
{
    const Text malformed[] = {"\xE4\xBF", "abc\xFF", "\xC0\xAF", "\xED\xA0\x80"};
    for (const Text& utf8 : malformed) EXPECT_EQ(Utf8ToAnsiStrict(utf8), "") << utf8;
    // A character the code page lacks is no error: it becomes "?".
    EXPECT_EQ(Utf8ToAnsiStrict("a\xED\x95\x9C"), "a?");
}

TEST_F(CodePage936, WideToAnsiRefusesWhatTheCodePageLacks)
{
    Text ansi = "old";
    EXPECT_FALSE(WideToAnsi(L"C:\\\xD55C\\", ansi));
    EXPECT_EQ(ansi, "");
    EXPECT_TRUE(WideToAnsi(L"C:\\\x5237\x65B0\\", ansi));
    EXPECT_EQ(ansi, "C:\\\xCB\xA2\xD0\xC2\\");
}

std::wstring OwnDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A fresh folder under the temporary folder, removed with its files.
class ProbeFolder {
public:
    explicit ProbeFolder(const std::wstring& name)
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp) + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(path_.c_str(), nullptr);
        // Beside the folder, under a plain name: the probe's argument is an
        // ANSI text, which cannot name a file inside a Korean folder.
        out_ =
            std::wstring(temp) + L"exe_directory_probe." + std::to_wstring(GetCurrentProcessId()) + L".txt";
    }
    ~ProbeFolder()
    {
        DeleteFileW((path_ + L"probe.exe").c_str());
        DeleteFileW(out_.c_str());
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }

    // Runs a copy of the probe from this folder: its exit code (0: it wrote
    // exeDirectory; 3: ExeDirectory raised its error), -1 when it did not run.
    int RunProbe(Text& exeDirectory) const
    {
        const std::wstring probe = path_ + L"probe.exe";
        if (!CopyFileW((OwnDirectory() + L"exe_directory_probe.exe").c_str(), probe.c_str(), FALSE))
            return false;
        std::wstring command = L"\"" + probe + L"\" \"" + out_ + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(probe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return false;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (code != 0) return static_cast<int>(code);
        std::ifstream in(std::filesystem::path(out_), std::ios::binary);
        exeDirectory.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return 0;
    }

private:
    std::wstring path_;
    std::wstring out_;
};

TEST_F(CodePage936, ExeDirectoryIsTheProgramsFolderInTheAnsiCodePage)
{
    // This program's own folder, with its separator.
    const Text own = ExeDirectory();
    Text expected;
    ASSERT_TRUE(WideToAnsi(OwnDirectory(), expected));
    EXPECT_EQ(own, expected);

    // A folder named in Chinese, with a blank: the path as bytes of 936.
    ProbeFolder chinese(L"\x4FE1\x6807 \x914D\x7F6E");
    Text got;
    ASSERT_EQ(chinese.RunProbe(got), 0);
    ASSERT_TRUE(WideToAnsi(chinese.Path(), expected));
    EXPECT_EQ(got, expected);
    EXPECT_NE(got.find("\xD0\xC5\xB1\xEA \xC5\xE4\xD6\xC3"), Text::npos);
}

TEST_F(CodePage936, ExeDirectoryOutsideTheCodePageIsTheShortPath)
{
    // Korean letters have no form in 936: the folder is named by its short
    // name, which still leads to the program.
    ProbeFolder korean(L"\xD55C\xAD6D");
    Text got;
    ASSERT_EQ(korean.RunProbe(got), 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\\');
    EXPECT_EQ(got.find('?'), Text::npos) << got;
    EXPECT_NE(GetFileAttributesA((got + "probe.exe").c_str()), INVALID_FILE_ATTRIBUTES) << got;
}

}  // namespace
}  // namespace beacon
