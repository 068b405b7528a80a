// Claim plus record (ClaimNext, then Finish ok) on the PostgreSQL ledger with
// 1, 8 and 64 stations at once, each a thread with its own connection,
// against a server the benchmark starts as the tests do
// (tests/provision/pg_server.sh: a Unix socket in a temp folder, here with
// fsync on unless --no-fsync). Each station's first unit (which connects)
// is left out; then all stations start together. Prints the 50th and 99th
// percentile and the largest time per unit, and the units per second of all
// stations together. --pace MS waits about MS between a station's units (from
// half to one and a half times, so that stations drift apart as real ones
// do; their first units are spread over one pace), as a real station does
// while it writes a module (about 3 s).
// Also times Open of a plan of 65,536 units, a range and a units file, on a
// database that has never seen it and again as a second process finds it.
//
//   bench_ledger_pg [--units N] [--stations 1,8,64] [--pace MS] [--no-fsync] [--no-open]
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ledger_words.hpp"
#include "pg_ledger.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const char kUuid[] = "fda50693a4e24fb1afcfc6eb07647825";

struct Server {
    std::string dir;
    int port = 0;
    bool Run(const std::string& arguments) const
    {
        return std::system((std::string(PG_SERVER_SCRIPT) + " " + arguments).c_str()) == 0;
    }
    std::string Uri(const std::string& database) const
    {
        return "postgresql://beacon_admin@/" + database + "?host=" + dir + "&port=" + std::to_string(port);
    }
    bool CreateDatabase(const std::string& name) const
    {
        bool done = false;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
            db.setHostName(QString::fromStdString(dir));
            db.setPort(port);
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(QStringLiteral("beacon_admin"));
            done = db.open() && QSqlQuery(db).exec(QString::fromStdString("CREATE DATABASE " + name));
            if (!done) std::fprintf(stderr, "%s\n", db.lastError().text().toUtf8().constData());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
        return done;
    }
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty()) return 0;
    const std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

beacon::StationInfo Station(int i)
{
    beacon::StationInfo info;
    info.name = "bench-" + std::to_string(i);
    info.port = "ttyBench" + std::to_string(i);
    info.pc = "bench-pc";
    return info;
}

// One round: stations at once, units each after a first one left out.
bool Round(const Server& server, int stations, int units, int paceMs)
{
    const std::string database = "bench_" + std::to_string(::getpid()) + "_" + std::to_string(stations);
    if (!server.CreateDatabase(database)) return false;
    std::atomic<bool> interrupted{false};
    beacon::PgLedger ledger(server.Uri(database), "bench-pc", &interrupted);
    const int total = stations * (units + 1);
    if (const beacon::LedgerFault fault = ledger.Open(beacon::UnitPlan::Range(
            kUuid, 1, beacon::MinorRange{0, std::min(total, 65536) - 1}, "B-{minor}"))) {
        std::fprintf(stderr, "open: %s\n", beacon::LedgerFaultText(fault).toUtf8().constData());
        return false;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::vector<double> times;
    std::atomic<int> failures{0};
    Clock::time_point start;
    std::vector<std::thread> threads;
    beacon::UnitEnd ok;
    ok.result = beacon::results::kOk;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            auto station = ledger.ForStation(Station(s));
            std::vector<double> mine;
            std::minstd_rand rng(static_cast<unsigned>(s + 1));
            std::uniform_int_distribution<int> pace(paceMs / 2, paceMs + paceMs / 2);
            for (int n = 0; n <= units; ++n) {
                if (n == 1) {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (++ready == stations) {
                        go = true;
                        start = Clock::now();
                        changed.notify_all();
                    }
                    changed.wait(lock, [&] { return go; });
                    lock.unlock();
                    // Paced stations start spread over one pace, as a line's do.
                    if (paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % paceMs));
                }
                const auto before = Clock::now();
                std::optional<beacon::Claim> claim;
                beacon::LedgerFault fault = station->ClaimNext(n + 1, claim);
                if (!fault && claim) fault = station->Finish(*claim, ok);
                if (fault || !claim) {
                    std::fprintf(
                        stderr, "station %d: %s\n", s,
                        fault ? beacon::LedgerFaultText(fault).toUtf8().constData() : "no unit left");
                    ++failures;
                    return;
                }
                if (n > 0) mine.push_back(Ms(Clock::now() - before));
                if (paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace(rng)));
            }
            std::lock_guard<std::mutex> lock(mutex);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = Ms(Clock::now() - start) / 1000;
    if (failures > 0) return false;
    std::sort(times.begin(), times.end());
    std::printf("%8d %7zu %9.2f %9.2f %9.2f %9.1f\n", stations, times.size(), Percentile(times, 0.5),
                Percentile(times, 0.99), times.back(), static_cast<double>(times.size()) / seconds);
    std::fflush(stdout);
    return true;
}

