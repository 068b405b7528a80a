/*
 * Runs the program under test as a child process and gathers what it leaves behind. Start puts the
 * binary after an optional prefix and hands over to StartCommand, which forks and sends the output
 * to files in the test's folder. Finish waits for the child and reads those files, so it must get
 * the same folder and tag as the start. Between the two, a test can follow a growing file with
 * WaitForText. The other helpers build argument lists and turn a ledger file or a module's command
 * log into values to compare.
 */
#include "provision_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace beacon::provisiontest {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, which lets WaitForText poll for one that does not
// exist yet.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string OwnName()
{
    std::string name;
    // The kernel ends the name with a newline, which getline drops.
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}

pid_t Start(const TempDir& dir, const std::vector<std::string>& args, const char* lang, int input,
            const std::string& tag, const std::vector<std::string>& prefix)
{
    std::vector<std::string> command = prefix;
    command.push_back(BEACON_PROVISION);
    return StartCommand(dir, command, args, lang, input, tag);
}

pid_t StartCommand(const TempDir& dir, const std::vector<std::string>& command,
                   const std::vector<std::string>& args, const char* lang, int input, const std::string& tag)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
        // The files are truncated, so runs that overlap in one folder need different tags.
        const int out = ::open((dir / ("out" + tag + ".txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((dir / ("err" + tag + ".txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("LANG", lang, 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        // The pointers lead into the child's own copies of the strings, which stay alive until
        // execv replaces the process.
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null and does not search PATH, so the command must begin with a
        // path. If it fails, _exit gives 127 without running the exit handlers inherited from the
        // test process.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

Outcome Finish(const TempDir& dir, pid_t pid, const std::string& tag)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome run;
    // SIGKILL gives -9, which cannot be confused with an exit status of 0 to 255.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.out = ReadFile(dir / ("out" + tag + ".txt"));
    run.err = ReadFile(dir / ("err" + tag + ".txt"));
    return run;
}

Outcome Provision(const TempDir& dir, const std::vector<std::string>& args, const char* lang)
{
    return Finish(dir, Start(dir, args, lang));
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is read before the clock is checked, so text already there counts even with a
    // timeout of zero.
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string OwnHost()
{
    // The zeroed buffer and the size less one keep a cut name terminated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::vector<std::string> BaseArgs(const std::string& port, const std::string& ledger,
                                  const std::string& minors)
{
    // Each option is followed by its value, the layout SetOption relies on.
    std::vector<std::string> args = {"--port",  port,   "--uuid",   kUuid,  "--major", "10001",
                                     "--minor", minors, "--ledger", ledger, "--next",  "none"};
    args.insert(args.end(), {"--reply-timeout", kInTimeMs});
    return args;
}

void SetOption(std::vector<std::string>& args, const std::string& option, const std::string& value)
{
    // The first match alone is changed, so with a repeated option the later ones keep their
    // values.
    const auto given = std::find(args.begin(), args.end(), option);
    if (given != args.end() && given + 1 != args.end()) {
        *(given + 1) = value;
    } else {
        args.insert(args.end(), {option, value});
    }
}

std::vector<beacon::LedgerRow> LedgerRows(const std::string& path)
{
    std::vector<beacon::LedgerRow> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    // getline took the newline off, so it is put back for the comparison. An empty file fails here
    // too.
    EXPECT_EQ(line + "\n", beacon::LedgerHeader());
    while (std::getline(in, line)) {
        beacon::LedgerRow row;
        beacon::RowFault fault;
        // A row that does not parse fails the test but is still added, so the number of rows stays
        // that of the lines.
        EXPECT_TRUE(beacon::ParseLedgerRow(line, row, fault)) << line << ": " << fault.reason;
        rows.push_back(row);
    }
    return rows;
}

std::vector<int> CompletedMinors(const beacon::SimModule& module)
{
    std::vector<int> minors;
    const auto lines = module.Commands();
    // Adding to i rather than subtracting from the unsigned size keeps a log of fewer than three
    // commands from wrapping around.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].text.rfind("AT+MINOR", 0) == 0 && lines[i + 1].text == "AT+HOSTEN3" &&
            lines[i + 2].text == "AT+RST") {
            // The eight characters of "AT+MINOR" are skipped and the rest is read as hexadecimal:
            // "AT+MINOR0064" gives 100.
            minors.push_back(std::stoi(lines[i].text.substr(8), nullptr, 16));
        }
    }
    return minors;
}

}  // namespace beacon::provisiontest
