// Runs the window like the program's entry point, with an update check that
// is still pending when the window closes, and ends the way the program does.
// "silent": the server never answers. "handoff": the server answers only once
// the message loop is over, so the notice waits for a hand-off nobody serves.
// "lookup": the host lookup never returns, as with a resolver that is not
// answering; "lookup-limit": the same, but after the message loop the probe
// waits for the check to give up on the lookup. Prints what happened for the
// test that starts it.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app_testkit.hpp"
#include "error_box.hpp"
#include "form.hpp"
#include "loopback_http.hpp"
#include "system_environment.hpp"
#include "thread_update.hpp"

namespace {

// A name whose lookup never returns.
const char kBlackHoleHost[] = "blackhole.invalid";

bool g_noticeShown = false;

void ProbeNotice(Text)
{
    g_noticeShown = true;
}

}  // namespace

// Takes the place of the C library's lookup in this program only: nothing
// else can make a resolver stop answering.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::strcmp(node, kBlackHoleHost) == 0) {
        for (;;) pause();
    }
    return real(node, service, hints, result);
}

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* const mode = argc > 1 ? argv[1] : "silent";
    const bool handoff = std::strcmp(mode, "handoff") == 0;
    const bool lookupLimit = std::strcmp(mode, "lookup-limit") == 0;
    const bool lookup = lookupLimit || std::strcmp(mode, "lookup") == 0;

    // Left to the end of the process, like the check that talks to it.
    auto* server = new LoopbackHttpServer;
    if (handoff) {
        server->HoldReplies();
        server->Answer("/version.php", HttpReply(200, "late notice"));
    } else {
        server->Silent("/version.php");
    }

    beacon::Application app(argc, argv);
    std::optional<TempDir> dir(std::in_place);
    ThreadUpdate* check = nullptr;
    try {
        // The window's own check gets a refusal at once; this one stays pending.
        TForm1* form = CreateMainForm(TestEnvironment(*dir));
        beacon::StartUpdateCheckAfterFirstPaint(form, QStringLiteral("127.0.0.1:1"));  // as the program does
        check = new ThreadUpdate(false, ProbeNotice,
                                 lookup ? QString::fromLatin1(kBlackHoleHost) : server->Host());
        form->show();
        QTimer::singleShot(200, form, &QWidget::close);
        beacon::Application::exec();
        delete form;
    } catch (...) {
        ShowCurrentException();
    }

    if (handoff) {
        // The reply goes out now; give the check ample time to reach the hand-off.
        server->ReleaseReplies();
        server->WaitServed(1, 10000);
        for (int i = 0; i < 100 && check != nullptr && !check->isFinished(); ++i) QThread::msleep(10);
    }
    if (lookupLimit) {
        for (int i = 0; i < 3000 && check != nullptr && !check->isFinished(); ++i) QThread::msleep(10);
    }
    dir.reset();
    std::printf("check: %s\n", check != nullptr && !check->isFinished() ? "pending" : "ended");
    std::printf("notice shown: %s\n", g_noticeShown ? "yes" : "no");
    ExitWithoutWaiting(0);
}
