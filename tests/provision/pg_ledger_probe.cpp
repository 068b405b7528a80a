// The PostgreSQL ledger in a process of its own, for the tests that need a
// second process or one to kill:
//   pg_ledger_probe URI UUID MAJOR FIRST LAST all STATIONS
//       prints "opened" once the ledger is open; on a line on standard input
//       claims and finishes ok on STATIONS threads until no unit is left,
//       printing "station minor" for each claim
//   pg_ledger_probe URI UUID MAJOR FIRST LAST one STATION
//       claims one unit and prints "claimed MINOR"; on a line on standard
//       input finishes it ok, prints "finished" and waits to be killed
#include <QCoreApplication>
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ledger_words.hpp"
#include "pg_ledger.hpp"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 8) {
        std::cerr << "usage: pg_ledger_probe URI UUID MAJOR FIRST LAST all STATIONS | one STATION\n";
        return 2;
    }
    const std::string mode = argv[6];
    const auto station = [](const std::string& name) {
        beacon::StationInfo info;
        info.name = name;
        info.port = "tty" + name;
        info.pc = "probe-pc";
        return info;
    };
    beacon::UnitEnd ok;
    ok.result = beacon::results::kOk;
    std::atomic<bool> interrupted{false};
    beacon::PgLedger ledger(argv[1], "probe-pc", &interrupted);
    const beacon::UnitPlan plan = beacon::UnitPlan::Range(
        argv[2], std::stoi(argv[3]), beacon::MinorRange{std::stoi(argv[4]), std::stoi(argv[5])}, "");
    if (const beacon::LedgerFault fault = ledger.Open(plan)) {
        std::cerr << "open: " << beacon::LedgerFaultText(fault).toStdString() << "\n";
        return 1;
    }
    std::mutex out;
    const auto say = [&out](const std::string& line) {
        std::lock_guard<std::mutex> lock(out);
        std::cout << line << std::endl;
    };
    if (mode == "one") {
        auto one = ledger.ForStation(station(argv[7]));
        std::optional<beacon::Claim> claim;
        if (one->ClaimNext(1, claim) || !claim) return 1;
        say("claimed " + std::to_string(claim->unit.minor));
        std::string line;
        std::getline(std::cin, line);
        if (const beacon::LedgerFault fault = one->Finish(*claim, ok)) {
            std::cerr << "finish: " << beacon::LedgerFaultText(fault).toStdString() << "\n";
            return 1;
        }
        say("finished");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    say("opened");
    std::string go;
    std::getline(std::cin, go);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < std::stoi(argv[7]); ++s) {
        threads.emplace_back([&, s] {
            const std::string name = "probe-" + std::to_string(s);
            auto worker = ledger.ForStation(station(name));
            for (int n = 1;; ++n) {
                std::optional<beacon::Claim> claim;
                beacon::LedgerFault fault = worker->ClaimNext(n, claim);
                if (!fault && !claim) return;
                if (!fault) fault = worker->Finish(*claim, ok);
                if (fault) {
                    std::cerr << name << ": " << beacon::LedgerFaultText(fault).toStdString() << "\n";
                    ++failures;
                    return;
                }
                say(name + " " + std::to_string(claim->unit.minor));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return failures == 0 ? 0 : 1;
}
