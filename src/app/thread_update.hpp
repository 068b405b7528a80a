// The start-up check for an update notice, on a thread of its own so that the
// window never waits for the network.
#pragma once

#include <QString>
#include <QThread>
#include <exception>
#include <functional>
#include <mutex>

#include "text.hpp"

namespace beacon {
class TcpConnection;
}

// Host of the update server the program was built for, with ":port" where the
// server does not listen on port 80.
QString DefaultUpdateHost();

// Asks the update server once for a notice about this version and hands a
// non-empty reply, converted to the ANSI code page, to Callback on the GUI
// thread (the window's log sink, in the program). Every failure is silent.
// The object is never destroyed while the program runs, and nothing waits for
// the thread.
class ThreadUpdate : public QThread {
    Q_OBJECT
public:
    // Starts the thread at once unless createSuspended (then start() runs it).
    ThreadUpdate(bool createSuspended, std::function<void(Text)> callback,
                 QString host = DefaultUpdateHost());
    // The program never destroys its check; whoever does (tests) must wait
    // for the thread to end first. The connection object goes with it.
    ~ThreadUpdate() override;

    // The thread's body: one GET of the notice (one request per redirect
    // hop, never resent); every error is dropped.
    void Execute();
    // A reply with a status below 299 came with this body: converts it into
    // Message and hands it over, waiting until the GUI thread has run it.
    void HttpSuccess(const Text& Body);
    // On the GUI thread: Callback with Message.
    void DeliverMessage();

    // The connection the exchange runs over, created by Execute on this
    // thread and kept to the end (closed once the exchange is over).
    beacon::TcpConnection* Http = nullptr;
    const std::function<void(Text)> Callback;

protected:
    void run() override;

private:
    // The converted notice on its way to the GUI thread; guarded by handOff_.
    Text Message;

    // The GUI thread's end of the hand-off.
    void DeliverOnGuiThread();

    const QString host_;
    // Guards Message and deliveryError_ across the hand-off, so that the
    // passing is visible to thread checkers, not only to Qt's event queue.
    std::mutex handOff_;
    std::exception_ptr deliveryError_;  // raised by the callback, raised again on this thread
};

// Ends the process with exitCode once the message loop is over, without the
// teardown of the application object and of static data: that teardown would
// pull them from under an update thread that is still waiting (and a host
// lookup left running on a thread of its own), and a hand-off that no loop
// will serve again must not hold anything up. Standard streams are flushed
// first.
[[noreturn]] void ExitWithoutWaiting(int exitCode);
