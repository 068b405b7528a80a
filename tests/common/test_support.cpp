/*
 * Holds the polling waits for Qt tests, a temp folder tied to an object's life, a background
 * feeder for the simulated module and a switch for a file flag. The waits look at their condition
 * or clock about once a millisecond and differ in whether queued events run meanwhile.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace beacon::testsupport {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool WaitWithoutServing(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(1);
    }
    return true;
}

void ServePosted()
{
    QCoreApplication::sendPostedEvents();
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "beacon-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Flood::Flood(SimModule& sim, std::size_t total, std::chrono::milliseconds sendTimeout)
    : thread_([this, &sim, total, sendTimeout] { Run(sim, total, sendTimeout); })
{
}

Flood::~Flood()
{
    // Run looks at this between pieces, so the join can last as long as the Send in progress.
    stop_ = true;
    thread_.join();
}

std::string Flood::Sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void Flood::Run(SimModule& sim, std::size_t total, std::chrono::milliseconds sendTimeout)
{
    for (std::size_t number = 0; !stop_ && (total == 0 || Sent().size() < total);) {
        std::string piece;
        while (piece.size() < 4096) piece += std::to_string(number++) + ' ';
        // Cuts the last piece to the exact total. The first piece is 4100 bytes before the cut (0
        // to 1041, each with a blank), so a total of 10 sends its first 10.
        if (total != 0) piece.resize(std::min(piece.size(), total - Sent().size()));
        {
            // Recorded before sending, so what the module's side receives is already in Sent(); a
            // piece that stalls is therefore in the record too.
            std::lock_guard<std::mutex> lock(mutex_);
            sent_ += piece;
        }
        if (!sim.Send(piece, sendTimeout)) {
            stalled_ = true;
            return;
        }
    }
}

bool SetImmutable(const std::string& path, bool on)
{
    // Opened read-only because an immutable file can't be opened for writing, which would make
    // clearing the flag impossible.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

}  // namespace beacon::testsupport