// Open of 65,536 units: fresh, then as a second process finds the plan.
bool OpenTimes(const Server& server)
{
    std::vector<beacon::UnitSpec> units;
    for (int minor = 0; minor < 65536; ++minor)
        units.push_back({"U-" + std::to_string(minor), kUuid, 2, minor});
    const struct {
        const char* what;
        beacon::UnitPlan plan;
    } plans[] = {
        {"range", beacon::UnitPlan::Range(kUuid, 3, beacon::MinorRange{0, 65535}, "")},
        {"units file", beacon::UnitPlan::List(units)},
    };
    for (const auto& p : plans) {
        const std::string database = std::string("bench_open_") + std::to_string(::getpid()) + "_" +
                                     (p.what[0] == 'r' ? "range" : "file");
        if (!server.CreateDatabase(database)) return false;
        for (const char* when : {"fresh", "again"}) {
            beacon::PgLedger ledger(server.Uri(database), "bench-pc", nullptr);
            const auto before = Clock::now();
            if (const beacon::LedgerFault fault = ledger.Open(p.plan)) {
                std::fprintf(stderr, "open: %s\n", beacon::LedgerFaultText(fault).toUtf8().constData());
                return false;
            }
            std::printf("open 65,536 units, %s, %s: %.0f ms\n", p.what, when, Ms(Clock::now() - before));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int units = 200;
    int paceMs = 0;
    bool fsync = true;
    bool open = true;
    std::vector<int> stations{1, 8, 64};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--units" && i + 1 < argc) {
            units = std::atoi(argv[++i]);
        } else if (arg == "--pace" && i + 1 < argc) {
            paceMs = std::atoi(argv[++i]);
        } else if (arg == "--stations" && i + 1 < argc) {
            stations.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                stations.push_back(std::atoi(item.c_str()));
        } else if (arg == "--no-fsync") {
            fsync = false;
        } else if (arg == "--no-open") {
            open = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_ledger_pg [--units N] [--stations 1,8,64] [--pace MS] [--no-fsync] "
                         "[--no-open]\n");
            return 2;
        }
    }
    Server server{"/tmp/beacon-pg-bench-" + std::to_string(::getpid()), 58000 + ::getpid() % 1000};
    ::setenv("BEACON_PG_FSYNC", fsync ? "on" : "off", 1);
    // The stations' spool files, should the server go away, stay with the run.
    ::setenv("BEACON_PROVISION_SPOOL_DIR", (server.dir + "-spool").c_str(), 1);
    if (!server.Run("start " + server.dir + " " + std::to_string(server.port))) return 1;
    std::printf("server fsync %s, %d units per station after the first, pace %d ms\n", fsync ? "on" : "off",
                units, paceMs);
    std::printf("stations   units    p50 ms    p99 ms    max ms   units/s\n");
    bool ok = true;
    for (const int count : stations) ok = ok && Round(server, count, units, paceMs);
    if (ok && open) ok = OpenTimes(server);
    server.Run("stop " + server.dir);
    std::system(("rm -rf '" + server.dir + "-spool'").c_str());
    return ok ? 0 : 1;
}
