// The Windows build as installed by its setup program, run under Wine: the
// window on a virtual display, compared with the Linux build's window, and
// both programs on COM1 and COM2, which Wine maps to pseudo-terminals whose
// far ends are simulated modules. scripts/check.sh (windows) makes the
// prefix, installs the setup program and runs this with:
//   WINEPREFIX         the prefix, its wineserver running, the tool installed
//   BEACON_WINE_COM1/2 the paths Wine's COM1 and COM2 lead to
//   DISPLAY            the virtual display
//   BEACON_WINE_PICTURES  (optional) a folder for the two windows' pictures
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app_testkit.hpp"
#include "layout_compare.hpp"
#include "module_sequence.hpp"
#include "provision_run.hpp"
#include "screen.hpp"
#include "sim_module.hpp"

namespace beacon::winetest {
namespace {

using namespace std::chrono_literals;
using provisiontest::Outcome;

const char kWindowProgram[] = "C:\\Program Files\\beacon-config\\beacon-config.exe";
// Wine takes the ANSI code page from the locale: 936, as the prefix was made.
const char kLocale[] = "zh_CN.UTF-8";
const Text kGbkName = "\xC0\xB6\xD1\xC0";           // 蓝牙 in code page 936
const Text kUtf8Name = "\xE8\x93\x9D\xE7\x89\x99";  // 蓝牙 in UTF-8
const Text kDesignedSettings =
    "[default]\r\nname=BTMAC\r\nMAC=ac233f2836c1 \r\nUUID=fda50693a4e24fb1afcfc6eb07647825\r\n"
    "MAJOR=10001\r\nMIMOR=19641\r\nIBSING=-65\r\n";

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run this through scripts/check.sh windows";
        return std::string();
    }
    return value;
}

// The path a Windows program gives for a file of this machine (Wine's Z:).
std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

