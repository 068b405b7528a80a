/*
 * Emulates a serial device that speaks AT commands, using the master side of a pseudo-terminal.
 * One thread runs the poll loop: it reads the master, cuts the bytes into CR LF lines, picks the
 * answers and writes them back. Other threads change settings, queue bytes or wait for results
 * under one mutex. They interrupt the poll through a pipe and are told of progress through a
 * condition variable. Callbacks run on the loop's thread with the mutex released. Shutdown is a
 * request flag that the loop notices, after which it closes the device itself.
 */
#include "sim_module.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace beacon {

namespace {

std::system_error SystemError(const std::string& what)
{
    // Reads errno, so call it directly after the failing call, before anything else can overwrite
    // the value.
    return std::system_error(errno, std::generic_category(), what);
}

void CloseQuietly(int& fd)
{
    // Storing -1 makes a second call harmless, so cleanup can run over descriptors that were never
    // opened or are already closed.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void AddDescriptorFlags(int fd, int fdFlags, int statusFlags)
{
    // The current flags are fetched and OR-ed in, because setting replaces the whole set.
    if (fdFlags != 0 && ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | fdFlags) != 0) {
        throw SystemError("fcntl F_SETFD");
    }
    if (statusFlags != 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | statusFlags) != 0) {
        throw SystemError("fcntl F_SETFL");
    }
}

// After a failed read or write on the master (nobody holds the slave), the loop waits this
// long before looking again instead of spinning on a descriptor that stays readable.
constexpr int kBackOffMs = 50;

}  // namespace

std::string UnescapeBytes(const std::string& text)
{
    std::string bytes;
    std::string fault;
    if (!UnescapeBytes(text, EscapeSyntax::Typed, bytes, &fault)) throw std::invalid_argument(fault);
    return bytes;
}

SimModule::SimModule()
{
    try {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) throw SystemError("posix_openpt");
        AddDescriptorFlags(master_, FD_CLOEXEC, O_NONBLOCK);
        // The slave cannot be opened until grantpt and unlockpt have both succeeded on the master.
        if (::grantpt(master_) != 0) throw SystemError("grantpt");
        if (::unlockpt(master_) != 0) throw SystemError("unlockpt");
        {
            // ptsname uses a static buffer.
            static std::mutex ptsnameMutex;
            // The name is copied into slavePath_ before the lock is released, so another instance
            // cannot overwrite it midway.
            std::lock_guard<std::mutex> lock(ptsnameMutex);
            const char* name = ::ptsname(master_);
            if (name == nullptr) throw SystemError("ptsname");
            slavePath_ = name;
        }

        // Holding the slave open keeps the master from reporting a hang-up while the program
        // under test has the port closed, and keeps the device alive between its opens.
        slaveHold_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveHold_ < 0) throw SystemError("open " + slavePath_);
        // Raw, so every byte passes unchanged both ways (no echo, no CR/LF mapping, no
        // XON/XOFF); the settings belong to the terminal, so every later opener starts here.
        termios tio{};
        if (::tcgetattr(slaveHold_, &tio) != 0) throw SystemError("tcgetattr");
        ::cfmakeraw(&tio);
        // CLOCAL ignores the modem control lines, and CREAD enables reception.
        tio.c_cflag |= CLOCAL | CREAD;
        // A blocking read returns as soon as one byte is there, with no timeout.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        if (::tcsetattr(slaveHold_, TCSANOW, &tio) != 0) throw SystemError("tcsetattr");

        int wake[2];
        if (::pipe(wake) != 0) throw SystemError("pipe");
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        // The read end must not block, or the drain loop in Run would hang once the pipe is empty;
        // the write end must not, or Wake could stall its caller.
        AddDescriptorFlags(wakeRead_, FD_CLOEXEC, O_NONBLOCK);
        AddDescriptorFlags(wakeWrite_, FD_CLOEXEC, O_NONBLOCK);

        // Started last: the loop needs every descriptor above, and no later step can throw while
        // the thread is running.
        thread_ = std::thread(&SimModule::Run, this);
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was opened so far is
        // closed here.
        CloseQuietly(master_);
        CloseQuietly(slaveHold_);
        CloseQuietly(wakeRead_);
        CloseQuietly(wakeWrite_);
        throw;
    }
}

SimModule::~SimModule()
{
    Unplug();
    if (thread_.joinable()) thread_.join();
    for (const std::string& alias : aliases_) {
        // Only if it still points here: someone may have reused the name meanwhile.
        char target[4096];
        // readlink adds no terminating zero, so the target's length comes from n.
        const ssize_t n = ::readlink(alias.c_str(), target, sizeof target);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) {
            ::unlink(alias.c_str());
        }
    }
    // The pipe outlives the join because Run polls one end and Unplug writes to the other.
    CloseQuietly(wakeRead_);
    CloseQuietly(wakeWrite_);
}

