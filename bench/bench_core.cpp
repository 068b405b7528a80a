// Speed of the byte-text work that runs on the GUI thread: parsing numbers,
// cleaning a MAC, reading and writing config.ini, filtering ports, and
// appending received chunks to the log.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands.hpp"
#include "form.hpp"
#include "http_response.hpp"
#include "integer_text.hpp"
#include "mac.hpp"
#include "port_discovery.hpp"
#include "port_source.hpp"
#include "profile_file.hpp"
#include "thread_update.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ParseIntegerText(benchmark::State& state)
{
    const Text texts[] = {"10001", "-2147483648", "0X1234", "$FFFFFFFF", "12a"};
    for (auto _ : state) {
        for (const Text& t : texts) {
            std::int32_t v = 0;
            benchmark::DoNotOptimize(TryParseIntegerText(t, v));
            benchmark::DoNotOptimize(v);
        }
    }
}
BENCHMARK(BM_ParseIntegerText);

void BM_CleanMac(benchmark::State& state)
{
    const Text typed =
        "OO\xA3\xBA"
        "11\xA3\xBA"
        "22:33-44 55";
    for (auto _ : state) benchmark::DoNotOptimize(CleanMac(typed));
}
BENCHMARK(BM_CleanMac);

// A config.ini with many other sections: the six keys are read and written.
void BM_ProfileReadWrite(benchmark::State& state)
{
    Text content;
    for (int i = 0; i < state.range(0); ++i)
        content += "[other" + std::to_string(i) + "]\r\nkey=value " + std::to_string(i) + "\r\n";
    content += "[default]\r\nname=BTMAC\r\nMAJOR=10001\r\n";
    for (auto _ : state) {
        beacon::ProfileFile ini(content);
        benchmark::DoNotOptimize(ini.ReadString("default", "name", "BTMAC"));
        benchmark::DoNotOptimize(ini.ReadInteger("default", "MAJOR", 16160));
        ini.WriteString("default", "UUID", "fda50693a4e24fb1afcfc6eb07647825");
        ini.WriteInteger("default", "MIMOR", 19641);
        benchmark::DoNotOptimize(ini.Bytes());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(BM_ProfileReadWrite)->Arg(10)->Arg(1000);

// A damaged file: many lines that open a section and never close it, and
// many key-less lines, must cost time in proportion to the file's size.
void BM_ProfileDamagedLines(benchmark::State& state)
{
    Text content = "[default]\r\n";
    for (int i = 0; i < state.range(0); ++i) content += "[ no close\r\nno equals sign\r\n";
    for (auto _ : state) {
        beacon::ProfileFile ini(content);
        benchmark::DoNotOptimize(ini.ReadString("default", "name", "BTMAC"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(BM_ProfileDamagedLines)->Arg(1000)->Arg(100000);

void BM_BuildPortList(benchmark::State& state)
{
    beacon::PortSnapshot ports;
    for (int i = 0; i < state.range(0); ++i) {
        const Text name = "COM" + std::to_string(i);
        ports.portMap.push_back(name);
        ports.friendlyNames.push_back(
            beacon::FriendlyName((i % 2 ? "USB Serial Port (" : "Communications Port (") + name + ")"));
    }
    for (auto _ : state) benchmark::DoNotOptimize(beacon::BuildPortList(ports));
}
BENCHMARK(BM_BuildPortList)->Arg(4)->Arg(64);

// A sysfs tree as on a PC with this many USB-serial adapters beside 64
// virtual consoles and 4 on-board UARTs: the port list's refresh reads it.
class GeneratedSysfs {
public:
    explicit GeneratedSysfs(int adapters)
    {
        char pattern[] = "/tmp/beacon-bench-sysfs-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        root_ = pattern;
        const auto linkedTty = [this](const std::string& name, const std::string& ttyDir,
                                      const char* deviceLink) {
            const fs::path real = root_ / "devices" / ttyDir;
            fs::create_directories(real);
            if (deviceLink != nullptr) fs::create_directory_symlink(deviceLink, real / "device");
            fs::create_directory_symlink(fs::path("../../devices") / ttyDir, root_ / "class" / "tty" / name);
        };
        fs::create_directories(root_ / "class" / "tty");
        for (int i = 0; i < 64; ++i)
            linkedTty("tty" + std::to_string(i), "virtual/tty/tty" + std::to_string(i), nullptr);
        fs::create_directories(root_ / "devices/platform/serial8250");
        for (int i = 0; i < 4; ++i)
            linkedTty("ttyS" + std::to_string(i), "platform/serial8250/tty/ttyS" + std::to_string(i),
                      "../../../serial8250");
        for (int i = 0; i < adapters; ++i) {
            const std::string n = std::to_string(i);
            const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(1 + i / 16) + "/1-" +
                                    std::to_string(1 + i / 16) + "." + std::to_string(1 + i % 16);
            const std::string iface = usb + "/" + usb.substr(usb.rfind('/') + 1) + ":1.0";
            fs::create_directories(root_ / "devices" / iface / ("ttyUSB" + n));
            linkedTty("ttyUSB" + n, iface + "/ttyUSB" + n + "/tty/ttyUSB" + n,
                      ("../../../ttyUSB" + n).c_str());
        }
    }
    ~GeneratedSysfs()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Root() const { return root_.string(); }

private:
    fs::path root_;
};

void BM_ReadSysfsPorts(benchmark::State& state)
{
    const GeneratedSysfs sysfs(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ReadSysfsPorts(sysfs.Root()));
}
BENCHMARK(BM_ReadSysfsPorts)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// Received chunks going to the log: the memo and the transcript grow.
void BM_LogReceivedChunks(benchmark::State& state)
{
    beacon::FormEnvironment environment;
    environment.portSource = [] { return beacon::PortSnapshot(); };
    environment.configDirectory = "/nonexistent/";
    TForm1* form = CreateMainForm(environment);
    const Text chunk = "OK+Set:fda50693a4e24fb1afcfc6eb07647825\r\n";
    for (auto _ : state)
        form->Comm1ReceiveData(nullptr, chunk.data(), static_cast<std::uint16_t>(chunk.size()));
    state.SetItemsProcessed(state.iterations());
    delete form;
}
BENCHMARK(BM_LogReceivedChunks);

// The update check's reply reader on the update thread: the largest notice
// taken, in the 16 KiB reads the check makes, with a length or chunked.
void BM_ReadNotice(benchmark::State& state)
{
    const Text body(beacon::HttpResponse::kMaxBodyBytes, 'n');
    Text reply = "HTTP/1.1 200 OK\r\n";
    if (state.range(0) == 0) {
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
        reply += "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 4096)
            reply += "1000\r\n" + body.substr(at, 4096) + "\r\n";
        reply += "0\r\n\r\n";
    }
    for (auto _ : state) {
        beacon::HttpResponse response;
        for (std::size_t at = 0; at < reply.size(); at += 16384) {
            response.Feed(reply.data() + at, std::min<std::size_t>(16384, reply.size() - at));
        }
        benchmark::DoNotOptimize(response.Body().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReadNotice)->ArgName("chunked")->Arg(0)->Arg(1);

// A header line that never ends: bytes taken until the reader gives up.
void BM_RejectEndlessHeaderLine(benchmark::State& state)
{
    const Text head = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const Text piece(16384, 'p');
    std::size_t taken = 0;
    for (auto _ : state) {
        beacon::HttpResponse response;
        response.Feed(head.data(), head.size());
        taken = head.size();
        while (!response.Done()) {
            response.Feed(piece.data(), piece.size());
            taken += piece.size();
        }
    }
    state.counters["bytes_taken"] = static_cast<double>(taken);
}
BENCHMARK(BM_RejectEndlessHeaderLine);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ExitWithoutWaiting(0);  // the window's update check may still be running
}
