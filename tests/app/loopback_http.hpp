// A scripted HTTP server on 127.0.0.1 for the update check: canned replies
// per path, served from a thread of its own so that the GUI thread stays free.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A whole reply: status line, Content-Length (unless the body simply ends
// with the connection), Connection: close, the extra header lines, the body.
inline std::string HttpReply(int status, const std::string& body, const std::string& headers = std::string(),
                             bool declareLength = true)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    reply += "Content-Type: text/plain; charset=utf-8\r\n";
    if (declareLength) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n" + headers + "\r\n" + body;
    return reply;
}

// One step of a scripted reply: a pause, then these bytes.
struct ReplyPiece {
    int pauseMs;
    std::string bytes;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("loopback server: no socket");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~LoopbackHttpServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Never read: from now on every wait of the server thread ends at once.
        const char stop = 's';
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "127.0.0.1:port", as the update host setting takes it.
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    unsigned short Port() const { return port_; }

    // Answers requests for path (the target up to "?") with these bytes;
    // unscripted paths get 404.
    void Answer(const std::string& path, const std::string& reply) { AnswerInPieces(path, {{0, reply}}); }
    // Answers requests for path with the pieces in turn, each after its
    // pause; with endless, the last piece again and again until the client
    // goes away.
    void AnswerInPieces(const std::string& path, std::vector<ReplyPiece> pieces, bool endless = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[path] = Script{std::move(pieces), endless};
    }
    // Reads requests for path and never answers; the connection stays open.
    void Silent(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_.push_back(path);
    }
    // Replies wait until released; the request that waits is recorded, and
    // later connections wait behind it.
    void HoldReplies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void ReleaseReplies()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }

    // The request targets seen so far (path and query), in order.
    std::vector<std::string> Targets() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }
    // The paths alone.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const std::string& target : Targets()) paths.push_back(target.substr(0, target.find('?')));
        return paths;
    }
    // Waits until count replies went out whole and their clients closed.
    bool WaitServed(std::size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return served_ >= count; });
    }

private:
    struct Script {
        std::vector<ReplyPiece> pieces;
        bool endless = false;
    };

    // Waits until fd is ready for events (fd -1: until timeoutMs have
    // passed); false once the server stops.
    bool WaitFor(int fd, short events, int timeoutMs = -1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = timeoutMs;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0) return true;
                wait = static_cast<int>(left.count());
            }
            pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, wait) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    // Sends all of bytes; false when the client went away or the server stops.
    bool Send(int client, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            if (!WaitFor(client, POLLOUT)) return false;
            const ssize_t put = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) return false;
            sent += static_cast<std::size_t>(put);
        }
        return true;
    }

    void Serve()
    {
        while (WaitFor(listen_, POLLIN)) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) Handle(client);
        }
    }

    void Handle(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!WaitFor(client, POLLIN)) return Close(client);
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return Close(client);
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t from = request.find(' ') + 1;
        const std::string target = request.substr(from, request.find(' ', from) - from);
        const std::string path = target.substr(0, target.find('?'));

        Script reply{{{0, HttpReply(404, "not scripted")}}};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            targets_.push_back(target);
            for (const std::string& silent : silent_) {
                if (silent == path) {
                    held_.push_back(client);
                    return;
                }
            }
            const auto scripted = replies_.find(path);
            if (scripted != replies_.end()) reply = scripted->second;
            changed_.wait(lock, [&] { return !holding_ || stopping_; });
        }

        // A failed send: the client gave up on the reply.
        for (const ReplyPiece& piece : reply.pieces) {
            if (!WaitFor(-1, 0, piece.pauseMs) || !Send(client, piece.bytes)) return Close(client);
        }
        while (reply.endless && !reply.pieces.empty()) {
            const ReplyPiece& last = reply.pieces.back();
            if (!WaitFor(-1, 0, last.pauseMs) || !Send(client, last.bytes)) return Close(client);
        }
        // The client closes first, so the reply is not cut short by a reset.
        ::shutdown(client, SHUT_WR);
        while (WaitFor(client, POLLIN) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        Close(client);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++served_;
        }
        changed_.notify_all();
    }

    static void Close(int fd) { ::close(fd); }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Script> replies_;
    std::vector<std::string> silent_;
    std::vector<std::string> targets_;
    std::vector<int> held_;
    std::size_t served_ = 0;
    bool holding_ = false;
    bool stopping_ = false;
};
