// Receiving as the window does, through a real pseudo-terminal with the
// simulated module on its far end: 41-byte reply lines at the line's own rate
// (1,920 bytes/s at 19200 baud), or bytes as fast as the pseudo-terminal takes
// them. Prints the CPU of the tool's threads (every thread of the process but
// the bench's own feed and the simulated module: the GUI thread, the serial
// thread and any Qt starts), the memory added per byte received, and the bytes
// sent and received. "idle" keeps the port open with nothing arriving.
// "floor" feeds as "line" does but reads with a bare reader thread of its own
// in place of the window's port (open raw, poll with a 50 ms timeout while a
// chunk is pending, read, nothing else): the least any reader that keeps the
// silence rule can cost on this machine. "flood" also posts an event to the
// GUI thread every 10 ms, as input is, and gives the largest delay; the other
// modes run without it, so the machine sleeps between arrivals as it would.
// "log" hands CHUNKS chunks of the line rate's stream straight to the
// window, a turn of the event loop each: the window's own cost per byte.
// Memory is given as the growth over the whole run and over its second
// half, where the fixed costs of the first lines are behind.
//
// "rate" runs idle, line and floor SECONDS each, in processes of their own,
// ROUNDS times in turn, and prints side by side what reception adds to the
// tool at the line rate (line minus idle) against the bare reader.
//
//   bench_receive idle|line|flood|floor SECONDS
//   bench_receive log CHUNKS
//   bench_receive rate SECONDS [ROUNDS]
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The bench's own threads carry names that begin so; every other thread of
// the process is the tool's.
constexpr char kBenchPrefix[] = "bench-";

