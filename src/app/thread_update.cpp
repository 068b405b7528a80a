#include "thread_update.hpp"

#include <QCoreApplication>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "build_settings.hpp"
#include "codepage.hpp"
#include "cross_thread_call.hpp"
#include "http_response.hpp"
#include "logging.hpp"
#include "tcp_connection.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define BEACON_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BEACON_LEAK_CHECK 1
#endif
#endif
#ifdef BEACON_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Each phase of an exchange gets this long on its own: the host lookup, the
// connection, sending the request, each line of the status and header block,
// and the whole body.
constexpr std::chrono::milliseconds kPhaseTimeout{5000};
// Redirects followed for one check; a loop ends here.
constexpr int kMaxRedirects = 5;
// Bytes taken from the connection at a time. Nothing is buffered beyond the
// system's own, so a server that sends faster than we read is held back by
// TCP instead of piling up in memory.
constexpr std::size_t kReadChunk = 16 * 1024;

using beacon::TcpConnection;

// What one request/reply exchange left; complete only when the reply arrived
// whole within its time limits.
struct Exchange {
    bool complete = false;
    int status = 0;
    Text location;
    Text body;
};

// The request: one GET that asks the server to close the connection after
// its reply. Empty when the URL cannot be put on a request line.
QByteArray Request(const QUrl& url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1 && url.port() != 80) host += ':' + QByteArray::number(url.port());
    for (const QByteArray& part : {target, host}) {
        for (const char c : part) {
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return {};
        }
    }
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: beacon-config/" + kVersionTag +
           "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// Reads the reply with the limits of its phases: each line of the status and
// header block must end within the limit after the one before it (the first
// after the request went out), the body within one limit of its own. Reading
// stops where a limit ends, the reply fails or the reply is whole.
void ReadReply(TcpConnection& connection, beacon::HttpResponse& reply)
{
    char buffer[kReadChunk];
    std::size_t lines = 0;
    bool inBody = false;
    TcpConnection::Deadline limit = TcpConnection::Clock::now() + kPhaseTimeout;
    while (!reply.Done()) {
        std::size_t got = 0;
        switch (connection.Receive(buffer, sizeof buffer, limit, got)) {
            case TcpConnection::Received::Data:
                break;
            case TcpConnection::Received::Closed:
                // What the server sent before it closed has been read.
                reply.Close();
                return;
            case TcpConnection::Received::TimedOut:
            case TcpConnection::Received::Failed:
                return;
        }
        reply.Feed(buffer, got);
        if (reply.CurrentPhase() == beacon::HttpResponse::Phase::Body) {
            if (!inBody) limit = TcpConnection::Clock::now() + kPhaseTimeout;
            inBody = true;
        } else if (reply.HeaderLinesRead() != lines) {
            lines = reply.HeaderLinesRead();
            limit = TcpConnection::Clock::now() + kPhaseTimeout;
        }
    }
}

// One request for url on a fresh connection, and its reply.
Exchange Fetch(TcpConnection& connection, const QUrl& url)
{
    Exchange result;
    const QByteArray request = Request(url);
    if (request.isEmpty()) return result;
    qCInfo(beacon::LogUpdate) << "asks" << url.toString();
    if (!connection.Connect(url.host(QUrl::FullyEncoded).toStdString(),
                            static_cast<std::uint16_t>(url.port(80)), kPhaseTimeout)) {
        qCInfo(beacon::LogUpdate) << "cannot connect to" << url.host();
        return result;
    }
    if (connection.Send(request.constData(), static_cast<std::size_t>(request.size()),
                        TcpConnection::Clock::now() + kPhaseTimeout)) {
        beacon::HttpResponse reply;
        ReadReply(connection, reply);
        if (reply.CurrentPhase() == beacon::HttpResponse::Phase::Complete) {
            result.complete = true;
            result.status = reply.Status();
            result.location = reply.Location();
            result.body = reply.Body();
        }
        qCInfo(beacon::LogUpdate) << (result.complete ? "answered with status" : "no whole answer; status")
                                  << reply.Status();
    }
    // Whatever the server still sends is not read.
    connection.Close();
    return result;
}

// Runs the GET, following 300 to 302 to their Location; true with the body of
// a reply whose status is below 299.
bool Get(TcpConnection& connection, QUrl url, Text& body)
{
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        Exchange reply = Fetch(connection, url);
        if (!reply.complete) return false;
        if (reply.status < 299) {
            body = std::move(reply.body);
            return true;
        }
        if (reply.status < 300 || reply.status > 302 || reply.location.empty()) return false;
        url = url.resolved(QUrl::fromEncoded(QByteArray::fromStdString(reply.location)));
        // Only HTTP: a Location must not send the check to local files.
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) return false;
    }
    return false;
}

}  // namespace

QString DefaultUpdateHost()
{
    return QString::fromLatin1(beacon::kUpdateHost);
}

ThreadUpdate::ThreadUpdate(bool createSuspended, std::function<void(Text)> callback, QString host)
    : Callback(std::move(callback)), host_(std::move(host))
{
#ifdef BEACON_LEAK_CHECK
    // The window's check is never destroyed but ends with the process, as
    // meant: no leak, though nothing points to it once its thread is over.
    __lsan_ignore_object(this);
#endif
    if (!createSuspended) start();
}

ThreadUpdate::~ThreadUpdate()
{
    // Its thread has ended, so the client can go from any thread.
    std::lock_guard<std::mutex> lock(handOff_);
    if (isFinished()) delete Http;
}

void ThreadUpdate::run()
{
    Execute();
    // Marks the end of this thread's work for whoever destroys the object.
    std::lock_guard<std::mutex> lock(handOff_);
}

void ThreadUpdate::Execute()
{
    try {
        Http = new TcpConnection;
        const QUrl url(QStringLiteral("http://") + host_ +
                       QStringLiteral("/version.php?c=public&d=quarvelint") + QStringLiteral("&v=") +
                       QString::fromLatin1(kVersionTag));
        Text body;
        if (Get(*Http, url, body)) HttpSuccess(body);
    } catch (...) {
        // The check reports nothing, whatever went wrong.
    }
}

void ThreadUpdate::HttpSuccess(const Text& Body)
{
    if (Body.empty()) return;
    {
        std::lock_guard<std::mutex> lock(handOff_);
        Message = Utf8ToAnsiStrict(Body);
        deliveryError_ = nullptr;
    }
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Blocking until the GUI thread has run it; run in place if this is that thread.
    const Qt::ConnectionType connection =
        thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    beacon::InvokeAcrossThreads(this, &ThreadUpdate::DeliverOnGuiThread, connection);
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(handOff_);
        error = deliveryError_;
    }
    if (error) std::rethrow_exception(error);
}

void ThreadUpdate::DeliverOnGuiThread()
{
    // An exception must not cross the GUI thread's event dispatch.
    try {
        DeliverMessage();
    } catch (...) {
        std::lock_guard<std::mutex> lock(handOff_);
        deliveryError_ = std::current_exception();
    }
}

void ThreadUpdate::DeliverMessage()
{
    Text message;
    {
        std::lock_guard<std::mutex> lock(handOff_);
        message = Message;
    }
    if (Callback) Callback(message);
}

void ExitWithoutWaiting(int exitCode)
{
#ifdef BEACON_LEAK_CHECK
    // _Exit skips the leak check that a normal exit runs.
    __lsan_do_leak_check();
#endif
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
