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

Exchange Fetch(QNetworkAccessManager& http, const QUrl& url)
{
    QNetworkRequest request(url);
    // 300 to 302 are followed by hand below, with a hop limit; nothing else is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    Exchange result;
    QEventLoop loop;
    QTimer phaseTimer;
    phaseTimer.setSingleShot(true);
    enum class Phase { Connecting, AwaitingReply, ReadingBody } phase = Phase::Connecting;
    bool abandoned = false;

    QNetworkReply* const reply = http.get(request);
    const auto abandon = [&] {
        abandoned = true;
        reply->abort();
    };
    QObject::connect(&phaseTimer, &QTimer::timeout, &loop, abandon);
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&] {
        if (phase != Phase::Connecting) return;
        phase = Phase::AwaitingReply;
        phaseTimer.start(kPhaseTimeoutMs);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (phase == Phase::ReadingBody) return;
        phase = Phase::ReadingBody;
        phaseTimer.start(kPhaseTimeoutMs);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxBodyBytes) abandon();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        result.body += reply->readAll();
        if (result.body.size() > kMaxBodyBytes) abandon();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    phaseTimer.start(kPhaseTimeoutMs);
    if (!reply->isFinished()) loop.exec();
    phaseTimer.stop();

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

void ThreadUpdate::run()
{
    Execute();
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
    Message = Utf8ToAnsiStrict(Text(Body.constData(), static_cast<std::size_t>(Body.size())));

    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    deliveryError_ = nullptr;
    // Blocking until the GUI thread has run it; run in place if this is that thread.
    const Qt::ConnectionType connection =
        app->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    QMetaObject::invokeMethod(
        app,
        [this] {
            // An exception must not cross the GUI thread's event dispatch.
            try {
                DeliverMessage();
            } catch (...) {
                deliveryError_ = std::current_exception();
            }
        },
        connection);
    if (deliveryError_) std::rethrow_exception(deliveryError_);
}

void ThreadUpdate::DeliverMessage()
{
    if (Callback != nullptr) Callback(Message);
}

void ExitWithoutWaiting(int exitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
