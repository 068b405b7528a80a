// The line's window, headless, driving simulated modules on pseudo-terminals
// into a CSV ledger and the tests' PostgreSQL server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <sstream>

#include "label_reader.hpp"
#include "line_window.hpp"
#include "pg_test_server.hpp"
#include "provision_run.hpp"
#include "sim_module.hpp"
#include "station_tile.hpp"

namespace beacon {

namespace {

using namespace provisiontest;
using testsupport::PgServer;

constexpr int kRunMs = 60000;

// A window whose questions the test answers: yes, the given text, the given path.
struct Answers {
    bool confirm = true;
    std::vector<QString> texts;
    std::vector<QString> told;
};

std::unique_ptr<LineWindow> MakeWindow(Answers& answers)
{
    auto window = std::make_unique<LineWindow>();
    LineWindow::Asker asker;
    asker.confirm = [&answers](const QString&) { return answers.confirm; };
    asker.text = [&answers](const QString&, bool) -> std::optional<QString> {
        if (answers.texts.empty()) return std::nullopt;
        const QString text = answers.texts.front();
        answers.texts.erase(answers.texts.begin());
        return text;
    };
    asker.path = [](const QString&, bool) { return QString(); };
    asker.tell = [&answers](const QString& message) { answers.told.push_back(message); };
    window->SetAsker(asker);
    return window;
}

void Fill(LineWindow& window, const std::vector<std::pair<QString, std::string>>& values)
{
    for (const auto& [option, value] : values) window.Field(option)->setText(QString::fromStdString(value));
}

std::string Ports(const std::vector<SimModule*>& modules)
{
    std::string ports;
    for (const SimModule* module : modules) ports += (ports.empty() ? "" : " ") + module->SlavePath();
    return ports;
}

// The job: range minors of kUuid, major 10001, the next unit at once.
void FillJob(LineWindow& window, const std::vector<SimModule*>& modules, const std::string& ledger,
             const std::string& minors)
{
    Fill(window, {{"port", Ports(modules)},
                  {"uuid", kUuid},
                  {"major", "10001"},
                  {"minor", minors},
                  {"name", "灯{minor}"},
                  {"ledger", ledger}});
    window.findChild<QComboBox*>()->setCurrentIndex(2);
}

bool RunToEnd(LineWindow& window)
{
    if (!window.StartRun()) return false;
    return QTest::qWaitFor([&window] { return !window.Running(); }, kRunMs);
}

// What `beacon-provision report --inventory` says of the ledger, without its times.
std::string Inventory(const TempDir& dir, const std::string& ledger)
{
    const Outcome report = provisiontest::Provision(dir, {"report", "--ledger", ledger, "--inventory"});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    return report.out;
}

class LineWindowTest : public ::testing::Test {
protected:
    TempDir dir_;
    Answers answers_;
};

// Eight units on two stations pass, on either store, and the window's
// inventory is the terminal's.
TEST_F(LineWindowTest, EightUnitsOnTwoStationsPassAndTheLedgerAgrees)
{
    PgServer& pg = PgServer::Shared();
    for (const std::string& ledger : {dir_ / "line.csv", pg.Uri(pg.CreateDatabase())}) {
        SCOPED_TRACE(ledger);
        SimModule first;
        SimModule second;
        auto window = MakeWindow(answers_);
        FillJob(*window, {&first, &second}, ledger, "1-8");
        QSignalSpy events(window.get(), &LineWindow::StationChanged);
        ASSERT_TRUE(RunToEnd(*window)) << answers_.told.size();
        EXPECT_TRUE(answers_.told.empty()) << answers_.told.front().toStdString();

        int passed = 0;
        for (const QList<QVariant>& event : events) {
            const auto e = event.at(0).value<StationEvent>();
            if (e.kind == StationEvent::Ended && e.outcome.Ok()) ++passed;
        }
        EXPECT_EQ(passed, 8);
        for (const SimModule* module : {&first, &second}) {
            const StationTile* tile = window->Tile(module->SlavePath());
            EXPECT_EQ(tile->StateText(), "PASS");
            const std::vector<int> minors = CompletedMinors(*module);
            ASSERT_FALSE(minors.empty());
            // The preview is the label of the station's last unit, as a phone reads it.
            const std::string image = dir_ / "preview.png";
            ASSERT_TRUE(tile->LabelPreview().save(QString::fromStdString(image)));
            EXPECT_EQ(testsupport::ReadQrCode(image, true),
                      "uuid=" + kUuidSent + "\nmajor=10001\nminor=" + std::to_string(minors.back()) +
                          "\nname=灯" + std::to_string(minors.back()) + "\n");
        }
        EXPECT_TRUE(window->CountsText().startsWith("ok 8   failed 0   unverified 0   left 0"))
            << window->CountsText().toStdString();

        ASSERT_TRUE(window->SaveInventory(QString::fromStdString(dir_ / "inventory.csv")));
        const std::string inventory = ReadFile(dir_ / "inventory.csv");
        EXPECT_EQ(inventory, Inventory(dir_, ledger));
        for (int minor = 1; minor <= 8; ++minor)
            EXPECT_NE(inventory.find(",10001," + std::to_string(minor) + ",灯" + std::to_string(minor) + ","),
                      std::string::npos)
                << inventory;
        ASSERT_TRUE(window->RefreshLedger());
        ASSERT_EQ(window->LedgerTable()->rowCount(), 1);
        EXPECT_EQ(window->LedgerTable()->item(0, 2)->text(), "8");
    }
}

// A module answering ERROR fails its unit: the tile says which command and
// what came back, and keeps saying it until the operator acknowledges it.
TEST_F(LineWindowTest, AFailureStaysUntilAcknowledged)
{
    SimModule module;
    module.SetResponder([](const std::string& line) {
        return line.rfind("AT+MAJOR", 0) == 0 ? std::string("ERROR\r\n") : std::string("OK\r\n");
    });
    auto window = MakeWindow(answers_);
    FillJob(*window, {&module}, dir_ / "line.csv", "1-3");
    window->findChild<QComboBox*>()->setCurrentIndex(1);  // the operator's go
    window->show();
    ASSERT_TRUE(window->StartRun());
    StationTile* tile = window->Tile(module.SlavePath());
    ASSERT_TRUE(QTest::qWaitFor([tile] { return tile->NextButton()->isVisible(); }, kRunMs));
    EXPECT_EQ(tile->StateText(), "FAIL");
    EXPECT_TRUE(tile->DetailText().contains("AT+MAJOR answered: ERROR")) << tile->DetailText().toStdString();
    EXPECT_TRUE(tile->FailHeld());
    EXPECT_TRUE(window->CountsText().startsWith("ok 0   failed 1")) << window->CountsText().toStdString();

    // The next unit goes through; the failure stays in front of it.
    module.SetResponder({});
    QTest::mouseClick(tile->NextButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([window = window.get()] { return window->CountsText().startsWith("ok 1"); }, kRunMs));
    EXPECT_EQ(tile->StateText(), "FAIL");
    QTest::mouseClick(tile->AcknowledgeButton(), Qt::LeftButton);
    EXPECT_EQ(tile->StateText(), "PASS");
    EXPECT_FALSE(tile->FailHeld());
    window->StopRun();
    ASSERT_TRUE(QTest::qWaitFor([&window] { return !window->Running(); }, kRunMs));
}

// Closing the window in the middle of a unit records it as interrupted and
// kept by its station; the next start resumes it first and says so.
TEST_F(LineWindowTest, ClosingMidRunKeepsTheUnitAndTheNextStartResumesIt)
{
    SimModule module;
    const std::string ledger = dir_ / "line.csv";
    {
        auto window = MakeWindow(answers_);
        FillJob(*window, {&module}, ledger, "1-2");
        window->show();
        ASSERT_TRUE(window->StartRun());
        // Past the minor: the module may hold the identity now.
        ASSERT_TRUE(module.WaitUntil(
            [](const std::string& received) { return received.find("AT+MINOR") != std::string::npos; },
            std::chrono::milliseconds(kRunMs)));
        window->close();
        EXPECT_FALSE(window->Running());
        EXPECT_FALSE(window->isVisible());
    }
    const Outcome report = provisiontest::Provision(dir_, {"report", "--ledger", ledger});
    EXPECT_NE(report.out.find("minor 1 灯1 held by"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("(last: failed)"), std::string::npos) << report.out;

    auto window = MakeWindow(answers_);
    FillJob(*window, {&module}, ledger, "1-2");
    QSignalSpy events(window.get(), &LineWindow::StationChanged);
    ASSERT_TRUE(RunToEnd(*window));
    std::vector<std::pair<int, bool>> claims;
    for (const QList<QVariant>& event : events) {
        const auto e = event.at(0).value<StationEvent>();
        if (e.kind == StationEvent::Claimed) claims.emplace_back(e.minor, e.resumed);
    }
    EXPECT_EQ(claims, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
    EXPECT_TRUE(window->CountsText().startsWith("ok 2")) << window->CountsText().toStdString();
}

// A job with a PIN opens locked: the operator can start it, but nothing that
// changes what is written or recorded can be edited without the PIN.
TEST_F(LineWindowTest, ALockedJobRefusesEditsWithoutThePin)
{
    const QString job = QString::fromStdString(dir_ / "line.job");
    {
        auto window = MakeWindow(answers_);
        Fill(*window, {{"port", "/dev/ttyNONE"},
                       {"uuid", kUuid},
                       {"major", "1"},
                       {"minor", "1-5"},
                       {"ledger", dir_ / "line.csv"}});
        answers_.texts = {"2468", "2468"};
        ASSERT_TRUE(window->SetPin());
        ASSERT_TRUE(window->SaveJobAs(job));
    }
    EXPECT_EQ(ReadFile(dir_ / "line.job").find("2468"), std::string::npos);

    auto window = MakeWindow(answers_);
    ASSERT_TRUE(window->OpenJob(job));
    EXPECT_TRUE(window->Locked());
    EXPECT_FALSE(window->Field("uuid")->isEnabled());
    EXPECT_FALSE(window->Field("ledger")->isEnabled());
    EXPECT_TRUE(window->StartButton()->isEnabled());
    EXPECT_FALSE(window->ReleaseStation("A"));  // asks for the PIN: none given

    answers_.texts = {"1357"};
    EXPECT_FALSE(window->Unlock());
    EXPECT_TRUE(window->Locked());
    EXPECT_FALSE(window->Field("minor")->isEnabled());

    answers_.texts = {"2468"};
    EXPECT_TRUE(window->Unlock());
    EXPECT_FALSE(window->Locked());
    EXPECT_TRUE(window->Field("minor")->isEnabled());
}

// The counts of the whole line follow what another PC's beacon-provision
// records in the same database, told by the database, not asked for.
TEST_F(LineWindowTest, TheLineCountsFollowAnotherStation)
{
    PgServer& pg = PgServer::Shared();
    const std::string ledger = pg.Uri(pg.CreateDatabase());
    SimModule own;
    SimModule other;
    auto window = MakeWindow(answers_);
    FillJob(*window, {&own}, ledger, "1-6");
    ASSERT_TRUE(window->SaveJobAs(QString::fromStdString(dir_ / "line.job")));
    // The ledger's tables are made by the first station that opens them.
    ASSERT_EQ(provisiontest::Provision(dir_, {"release", "--ledger", ledger, "--station", "none"}).exitCode,
              0);
    ASSERT_TRUE(window->OpenJob(QString::fromStdString(dir_ / "line.job")));
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window->LineCountsText().contains("ok 0"); }, kRunMs))
        << window->LineCountsText().toStdString();

