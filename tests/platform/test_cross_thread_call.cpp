// Calls from one thread to an object living on another, by pointer.
#include "cross_thread_call.hpp"

#include <gtest/gtest.h>

#include <QThread>
#include <mutex>
#include <vector>

namespace {

using beacon::InvokeAcrossThreads;

// Notes each call it takes, and on which thread.
class Recorder : public QObject {
public:
    void First() { Note(1); }
    void Second() { Note(2); }

    std::vector<int> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<QThread*> Threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    void Note(int call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        threads_.push_back(QThread::currentThread());
    }

    mutable std::mutex mutex_;
    std::vector<int> calls_;
    std::vector<QThread*> threads_;
};

// A thread running its event loop, ended at the end of the test.
struct LoopThread {
    LoopThread() { thread.start(); }
    ~LoopThread()
    {
        thread.quit();
        thread.wait();
    }
    QThread thread;
};

// Queued calls run on the object's thread in the order they were made; a
// blocking one returns once it has run, after them.
TEST(CrossThreadCall, RunsOnTheObjectsThreadInOrder)
{
    Recorder recorder;  // outlives the thread it moves to
    LoopThread loop;
    recorder.moveToThread(&loop.thread);
    std::vector<int> made;
    for (int i = 0; i < 100; ++i) {
        const bool second = i % 3 == 0;
        made.push_back(second ? 2 : 1);
        EXPECT_TRUE(InvokeAcrossThreads(&recorder, second ? &Recorder::Second : &Recorder::First,
                                        Qt::QueuedConnection));
    }
    EXPECT_TRUE(InvokeAcrossThreads(&recorder, &Recorder::Second, Qt::BlockingQueuedConnection));
    made.push_back(2);
    EXPECT_EQ(recorder.Calls(), made);
    EXPECT_EQ(recorder.Threads(), std::vector<QThread*>(made.size(), &loop.thread));
}

}  // namespace
