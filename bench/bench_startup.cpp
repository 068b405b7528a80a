// Start-up to the first paint of the window, for the tool's window and for a
// plain Qt window with a label, an edit and Chinese text built the same way.
//
//   bench_startup [RUNS]          runs both RUNS times, alternating, and prints
//                                 the medians side by side
//   bench_startup --once tool     one start; prints its own figures
//   bench_startup_plain --once plain  the same for the plain window, a program
//                                 linked with Qt Widgets alone
//
// Each start reports the time from spawning the process (so the loading of
// its libraries counts) and from entering main to the first paint event; its
// resident memory once that paint is done is read from outside.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef BEACON_PLAIN_WINDOW
#include "form.hpp"
#include "system_environment.hpp"
#include "thread_update.hpp"
#endif

namespace {

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// At the window's first paint: notes the time, and once the paint is done
// prints the times and stops the process (SIGSTOP), so that the parent reads
// its resident size from outside, with all the first paint built, then kills
// it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(double mainMs) : mainMs_(mainMs) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            const double now = MonotonicMs();
            QMetaObject::invokeMethod(
                this,
                [this, now] {
                    std::printf("%.3f %.3f\n", now, now - mainMs_);
                    std::fflush(stdout);
                    raise(SIGSTOP);
                    _exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    double mainMs_;
    bool painted_ = false;
};

int Once(const char* kind, double mainMs, int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstPaint probe(mainMs);
    static_cast<void>(kind);
    QWidget* window = nullptr;
    const std::string dir = (std::filesystem::temp_directory_path() / "beacon-startup-bench/").string();
#ifndef BEACON_PLAIN_WINDOW
    if (std::strcmp(kind, "tool") == 0) {
        std::filesystem::create_directories(dir);
        beacon::FormEnvironment environment = beacon::SystemEnvironment();
        environment.configDirectory = dir;
        TForm1* form = CreateMainForm(environment);
        // As the program does; the check starts after the paint measured here.
        beacon::StartUpdateCheckAfterFirstPaint(form, QStringLiteral("127.0.0.1:1"));
        window = form;
    }
#endif
    if (window == nullptr) {
        window = new QWidget;
        window->setWindowTitle(QStringLiteral("配置软件104"));
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(new QLabel(QStringLiteral("蓝牙名称")));
        layout->addWidget(new QLineEdit(QStringLiteral("BTMAC")));
        window->resize(528, 428);
    }
    window->installEventFilter(&probe);
    window->show();
    return QApplication::exec();
}

#ifndef BEACON_PLAIN_WINDOW
struct Figures {
    double spawnMs, mainMs;
    long rssKb;
};

// The resident size of process pid, read from outside.
long ResidentKbOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

// The plain window is a program of its own, linked with Qt Widgets only.
Figures Spawn(const std::string& self, const char* kind)
{
    const std::string program =
        std::strcmp(kind, "plain") == 0
            ? (std::filesystem::path(self).parent_path() / "bench_startup_plain").string()
            : self;
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    const double start = MonotonicMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), "--once", kind, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* report = fdopen(out[0], "r");
    double paintAt = 0, fromMain = 0;
    if (pid < 0 || report == nullptr || std::fscanf(report, "%lf %lf", &paintAt, &fromMain) != 2) {
        std::fprintf(stderr, "%s --once %s did not report\n", program.c_str(), kind);
        std::exit(1);
    }
    // It stops itself once the first paint is done.
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    const long rss = WIFSTOPPED(status) ? ResidentKbOf(pid) : 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    fclose(report);
    if (rss == 0) {
        std::fprintf(stderr, "%s --once %s did not stop after its first paint\n", program.c_str(), kind);
        std::exit(1);
    }
    return {paintAt - start, fromMain, rss};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

#endif

}  // namespace

int main(int argc, char** argv)
{
    const double mainMs = MonotonicMs();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0) return Once(argv[2], mainMs, argc, argv);
#ifdef BEACON_PLAIN_WINDOW
    return 2;
#else

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> spawn[2], fromMain[2], rss[2];
    const char* kinds[2] = {"plain", "tool"};
    Spawn(argv[0], "tool");  // warms the file cache
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const Figures f = Spawn(argv[0], kinds[k]);
            spawn[k].push_back(f.spawnMs);
            fromMain[k].push_back(f.mainMs);
            rss[k].push_back(static_cast<double>(f.rssKb));
        }
    }
    std::printf("medians of %d alternating runs (%s)\n", runs, getenv("QT_QPA_PLATFORM"));
    std::printf("%-6s %14s %14s %12s\n", "", "spawn->paint", "main->paint", "RSS");
    for (int k = 0; k < 2; ++k)
        std::printf("%-6s %11.1f ms %11.1f ms %9.1f MB\n", kinds[k], Median(spawn[k]), Median(fromMain[k]),
                    Median(rss[k]) / 1024);
    std::printf("tool - plain: %+.1f ms from spawn, %+.1f ms from main, %+.1f MB; ratio %.2f from spawn\n",
                Median(spawn[1]) - Median(spawn[0]), Median(fromMain[1]) - Median(fromMain[0]),
                (Median(rss[1]) - Median(rss[0])) / 1024, Median(spawn[1]) / Median(spawn[0]));
    return 0;
#endif
}
