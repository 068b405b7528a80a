// The line's window running 4 simulated stations (BEACON_BENCH_UNITS units
// each, 12 by default) on a CSV ledger, headless: units per minute against
// the goal 0.95 x stations x 60 / 3.2, and the GUI thread's share of one CPU
// over the run (read from /proc/self/task/<pid>/schedstat, in nanoseconds).
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "line_window.hpp"
#include "sim_module.hpp"

namespace {

// On Linux the task whose id equals the process id is the main thread, the one that runs
// QApplication here. The first number in schedstat is its time on a CPU, and the read stops there.
// If the file can't be opened, the result stays 0.
long long GuiThreadCpuNs()
{
    std::ifstream file("/proc/self/task/" + std::to_string(::getpid()) + "/schedstat");
    long long ns = 0;
    file >> ns;
    return ns;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Must come before QApplication, which picks its platform when built; the last 0 keeps a value
    // already set outside.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const char* given = std::getenv("BEACON_BENCH_UNITS");
    // atoi gives 0 for text that isn't a number, so such a value falls back to 12, as do zero and
    // negatives.
    const int perStation = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 12;
    constexpr int kStations = 4;
    char dir[] = "/tmp/bench-line-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;

    // Declared before the window, so destroyed after it: the ports outlast their user.
    std::vector<std::unique_ptr<beacon::SimModule>> modules;
    std::string ports;
    for (int i = 0; i < kStations; ++i) {
        modules.push_back(std::make_unique<beacon::SimModule>());
        ports += (ports.empty() ? "" : " ") + modules.back()->SlavePath();
    }
    beacon::LineWindow window;
    beacon::LineWindow::Asker asker;
    // Answers come from code, as nobody is there to close a dialog and a waiting one would stall
    // the run.
    asker.confirm = [](const QString&) { return true; };
    asker.text = [](const QString&, bool) { return std::optional<QString>(); };
    asker.path = [](const QString&, bool) { return QString(); };
    asker.tell = [](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); };
    window.SetAsker(asker);
    const int units = kStations * perStation;
    const std::pair<const char*, std::string> fields[] = {
        {"port", ports},
        {"uuid", "fda50693-a4e2-4fb1-afcf-c6eb07647825"},
        {"major", "1"},
        {"minor", "1-" + std::to_string(units)},
        {"ledger", std::string(dir) + "/ledger.csv"},
    };
    for (const auto& [option, value] : fields) window.Field(option)->setText(QString::fromStdString(value));
    window.findChild<QComboBox*>()->setCurrentIndex(2);
    window.show();

    QElapsedTimer clock;
    clock.start();
    const long long cpuBefore = GuiThreadCpuNs();
    if (!window.StartRun()) return 1;
    // Events keep being handled while waiting, for an hour at most.
    if (!QTest::qWaitFor([&window] { return !window.Running(); }, 3600 * 1000)) return 1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double guiShare = (GuiThreadCpuNs() - cpuBefore) / 1e9 / seconds;
    const double perMinute = units / seconds * 60;
    // For 4 stations this is 71.25, so 48 units must end within about 40.4 s.
    const double goal = 0.95 * kStations * 60 / 3.2;
    std::printf(
        "stations %d, units %d, %.1f s: %.1f units per minute (goal %.1f), GUI thread %.2f %% of a CPU\n",
        kStations, units, seconds, perMinute, goal, guiShare * 100);
    std::system((std::string("rm -rf ") + dir).c_str());
    // The exit code depends on the count of good units, not on the goal. The space after the
    // number keeps "ok 48 " from matching "ok 480 ".
    return window.CountsText().startsWith(QStringLiteral("ok %1 ").arg(units)) ? 0 : 1;
}
