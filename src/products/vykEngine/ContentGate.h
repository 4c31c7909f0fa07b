#pragma once
// Keeps readers on other threads (the audio thread, the sample streaming
// thread) away from content while the UI thread replaces it.
//
// A reader enters, reads, leaves; entering never waits, locks or allocates.
// When a replacement is under way, entering is refused and the reader reads
// nothing (a lookup answers "not found" for that moment). A writer marks the
// replacement, waits until every reader that entered before has left, swaps
// in the new content, and unmarks; what it took out it may delete afterwards,
// since no reader can still hold it.
//
//     ContentGate::ReadScope scope(gate);         // any thread
//     if (scope) { ...read...; }
//
//     ContentGate::WriteScope write(gate);        // the thread that changes
//     swap(...);                                  // the content
//
// The writing thread may read while it writes (its read scopes are let in).
// Writers are serialised among themselves and may nest. A thread must not
// start a write while it holds a read scope of the same gate: the write would
// wait for that thread forever.
//
// Threads: ReadScope from any thread, never waiting (refused while a write is
// under way); WriteScope on the UI thread, waiting for the readers inside to
// leave.

#include "patterns/ReadersCount.h"
#include "patterns/ThreadSafety.h"

#include <atomic>
#include <thread>

namespace Vyk {

class ContentGate {
public:
    class ReadScope {
    public:
        explicit ReadScope(const ContentGate& gate) noexcept;
        explicit ReadScope(const ContentGate* gate) noexcept;  // null: always let in
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        // False while a replacement is under way on another thread: read nothing.
        explicit operator bool() const noexcept { return _entered; }

    private:
        const ContentGate* _gate = nullptr;
        bool _entered = true;
        bool _counted = false;
    };

    class WriteScope {
    public:
        explicit WriteScope(ContentGate& gate);
        explicit WriteScope(ContentGate* gate);  // null: nothing to guard
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

    private:
        ContentGate* _gate = nullptr;
    };

    ContentGate() = default;
    ContentGate(const ContentGate&) = delete;
    ContentGate& operator=(const ContentGate&) = delete;

    // Readers inside at the moment (for tests and checks).
    int readers() const noexcept { return _readers.inside(); }

private:
    // The write mutex is held from enterWrite to its exitWrite.
    void enterWrite() ACQUIRE(_writeMutex);
    void exitWrite() noexcept RELEASE(_writeMutex);

    Corvane::ReadersCount _readers;
    std::atomic<bool> _writing{false};
    std::atomic<std::thread::id> _writer{};
    Corvane::RecursiveMutex _writeMutex;
    int _writeDepth GUARDED_BY(_writeMutex) = 0;
};

}  // namespace Vyk