void WriteFile(const std::string& path, const Text& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

QPoint CenterOf(const std::vector<ControlBox>& controls, const char* name)
{
    for (const ControlBox& control : controls)
        if (control.name == QLatin1String(name)) return control.box.center();
    ADD_FAILURE() << "no control " << name;
    return QPoint();
}

QRect BoxOf(const std::vector<ControlBox>& controls, const char* name)
{
    for (const ControlBox& control : controls)
        if (control.name == QLatin1String(name)) return control.box;
    ADD_FAILURE() << "no control " << name;
    return QRect();
}

class WineTest : public testing::Test {
protected:
    void SetUp() override
    {
        installed_ = Variable("WINEPREFIX") + "/drive_c/Program Files/beacon-config/";
        ports_[0].CreateAlias(Variable("BEACON_WINE_COM1"));
        ports_[1].CreateAlias(Variable("BEACON_WINE_COM2"));
        ASSERT_TRUE(std::filesystem::exists(installed_ + "beacon-config.exe"))
            << "not installed in " << installed_;
    }

    // A window that a failed test left running ends with it.
    void TearDown() override
    {
        if (window_ > 0 && ::waitpid(window_, nullptr, WNOHANG) == 0) {
            ::kill(window_, SIGKILL);
            ::waitpid(window_, nullptr, 0);
        }
    }

    // Starts the installed window; its picture once it is shown and painted,
    // null (and a failure) when that does not happen.
    QImage StartWindow(Screen& screen)
    {
        window_ = provisiontest::StartCommand(dir_, {BEACON_WINE, kWindowProgram}, {}, kLocale, -1, "window");
        shown_ = screen.WaitForWindow(window_, 60s);
        if (shown_ == 0) {
            ADD_FAILURE() << "no window shown";
            return QImage();
        }
        const QImage picture = screen.WaitForSteadyPicture(shown_, 60s);
        if (picture.isNull()) ADD_FAILURE() << "the window was not painted";
        return picture;
    }

    // Closes the window as a window manager does; it must end with status 0.
    void CloseWindow(Screen& screen)
    {
        screen.Close(shown_);
        const Outcome end = WaitForEnd(window_, "window", 60s);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        window_ = -1;
    }

    // Waits for the program under Wine to end; after the time it is killed.
    Outcome WaitForEnd(pid_t pid, const std::string& tag, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        siginfo_t ended{};
        // Looked at without reaping it: Finish takes its status.
        while (::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end within " << timeout.count() << " s";
                ::kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return provisiontest::Finish(dir_, pid, tag);
    }

    std::string Settings() const { return installed_ + "config.ini"; }

    // The Linux build's window, made as the program makes it, with COM1
    // listed as under Wine.
    std::unique_ptr<TForm1> ReferenceWindow()
    {
        std::unique_ptr<TForm1> form(CreateMainForm(TestEnvironment(referenceDir_, OneUsbPort("COM1"))));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    provisiontest::TempDir dir_;
    testsupport::TempDir referenceDir_;
    pid_t window_ = -1;   // the window's program under Wine
    WindowId shown_ = 0;  // its window
    std::string installed_;
    SimModule ports_[2];  // COM1, COM2
};

TEST_F(WineTest, WindowShowsTheDesignedLayout)
{
    std::filesystem::remove(Settings());
    const std::unique_ptr<TForm1> reference = ReferenceWindow();
    const QImage expected = reference->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::vector<ControlBox> controls = ControlBoxes(*reference);

    Screen screen;
    const QImage shown = StartWindow(screen);
    ASSERT_FALSE(shown.isNull());
    if (const char* folder = std::getenv("BEACON_WINE_PICTURES")) {
        shown.save(QString::fromLocal8Bit(folder) + QStringLiteral("/window-wine.png"));
        expected.save(QString::fromLocal8Bit(folder) + QStringLiteral("/window-linux.png"));
    }
    EXPECT_EQ(LayoutDifferences(expected, shown, controls).join(QLatin1Char('\n')).toStdString(), "");

    CloseWindow(screen);
    // A first start beside a folder the user may write keeps the designed values there.
    EXPECT_EQ(provisiontest::ReadFile(Settings()), kDesignedSettings);
}

TEST_F(WineTest, WindowWritesTheModuleOnCom1AndSavesItsSettingsInCodePage936)
{
    // Settings of an earlier run, in code page 936, with a hexadecimal major:
    // the window shows them, sends them, and saves them in its own form.
    WriteFile(Settings(), "[default]\r\nname=" + kGbkName + "\r\nMAJOR=0X1234\r\n");
    const std::vector<ControlBox> controls = ControlBoxes(*ReferenceWindow());

    Screen screen;
    const QImage closed = StartWindow(screen);
    ASSERT_FALSE(closed.isNull());

    // COM1 is the port the list selects (the one USB adapter): it opens, and
    // the command buttons come on.
    screen.Click(shown_, CenterOf(controls, "btnOpen"));
    ASSERT_TRUE(screen.WaitForChange(shown_, BoxOf(controls, "btnSetIbeacon"), closed, 30s))
        << "the iBeacon button did not come on";
    screen.Click(shown_, CenterOf(controls, "btnSetName"));
    ASSERT_TRUE(ports_[0].WaitForCommands(1, 30s));
    screen.Click(shown_, CenterOf(controls, "btnSetIbeacon"));
    const std::vector<SequenceStep>& sequence = IbeaconSequence();
    ASSERT_TRUE(ports_[0].WaitForCommands(1 + sequence.size(), 30s));

    const auto commands = ports_[0].Commands();
    std::vector<Text> texts;
    for (const SimModule::CommandLine& command : commands) texts.push_back(command.text);
    EXPECT_EQ(texts, (std::vector<Text>{"AT+NAME" + kUtf8Name, "AT+IBUUIDe2c56db5dffb48d2b060d0f5a71096e0",
                                        "AT+MAJOR1234", "AT+MINOR65FF", "AT+HOSTEN3", "AT+RST"}));
    Text sent;
    for (const Text& text : texts) sent += text + "\r\n";
    EXPECT_EQ(ports_[0].Received(), sent);
    // The waits are lower bounds on the gaps (a little slack for when the pty is read).
    for (std::size_t i = 1; i + 1 < commands.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(commands[i + 1].arrived -
                                                                               commands[i].arrived);
        EXPECT_GE(gap.count(), sequence[i - 1].waitMs - 10) << "before " << texts[i + 1];
    }
    EXPECT_EQ(ports_[1].Received(), "");

    CloseWindow(screen);
    EXPECT_EQ(
        provisiontest::ReadFile(Settings()),
        "[default]\r\nname=" + kGbkName +
            "\r\nMAJOR=4660\r\nMAC=112233445566\r\nUUID=e2c56db5dffb48d2b060d0f5a71096e0\r\nMIMOR=26111\r\n"
            "IBSING=-65\r\n");
}

TEST_F(WineTest, ProvisionWritesThreeUnitsOnCom1AndCom2IntoACsvLedger)
{
    const std::string ledger = dir_ / "ledger.csv";
    std::vector<std::string> args = provisiontest::BaseArgs("COM1", WindowsPath(ledger), "1-3");
    args.insert(args.end(), {"--port", "COM2"});
    const Outcome run =
        WaitForEnd(provisiontest::Start(dir_, args, kLocale, -1, "", {BEACON_WINE}), "", 120s);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // Each unit: its claim, then its result, on the port that wrote it.
    const std::vector<LedgerRow> rows = provisiontest::LedgerRows(ledger);
    ASSERT_EQ(rows.size(), 6u);
    for (int minor = 1; minor <= 3; ++minor) {
        SCOPED_TRACE(minor);
        std::vector<Text> results;
        Text port;
        for (const LedgerRow& row : rows) {
            if (row.minor != minor) continue;
            results.push_back(row.result);
            EXPECT_TRUE(port.empty() || row.port == port);
            port = row.port;
        }
        EXPECT_EQ(results, (std::vector<Text>{"started", "ok"}));
        EXPECT_TRUE(port == "COM1" || port == "COM2") << port;
    }
    // Both modules took whole units, each exactly the window's bytes.
    std::vector<int> minors;
    for (const SimModule& port : ports_) {
        const std::vector<int> taken = provisiontest::CompletedMinors(port);
        EXPECT_FALSE(taken.empty());
        Text expected;
        for (const int minor : taken)
            for (const UnitStep& step : UnitSteps("", provisiontest::kUuidSent, 10001, minor))
                expected += step.bytes;
        EXPECT_EQ(port.Received(), expected);
        minors.insert(minors.end(), taken.begin(), taken.end());
    }
    std::sort(minors.begin(), minors.end());
    EXPECT_EQ(minors, (std::vector<int>{1, 2, 3}));
}

TEST_F(WineTest, ProvisionRefusesWhatTheWindowsBuildLacks)
{
    const std::string ledger = WindowsPath(dir_ / "ledger.csv");
    std::vector<std::string> verify = provisiontest::BaseArgs("COM1", ledger, "1-3");
    verify.insert(verify.end(), {"--verify-advert", "5"});
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* named;  // in the message
    } cases[] = {
        {"a ledger in PostgreSQL", provisiontest::BaseArgs("COM1", "postgresql://line@dbhost/ledger", "1-3"),
         "PostgreSQL"},
        {"the check of advertisements", verify, "--verify-advert"},
        {"a scan", {"scan", "1"}, "scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run =
            WaitForEnd(provisiontest::Start(dir_, c.args, kLocale, -1, "", {BEACON_WINE}), "", 60s);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Windows"), std::string::npos) << run.err;
        EXPECT_EQ(ports_[0].Received(), "");
    }
}

}  // namespace
}  // namespace beacon::winetest