std::string TaskName(const std::filesystem::path& task)
{
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::set<std::string> TaskIds()
{
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// Names the threads started since `before` (the simulated module's, which
// cannot name itself from here).
void NameNewThreads(const std::set<std::string>& before, const char* name)
{
    for (const std::string& id : TaskIds())
        if (before.count(id) == 0)
            std::ofstream(std::filesystem::path("/proc/self/task") / id / "comm") << name;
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

// CPU seconds of the living threads whose name begins with prefix.
double ThreadCpuSeconds(const std::string& prefix)
{
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (TaskName(task.path()).compare(0, prefix.size(), prefix) == 0)
            seconds += TaskCpuSeconds(task.path());
    return seconds;
}

// CPU seconds of the tool: the whole process's (threads that ended count
// too) but the bench's own threads', which live through the measurement.
double ToolCpuSeconds()
{
    timespec process{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    return process.tv_sec + process.tv_nsec / 1e9 - ThreadCpuSeconds(kBenchPrefix);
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
              prctl(PR_SET_NAME, "bench-probe");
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

// The least a reader that keeps the silence rule does: the device opened
// raw, a poll that waits without end while nothing is pending and 50 ms once
// a chunk has begun, a read into the chunk; nothing else. A pipe wakes it to
// stop, as an event loop has a descriptor for its wake-ups.
class BareReader {
public:
    BareReader(const std::string& device, std::atomic<std::size_t>& received) : received_(received)
    {
        fd_ = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (fd_ < 0 || tcgetattr(fd_, &raw) != 0 || ::pipe(stop_) != 0) return;
        cfmakeraw(&raw);
        cfsetspeed(&raw, B19200);
        tcsetattr(fd_, TCSANOW, &raw);
        thread_ = std::thread([this] { Run(); });
    }
    ~BareReader()
    {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool Running() const { return thread_.joinable(); }

private:
    void Run()
    {
        prctl(PR_SET_NAME, "bench-reader");
        char chunk[beacon::SerialPort::kChunkLimit];
        std::size_t pending = 0;
        pollfd wait[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(wait, 2, pending > 0 ? 50 : -1);
            if (ready < 0) continue;
            if (ready == 0) {
                pending = 0;  // silence: the chunk ends
                continue;
            }
            if (wait[1].revents != 0) return;
            const ssize_t got = ::read(fd_, chunk + pending, sizeof chunk - pending);
            if (got <= 0) continue;
            received_ += static_cast<std::size_t>(got);
            pending += static_cast<std::size_t>(got);
            if (pending == sizeof chunk) pending = 0;
        }
    }

    std::atomic<std::size_t>& received_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A run of a mode in a process of its own; Figures waits for its end and gives the per cents of one core its
// "figures" line reports: the tool's threads and the bare reader.
class Child {
public:
    Child(const std::string& self, const std::string& mode, int seconds)
        : command_(self + " " + mode + " " + std::to_string(seconds)), pipe_(popen(command_.c_str(), "r"))
    {
    }
    std::pair<double, double> Figures()
    {
        double tool = -1, reader = -1;
        char line[256];
        while (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr)
            std::sscanf(line, "figures tool %lf reader %lf", &tool, &reader);
        if (pipe_ == nullptr || pclose(pipe_) != 0 || tool < 0) {
            std::fprintf(stderr, "%s failed\n", command_.c_str());
            std::exit(1);
        }
        return {tool, reader};
    }

private:
    std::string command_;
    FILE* pipe_;
};

// Idle, line and floor side by side: one after the other, each alone on the
// machine, each round starting with the next of them.
int CompareRates(const std::string& self, int seconds, int rounds)
{
    std::vector<double> idle, line, added, floor, ratio;
    std::printf("%d rounds of idle, line and floor, %d s each (per cent of one core)\n", rounds, seconds);
    std::printf("%-6s %8s %8s %8s %8s %7s\n", "round", "idle", "line", "adds", "floor", "ratio");
    const char* modes[] = {"idle", "line", "floor"};
    for (int round = 0; round < rounds; ++round) {
        double figure[3] = {};
        for (int i = 0; i < 3; ++i) {
            const int k = (round + i) % 3;
            const auto [tool, reader] = Child(self, modes[k], seconds).Figures();
            figure[k] = k == 2 ? reader : tool;
        }
        idle.push_back(figure[0]);
        line.push_back(figure[1]);
        added.push_back(figure[1] - figure[0]);
        floor.push_back(figure[2]);
        ratio.push_back(added.back() / floor.back());
        std::printf("%-6d %8.3f %8.3f %8.3f %8.3f %6.2fx\n", round + 1, idle.back(), line.back(),
                    added.back(), floor.back(), ratio.back());
        std::fflush(stdout);
    }
    const auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", Median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("medians (ranges):\n");
    std::printf("  tool idle                      %s %%\n", range(idle).c_str());
    std::printf("  tool at the line rate          %s %%\n", range(line).c_str());
    std::printf("  reception adds (line - idle)   %s %%\n", range(added).c_str());
    std::printf("  bare reader at the line rate   %s %%\n", range(floor).c_str());
    std::printf("  adds / bare reader             %.2fx (%.2f-%.2fx per round); of the medians %.2fx\n",
                Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), Median(added) / Median(floor));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string mode = argc > 1 ? argv[1] : "line";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if ((mode != "idle" && mode != "line" && mode != "flood" && mode != "floor" && mode != "log" &&
         mode != "rate") ||
        seconds <= 0) {
        std::fprintf(stderr,
                     "usage: bench_receive idle|line|flood|floor SECONDS, bench_receive log CHUNKS,\n"
                     "       or bench_receive rate SECONDS [ROUNDS]\n");
        return 2;
    }
    if (mode == "rate") return CompareRates(argv[0], seconds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    QApplication app(argc, argv);

    const std::string dir =
        (std::filesystem::temp_directory_path() / ("beacon-bench-" + std::to_string(getpid()))).string() +
        "/";
    std::filesystem::create_directories(dir);
    const std::set<std::string> threadsBefore = TaskIds();
    beacon::SimModule sim;
    NameNewThreads(threadsBefore, "bench-sim");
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
        // The log alone: the stream of 41-byte reply lines cut into chunks
        // of 2,048 bytes as the line rate cuts it (so each chunk begins at
        // another place in a line), handed to the window as the link hands
        // them, with a turn of the event loop after each.
        const std::string line = "OK+Set:fda50693a4e24fb1afcfc6eb07647825\r\n";
        std::string stream;
        while (stream.size() < line.size() * beacon::SerialPort::kChunkLimit) stream += line;
        const std::size_t chunkSize = beacon::SerialPort::kChunkLimit;
        const long heapStart = HeapBytes();
        const double cpuStart = ToolCpuSeconds();
        for (int i = 0; i < seconds; ++i) {
            const std::size_t at = (static_cast<std::size_t>(i) * chunkSize) % (line.size() * chunkSize);
            QMetaObject::invokeMethod(
                form,
                [&, at] {
                    form->Comm1ReceiveData(nullptr, stream.data() + at,
                                           static_cast<std::uint16_t>(chunkSize));
                },
                Qt::QueuedConnection);
            QCoreApplication::processEvents();
        }
        const double bytes = static_cast<double>(seconds) * chunkSize;
        std::printf("log of %d chunks of %zu bytes: %.2f heap bytes and %.0f ns of CPU per byte\n", seconds,
                    chunkSize, (HeapBytes() - heapStart) / bytes,
                    (ToolCpuSeconds() - cpuStart) * 1e9 / bytes);
        std::fflush(stdout);
        ExitWithoutWaiting(0);
    }
    // Counts the bytes of every chunk the window (or the bare reader) is handed.
    std::atomic<std::size_t> receivedTotal{0};
    const auto ReceivedBytes = [&receivedTotal] { return receivedTotal.load(); };
    std::atomic<bool> stop{false};
    std::unique_ptr<BareReader> bareReader;
    if (mode == "floor") {
        bareReader = std::make_unique<BareReader>(sim.SlavePath(), receivedTotal);
        if (!bareReader->Running()) {
            std::fprintf(stderr, "cannot open the simulated port\n");
            return 1;
        }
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
        prctl(PR_SET_NAME, "bench-feed");
        if (mode == "idle") {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    // The input probe and the memory sampler wake the GUI thread: flood only.
    const bool flood = mode == "flood";
    std::unique_ptr<DelayProbe> probe(flood ? new DelayProbe : nullptr);
    const long rssStart = ResidentKb();
    const long heapStart = HeapBytes();
    const double toolStart = ToolCpuSeconds();
    const double serialStart = ThreadCpuSeconds("serial");
    const double readerStart = ThreadCpuSeconds("bench-reader");
    const double guiStart = GuiThreadCpuSeconds();
    const std::size_t receivedStart = ReceivedBytes();
    QElapsedTimer wall;
    wall.start();
    long rssPeak = rssStart;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, ResidentKb()); });
    if (flood) sampler.start(500);
    Pump(seconds * 500);
    const long rssHalf = ResidentKb();
    const long heapHalf = HeapBytes();
    const std::size_t receivedHalf = ReceivedBytes();
    Pump(seconds * 500);
    const double toolCpu = ToolCpuSeconds() - toolStart;
    const double serialCpu = ThreadCpuSeconds("serial") - serialStart;
    const double readerCpu = ThreadCpuSeconds("bench-reader") - readerStart;
    const double guiCpu = GuiThreadCpuSeconds() - guiStart;
    const double elapsed = wall.elapsed() / 1000.0;
    const long rssEnd = ResidentKb();
    const long heapEnd = HeapBytes();
    const std::size_t received = ReceivedBytes() - receivedStart;
    const double largestDelay = probe ? probe->LargestMs() : 0;
    const double secondHalf = static_cast<double>(ReceivedBytes() - receivedHalf);
    probe.reset();

    stop = true;
    sender.join();
    // Whatever the pseudo-terminal still holds arrives; then sent and received must match.
    Pump(flood ? 3000 : 300);
    bareReader.reset();
    QElapsedTimer closing;
    closing.start();
    if (form->Comm1->Connected()) form->btnOpen->click();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    const std::size_t receivedAll = ReceivedBytes() - receivedStart;

    const auto percent = [elapsed](double cpu) { return 100.0 * cpu / elapsed; };
    std::printf("mode %s, %.1f s\n", mode.c_str(), elapsed);
    std::printf("received            %zu bytes (%.0f bytes/s)\n", received, received / elapsed);
    std::printf("CPU of the tool     %.3f %% of one core (GUI thread %.3f %%, serial thread %.3f %%)\n",
                percent(toolCpu), percent(guiCpu), percent(serialCpu));
    if (mode == "floor") std::printf("CPU of bare reader  %.3f %% of one core\n", percent(readerCpu));
    std::printf("memory              %+ld kB, %.2f bytes per byte received\n", rssEnd - rssStart,
                received ? (rssEnd - rssStart) * 1024.0 / received : 0.0);
    if (flood) std::printf("memory peak         %+ld kB\n", rssPeak - rssStart);
    std::printf("heap in use         %+ld kB, %.2f bytes per byte received\n", (heapEnd - heapStart) / 1024,
                received ? static_cast<double>(heapEnd - heapStart) / received : 0.0);
    std::printf("second half         %.2f bytes of memory, %.2f of heap per byte received\n",
                secondHalf > 0 ? (rssEnd - rssHalf) * 1024.0 / secondHalf : 0.0,
                secondHalf > 0 ? (heapEnd - heapHalf) / secondHalf : 0.0);
    if (flood) std::printf("largest input delay %.1f ms\n", largestDelay);
    std::printf("close took          %.1f ms\n", closeMs);
    std::printf(
        "transcript          %zu kB kept, %llu kB dropped; log %d lines\n", form->ReceivedText.Size() / 1024,
        static_cast<unsigned long long>(form->ReceivedText.DroppedBytes() / 1024), form->Memo1->LineCount());
    std::printf("sent %zu, received %zu after the feed stopped: %zd lost\n", sent.load(), receivedAll,
                static_cast<std::ptrdiff_t>(sent.load()) - static_cast<std::ptrdiff_t>(receivedAll));
    // For "rate": the per cents of one core it compares.
    std::printf("figures tool %.4f reader %.4f\n", percent(toolCpu), percent(readerCpu));
    std::fflush(stdout);
    delete form;
    std::filesystem::remove_all(dir);
    ExitWithoutWaiting(0);
}
