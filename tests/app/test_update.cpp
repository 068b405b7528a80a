// The update check against a scripted server on 127.0.0.1: what reaches the
// callback (and the log) for each kind of reply, and how the program ends
// while a check is still pending.
#include <gtest/gtest.h>

#include <netdb.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_testkit.hpp"
#include "errors.hpp"
#include "loopback_http.hpp"
#include "system_environment.hpp"
#include "thread_update.hpp"

namespace {

// Generous: a check against the loopback server ends in moments, a silent one
// after its time limits.
constexpr int kEndCapMs = 60000;

std::vector<Text> g_notices;
bool g_offGuiThread = false;

void RecordNotice(Text text)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) g_offGuiThread = true;
    g_notices.push_back(std::move(text));
}

void ThrowingNotice(Text)
{
    throw Exception("notice failed");
}

// Serves hand-offs until the thread has ended; an ended thread is deleted, a
// running one left alone (destroying it would abort the whole test program).
bool WaitForEnd(ThreadUpdate* thread)
{
    if (!WaitUntil([thread] { return thread->isFinished(); }, kEndCapMs)) return false;
    delete thread;
    return true;
}

bool RunCheck(const QString& host, std::function<void(Text)> callback = RecordNotice)
{
    return WaitForEnd(new ThreadUpdate(false, std::move(callback), host));
}

// Notices as printable lines: long ones shortened, bytes outside ASCII in hex.
std::vector<std::string> Shown(const std::vector<Text>& notices)
{
    std::vector<std::string> shown;
    for (const Text& notice : notices) {
        std::string line = std::to_string(notice.size()) + " bytes: ";
        for (std::size_t i = 0; i < notice.size() && i < 40; ++i) {
            const auto byte = static_cast<unsigned char>(notice[i]);
            static const char kHex[] = "0123456789ABCDEF";
            if (byte >= 0x20 && byte < 0x7F) {
                line += static_cast<char>(byte);
            } else {
                line += "\\x";
                line += kHex[byte >> 4];
                line += kHex[byte & 0xF];
            }
        }
        if (notice.size() > 40) line += "...";
        shown.push_back(line);
    }
    return shown;
}

class UpdateCheck : public testing::Test {
protected:
    void SetUp() override
    {
        g_notices.clear();
        g_offGuiThread = false;
    }
    void TearDown() override { EXPECT_FALSE(g_offGuiThread) << "the callback ran off the GUI thread"; }
    LoopbackHttpServer server_;
};

const std::string kNotice = "/version.php";
// The largest notice taken.
const std::string k64KiB(64 * 1024, 'a');

