// Helpers shared by the suites: event waits, temp directories, a flood from
// the simulated module, the immutable flag.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim_module.hpp"

namespace beacon::testsupport {

// Serves the calling thread's events until the condition holds or the time is
// up; says which.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Waits, serving no events, until the condition holds or the time is up;
// says which. For a state other threads bring about while this one is away.
bool WaitWithoutServing(const std::function<bool()>& condition, int timeoutMs = 10000);
// Serves what is already posted to the calling thread, without waiting for
// more: once the thread that posts has ended, everything it posted.
void ServePosted();
// Serves the calling thread's events for this long.
void Pump(int ms);

// A fresh directory below the system's temp directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // With a trailing separator.
    const std::string& Path() const { return path_; }
    // The path of name inside it.
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Feeds the module's side as fast as the pseudo-terminal takes it, on a thread
// of its own: `total` bytes, or until destroyed when total is 0. The bytes are
// numbers in a row, so a lost or reordered piece shows; none is 0 or LF. A
// piece nobody takes within sendTimeout stops the feed (Stalled()).
class Flood {
public:
    Flood(SimModule& sim, std::size_t total,
          std::chrono::milliseconds sendTimeout = std::chrono::seconds(10));
    ~Flood();
    std::string Sent() const;
    bool Stalled() const { return stalled_; }

private:
    void Run(SimModule& sim, std::size_t total, std::chrono::milliseconds sendTimeout);

    mutable std::mutex mutex_;
    std::string sent_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};

// Sets or clears a file's immutable flag, which holds even for root; false
// where the file system has no such flag.
bool SetImmutable(const std::string& path, bool on);

}  // namespace beacon::testsupport