    std::vector<std::string> args = BaseArgs(other.SlavePath(), ledger, "1-6");
    args.insert(args.end(), {"--count", "2"});
    const pid_t terminal = Start(dir_, args);
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window->LineCountsText().contains("ok 1"); }, kRunMs))
        << window->LineCountsText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window->LineCountsText().contains("ok 2"); }, kRunMs))
        << window->LineCountsText().toStdString();
    EXPECT_EQ(Finish(dir_, terminal).exitCode, 0);
}

// A job saved by the window and opened again is the same job, and
// beacon-provision --job runs the same units.
TEST_F(LineWindowTest, ASavedJobRunsTheSameUnitsInTheTerminal)
{
    SimModule module;
    const QString path = QString::fromStdString(dir_ / "line.job");
    auto window = MakeWindow(answers_);
    FillJob(*window, {&module}, "line.csv", "7-9");
    ASSERT_TRUE(window->SaveJobAs(path));
    Job saved;
    ASSERT_TRUE(window->CurrentJob(saved));

    auto again = MakeWindow(answers_);
    ASSERT_TRUE(again->OpenJob(path));
    Job opened;
    ASSERT_TRUE(again->CurrentJob(opened));
    saved.options.ledger = dir_ / "line.csv";  // found beside the job
    EXPECT_EQ(FormatJob(opened), FormatJob(saved));

    const Outcome run = provisiontest::Provision(dir_, {"--job", dir_ / "line.job"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CompletedMinors(module), (std::vector<int>{7, 8, 9}));
    const std::string inventory = Inventory(dir_, dir_ / "line.csv");
    EXPECT_NE(inventory.find(",10001,9,灯9,"), std::string::npos) << inventory;
}

}  // namespace

}  // namespace beacon
