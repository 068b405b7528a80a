// beacon-sim: plays the beacon module on a pseudo-terminal, for trying the tool by hand.
//
//   beacon-sim [--link /dev/ttySIM0] [--reply TEXT | --silent] [--reply-for LINE=TEXT]
//              [--late MS] [--unplug-after N] [--no-stdin]
//
// Prints the device to open, logs every line received with its answer, and takes
// "send TEXT", "unplug", "replug" and "quit" on standard input (TEXT with \r \n \t \\ \0 \xNN).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "sim_module.hpp"

namespace {

// Carries signals into the main loop: OnSignal writes to end 1 and main polls end 0. A signal that
// arrives just before poll() is not lost, because its byte is already waiting in the pipe.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // The handler can run between a failed call and the test of its errno, as with the EINTR tests
    // in main, so it must leave errno as it found it.
    const int savedErrno = errno;
    const char byte = 1;
    // write() may be called in a signal handler; Print may not, as it takes a mutex the
    // interrupted code could hold. Main looks only at whether the pipe has an event, so the byte's
    // value does not matter.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

std::mutex g_printMutex;

// Lines come from the module's thread and from the command loop.
void Print(const std::string& line)
{
    // Held for the whole line, so lines from the two threads do not mix. std::endl flushes, which
    // lets a program reading through a pipe see each line at once.
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::cout << line << std::endl;
}

void PrintUsage(std::ostream& out)
{
    out << "usage: beacon-sim [--link PATH] [--reply TEXT | --silent] [--reply-for LINE=TEXT]\n"
           "                 [--late MS] [--unplug-after N] [--no-stdin]\n"
           "  --link PATH   also make PATH a symbolic link to the device (e.g. /dev/ttySIM0,\n"
           "                which the tool then opens as port ttySIM0)\n"
           "  --reply TEXT  answer to every AT command, with escapes (default: OK\\r\\n)\n"
           "  --silent      never answer\n"
           "  --reply-for LINE=TEXT  answer the command LINE (without CR LF) with TEXT;\n"
           "                an empty TEXT means no answer; may be given several times\n"
           "  --late MS     answer MS milliseconds late\n"
           "  --unplug-after N  pull the adapter when the N-th command arrives\n"
           "  --no-stdin    ignore standard input; run until SIGINT or SIGTERM\n"
           "commands on standard input: send TEXT | unplug | replug | quit\n"
           "(replug plugs a fresh module in behind the same --link)\n";
}

bool InstallSignalHandlers()
{
    // The pipe must exist before the handlers are installed, because they write to it.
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

// Kept for the whole run, because replug builds a new module from the same values. An empty link
// means no alias, an empty reply no answer, and zero in either number leaves that feature off.
struct SimSettings {
    std::string link;
    std::string reply = "OK\r\n";
    std::map<std::string, std::string> replyFor;
    int lateMs = 0;
    std::size_t unplugAfter = 0;
};

// A module plugged in as the settings say, behind the link if there is one.
std::unique_ptr<beacon::SimModule> PlugIn(const SimSettings& settings)
{
    auto sim = std::make_unique<beacon::SimModule>();
    if (!settings.link.empty()) sim->CreateAlias(settings.link);
    sim->SetLineObserver([](const beacon::SimModule::CommandLine& line) {
        Print("received: " + beacon::EscapeBytes(line.text) + "\\r\\n");
    });
    // The settings are captured by value, so the responder does not depend on how long the
    // caller's object lives. An entry in replyFor goes before the general reply, even when it is
    // empty and so means no answer.
    sim->SetResponder([settings](const std::string& line) {
        const auto it = settings.replyFor.find(line);
        const std::string reply = it != settings.replyFor.end() ? it->second : settings.reply;
        if (!reply.empty()) Print("replied: " + beacon::EscapeBytes(reply));
        return reply;
    });
    if (settings.lateMs > 0) sim->SetReplyDelay(std::chrono::milliseconds(settings.lateMs));
    if (settings.unplugAfter > 0) sim->UnplugAfter(settings.unplugAfter);
    return sim;
}

// Returns false when the command asks to stop.
bool RunCommand(std::unique_ptr<beacon::SimModule>& module, const SimSettings& settings,
                const std::string& line)
{
    // Refers to the module present on entry. The replug branch destroys that one, so from there on
    // it must go through the pointer instead.
    beacon::SimModule& sim = *module;
    if (line == "quit") return false;
    if (line.empty()) return true;
    if (line == "unplug") {
        sim.Unplug();
        Print("unplugged");
    } else if (line == "replug") {
        if (settings.link.empty()) {
            Print("error: replug needs --link");
            return true;
        }
        module->SetLineObserver(nullptr);
        // The old module must be gone before the new one is made. Assigning directly would build
        // the new module first, and the old one's destructor would then remove the link they
        // share.
        module.reset();
        module = PlugIn(settings);
        Print("replugged: " + settings.link + " -> " + module->SlavePath());
    } else if (line.compare(0, 5, "send ") == 0) {
        std::string bytes;
        try {
            bytes = beacon::UnescapeBytes(line.substr(5));
        } catch (const std::invalid_argument& e) {
            Print(std::string("error: ") + e.what());
            return true;
        }
        if (sim.Send(bytes)) {
            Print("sent: " + beacon::EscapeBytes(bytes));
        } else {
            // A failed Send has two causes, told apart here: the adapter is pulled, or no program
            // has the port open and the bytes wait.
            Print(sim.Unplugged() ? "error: unplugged" : "error: nobody reads the port, bytes queued");
        }
    } else {
        Print("error: unknown command; use send TEXT, unplug, replug or quit");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    SimSettings settings;
    // These are references, so parsing writes straight into the settings that PlugIn receives.
    std::string& link = settings.link;
    std::string& reply = settings.reply;
    bool silent = false;
    bool readStdin = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails the i + 1 test and falls through to the last
        // branch, which prints the usage and returns 2.
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--reply" && i + 1 < argc) {
            try {
                reply = beacon::UnescapeBytes(argv[++i]);
            } catch (const std::invalid_argument& e) {
                std::cerr << "beacon-sim: --reply: " << e.what() << "\n";
                return 2;
            }
        } else if (arg == "--reply-for" && i + 1 < argc) {
            const std::string value = argv[++i];
            // The first equals sign separates the two parts, and escapes are decoded only
            // afterwards. A command that itself contains one is written with \x3D: AT+A\x3D1=OK
            // answers the line AT+A=1 with OK.
            const std::size_t equals = value.find('=');
            try {
                // Thrown so that a missing equals sign is reported by the same handler as a bad
                // escape.
                if (equals == std::string::npos) throw std::invalid_argument("LINE=TEXT expected");
                settings.replyFor[beacon::UnescapeBytes(value.substr(0, equals))] =
                    beacon::UnescapeBytes(value.substr(equals + 1));
            } catch (const std::invalid_argument& e) {
                std::cerr << "beacon-sim: --reply-for: " << e.what() << "\n";
                return 2;
            }
        } else if (arg == "--late" && i + 1 < argc) {
            // Text that does not start with a number gives 0, which PlugIn takes as no delay.
            settings.lateMs = std::atoi(argv[++i]);
        } else if (arg == "--unplug-after" && i + 1 < argc) {
            settings.unplugAfter = static_cast<std::size_t>(std::atol(argv[++i]));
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
    // Done after all arguments are read, so --silent wins over --reply in either order. Answers
    // given with --reply-for stay in force.
    if (silent) reply.clear();

    // Installed before the module is plugged in, so an interrupt ends the loop below and the
    // module's destructor still gets to remove the link.
    if (!InstallSignalHandlers()) {
        std::cerr << "beacon-sim: cannot install signal handlers\n";
        return 1;
    }

    try {
        std::unique_ptr<beacon::SimModule> module = PlugIn(settings);
        Print("slave: " + module->SlavePath());
        if (!link.empty()) {
            std::string note;
            // /dev/ttySIM0 gives the port name ttySIM0; a link elsewhere gets no such note.
            if (link.compare(0, 5, "/dev/") == 0) note = " (port name " + link.substr(5) + ")";
            Print("link: " + link + " -> " + module->SlavePath() + note);
        }
        if (readStdin) Print("commands: send TEXT | unplug | replug | quit");

        std::string pending;
        for (bool running = true; running;) {
            pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // With --no-stdin only the first entry is passed, so input that is closed or at its
            // end cannot wake the loop.
            if (::poll(fds, readStdin ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            // Tested before standard input, so a signal stops the program even while commands are
            // waiting.
            if (fds[0].revents != 0) break;
            // Events other than POLLIN must pass too: a closed pipe may report only POLLHUP, and
            // the read below then returns 0 and ends the loop.
            if (!readStdin || fds[1].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of input: a last line without its line feed still counts.
                if (!pending.empty()) RunCommand(module, settings, pending);
                break;
            }
            // A read can end in the middle of a line or bring several. After "unplug\nsen" the
            // first command runs and "sen" stays here until its rest arrives.
            pending.append(buffer, static_cast<std::size_t>(n));
            // Testing running here drops the lines that follow a quit in the same read.
            for (std::size_t end; running && (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                running = RunCommand(module, settings, line);
            }
        }
        // The destructor unplugs and removes the link; log nothing from the thread after this.
        module->SetLineObserver(nullptr);
        // The responder prints as well, and clearing the observer does not touch it, so the module
        // is silenced too.
        module->SetSilent(true);
    } catch (const std::exception& e) {
        // Reached when plugging in, at the start or on a replug, or poll() throws. Status 1 marks
        // a failure while running, 2 a bad argument.
        std::cerr << "beacon-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
