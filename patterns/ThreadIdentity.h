#pragma once
// Thread identities: how the framework tells the UI thread and the audio
// thread from every other thread.
//
// Two process-wide values hold the identity of each: THREAD_CHECK_ID_UI,
// written by every plug-in instance's constructor, and THREAD_CHECK_ID_AUDIO,
// written by the rendering thread at every block unless that thread is the UI
// thread. Both start at 0, which no thread has, so before an instance exists
// every check says "not that thread" and every call takes the queued road.
// Each choice between calling at once and queueing compares
// currentThreadId() with one of them (the two checkers below).
//
// currentThreadId() is the thread's Poco id (Poco::Thread::currentTid()),
// except in the UI context (platform/vstgui/uicontext.h): a thread that holds
// the UI lock (the toolkit's message thread during a step, or a host thread
// inside a UIContext::Guard) reports kUiContextThreadId instead. The plug-in
// constructor runs inside the UI context, so THREAD_CHECK_ID_UI becomes that
// shared identity, and "is this the UI thread" is then true exactly for the
// code that runs under the UI lock, on whichever OS thread the host or the
// message thread runs it, and false everywhere else, the audio thread
// included (it never takes the UI lock).

#include <Poco/Thread.h>

#include <atomic>

namespace Corvane {

using ThreadId = Poco::Thread::TID;

// The identity of the UI context: never the id of a real thread (a thread id
// is the address of the thread's control block).
extern const ThreadId kUiContextThreadId;

// The calling thread's identity (see above).
ThreadId currentThreadId();

extern std::atomic<ThreadId> THREAD_CHECK_ID_UI;
extern std::atomic<ThreadId> THREAD_CHECK_ID_AUDIO;

// Whether the calling thread is the UI thread, respectively the audio thread.
struct UiThreadRunnableChecker {
    bool operator()() const { return currentThreadId() == THREAD_CHECK_ID_UI.load(); }
};

struct AudioThreadRunnableChecker {
    bool operator()() const { return currentThreadId() == THREAD_CHECK_ID_AUDIO.load(); }
};

}  // namespace Corvane