struct ReplyCase {
    const char* name;
    // Path to the raw reply; "{host}" stands for the server's host and port.
    std::vector<std::pair<std::string, std::string>> replies;
    std::vector<Text> notices;       // what reaches the callback, in code page 936
    std::vector<std::string> paths;  // every request the server got, in order
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReplyCase kReplyCases[] = {
    {"OneLine", {{kNotice, HttpReply(200, "Version 105 is out")}}, {"Version 105 is out"}, {kNotice}},
    {"ChineseInUtf8",
     {{kNotice, HttpReply(200, "\xE8\x93\x9D\xE7\x89\x99")}},
     {"\xC0\xB6\xD1\xC0"},
     {kNotice}},
    {"TwoLinesCrLf", {{kNotice, HttpReply(200, "first\r\nsecond")}}, {"first\r\nsecond"}, {kNotice}},
    {"EmptyBody", {{kNotice, HttpReply(200, "")}}, {}, {kNotice}},
    {"Status298", {{kNotice, HttpReply(298, "edge")}}, {"edge"}, {kNotice}},
    {"Status299", {{kNotice, HttpReply(299, "edge")}}, {}, {kNotice}},
    {"Found302",
     {{kNotice, HttpReply(302, "", "Location: /notice\r\n")}, {"/notice", HttpReply(200, "moved")}},
     {"moved"},
     {kNotice, "/notice"}},
    {"Moved301ToAbsoluteUrl",
     {{kNotice, HttpReply(301, "elsewhere", "Location: http://{host}/notice?x=1\r\n")},
      {"/notice", HttpReply(200, "moved")}},
     {"moved"},
     {kNotice, "/notice"}},
    {"MultipleChoices300ToRelativePath",
     {{kNotice, HttpReply(300, "", "Location: notice\r\n")}, {"/notice", HttpReply(200, "moved")}},
     {"moved"},
     {kNotice, "/notice"}},
    {"RedirectToErrorStatus",
     {{kNotice, HttpReply(302, "", "Location: /notice\r\n")}, {"/notice", HttpReply(404, "gone")}},
     {},
     {kNotice, "/notice"}},
    {"SeeOther303NotFollowed",
     {{kNotice, HttpReply(303, "see", "Location: /notice\r\n")}, {"/notice", HttpReply(200, "moved")}},
     {},
     {kNotice}},
    {"TemporaryRedirect307NotFollowed",
     {{kNotice, HttpReply(307, "", "Location: /notice\r\n")}, {"/notice", HttpReply(200, "moved")}},
     {},
     {kNotice}},
    {"RedirectWithoutLocation", {{kNotice, HttpReply(302, "nowhere")}}, {}, {kNotice}},
    {"RedirectToLocalFile",
     {{kNotice, HttpReply(302, "", "Location: file:///etc/hostname\r\n")}},
     {},
     {kNotice}},
    {"NotFoundWithBody", {{kNotice, HttpReply(404, "no such page")}}, {}, {kNotice}},
    {"ServerErrorWithBody", {{kNotice, HttpReply(500, "broken")}}, {}, {kNotice}},
    {"MalformedUtf8GivesEmptyText",
     {{kNotice, HttpReply(200,
                          "\xC3"
                          "A")}},
     {""},
     {kNotice}},
    {"BodyCutShort",
     {{kNotice, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial"}},
     {},
     {kNotice}},
    {"BodyOf64KiB", {{kNotice, HttpReply(200, k64KiB)}}, {k64KiB}, {kNotice}},
    {"BodyOver64KiBDeclared", {{kNotice, HttpReply(200, k64KiB + "a")}}, {}, {kNotice}},
    {"BodyOver64KiBUndeclared", {{kNotice, HttpReply(200, k64KiB + "a", "", false)}}, {}, {kNotice}},
    {"ChunkedBody",
     {{kNotice,
       HttpReply(200, "5\r\nfirst\r\n6\r\n, then\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", false)}},
     {"first, then"},
     {kNotice}},
    {"ChunkedBodyOver64KiB",
     {{kNotice, HttpReply(200, "10000\r\n" + k64KiB + "\r\n1\r\na\r\n0\r\n\r\n",
                          "Transfer-Encoding: chunked\r\n", false)}},
     {},
     {kNotice}},
    {"HeaderLineOfEightMegabytes",
     {{kNotice, HttpReply(200, "notice", "X-Pad: " + std::string(8 << 20, 'p') + "\r\n")}},
     {},
     {kNotice}},
    {"ClosedWithoutReply", {{kNotice, ""}}, {}, {kNotice}},
    {"ReplyIsNotHttp", {{kNotice, "SSH-2.0-OpenSSH_9.2\r\n"}}, {}, {kNotice}},
    // The status is the second field of the first line; where that is no
    // number it counts as 0, a success.
    {"StatusNotANumberCountsAsZero", {{kNotice, "HTTP/1.1 OK\r\n\r\nplain"}}, {"plain"}, {kNotice}},
};

class UpdateReply : public UpdateCheck, public testing::WithParamInterface<ReplyCase> {};

// Makes proxy the application's proxy for the life of the object.
class ApplicationProxyOverride {
public:
    explicit ApplicationProxyOverride(const QNetworkProxy& proxy) : old_(QNetworkProxy::applicationProxy())
    {
        QNetworkProxy::setApplicationProxy(proxy);
    }
    ~ApplicationProxyOverride() { QNetworkProxy::setApplicationProxy(old_); }

private:
    QNetworkProxy old_;
};

// Whether the system's resolver answers for a name that cannot exist without
// delay; a lookup left pending would hold up the end of the test program.
bool HostLookupsAnswerQuickly()
{
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    std::thread([answered] {
        addrinfo* result = nullptr;
        if (::getaddrinfo("nohost.invalid", "80", nullptr, &result) == 0) ::freeaddrinfo(result);
        answered->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
}

}  // namespace

TEST_P(UpdateReply, DeliversWhatTheContractSays)
{
    const std::string host = server_.Host().toStdString();
    for (auto [path, reply] : GetParam().replies) {
        const std::size_t at = reply.find("{host}");
        if (at != std::string::npos) reply.replace(at, 6, host);
        server_.Answer(path, reply);
    }
    ASSERT_TRUE(RunCheck(server_.Host())) << "the check did not end";
    EXPECT_EQ(Shown(g_notices), Shown(GetParam().notices));
    EXPECT_TRUE(g_notices == GetParam().notices) << "the notices differ beyond what is shown";
    // One request per start and per redirect: a failed exchange is never sent again.
    EXPECT_EQ(server_.Paths(), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, UpdateReply, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(UpdateCheck, AsksForThisProductAndVersion)
{
    server_.Answer(kNotice, HttpReply(200, "x"));
    ASSERT_TRUE(RunCheck(server_.Host()));
    EXPECT_EQ(server_.Targets(), std::vector<std::string>{"/version.php?c=public&d=quarvelint&v=104"});
}

TEST_F(UpdateCheck, RedirectLoopEndsWithoutNotice)
{
    server_.Answer(kNotice, HttpReply(302, "", "Location: /version.php?c=public&d=quarvelint&v=104\r\n"));
    ASSERT_TRUE(RunCheck(server_.Host()));
    EXPECT_TRUE(g_notices.empty());
    // The first request and five redirects.
    EXPECT_EQ(server_.Targets().size(), 6u);
}

namespace {

// Replies that come in pieces, with pauses, or never end.
struct StreamCase {
    const char* name;
    std::vector<ReplyPiece> pieces;
    bool endless;  // the last piece again and again
    std::vector<Text> notices;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

const StreamCase kStreamCases[] = {
    // Each line of the status and header block has a limit of its own, so
    // lines that each come in time are read even when all of them take
    // longer than one limit.
    {"HeaderLinesEachInTime",
     {{0, "HTTP/1.1 200 OK\r\n"}, {3000, "Content-Length: 4\r\n"}, {3000, "\r\nslow"}},
     false,
     {"slow"}},
    // The body has one limit for the whole of it.
    {"BodyTricklingPastItsLimit", {{0, kChunkedHead}, {1000, "1\r\nx\r\n"}}, true, {}},
    {"EndlessChunkedBody", {{0, kChunkedHead}, {0, "1000\r\n" + std::string(4096, 'c') + "\r\n"}}, true, {}},
    {"EndlessHeaderLines", {{0, "HTTP/1.1 200 OK\r\n"}, {0, "X-Pad: p\r\n"}}, true, {}},
    {"EndlessHeaderLine", {{0, "HTTP/1.1 200 OK\r\nX-Pad: "}, {0, std::string(65536, 'p')}}, true, {}},
};

class UpdateStream : public UpdateCheck, public testing::WithParamInterface<StreamCase> {};

}  // namespace

TEST_P(UpdateStream, EndsWithinItsLimits)
{
    server_.AnswerInPieces(kNotice, GetParam().pieces, GetParam().endless);
    ASSERT_TRUE(RunCheck(server_.Host())) << "the check did not end";
    EXPECT_EQ(Shown(g_notices), Shown(GetParam().notices));
    EXPECT_EQ(server_.Paths(), std::vector<std::string>{kNotice});
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, UpdateStream, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST_F(UpdateCheck, SilentServerDeliversNothing)
{
    server_.Silent(kNotice);
    ASSERT_TRUE(RunCheck(server_.Host())) << "the check did not give up on a silent server";
    EXPECT_TRUE(g_notices.empty());
    EXPECT_EQ(server_.Paths(), std::vector<std::string>{kNotice});
}

TEST_F(UpdateCheck, ConnectionThatNeverCompletesDeliversNothing)
{
    // A listening socket whose queue of connections is full: the system drops
    // further connection requests, so the check's connection never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const bool ended = RunCheck(QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)));
    ::close(filler);
    ::close(listener);
    ASSERT_TRUE(ended) << "the check did not give up on the connection";
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(UpdateCheck, UnresolvableHostDeliversNothing)
{
    if (!HostLookupsAnswerQuickly()) {
        GTEST_SKIP() << "host lookups on this machine do not answer promptly; a pending one would hold up "
                        "the end of the test program";
    }
    ASSERT_TRUE(RunCheck(QStringLiteral("nohost.invalid")));
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(UpdateCheck, IgnoresTheApplicationProxy)
{
    if (!HostLookupsAnswerQuickly()) {
        GTEST_SKIP() << "host lookups on this machine do not answer promptly; a pending one would hold up "
                        "the end of the test program";
    }
    // Qt never proxies loopback addresses, so the check asks for a name only
    // the proxy could reach; going direct, its lookup fails.
    LoopbackHttpServer proxy;
    proxy.Answer("http://notice.invalid/version.php", HttpReply(200, "via the proxy"));
    const ApplicationProxyOverride viaProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.Port()));
    ASSERT_TRUE(RunCheck(QStringLiteral("notice.invalid")));
    EXPECT_TRUE(g_notices.empty());
    EXPECT_TRUE(proxy.Targets().empty());
}

TEST_F(UpdateCheck, CallbackErrorIsDroppedWithoutBox)
{
    server_.Answer(kNotice, HttpReply(200, "x"));
    BoxAnswerer boxes;
    ASSERT_TRUE(RunCheck(server_.Host(), ThrowingNotice));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(UpdateCheck, SuspendedThreadWaitsForStart)
{
    server_.Answer(kNotice, HttpReply(200, "x"));
    auto* thread = new ThreadUpdate(true, RecordNotice, server_.Host());
    EXPECT_FALSE(thread->isRunning());
    thread->start();
    ASSERT_TRUE(WaitForEnd(thread));
    EXPECT_EQ(g_notices, std::vector<Text>{"x"});
}

namespace {

// The real window, its log, and its log sink as the callback.
class UpdateNoticeInLog : public UpdateCheck {
protected:
    void TearDown() override
    {
        form_.reset();
        UpdateCheck::TearDown();
    }
    TempDir dir_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

TEST_F(UpdateNoticeInLog, StartUpCheckLogsAfterStartUpLines)
{
    server_.Answer(kNotice, HttpReply(200, "蓝牙固件 V105\r\nsecond line"));
    form_.reset(CreateMainForm(TestEnvironment(dir_)));
    beacon::StartUpdateCheckAfterFirstPaint(form_.get(), server_.Host());  // as the program does
    form_->show();  // the check starts once the window is shown
    const QStringList startUp = MemoLines();
    const QString status = form_->StatusBar1->currentMessage();

    ASSERT_TRUE(WaitUntil([this] { return !server_.Targets().empty(); }, kEndCapMs))
        << "showing the window started no update check";
    const QStringList expected =
        startUp + QStringList{QStringLiteral("蓝牙固件 V105"), QStringLiteral("second line")};
    ASSERT_TRUE(WaitUntil([&] { return MemoLines().size() >= expected.size(); }, kEndCapMs));
    EXPECT_EQ(MemoLines(), expected);
    EXPECT_EQ(form_->StatusBar1->currentMessage(), status);
}

TEST_F(UpdateNoticeInLog, MalformedUtf8LogsOneEmptyLine)
{
    form_.reset(CreateMainForm(TestEnvironment(dir_)));
    server_.Answer(kNotice, HttpReply(200,
                                      "\xC3"
                                      "A"));
    const QStringList before = MemoLines();
    ASSERT_TRUE(RunCheck(server_.Host(), form_->LogSink()));
    EXPECT_EQ(MemoLines(), before + QStringList{QString()});
}

TEST_F(UpdateNoticeInLog, RedirectedNoticeIsLogged)
{
    form_.reset(CreateMainForm(TestEnvironment(dir_)));
    server_.Answer(kNotice, HttpReply(302, "", "Location: /notice\r\n"));
    server_.Answer("/notice", HttpReply(200, "\xE8\x93\x9D\xE7\x89\x99 moved"));
    const QStringList before = MemoLines();
    ASSERT_TRUE(RunCheck(server_.Host(), form_->LogSink()));
    EXPECT_EQ(MemoLines(), before + QStringList{QStringLiteral("蓝牙 moved")});
}

TEST_F(UpdateNoticeInLog, SilentServerLogsNothingWhileTheWindowWorks)
{
    form_.reset(CreateMainForm(TestEnvironment(dir_)));
    server_.Silent(kNotice);
    auto* thread = new ThreadUpdate(false, form_->LogSink(), server_.Host());
    ASSERT_TRUE(WaitUntil([this] { return !server_.Targets().empty(); }, kEndCapMs));
    // The window answers while the request hangs.
    DoubleClick(form_->Memo1);
    EXPECT_TRUE(form_->Memo1->ToPlainText().isEmpty());
    form_->ReportStatus("still here");
    ASSERT_TRUE(WaitForEnd(thread)) << "the check did not give up on a silent server";
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("still here")});
}

#ifdef UPDATE_EXIT_PROBE

// The probe ends as the program does, with the window closed while a check is
// pending: "silent" while the server keeps quiet, "handoff" while the notice
// waits for a GUI loop that no longer runs, "lookup" while the host lookup
// never returns.
class ExitWhileCheckPending : public testing::TestWithParam<const char*> {
protected:
    // Runs the probe in mode; its standard output, or a failure.
    static testing::AssertionResult RunProbe(const char* mode, QString& out)
    {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(UPDATE_EXIT_PROBE), {QString::fromLatin1(mode)});
        if (!probe.waitForStarted(kEndCapMs)) return testing::AssertionFailure() << "the probe did not start";
        const bool ended = probe.waitForFinished(kEndCapMs);
        if (!ended) {
            probe.kill();
            probe.waitForFinished(kEndCapMs);
        }
        out = QString::fromUtf8(probe.readAllStandardOutput());
        const std::string err = QString::fromUtf8(probe.readAllStandardError()).toStdString();
        if (!ended) return testing::AssertionFailure() << "the program hung at its end\n" << err;
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            return testing::AssertionFailure() << "the program ended with " << probe.exitCode() << "\n"
                                               << err;
        }
        if (err.find("Destroyed while thread") != std::string::npos)
            return testing::AssertionFailure() << err;
        return testing::AssertionSuccess();
    }
};

TEST_P(ExitWhileCheckPending, EndsAtOnceWithCodeZero)
{
    QString out;
    ASSERT_TRUE(RunProbe(GetParam(), out));
    EXPECT_TRUE(out.contains(QStringLiteral("check: pending"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("notice shown: no"))) << out.toStdString();
}

// A host lookup that never returns ends the check at the lookup's own limit,
// though the lookup itself stays stuck.
TEST_F(ExitWhileCheckPending, StuckLookupEndsTheCheckAtItsLimit)
{
    QString out;
    ASSERT_TRUE(RunProbe("lookup-limit", out));
    EXPECT_TRUE(out.contains(QStringLiteral("check: ended"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("notice shown: no"))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, ExitWhileCheckPending, testing::Values("silent", "handoff", "lookup"));

#endif
