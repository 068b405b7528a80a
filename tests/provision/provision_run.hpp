// Running the real beacon-provision binary in tests: its output in files of
// a temporary directory, its ledger read back, what a simulated module took.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "ledger.hpp"
#include "sim_module.hpp"
#include "test_support.hpp"

namespace beacon::provisiontest {

inline const std::string kUuid = "fda50693-a4e2-4fb1-afcf-c6eb07647825";
inline const std::string kUuidSent = "fda50693a4e24fb1afcfc6eb07647825";

std::string ReadFile(const std::string& path);

// The suites' temporary folder: tests/common's.
using testsupport::TempDir;

struct Outcome {
    int exitCode = -1;  // the signal's number, negative, when one ended it
    std::string out;
    std::string err;
};

// This process's command name, as a lock file names its holder.
std::string OwnName();
std::string OwnHost();

// Starts command (a program and its first arguments) and then args, with its
// output going to files in dir (out<tag>.txt, err<tag>.txt) and LANG set to
// lang alone; stdin is empty unless input is given.
pid_t StartCommand(const TempDir& dir, const std::vector<std::string>& command,
                   const std::vector<std::string>& args, const char* lang = "C.UTF-8", int input = -1,
                   const std::string& tag = "");
// Starts the program (BEACON_PROVISION) the same way. prefix runs the
// program through another one (setpriv).
pid_t Start(const TempDir& dir, const std::vector<std::string>& args, const char* lang = "C.UTF-8",
            int input = -1, const std::string& tag = "", const std::vector<std::string>& prefix = {});
Outcome Finish(const TempDir& dir, pid_t pid, const std::string& tag = "");
Outcome Provision(const TempDir& dir, const std::vector<std::string>& args, const char* lang = "C.UTF-8");

// Waits until the file holds the text.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

// One station on port, range minors of kUuid and major 10001, --next none,
// and a reply timeout of kInTimeMs.
std::vector<std::string> BaseArgs(const std::string& port, const std::string& ledger,
                                  const std::string& minors);
// The simulated modules answer at once, so their replies must count as in
// time even on a machine loaded with other suites and sanitizers: seconds of
// margin. A failed unit waits this long for quiet.
inline const std::string kInTimeMs = "3000";
// Gives option the value: in place when args already hold it (an option may
// be given once only), added otherwise.
void SetOption(std::vector<std::string>& args, const std::string& option, const std::string& value);

// The rows of a ledger written by this program (checked whole).
std::vector<LedgerRow> LedgerRows(const std::string& path);

// The minors of the units a module took whole: a minor command followed by the
// closing command and the reboot.
std::vector<int> CompletedMinors(const SimModule& module);

}  // namespace beacon::provisiontest
