#include "thread_update.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "codepage.hpp"
#include "form.hpp"

#ifndef BEACON_UPDATE_HOST
#define BEACON_UPDATE_HOST "update.quarvelint.example"
#endif

namespace {

// Each phase of an exchange (lookup and connect, waiting for the reply, the
// whole body) gets this long.
constexpr int kPhaseTimeoutMs = 5000;
// Redirects followed for one check; a loop ends here.
constexpr int kMaxRedirects = 5;
// A notice is a few lines; anything larger is not one and is dropped.
constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

// What one request/reply exchange left; complete only when the reply arrived
// whole with its status and no transport error.
struct Exchange {
    bool complete = false;
    int status = 0;
    QByteArray location;
    QByteArray body;
};

// Watches one reply through its phases, each with its own time limit.
// Connected by name rather than to functors: the reply's internals live partly
// on Qt's network thread, and by-name connections leave no slot objects for
// that thread to dispose of, which keeps thread checkers quiet about Qt.
class ReplyWatch : public QObject {
    Q_OBJECT
public:
    explicit ReplyWatch(QNetworkReply* reply) : reply_(reply)
    {
        timer_.setSingleShot(true);
        connect(&timer_, SIGNAL(timeout()), this, SLOT(Abandon()));
        connect(reply_, SIGNAL(requestSent()), this, SLOT(OnRequestSent()));
        connect(reply_, SIGNAL(metaDataChanged()), this, SLOT(OnMetaDataChanged()));
        connect(reply_, SIGNAL(readyRead()), this, SLOT(OnReadyRead()));
        connect(reply_, SIGNAL(finished()), &loop_, SLOT(quit()));
    }

    // Waits for the reply's end; the body so far, and whether it was abandoned.
    QByteArray Run(bool& abandoned)
    {
        timer_.start(kPhaseTimeoutMs);
        if (!reply_->isFinished()) loop_.exec();
        timer_.stop();
        abandoned = abandoned_;
        return body_;
    }

private slots:
    void OnRequestSent()
    {
        if (phase_ != Phase::Connecting) return;
        phase_ = Phase::AwaitingReply;
        timer_.start(kPhaseTimeoutMs);
    }
    void OnMetaDataChanged()
    {
        if (phase_ == Phase::ReadingBody) return;
        phase_ = Phase::ReadingBody;
        timer_.start(kPhaseTimeoutMs);
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxBodyBytes) Abandon();
    }
    void OnReadyRead()
    {
        body_ += reply_->readAll();
        if (body_.size() > kMaxBodyBytes) Abandon();
    }
    void Abandon()
    {
        abandoned_ = true;
        reply_->abort();
    }

private:
    enum class Phase { Connecting, AwaitingReply, ReadingBody };
    QNetworkReply* reply_;
    QEventLoop loop_;
    QTimer timer_;
    Phase phase_ = Phase::Connecting;
    bool abandoned_ = false;
    QByteArray body_;
};

Exchange Fetch(QNetworkAccessManager& http, const QUrl& url)
{
    QNetworkRequest request(url);
    // 300 to 302 are followed by hand below, with a hop limit; nothing else is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    Exchange result;
    QNetworkReply* const reply = http.get(request);
    bool abandoned = false;
    {
        ReplyWatch watch(reply);
        result.body = watch.Run(abandoned);
    }
    // Error statuses (400 and above) come with an error too: nothing to use.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!abandoned && reply->error() == QNetworkReply::NoError && status.isValid()) {
        result.body += reply->readAll();
        result.complete = result.body.size() <= kMaxBodyBytes;
        result.status = status.toInt();
        result.location = reply->rawHeader("Location");
    }
    delete reply;
    return result;
}

// Runs the GET, following 300 to 302 to their Location; true with the body of
// a reply whose status is below 299.
bool Get(QNetworkAccessManager& http, QUrl url, QByteArray& body)
{
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        Exchange reply = Fetch(http, url);
        if (!reply.complete) return false;
        if (reply.status < 299) {
            body = std::move(reply.body);
            return true;
        }
        if (reply.status < 300 || reply.status > 302 || reply.location.isEmpty()) return false;
        url = url.resolved(QUrl::fromEncoded(reply.location));
        // Only HTTP: a Location must not send the check to local files.
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) return false;
    }
    return false;
}

}  // namespace

QString DefaultUpdateHost()
{
    return QStringLiteral(BEACON_UPDATE_HOST);
}

ThreadUpdate::ThreadUpdate(bool createSuspended, void (*callback)(Text), QString host)
    : Callback(callback), host_(std::move(host))
{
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
        Http = new QNetworkAccessManager;
        Http->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        const QUrl url(QStringLiteral("http://") + host_ +
                       QStringLiteral("/version.php?c=public&d=quarvelint") + QStringLiteral("&v=") +
                       QString::fromLatin1(kVersionTag));
        QByteArray body;
        if (Get(*Http, url, body)) HttpSuccess(body);
    } catch (...) {
        // The check reports nothing, whatever went wrong.
    }
}

void ThreadUpdate::HttpSuccess(const QByteArray& Body)
{
    if (Body.isEmpty()) return;
    {
        std::lock_guard<std::mutex> lock(handOff_);
        Message = Utf8ToAnsiStrict(Text(Body.constData(), static_cast<std::size_t>(Body.size())));
        deliveryError_ = nullptr;
    }
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Blocking until the GUI thread has run it; run in place if this is that thread.
    const Qt::ConnectionType connection =
        thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    QMetaObject::invokeMethod(this, "DeliverOnGuiThread", connection);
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
    if (Callback != nullptr) Callback(message);
}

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

#include "thread_update.moc"
