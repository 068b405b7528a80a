// A stand-in for the beacon module: it sits on the master side of a pseudo-terminal
// and the program under test opens the slave side as if it were the USB-serial adapter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escape.hpp"

namespace beacon {

// The reverse of EscapeBytes (escape.hpp), for typed input: \r \n \t \\ \0 and
// \xNN (one or two hex digits), as UnescapeBytes with EscapeSyntax::Typed.
// Throws std::invalid_argument, saying why, on an unknown or unfinished escape.
std::string UnescapeBytes(const std::string& text);

class SimModule {
public:
    using Clock = std::chrono::steady_clock;

    // One line received, terminated by CR LF (not part of `text`).
    struct CommandLine {
        std::string text;
        Clock::time_point arrived;  // when the read that completed the line returned
    };

    // Given an AT line without its CR LF, returns the bytes to answer; empty means no answer.
    using Responder = std::function<std::string(const std::string& line)>;
    using LineObserver = std::function<void(const CommandLine& line)>;
    using ReceivedPredicate = std::function<bool(const std::string& received)>;

    // Opens the pseudo-terminal and starts the module's thread. Throws std::system_error.
    SimModule();
    // Unplugs, stops the thread and removes the aliases made by CreateAlias.
    ~SimModule();
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // The device the program under test opens, such as /dev/pts/5. It stays usable across
    // any number of opens and closes until Unplug, because the module keeps a descriptor of
    // its own on it (without exclusive mode, so other openers are not blocked).
    const std::string& SlavePath() const { return slavePath_; }

    // Makes linkPath a symbolic link to SlavePath(), replacing an existing symbolic link
    // there (but nothing else). Throws std::system_error. Removed again by the destructor.
    void CreateAlias(const std::string& linkPath);

    // Answers. A line ending in CR LF that starts with "AT" is answered, first match wins:
    // nothing while silent; else the responder, if one is set; else the reply set for that
    // exact line; else the default reply ("OK\r\n" at first). Other lines get no answer.
    void SetDefaultReply(std::string reply);
    void SetReplyFor(const std::string& line, std::string reply);
    void SetResponder(Responder responder);  // an empty function removes it
    void SetSilent(bool silent);
    // Holds every answer back this long after its line arrived (a slow module).
    void SetReplyDelay(std::chrono::milliseconds delay);
    // Pulls the adapter (as Unplug) once this many more complete lines have arrived; the
    // last of them is not answered.
    void UnplugAfter(std::size_t lines);
    // Called on the module's thread for every complete line, before it is answered.
    // Neither callback may wait on this object (Send from a responder is fine).
    void SetLineObserver(LineObserver observer);

    // Writes unsolicited bytes towards the slave, in order with the answers. Returns true
    // once all of them are in the pseudo-terminal; false when unplugged, or when nobody
    // reads the slave and its buffer stays full for `timeout` (the rest stays queued).
    // Called from a callback it only queues and returns true.
    bool Send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Pulls the adapter: closes the master, so the slave side gets a hang-up (reads give 0
    // or EIO, writes EIO) and the device node disappears. Bytes not yet read by the slave
    // are lost. Idempotent.
    void Unplug();
    bool Unplugged() const;

    // Everything received from the slave so far, byte for byte.
    std::string Received() const;
    // Every complete line so far, in order of arrival.
    std::vector<CommandLine> Commands() const;
    // Forgets the received bytes, the lines and any unfinished line.
    void Clear();

    // Each waits until its condition holds or `timeout` passes, without polling, and returns
    // whether it holds. After an unplug nothing more can arrive, so they return at once.
    // The predicate runs under the module's lock: it must not call back into this object.
    bool WaitUntil(const ReceivedPredicate& predicate, std::chrono::milliseconds timeout) const;
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void Wake();
    void Run();
    bool HandleInput();
    void ProcessChunk(const std::string& chunk, Clock::time_point arrived);
    std::string AnswerFor(const std::string& line);
    bool FlushOutput();
    void CloseDevice();

    std::string slavePath_;
    int master_ = -1;
    int slaveHold_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::vector<std::string> aliases_;
    // Answers held back by the reply delay, with the time each falls due.
    std::vector<std::pair<Clock::time_point, std::string>> delayed_;
    std::chrono::milliseconds replyDelay_{0};
    std::size_t unplugAt_ = 0;  // line count at which to unplug; 0: never

    // Used only by the module's thread.
    std::string partialLine_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopRequested_ = false;
    bool discardPartial_ = false;
    bool unplugged_ = false;
    std::string received_;
    std::vector<CommandLine> commands_;
    std::string outgoing_;
    std::uint64_t queuedTotal_ = 0;
    std::uint64_t writtenTotal_ = 0;
    std::string defaultReply_ = "OK\r\n";
    std::map<std::string, std::string> replies_;
    Responder responder_;
    LineObserver observer_;
    bool silent_ = false;

    std::thread thread_;
};

}  // namespace beacon
