#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <cstring>

#include "serial_worker.hpp"

namespace beacon {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor read path. Qt's serial port opens the device, takes its lock
// and sets the line; then a loop of the worker's own waits on the device's
// descriptor and a wake-up pipe with poll, and reads and writes the
// descriptor itself. An arrival costs one wake-up, one poll and one read:
// the silence that ends a chunk is the poll's timeout, not a timer, and no
// event loop or buffer of Qt's lies between the device and the chunk. Qt's
// serial port never reads here: its own notifier belongs to this thread's
// event loop, which never runs.
class DescriptorWorker : public LinkWorker {
public:
    DescriptorWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit, int intervalMs)
        : channel_(std::move(channel)),
          chunkLimit_(chunkLimit),
          // One more millisecond: a chunk ends after *more than* the interval.
          silence_(std::chrono::milliseconds(intervalMs + 1)),
          pending_(new char[chunkLimit])
    {
        if (::pipe(wake_) == 0) {
            for (int fd : wake_) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        } else {
            pipeError_ = errno;
        }
        thread_ = QThread::create([this] { Run(); });
        thread_->setObjectName(QStringLiteral("serial"));
    }
    ~DescriptorWorker() override
    {
        Close();
        delete thread_;
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    void Open() override
    {
        {
            std::lock_guard<std::mutex> lock(channel_->mutex);
            channel_->requestDone = false;
            channel_->stopRequested = false;
            channel_->wakePending = false;
        }
        if (pipeError_ != 0) {
            link::Answer(*channel_, QString::fromLocal8Bit(std::strerror(pipeError_)),
                         QSerialPort::ResourceError);
            return;
        }
        thread_->start();
        std::unique_lock<std::mutex> lock(channel_->mutex);
        channel_->answered.wait(lock, [this] { return channel_->requestDone; });
    }

    void Close() override
    {
        if (!thread_->isRunning() && !thread_->isFinished()) return;  // never started
        {
            std::lock_guard<std::mutex> lock(channel_->mutex);
            channel_->stopRequested = true;
        }
        Wake();
        thread_->wait();
        std::lock_guard<std::mutex> lock(channel_->mutex);  // see the end of Run
    }

    void WritesQueued() override { Wake(); }
    void Resume() override { Wake(); }

private:
    // Wakes the loop unless a wake-up is already on its way.
    void Wake()
    {
        {
            std::lock_guard<std::mutex> lock(channel_->mutex);
            if (channel_->wakePending) return;
            channel_->wakePending = true;
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }

    // On the worker's thread: open, then serve until asked to stop.
    void Run()
    {
        QSerialPort port;
        if (!link::OpenAndAnswer(port, *channel_)) return;
        port_ = &port;
        fd_ = static_cast<int>(port.handle());
        Loop();
        if (port.isOpen()) port.close();
        port_ = nullptr;
        // The last step under the channel's lock, which Close takes once the
        // thread has ended: Qt's wait for a thread is not one that
        // ThreadSanitizer can see, a mutex is.
        std::lock_guard<std::mutex> lock(channel_->mutex);
    }

    void Loop()
    {
        for (;;) {
            if (paused_ && !channel_->readingPaused.load()) {
                // Reading goes on after a pause: what came meanwhile, and the
                // silence counted from now.
                paused_ = false;
                if (fd_ >= 0) Read(false);
                if (pendingSize_ > 0) deadline_ = Clock::now() + silence_;
            }
            const bool reading = fd_ >= 0 && !paused_;
            // While paused the bytes stay unread in the driver; a device that
            // hangs up then is seen once reading goes on.
            pollfd wait[2] = {{wake_[0], POLLIN, 0}, {-1, 0, 0}};
            if (reading || (fd_ >= 0 && !outgoing_.empty())) {
                wait[1].fd = fd_;
                wait[1].events =
                    static_cast<short>((reading ? POLLIN : 0) | (outgoing_.empty() ? 0 : POLLOUT));
            }
            // A pending chunk ends at its deadline; none ends during a pause.
            int timeoutMs = -1;
            if (reading && pendingSize_ > 0) {
                const auto left = deadline_ - Clock::now();
                timeoutMs =
                    left.count() <= 0
                        ? 0
                        : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            const int ready = ::poll(wait, 2, timeoutMs);
            if (ready < 0) {
                if (errno != EINTR) HangUp();  // a loop that cannot wait cannot serve the device
                continue;
            }
            if (wait[0].revents != 0 && !TakeRequests()) return;
            // What is there is read before the deadline is looked at: bytes
            // found on waking late still belong to the chunk, as they would
            // have on time.
            if (reading && (wait[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) Read(true);
            if (fd_ >= 0 && !outgoing_.empty()) Write();
            if (pendingSize_ > 0 && !paused_ && Clock::now() >= deadline_) Flush();
        }
    }

    // Takes what the owner left in the channel; false once asked to stop.
    bool TakeRequests()
    {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->wakePending = false;
        if (channel_->stopRequested) return false;
        if (fd_ >= 0)
            for (QByteArray& bytes : channel_->writes) outgoing_.push_back(std::move(bytes));
        channel_->writes.clear();
        return true;
    }

    // Reads all that is there, a chunk's room at a time, until the device has
    // no more or the owner has too many chunks waiting. readable: poll said
    // the device has something to read, or hung up.
    void Read(bool readable)
    {
        const Clock::time_point now = Clock::now();
        for (bool first = true;; first = false) {
            const qsizetype room = chunkLimit_ - pendingSize_;
            const ssize_t n = ::read(fd_, pending_.get() + pendingSize_, static_cast<std::size_t>(room));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // The line asks for no least count of bytes (as Qt sets it), so a
            // read with nothing there gives 0; where poll said there is
            // something, 0 is the end: the device went away, as a read error
            // says too.
            if (n < 0 || (n == 0 && first && readable)) {
                HangUp();
                return;
            }
            if (n == 0) return;
            if (pendingSize_ == 0) pendingSince_ = now;
            pendingSize_ += n;
            deadline_ = now + silence_;
            if (n < room) return;  // the device had no more
            Flush();
            if (paused_) return;
        }
    }

    void Write()
    {
        while (!outgoing_.empty()) {
            const QByteArray& bytes = outgoing_.front();
            const ssize_t n =
                ::write(fd_, bytes.constData() + written_, static_cast<std::size_t>(bytes.size() - written_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // on once the device takes more
            if (n < 0) {
                HangUp();
                return;
            }
            written_ += n;
            if (written_ == bytes.size()) {
                outgoing_.pop_front();
                written_ = 0;
            }
        }
    }

    // Hands the pending chunk to the owner, as a copy of its own.
    void Flush()
    {
        if (pendingSize_ == 0) return;
        link::Post(*channel_, {false, QByteArray(pending_.get(), pendingSize_), pendingSince_});
        pendingSize_ = 0;
        paused_ = channel_->readingPaused.load();
    }

    // The device went away or failed: what was read goes first, then the
    // hang-up, once. The device is closed at once; writes still queued and
    // any that come later are dropped.
    void HangUp()
    {
        if (fd_ < 0) return;
        fd_ = -1;
        outgoing_.clear();
        Flush();
        port_->close();
        link::Post(*channel_, {true, QByteArray(), Clock::now()});
    }

    std::shared_ptr<LinkChannel> channel_;
    const qsizetype chunkLimit_;
    const Clock::duration silence_;
    QThread* thread_ = nullptr;
    int wake_[2] = {-1, -1};  // the owner writes a byte to wake the loop
    int pipeError_ = 0;
    QSerialPort* port_ = nullptr;  // while the loop runs
    int fd_ = -1;                  // the device's descriptor while it works
    std::unique_ptr<char[]> pending_;
    qsizetype pendingSize_ = 0;
    Clock::time_point pendingSince_;  // when the pending chunk's first byte was read
    Clock::time_point deadline_;      // when the pending chunk ends unless more comes
    bool paused_ = false;             // readingPaused as the loop last saw it
    std::deque<QByteArray> outgoing_;
    qsizetype written_ = 0;  // of outgoing_.front()
};

}  // namespace

namespace link {

std::unique_ptr<LinkWorker> MakeDescriptorWorker(std::shared_ptr<LinkChannel> channel, int chunkLimit,
                                                 int intervalMs)
{
    return std::make_unique<DescriptorWorker>(std::move(channel), chunkLimit, intervalMs);
}

}  // namespace link

}  // namespace beacon

#endif  // !_WIN32
