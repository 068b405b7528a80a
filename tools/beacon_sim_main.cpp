// beacon-sim: plays the beacon module on a pseudo-terminal, for trying the tool by hand.
//
//   beacon-sim [--link /dev/ttySIM0] [--reply TEXT | --silent] [--no-stdin]
//
// Prints the device to open, logs every line received with its answer, and takes
// "send TEXT", "unplug" and "quit" on standard input (TEXT with \r \n \t \\ \0 \xNN).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "sim_module.hpp"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

std::mutex g_printMutex;

// Lines come from the module's thread and from the command loop.
void Print(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::cout << line << std::endl;
}

void PrintUsage(std::ostream& out)
{
    out << "usage: beacon-sim [--link PATH] [--reply TEXT | --silent] [--no-stdin]\n"
           "  --link PATH   also make PATH a symbolic link to the device (e.g. /dev/ttySIM0,\n"
           "                which the tool then opens as port ttySIM0)\n"
           "  --reply TEXT  answer to every AT command, with escapes (default: OK\\r\\n)\n"
           "  --silent      never answer\n"
           "  --no-stdin    ignore standard input; run until SIGINT or SIGTERM\n"
           "commands on standard input: send TEXT | unplug | quit\n";
}

bool InstallSignalHandlers()
{
    if (::pipe(g_signalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
        return false;
    }
    // A closed stdout (a pager that quit) must not kill the module mid-test.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Returns false when the command asks to stop.
bool RunCommand(SimModule& sim, const std::string& line)
{
    if (line == "quit") return false;
    if (line.empty()) return true;
    if (line == "unplug") {
        sim.Unplug();
        Print("unplugged");
    } else if (line.compare(0, 5, "send ") == 0) {
        std::string bytes;
        try {
            bytes = UnescapeBytes(line.substr(5));
        } catch (const std::invalid_argument& e) {
            Print(std::string("error: ") + e.what());
            return true;
        }
        if (sim.Send(bytes)) {
            Print("sent: " + EscapeBytes(bytes));
        } else {
            Print(sim.Unplugged() ? "error: unplugged" : "error: nobody reads the port, bytes queued");
        }
    } else {
        Print("error: unknown command; use send TEXT, unplug or quit");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string link;
    std::string reply = "OK\r\n";
    bool silent = false;
    bool readStdin = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--reply" && i + 1 < argc) {
            try {
                reply = UnescapeBytes(argv[++i]);
            } catch (const std::invalid_argument& e) {
                std::cerr << "beacon-sim: --reply: " << e.what() << "\n";
                return 2;
            }
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--no-stdin") {
            readStdin = false;
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(std::cout);
            return 0;
        } else {
            PrintUsage(std::cerr);
            return 2;
        }
    }
    if (silent) reply.clear();

    if (!InstallSignalHandlers()) {
        std::cerr << "beacon-sim: cannot install signal handlers\n";
        return 1;
    }

    try {
        SimModule sim;
        if (!link.empty()) sim.CreateAlias(link);
        sim.SetLineObserver([](const SimModule::CommandLine& line) {
            Print("received: " + EscapeBytes(line.text) + "\\r\\n");
        });
        sim.SetResponder([reply](const std::string&) {
            if (!reply.empty()) Print("replied: " + EscapeBytes(reply));
            return reply;
        });

        Print("slave: " + sim.SlavePath());
        if (!link.empty()) {
            std::string note;
            if (link.compare(0, 5, "/dev/") == 0) note = " (port name " + link.substr(5) + ")";
            Print("link: " + link + " -> " + sim.SlavePath() + note);
        }
        if (readStdin) Print("commands: send TEXT | unplug | quit");

        std::string pending;
        for (bool running = true; running;) {
            pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (::poll(fds, readStdin ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            if (fds[0].revents != 0) break;
            if (!readStdin || fds[1].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of input: a last line without its line feed still counts.
                if (!pending.empty()) RunCommand(sim, pending);
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; running && (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                running = RunCommand(sim, line);
            }
        }
        // The destructor unplugs and removes the link; log nothing from the thread after this.
        sim.SetLineObserver(nullptr);
        sim.SetSilent(true);
    } catch (const std::exception& e) {
        std::cerr << "beacon-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
