// Receiving as the window does, through a real pseudo-terminal with the
// simulated module on its far end: 41-byte reply lines at the line's own rate
// (1,920 bytes/s at 19200 baud), or bytes as fast as the pseudo-terminal takes
// them. Prints the CPU used by the threads named as the process (the GUI
// thread with the bench's own feed and probe) and the serial thread, the CPU
// of the tool's own threads alone (GUI and serial), the memory added
// per byte received, the largest delay of an event posted to the GUI thread
// every 10 ms (as input is), and the bytes sent and received. "idle" keeps the
// port open with nothing arriving: the cost of the probe itself. "log" hands
// CHUNKS chunks straight to the window: the log's own cost per byte.
// "floor" feeds as "line" does but reads with a bare poll-and-read thread of
// its own in place of the window's port: what any reader that wakes for each
// arrival costs on this machine.
// "quiet" leaves the probe out, so that the CPU figures are the tool's alone.
// Memory is given as the growth over the whole run and over its second half,
// where the fixed costs of the first lines are behind.
//
//   bench_receive idle|line|flood|floor SECONDS [quiet]
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cn_rs232.hpp"
#include "form.hpp"
#include "serial_port.hpp"
#include "sim_module.hpp"
#include "thread_update.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

// Bytes the heap holds in use: finer than the resident size for small growth.
long HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// CPU seconds of one thread, from its schedstat file: nanoseconds on a CPU,
// where the stat file counts in ticks of 10 ms, too coarse for a fraction
// of a per cent.
double TaskCpuSeconds(const std::filesystem::path& task)
{
    std::ifstream schedstat(task / "schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

// CPU seconds of the threads with this name. The bench's own threads (the
// feed, the probe, the simulated module) are named as the process is, so
// "bench_receive" counts them beside the GUI thread.
double ThreadCpuSeconds(const std::string& name)
{
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName == name) seconds += TaskCpuSeconds(task.path());
    }
    return seconds;
}

// CPU seconds of the GUI thread alone: the process's first thread.
double GuiThreadCpuSeconds()
{
    return TaskCpuSeconds(std::filesystem::path("/proc/self/task") / std::to_string(getpid()));
}

// Events posted from another thread every 10 ms; the GUI thread notes how
// late it serves each.
class DelayProbe : public QObject {
public:
    static constexpr QEvent::Type kType = QEvent::User;
    struct Stamp : QEvent {
        Stamp() : QEvent(kType), posted(Clock::now()) {}
        Clock::time_point posted;
    };
    DelayProbe()
        : thread_([this] {
              while (!stop_) {
                  QCoreApplication::postEvent(this, new Stamp);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~DelayProbe() override
    {
        stop_ = true;
        thread_.join();
        QCoreApplication::removePostedEvents(this);
    }
    double LargestMs() const { return largest_; }
    void Reset() { largest_ = 0; }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kType) return QObject::event(e);
        const auto late = Clock::now() - static_cast<Stamp*>(e)->posted;
        largest_ = std::max(largest_, std::chrono::duration<double, std::milli>(late).count());
        return true;
    }

private:
    std::atomic<bool> stop_{false};
    double largest_ = 0;
    std::thread thread_;
};

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string mode = argc > 1 ? argv[1] : "line";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const bool quiet = argc > 3 && std::string(argv[3]) == "quiet";
    if ((mode != "idle" && mode != "line" && mode != "flood" && mode != "floor" && mode != "log") ||
        seconds <= 0) {
        std::fprintf(
            stderr,
            "usage: bench_receive idle|line|flood|floor SECONDS [quiet], or bench_receive log CHUNKS\n");
        return 2;
    }
    QApplication app(argc, argv);

