// The provisioning run driven through the library by a listener of the test's
// own, as a window would drive it: simulated modules on pseudo-terminals, a
// CSV ledger in a temporary folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "csv_ledger.hpp"
#include "run.hpp"
#include "sim_module.hpp"
#include "test_support.hpp"

namespace beacon {

namespace {

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";

// What each station did, in the order it was told.
class Recorder : public RunListener {
public:
    void PortOpened(const Text& port, const OpenResult& result) override
    {
        Add(port, result.Opened() ? "opened" : "not opened");
    }
    void UnitClaimed(const Text& port, const Text& station, const Claim& claim) override
    {
        Add(port, "claimed " + std::to_string(claim.unit.minor) + " as " + station);
    }
    void CommandSent(const Text& port, const UnitSpec&, const UnitStep& step, int index, int count) override
    {
        Add(port, "sent " + step.keyword + " " + std::to_string(index + 1) + "/" + std::to_string(count));
    }
    void ReplyReceived(const Text& port, const UnitStep&, const Text& reply) override
    {
        Add(port, "reply " + reply);
    }
    void AdvertWaiting(const Text& port, const UnitSpec&) override { Add(port, "advert"); }
    void AdvertHeard(const Text& port, const UnitSpec&, AdvertNote, const std::vector<Text>&) override
    {
        Add(port, "heard");
    }
    void ScanStopped(const Text& port, const BluetoothStatus&) override { Add(port, "scan stopped"); }
    void WaitingForQuiet(const Text& port) override { Add(port, "quiet"); }
    void UnitEnded(const UnitOutcome& outcome, bool recorded) override
    {
        Add(outcome.port, "ended " + std::to_string(outcome.minor) + " " + outcome.result + " " +
                              outcome.command + (recorded ? "" : " not recorded"));
    }
    void LedgerWaiting(const Text& port, bool waiting) override
    {
        Add(port, waiting ? "waiting" : "answering");
    }
    void WaitingForModule(const Text& port, ModuleWait, bool) override { Add(port, "module"); }
    void PortReopenFailed(const Text& port, const OpenResult&) override { Add(port, "reopen failed"); }
    void StationEnded(const Text& port, StationEnd end, int failures) override
    {
        Add(port, "station ended " + std::to_string(static_cast<int>(end)) + " " + std::to_string(failures));
    }

    std::vector<std::string> Of(const Text& port)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_[port];
    }

private:
    void Add(const Text& port, const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_[port].push_back(event);
    }

    std::mutex mutex_;
    std::map<Text, std::vector<std::string>> events_;
};

ProvisionOptions Options(const std::vector<Text>& ports, const Text& ledger, MinorRange minors)
{
    ProvisionOptions options;
    options.ports = ports;
    options.stations = {"first", "second"};
    options.stations.resize(ports.size());
    options.uuid = kUuid;
    options.major = 7;
    options.minors = minors;
    options.ledger = ledger;
    options.next = NextMode::None;
    // The modules here answer at once or refuse with a line, so every reply
    // must count as in time: seconds of margin for a loaded machine. A failed
    // unit waits this long for quiet, which a refusal pays three times.
    options.replyTimeoutMs = 3000;
    return options;
}

// A run over a CSV ledger of its own, told to a recorder.
class ProvisionRunTest : public testing::Test {
protected:
    RunSummary Run(const std::vector<Text>& ports, MinorRange minors)
    {
        const ProvisionOptions options = Options(ports, dir_.Path() + "ledger.csv", minors);
        EXPECT_FALSE(ledger_.Open(UnitPlan::Range(kUuid, 7, options.minors, "")));
        ProvisionRun run(options, ledger_, recorder_, interrupted_, nullptr, "pc");
        return run.Run();
    }

    testsupport::TempDir dir_;
    std::atomic<bool> interrupted_{false};
    CsvLedger ledger_{dir_.Path() + "ledger.csv", "pc", &interrupted_};
    Recorder recorder_;
};

// A module that refuses its minor: every step reaches the listener in order,
// the unit comes back (no module can hold it) until the station gives up.
TEST_F(ProvisionRunTest, EveryStepReachesTheListener)
{
    SimModule refusing;
    refusing.SetResponder([](const std::string& line) {
        return line.rfind("AT+MINOR", 0) == 0 ? std::string("ERROR\r\n") : std::string("OK\r\n");
    });
    const RunSummary summary = Run({refusing.SlavePath()}, {1, 2});

    ASSERT_TRUE(summary.allOpened);
    std::vector<std::string> expected = {"opened"};
    for (int unit = 0; unit < 3; ++unit) {
        expected.insert(expected.end(),
                        {"claimed 1 as first", "sent AT+IBUUID 1/5", "reply OK", "sent AT+MAJOR 2/5",
                         "reply OK", "sent AT+MINOR 3/5", "ended 1 failed AT+MINOR", "quiet"});
    }
    expected.push_back("station ended 2 3");  // three failures in a row
    EXPECT_EQ(recorder_.Of(refusing.SlavePath()), expected);
    EXPECT_EQ(summary.ok, 0);
    EXPECT_EQ(summary.failed, 3);
    ASSERT_TRUE(summary.left);
    EXPECT_EQ(*summary.left, 2);
    EXPECT_EQ(summary.stopped, RunStop::Cause::None);
}

// Two stations share a range: the summary counts what the listener saw, and
// the ledger agrees.
TEST_F(ProvisionRunTest, TwoStationsShareARange)
{
    SimModule first;
    SimModule second;
    const RunSummary summary = Run({first.SlavePath(), second.SlavePath()}, {1, 5});

    int ended = 0;
    for (const SimModule* module : {&first, &second}) {
        const std::vector<std::string> events = recorder_.Of(module->SlavePath());
        EXPECT_EQ(events.back(), "station ended 0 0");
        for (const std::string& event : events) ended += event.rfind("ended ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(summary.ok, 5);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(ended, 5);
    ASSERT_TRUE(summary.left);
    EXPECT_EQ(*summary.left, 0);
    int done = 0;
    int total = 0;
    ASSERT_FALSE(ledger_.Progress(done, total));
    EXPECT_EQ(done, 5);
}

// A port that cannot be opened stops the run before anything is sent.
TEST_F(ProvisionRunTest, NothingIsSentUnlessEveryPortOpens)
{
    SimModule module;
    const Text missing = dir_.Path() + "no-such-port";
    EXPECT_FALSE(Run({module.SlavePath(), missing}, {1, 3}).allOpened);
    EXPECT_EQ(recorder_.Of(missing), std::vector<std::string>{"not opened"});
    EXPECT_EQ(recorder_.Of(module.SlavePath()), std::vector<std::string>{"opened"});
    EXPECT_EQ(module.Received(), "");
}

}  // namespace

}  // namespace beacon

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
