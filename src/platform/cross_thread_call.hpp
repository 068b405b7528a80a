// A method of a QObject called on the thread the object lives on, from
// another thread, through Qt's event queue: by pointer, so that a wrong name
// fails to build.
//
// Qt hands the call over under locks of its own, which ThreadSanitizer cannot
// see in this Qt (its libraries are not built for it): the call object that
// Qt makes on one thread and runs and frees on the other would be reported as
// a race. So the call carries an atomic of ours, stored (release) after each
// side's writes to it and loaded (acquire) before each side's reads, which
// shows the checker the order the queue keeps.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>

namespace beacon {

template <typename Object>
class CrossThreadCall {
public:
    using Method = void (Object::*)();

    CrossThreadCall(Object* object, Method method) : object_(object), method_(method) { Release(); }
    CrossThreadCall(const CrossThreadCall& other) : object_(other.object_), method_(other.method_)
    {
        Release();
    }
    CrossThreadCall& operator=(const CrossThreadCall&) = delete;
    ~CrossThreadCall() { Acquire(); }

    void operator()() const
    {
        Acquire();
        (object_->*method_)();
        Release();
    }

private:
    void Release() const { handedOver_.store(true, std::memory_order_release); }
    void Acquire() const { static_cast<void>(handedOver_.load(std::memory_order_acquire)); }

    Object* const object_;
    const Method method_;
    mutable std::atomic<bool> handedOver_{false};
};

// Calls object->method on object's thread as type says: queued, blocking
// queued (the caller waits until it has run) or direct. False when Qt refused
// the call.
template <typename Object>
bool InvokeAcrossThreads(Object* object, void (Object::*method)(), Qt::ConnectionType type)
{
    return QMetaObject::invokeMethod(object, CrossThreadCall<Object>(object, method), type);
}

}  // namespace beacon