    const std::string dir =
        (std::filesystem::temp_directory_path() / ("beacon-bench-" + std::to_string(getpid()))).string() +
        "/";
    std::filesystem::create_directories(dir);
    beacon::SimModule sim;
    sim.CreateAlias(dir + "ttyBENCH");
    beacon::FormEnvironment environment;
    environment.configDirectory = dir;
    environment.deviceDirectory = dir;
    environment.portSource = [] {
        beacon::PortSnapshot ports;
        ports.portMap = {"ttyBENCH"};
        ports.friendlyNames = {beacon::FriendlyName("USB Serial Port (ttyBENCH)")};
        return ports;
    };
    TForm1* form = CreateMainForm(environment);
    form->show();
    Pump(300);
    if (mode == "log") {
        // The log alone: chunks of 41-byte reply lines handed to the window
        // as the link hands them, with a turn of the event loop after each.
        Text chunk;
        while (chunk.size() + 41 <= beacon::SerialPort::kChunkLimit)
            chunk += "OK+Set:fda50693a4e24fb1afcfc6eb07647825\r\n";
        const long heapStart = HeapBytes();
        const double cpuStart = ThreadCpuSeconds("bench_receive");
        for (int i = 0; i < seconds; ++i) {
            form->Comm1ReceiveData(nullptr, chunk.data(), static_cast<std::uint16_t>(chunk.size()));
            QCoreApplication::processEvents();
        }
        const double bytes = static_cast<double>(seconds) * chunk.size();
        std::printf("log of %d chunks of %zu bytes: %.2f heap bytes and %.0f ns of CPU per byte\n", seconds,
                    chunk.size(), (HeapBytes() - heapStart) / bytes,
                    (ThreadCpuSeconds("bench_receive") - cpuStart) * 1e9 / bytes);
        std::fflush(stdout);
        ExitWithoutWaiting(0);
    }
    // Counts the bytes of every chunk the window (or the bare reader) is handed.
    std::atomic<std::size_t> receivedTotal{0};
    const auto ReceivedBytes = [&receivedTotal] { return receivedTotal.load(); };
    std::atomic<bool> stop{false};
    std::thread bareReader;
    if (mode == "floor") {
        const int fd = ::open(sim.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (fd < 0 || tcgetattr(fd, &raw) != 0) {
            std::fprintf(stderr, "cannot open the simulated port\n");
            return 1;
        }
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        bareReader = std::thread([&, fd] {
            prctl(PR_SET_NAME, "serial");
            char buffer[beacon::SerialPort::kChunkLimit];
            pollfd wait{fd, POLLIN, 0};
            while (!stop) {
                if (::poll(&wait, 1, 51) <= 0) continue;
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got > 0) receivedTotal += static_cast<std::size_t>(got);
            }
            ::close(fd);
        });
    } else {
        form->btnOpen->click();
        if (!form->Comm1->Connected()) {
            std::fprintf(stderr, "cannot open the simulated port\n");
            return 1;
        }
        form->Comm1->OnReceiveData = [&receivedTotal, inner = form->Comm1->OnReceiveData](
                                         QObject* sender, const char* buffer, std::uint16_t length) {
            receivedTotal += length;
            inner(sender, buffer, length);
        };
    }
    Pump(200);

    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        if (mode == "idle") {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (mode == "line" || mode == "floor") {
            const std::string line = "OK+Set:fda50693a4e24fb1afcfc6eb07647825\r\n";
            const auto period = std::chrono::microseconds(1000000 * line.size() / 1920);
            for (auto next = Clock::now(); !stop; next += period) {
                std::this_thread::sleep_until(next);
                sent += line.size();  // queued bytes all leave in the end
                sim.Send(line);
            }
        } else {
            std::string piece;
            for (int i = 0; piece.size() < 4096; ++i) piece += std::to_string(i) + ' ';
            while (!stop) {
                sent += piece.size();
                sim.Send(piece, std::chrono::milliseconds(200));
            }
        }
    });

    std::unique_ptr<DelayProbe> probe(quiet ? nullptr : new DelayProbe);
    const long rssStart = ResidentKb();
    const long heapStart = HeapBytes();
    const double cpuStart = ThreadCpuSeconds("bench_receive") + ThreadCpuSeconds("serial");
    const std::size_t receivedStart = ReceivedBytes();
    const double serialStart = ThreadCpuSeconds("serial");
    const double guiStart = GuiThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    long rssPeak = rssStart;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, ResidentKb()); });
    sampler.start(500);
    Pump(seconds * 500);
    const long rssHalf = ResidentKb();
    const long heapHalf = HeapBytes();
    const std::size_t receivedHalf = ReceivedBytes();
    Pump(seconds * 500);
    const double serialCpu = ThreadCpuSeconds("serial") - serialStart;
    const double guiCpu = GuiThreadCpuSeconds() - guiStart;
    const double cpu = ThreadCpuSeconds("bench_receive") + serialCpu + serialStart - cpuStart;
    const double elapsed = wall.elapsed() / 1000.0;
    const long rssEnd = ResidentKb();
    const long heapEnd = HeapBytes();
    const std::size_t received = ReceivedBytes() - receivedStart;
    const double largestDelay = probe ? probe->LargestMs() : 0;
    const double secondHalf = static_cast<double>(ReceivedBytes() - receivedHalf);

    stop = true;
    sender.join();
    if (bareReader.joinable()) bareReader.join();
    // Whatever the pseudo-terminal still holds arrives; then sent and received must match.
    Pump(mode == "flood" ? 3000 : 300);
    QElapsedTimer closing;
    closing.start();
    if (form->Comm1->Connected()) form->btnOpen->click();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    const std::size_t receivedAll = ReceivedBytes() - receivedStart;

    std::printf("mode %s, %.1f s\n", mode.c_str(), elapsed);
    std::printf("received            %zu bytes (%.0f bytes/s)\n", received, received / elapsed);
    std::printf("CPU (GUI + serial)  %.2f %% of one core (serial thread %.2f %%)\n", 100.0 * cpu / elapsed,
                100.0 * serialCpu / elapsed);
    std::printf("CPU of the tool     %.2f %% of one core (GUI thread alone + serial thread)\n",
                100.0 * (guiCpu + serialCpu) / elapsed);
    std::printf("memory              %+ld kB (peak %+ld kB), %.2f bytes per byte received\n",
                rssEnd - rssStart, rssPeak - rssStart,
                received ? (rssEnd - rssStart) * 1024.0 / received : 0.0);
    std::printf("heap in use         %+ld kB, %.2f bytes per byte received\n", (heapEnd - heapStart) / 1024,
                received ? static_cast<double>(heapEnd - heapStart) / received : 0.0);
    std::printf("second half         %.2f bytes of memory, %.2f of heap per byte received\n",
                secondHalf > 0 ? (rssEnd - rssHalf) * 1024.0 / secondHalf : 0.0,
                secondHalf > 0 ? (heapEnd - heapHalf) / secondHalf : 0.0);
    if (probe)
        std::printf("largest input delay %.1f ms\n", largestDelay);
    else
        std::printf("largest input delay not measured (quiet)\n");
    std::printf("close took          %.1f ms\n", closeMs);
    std::printf(
        "transcript          %zu kB kept, %llu kB dropped; log %d lines\n", form->ReceivedText.Size() / 1024,
        static_cast<unsigned long long>(form->ReceivedText.DroppedBytes() / 1024), form->Memo1->LineCount());
    std::printf("sent %zu, received %zu after the feed stopped: %zd lost\n", sent.load(), receivedAll,
                static_cast<std::ptrdiff_t>(sent.load()) - static_cast<std::ptrdiff_t>(receivedAll));
    std::fflush(stdout);
    delete form;
    std::filesystem::remove_all(dir);
    ExitWithoutWaiting(0);
}