void SimModule::CreateAlias(const std::string& linkPath)
{
    struct stat st {};
    // lstat examines the link itself rather than its target, so a dangling link is found and
    // replaced too.
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            throw std::system_error(EEXIST, std::generic_category(), "alias " + linkPath);
        }
        if (::unlink(linkPath.c_str()) != 0) throw SystemError("unlink " + linkPath);
    }
    if (::symlink(slavePath_.c_str(), linkPath.c_str()) != 0) throw SystemError("symlink " + linkPath);
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded once the link exists, so the destructor considers just the links made here.
    aliases_.push_back(linkPath);
}

void SimModule::SetDefaultReply(std::string reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaultReply_ = std::move(reply);
}

void SimModule::SetReplyFor(const std::string& line, std::string reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[line] = std::move(reply);
}

void SimModule::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void SimModule::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void SimModule::SetReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replyDelay_ = delay;
}

void SimModule::UnplugAfter(std::size_t lines)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored as an absolute line count: with 3 lines recorded and lines = 2 it becomes 5, and
    // ProcessChunk unplugs at the fifth.
    unplugAt_ = commands_.size() + lines;
}

void SimModule::SetLineObserver(LineObserver observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

bool SimModule::Send(const std::string& bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopRequested_ || unplugged_) return false;
    if (bytes.empty()) return true;
    outgoing_ += bytes;
    queuedTotal_ += bytes.size();
    // The totals only grow, so this marks the position of the last byte just queued. With 10 bytes
    // queued before and 4 of them written, sending 6 more gives target 16, which also waits for
    // the earlier bytes.
    const std::uint64_t target = queuedTotal_;
    lock.unlock();
    // The loop may be asleep in a poll that did not ask for writability; waking it makes it look
    // at outgoing_ again.
    Wake();
    // From a callback the thread itself does the writing once the callback returns.
    if (std::this_thread::get_id() == thread_.get_id()) return true;
    lock.lock();
    changed_.wait_for(lock, timeout, [&] { return writtenTotal_ >= target || unplugged_; });
    return writtenTotal_ >= target;
}

void SimModule::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unplugged_) return;
        stopRequested_ = true;
    }
    Wake();
    // Waiting here on the loop's own thread would deadlock, since that thread is the one that sets
    // unplugged_. It sees the request after the callback returns.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return unplugged_; });
}

bool SimModule::Unplugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

std::string SimModule::Received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<SimModule::CommandLine> SimModule::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void SimModule::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    commands_.clear();
    // partialLine_ is used by the loop's thread without the lock, so it is not touched here.
    // ProcessChunk drops the unfinished line when the next bytes arrive.
    discardPartial_ = true;
}

bool SimModule::WaitUntil(const ReceivedPredicate& predicate, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return unplugged_ || predicate(received_); });
    // Evaluated again after the wait, so the result is right whether the wait ended by success,
    // timeout or unplug.
    return predicate(received_);
}

bool SimModule::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([count](const std::string& received) { return received.size() >= count; }, timeout);
}

bool SimModule::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return unplugged_ || commands_.size() >= count; });
    return commands_.size() >= count;
}

void SimModule::Wake()
{
    const char byte = 1;
    // A full pipe already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

// Each pass takes a snapshot of the shared state under the lock, sleeps in poll without it, then
// serves the wake pipe, input and output. A stop request is noticed at the top of a pass, so
// whoever sets it from another thread must also call Wake.
void SimModule::Run()
{
    bool backOff = false;
    for (;;) {
        bool wantWrite = false;
        int dueMs = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) break;
            // Delayed answers that fell due join the output, in order.
            const auto now = Clock::now();
            // Looks at the front entry alone, so held answers leave in the order they were added.
            // Their bytes enter queuedTotal_ here, when they join outgoing_, which keeps the
            // totals in step with the queue.
            while (!delayed_.empty() && delayed_.front().first <= now) {
                outgoing_ += delayed_.front().second;
                queuedTotal_ += delayed_.front().second.size();
                delayed_.erase(delayed_.begin());
            }
            if (!delayed_.empty()) {
                // Rounded up: 0.4 ms left gives 1, while rounding down would give 0 and make poll
                // return at once, over and over, until the answer is due. With nothing delayed,
                // dueMs stays -1 and poll waits indefinitely.
                dueMs = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(delayed_.front().first - now).count());
            }
            wantWrite = !outgoing_.empty();
        }
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, 0, 0}};
        nfds_t count = 1;
        int timeoutMs = kBackOffMs;
        // While backing off, just the wake pipe is polled, so a master that stays readable cannot
        // end the pause but a Wake still can.
        if (!backOff) {
            // Writability is requested only with output pending; an idle master is normally
            // writable and would end each poll immediately.
            fds[1].events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
            count = 2;
            timeoutMs = dueMs;
        }
        backOff = false;
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0) {
            if (errno != EINTR) backOff = true;
            continue;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            // Emptying the pipe merges several wake-ups into one pass, which is enough because the
            // next pass rereads all the shared state.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (count < 2) continue;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !HandleInput()) backOff = true;
        if ((fds[1].revents & POLLOUT) != 0 && !FlushOutput()) backOff = true;
    }
    CloseDevice();
}

