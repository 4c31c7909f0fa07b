#pragma once
// What a catch block does with a failure it stops from going further: a host
// callback, a worker's loop or a posted call must not let an exception out,
// yet what went wrong must not vanish either.
//
//     try {
//         task->process();
//     } catch (...) {
//         Corvane::logCaughtFailure("A background task");
//     }
//
// Off the audio thread the failure is written to the system log at once as
// "<what> failed: <reason>" (the reason is the exception's what(), when it
// is a std::exception or a Poco::Exception). The audio thread must not call
// the system or allocate: there the failure is only counted, and the next
// report off the audio thread, or flushAudioThreadFailures() (the UI timer
// calls it on every tick), writes "<n> failures on the audio thread, the
// last: <what>" before anything else.
//
// `what` must outlive the process's use of it: a string literal.
//
// Threads: any. Never throws.

#include <cstdint>

namespace Corvane {

// Call only inside a catch block (it reads the exception being handled).
void logCaughtFailure(const char* what) noexcept;

// Writes what the audio thread counted since the last flush, if anything.
// Not on the audio thread.
void flushAudioThreadFailures() noexcept;

// How many failures the audio thread counted and no flush has written yet.
std::uint64_t pendingAudioThreadFailures() noexcept;

}  // namespace Corvane
