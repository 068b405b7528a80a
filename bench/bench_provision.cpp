// Units per minute of beacon-provision with 1, 2 and 4 simulated stations,
// each working at least 12 units (BEACON_BENCH_UNITS changes that, for a
// quick smoke run), on a CSV ledger; and with two processes of two stations
// each on one PostgreSQL ledger, on a server the benchmark starts (synced to
// disk, as a real one is). The goal per run is 0.95 x stations x 60 / 3.2.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim_module.hpp"

namespace {

// Text that isn't a number, zero and negatives all give 12, so the unit ranges built from this are
// never empty.
int UnitsPerStation()
{
    const char* units = std::getenv("BEACON_BENCH_UNITS");
    return units != nullptr && std::atoi(units) > 0 ? std::atoi(units) : 12;
}

void BM_ProvisionStations(benchmark::State& state)
{
    const int stations = static_cast<int>(state.range(0));
    // The total for all stations, given to the program as one range: 4 stations at 12 units make
    // "1-48".
    const int units = stations * UnitsPerStation();
    double unitsPerMinute = 0;
    for (auto _ : state) {
        // Made anew in each iteration and kept until its end, so the simulated ports stay open
        // until the child has been reaped.
        std::vector<std::unique_ptr<beacon::SimModule>> modules;
        char dir[] = "/tmp/bench-provision-XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            state.SkipWithError("mkdtemp");
            return;
        }
        const std::string ledger = std::string(dir) + "/ledger.csv";
        std::vector<std::string> args = {BEACON_PROVISION,
                                         "--uuid",
                                         "fda50693-a4e2-4fb1-afcf-c6eb07647825",
                                         "--major",
                                         "1",
                                         "--minor",
                                         "1-" + std::to_string(units),
                                         "--ledger",
                                         ledger,
                                         "--next",
                                         "none",
                                         "--json"};
        for (int i = 0; i < stations; ++i) {
            modules.push_back(std::make_unique<beacon::SimModule>());
            args.insert(args.end(), {"--port", modules.back()->SlavePath()});
        }
        // Taken after the modules are made, so the time runs from the fork to the child's exit,
        // program start included.
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stdout);
            // The pointers refer to the strings in args, which must stay unchanged until execv;
            // the list has to end in a null pointer. execv returns only on failure, and then 127
            // makes the parent's check below fail.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(BEACON_PROVISION, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // The exit status has a meaning only after a normal exit, so a child ended by a signal is
        // caught by the first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("beacon-provision failed");
            return;
        }
        // With 48 units in 40 s this gives 72 per minute.
        unitsPerMinute = units / seconds * 60.0;
        std::system((std::string("rm -rf ") + dir).c_str());
    }
    state.counters["units_per_minute"] = unitsPerMinute;
    // Reported beside the measured rate for comparison and not enforced: 17.8 for one station,
    // 35.6 for two, 71.25 for four.
    state.counters["goal"] = 0.95 * stations * 60.0 / 3.2;
}
// Starts beacon-provision with args (the program's name first), its output
// thrown away.
pid_t StartProvision(std::vector<std::string> args)
{
    // The parent returns at once with the child's id, so several can run side by side; each id
    // must later go to Succeeded, which reaps it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(BEACON_PROVISION, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the child ends. Call it once per child, since a reaped id can't be waited for
// again.
bool Succeeded(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ProvisionPostgres(benchmark::State& state)
{
    constexpr int kProcesses = 2;
    constexpr int kStationsEach = 2;
    // Both processes get this same whole range, 1-48 by default, and the rate counts those units
    // once, not once per process.
    const int units = kProcesses * kStationsEach * UnitsPerStation();
    const std::string server = "/tmp/bench-provision-pg-" + std::to_string(::getpid());
    const std::string script = PG_SERVER_SCRIPT;
    // The database is created only if the server started, as the second command is skipped when
    // the first fails.
    if (std::system(("BEACON_PG_FSYNC=on " + script + " start " + server + " 55442").c_str()) != 0 ||
        std::system(("/usr/lib/postgresql/15/bin/psql -h " + server +
                     " -p 55442 -U beacon_admin -d postgres -qAt -c 'CREATE DATABASE ledger'")
                        .c_str()) != 0) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    // A host that begins with a slash is taken by libpq as the folder of a Unix socket, not as a
    // network name.
    const std::string ledger = "postgresql:///ledger?host=" + server + "&port=55442&user=beacon_admin";
    ::setenv("BEACON_PROVISION_SPOOL_DIR", (server + "-spool").c_str(), 1);
    double unitsPerMinute = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<beacon::SimModule>> modules;
        std::vector<pid_t> pids;
        // Here the time also covers making the modules, as they are created between the process
        // starts.
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < kProcesses; ++p) {
            std::vector<std::string> args = {BEACON_PROVISION,
                                             "--uuid",
                                             "fda50693-a4e2-4fb1-afcf-c6eb07647825",
                                             "--major",
                                             "1",
                                             "--minor",
                                             "1-" + std::to_string(units),
                                             "--ledger",
                                             ledger,
                                             "--next",
                                             "none",
                                             "--json"};
            for (int i = 0; i < kStationsEach; ++i) {
                modules.push_back(std::make_unique<beacon::SimModule>());
                args.insert(args.end(), {"--port", modules.back()->SlavePath()});
            }
            // Starting doesn't wait, so the processes overlap. They inherit the spool folder set
            // in the environment above.
            pids.push_back(StartProvision(args));
        }
        bool ok = true;
        // Succeeded stands first so that it runs even when ok is already false; the other way
        // round, a failure would leave the later children unreaped.
        for (const pid_t pid : pids) ok = Succeeded(pid) && ok;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!ok) {
            state.SkipWithError("beacon-provision failed");
            // Leaves only the loop, so the server is still stopped and its spool folder removed
            // below.
            break;
        }
        unitsPerMinute = units / seconds * 60.0;
    }
    ::unsetenv("BEACON_PROVISION_SPOOL_DIR");
    // The semicolon lets the removal run even if stopping the server fails.
    std::system((script + " stop " + server + "; rm -rf " + server + "-spool").c_str());
    state.counters["units_per_minute"] = unitsPerMinute;
    state.counters["goal"] = 0.95 * kProcesses * kStationsEach * 60.0 / 3.2;
}
// The work happens in child processes, so the time comes from SetIterationTime and not from this
// process's own CPU use. One iteration is a whole production run.
BENCHMARK(BM_ProvisionPostgres)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_ProvisionStations)
    ->ArgName("stations")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
