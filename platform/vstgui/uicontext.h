#pragma once
// The UI context: what "the UI thread" is on Linux.
//
// On a desktop where the host's main thread runs an event loop, every periodic
// call, every editor event and every host call that touches the UI happen on
// that one thread. A Linux host gives a plug-in no such loop and may never
// send idle calls, so the toolkit brings its own:
//
//  - The message thread: one process-wide thread that runs the run loop
//    (runloop.h): timer ticks and posted calls (later also the window events
//    of open editors). It is started when the first user registers
//    (addUser, normally a plug-in instance) and stopped after the last one
//    leaves (removeUser). Each of its steps runs while it holds the UI lock.
//    A host that sends editor idle calls drives the loop itself from them
//    (RunLoop::hostIdle): the message thread then leaves the steps to the
//    host's thread until those calls stop, and the windows of the editors
//    it idles (their events, drawing and calls back to the host) stay with
//    the host's idle calls until those editors close, however late the
//    calls come (RunLoop::claimWindowsForHost).
//
//  - The UI lock: one process-wide recursive lock. Host calls that belong on
//    the UI thread (instance creation, open and close, editor calls, programs
//    and chunks...) take it for their whole duration with a UIContext::Guard
//    on whatever thread the host calls from. So UI work never runs on two
//    threads at once: a host thread inside a Guard and a step of the message
//    thread exclude each other. It is handed over in the order the threads
//    asked for it: the message thread, done with one step, queues behind a
//    host call that waits for it. Work that may run long and knows it holds
//    nothing else (a script run by the UI timer) lets the waiting threads in
//    between two of its steps (letWaitersIn) and goes on afterwards.
//
//  - The UI context is therefore "the message thread during a step, or any
//    thread while it holds the UI lock". isCurrentThread() answers whether
//    the calling thread is in it (it holds the UI lock). The framework's
//    thread identity (patterns/ThreadIdentity.h) builds on this: a thread in
//    the UI context reports one fixed identity, whichever OS thread it is, so
//    "is this the UI thread" comparisons hold for the message thread and for
//    a host thread inside a Guard alike, and for no other thread.
//
// Never take the UI lock on the audio thread: a step of the message thread
// may hold it for as long as a UI call takes. And never call out to a host
// while holding it: a host may hand the call to a thread of its own and wait
// for it there, while that thread waits for the UI lock. Such calls go
// through callOutsideLock, which holds them until the caller lets go.
//
// Tests do not need the message thread: they install a manual clock and step
// the run loop by hand (runloop.h), holding a Guard on the test thread.
//
// Threads: lock, unlock, Guard, letWaitersIn and waitWithoutLock from any
// thread but the audio thread (the UI lock, a recursive lock handed over in
// the order it was asked for, which a step may hold for as long as a UI call
// takes); othersWaiting, callOutsideLock, addUser and removeUser from any
// thread (each thread keeps its own calls for after the lock).

#include <atomic>
#include <functional>

namespace VSTGUI {

class UIContext {
public:
    // The UI lock. Recursive: a thread that holds it may take it again.
    static void lock();
    static void unlock();

    // Holds the UI lock for its lifetime: the calling thread is in the UI
    // context until the guard goes.
    class Guard {
    public:
        Guard() { UIContext::lock(); }
        ~Guard() { UIContext::unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    // True when the calling thread holds the UI lock.
    static bool isCurrentThread();

    // Whether a thread waits for the UI lock (cheap: one atomic read).
    static bool othersWaiting() noexcept;
    // When the calling thread holds the UI lock and others wait for it: lets
    // them have it, in the order they asked, and takes it back at the depth
    // it held it. Calls held for after the lock (callOutsideLock) stay held.
    // The caller must hold nothing that the threads let in may need, and
    // keep nothing they may destroy.
    static void letWaitersIn();
    // Lets go of the UI lock until done() answers true (asked each time the
    // caller holds it again, the others having had their turn), then holds
    // it at the depth it held it. Without the lock, only waits for done().
    static void waitWithoutLock(const std::function<bool()>& done);

    // Runs `call` on the calling thread once it no longer holds the UI lock:
    // right after its outermost unlock, in the order the calls came, or at
    // once when it holds none. A call made while earlier ones run waits for
    // them. An exception it throws is dropped.
    static void callOutsideLock(std::function<void()> call);

    // Users of the message thread. The first addUser starts the thread, the
    // removeUser that brings the count back to 0 stops it and waits for it to
    // end (unless called on the message thread itself, which then ends after
    // its current step). Any thread may call them, inside the UI context or
    // not.
    static void addUser();
    static void removeUser();
    static int userCount();

    // Registers as a user for its lifetime.
    class User {
    public:
        User() { UIContext::addUser(); }
        ~User() { UIContext::removeUser(); }
        User(const User&) = delete;
        User& operator=(const User&) = delete;
    };

    // Whether the message thread is running, and whether the caller is it.
    static bool isMessageThreadRunning();
    static bool isMessageThread();

private:
    friend class RunLoop;
    // The message thread's way in: waits for the lock unless the thread is
    // asked to stop first. Returns false (lock not taken) when it was.
    static bool lockUnless(const std::atomic<bool>& stop);
    // Wakes threads waiting in lockUnless so that they see a stop request.
    static void wakeLockWaiters();
};

}  // namespace VSTGUI