bool SimModule::HandleInput()
{
    char buffer[4096];
    // Reads until the master has no more to give; EAGAIN is the normal way out.
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // EIO (or 0): no one holds the slave. Cannot happen while slaveHold_ is open, but
        // the caller backs off rather than spin if it ever does.
        if (n <= 0) return false;
        ProcessChunk(std::string(buffer, static_cast<std::size_t>(n)), Clock::now());
    }
}

// Chunks need not match lines. "AT\r" followed by "\nAT+B\r\n" yields nothing at first, then "AT"
// and "AT+B", both stamped with the second chunk's arrival time.
void SimModule::ProcessChunk(const std::string& chunk, Clock::time_point arrived)
{
    LineObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (discardPartial_) partialLine_.clear();
        discardPartial_ = false;
        observer = observer_;
    }
    partialLine_ += chunk;
    std::vector<CommandLine> lines;
    for (std::size_t end; (end = partialLine_.find("\r\n")) != std::string::npos;) {
        lines.push_back({partialLine_.substr(0, end), arrived});
        partialLine_.erase(0, end + 2);
    }
    // Callbacks run without the lock so that they may use this object.
    std::string answers;
    std::size_t unplugAt = 0;
    std::size_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugAt = unplugAt_;
        seen = commands_.size();
    }
    bool unplug = false;
    for (const CommandLine& line : lines) {
        if (observer) observer(line);
        // With unplugAt 5, 3 lines already recorded and 3 in this chunk, the first is answered,
        // the second is observed but not answered, and the third is neither. All three are still
        // recorded below.
        if (unplugAt != 0 && ++seen >= unplugAt) {
            unplug = true;
            break;
        }
        answers += AnswerFor(line.text);
    }
    {
        // One step, so whoever sees a line recorded also finds its answer queued.
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += chunk;
        commands_.insert(commands_.end(), lines.begin(), lines.end());
        // Answers to one chunk are held as a single entry. No Wake is needed, since this runs on
        // the loop's thread and its next pass sees the queue.
        if (replyDelay_.count() > 0 && !answers.empty()) {
            delayed_.emplace_back(arrived + replyDelay_, answers);
        } else {
            outgoing_ += answers;
            queuedTotal_ += answers.size();
        }
        if (unplug) stopRequested_ = true;
    }
    changed_.notify_all();
}

std::string SimModule::AnswerFor(const std::string& line)
{
    // Case-sensitive, and lines shorter than two characters simply compare unequal.
    if (line.compare(0, 2, "AT") != 0) return {};
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) return {};
        if (!responder_) {
            const auto it = replies_.find(line);
            return it != replies_.end() ? it->second : defaultReply_;
        }
        // Copied so that the call happens outside the lock and another thread may replace the
        // responder meanwhile.
        responder = responder_;
    }
    return responder(line);
}

bool SimModule::FlushOutput()
{
    std::string pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The write uses a copy so the lock is not held during it. Other threads only append to
        // outgoing_, so the n bytes written are still its first n afterwards; if 6 of 10 are
        // accepted, 4 stay for a later pass.
        pending = outgoing_;
    }
    if (pending.empty()) return true;
    const ssize_t n = ::write(master_, pending.data(), pending.size());
    // EAGAIN right after poll said writable would make the loop spin: back off then too.
    if (n <= 0) return n < 0 && errno == EINTR;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.erase(0, static_cast<std::size_t>(n));
        writtenTotal_ += static_cast<std::uint64_t>(n);
    }
    changed_.notify_all();
    return true;
}

void SimModule::CloseDevice()
{
    // The master first: that is what hangs up the slave and removes its device node.
    CloseQuietly(master_);
    CloseQuietly(slaveHold_);
    {
        // Set after the descriptors are closed, so a caller released from Unplug finds the device
        // already gone. The totals keep their values when the queue is cleared, so a Send whose
        // bytes were dropped returns false.
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = true;
        outgoing_.clear();
    }
    changed_.notify_all();
}

}  // namespace beacon
