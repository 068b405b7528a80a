// The CSV ledger's speed: reading back a large ledger at start, and a claim
// plus its record while other processes claim from the same file.
//
//   bench_ledger readback [ROWS]             read-back of a ledger of ROWS rows (100000), median of 5
//   bench_ledger claims [PROCESSES] [UNITS]  PROCESSES (3) claiming UNITS (300) units in all from one file
//                                            of 100000 rows: claim plus record per unit, 50th and 99th
//                                            percentile
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "csv_ledger.hpp"
#include "ledger_words.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using beacon::CsvLedger;
using beacon::UnitPlan;

const Text kUuid = "fda50693a4e24fb1afcfc6eb07647825";
std::atomic<bool> never{false};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// A ledger of rows: each unit's started and ok rows, minors from 0 up across
// majors, as several stations write them.
std::string MakeLedger(const std::string& dir, int rows)
{
    const std::string path = dir + "/ledger.csv";
    std::ofstream out(path, std::ios::binary);
    out << beacon::LedgerHeader();
    for (int i = 0; i < rows / 2; ++i) {
        beacon::LedgerRow row{"2026-12-15T07:12:41.334Z",
                              "/dev/ttyUSB0",
                              "B-" + std::to_string(i),
                              kUuid,
                              1 + i / 65536,
                              i % 65536,
                              "started",
                              "",
                              ""};
        row.station = "pc" + std::to_string(i % 3) + ":/dev/ttyUSB0";
        row.pc = "pc" + std::to_string(i % 3);
        out << beacon::FormatLedgerRow(row);
        row.result = "ok";
        row.replies = "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\nOK\r\n";
        out << beacon::FormatLedgerRow(row);
    }
    out.close();
    // On the disk already, as a ledger written over months is: the first sync
    // measured must not carry the whole file.
    ::sync();
    return path;
}

std::string TempDir()
{
    char pattern[] = "/tmp/bench-ledger-XXXXXX";
    return ::mkdtemp(pattern);
}

int ReadBack(int rows)
{
    const std::string dir = TempDir();
    const std::string path = MakeLedger(dir, rows);
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        CsvLedger ledger(path, "pc", &never);
        const auto start = Clock::now();
        const beacon::LedgerFault fault = ledger.OpenToRead();
        times.push_back(Ms(Clock::now() - start));
        if (fault) {
            std::fprintf(stderr, "%s\n", beacon::LedgerFaultText(fault).toUtf8().constData());
            return 1;
        }
    }
    std::printf("read-back of %d rows: median %.1f ms (min %.1f, max %.1f)\n", rows, Percentile(times, 0.5),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}

int Claims(int processes, int units, int paceMs)
{
    const std::string dir = TempDir();
    const std::string path = MakeLedger(dir, 100000);
    // A range of its own beside the rows already there.
    const UnitPlan plan = UnitPlan::Range(kUuid, 100, beacon::MinorRange{0, units - 1}, "");
    int pipes[2];
    int ready[2];
    int go[2];
    if (::pipe(pipes) != 0 || ::pipe(ready) != 0 || ::pipe(go) != 0) return 1;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            CsvLedger ledger(path, "pc", &never);
            if (ledger.Open(plan)) ::_exit(1);
            beacon::StationInfo info;
            info.name = "bench:" + std::to_string(p);
            info.port = "/dev/ttyUSB" + std::to_string(p);
            info.pc = "bench";
            auto station = ledger.ForStation(info);
            // Every process has read the ledger back before the first claim.
            char byte = 0;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
            for (int n = 1;; ++n) {
                const auto start = Clock::now();
                std::optional<beacon::Claim> claim;
                if (station->ClaimNext(n, claim)) ::_exit(2);
                if (!claim) break;
                beacon::UnitEnd end;
                end.result = "ok";
                end.replies = "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\n";
                if (station->Finish(*claim, end)) ::_exit(3);
                const double ms = Ms(Clock::now() - start);
                [[maybe_unused]] const ssize_t written = ::write(pipes[1], &ms, sizeof ms);
                // A real station writes its module meanwhile (3.2 s a unit).
                if (paceMs > 0) ::usleep(static_cast<useconds_t>(paceMs) * 1000);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(pipes[1]);
    for (int p = 0; p < processes; ++p) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) return 1;
    }
    const std::string start(static_cast<std::size_t>(processes), 'g');
    if (::write(go[1], start.data(), start.size()) != static_cast<ssize_t>(start.size())) return 1;
    std::vector<double> times;
    for (double ms = 0; ::read(pipes[0], &ms, sizeof ms) == sizeof ms;) times.push_back(ms);
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "a process failed: %d\n", status);
    }
    std::printf(
        "%d processes, %zu units on a ledger of 100000 rows: claim plus record %.2f ms (50th), %.2f ms "
        "(99th), %.2f ms (most)\n",
        processes, times.size(), Percentile(times, 0.5), Percentile(times, 0.99),
        *std::max_element(times.begin(), times.end()));
    std::system(("rm -rf '" + dir + "'").c_str());
    return static_cast<int>(times.size()) == units ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "readback";
    if (mode == "readback") return ReadBack(argc > 2 ? std::atoi(argv[2]) : 100000);
    if (mode == "claims") {
        return Claims(argc > 2 ? std::atoi(argv[2]) : 3, argc > 3 ? std::atoi(argv[3]) : 300,
                      argc > 4 ? std::atoi(argv[4]) : 0);
    }
    std::fprintf(stderr, "usage: bench_ledger readback [ROWS] | claims [PROCESSES] [UNITS] [PACE_MS]\n");
    return 2;
}
