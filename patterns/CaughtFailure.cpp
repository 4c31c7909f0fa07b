/*
 * Splits failure reporting by thread: the audio thread only stores a pointer and raises an atomic
 * count, and a later call on another thread takes that count and logs one summary line.
 */
#include "patterns/CaughtFailure.h"

#include "patterns/ThreadIdentity.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Exception.h>

#include <atomic>
#include <exception>
#include <string>

namespace Corvane {

namespace {

std::atomic<std::uint64_t> audioThreadFailures{0};
std::atomic<const char*> lastAudioThreadFailure{nullptr};

// Rethrows the exception being handled to sort it by type; Poco::Exception comes first because it
// derives from std::exception, whose handler would otherwise catch it.
std::string currentReason() {
    try {
        throw;
    } catch (const Poco::Exception& e) {
        return e.displayText();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void flushAudioThreadFailures() noexcept {
    if (AudioThreadRunnableChecker()()) return;
    // Reads and clears the count in one step, so a failure counted meanwhile is left for the next
    // flush.
    const std::uint64_t count = audioThreadFailures.exchange(0);
    if (count == 0) return;
    const char* last = lastAudioThreadFailure.load();
    try {
        const std::string message = std::to_string(count) +
                                    (count == 1 ? " failure" : " failures") +
                                    " on the audio thread, the last: " + (last ? last : "unknown");
        CrossPlatformLogMessage(message.c_str());
    } catch (...) {
        // Out of memory while telling of a failure: the count is gone, and
        // nothing else can be done without memory.
    }
}

std::uint64_t pendingAudioThreadFailures() noexcept { return audioThreadFailures.load(); }

void logCaughtFailure(const char* what) noexcept {
    if (AudioThreadRunnableChecker()()) {
        // Stored before the count rises, so a flush that sees the new count finds its name already
        // in place.
        lastAudioThreadFailure.store(what);
        audioThreadFailures.fetch_add(1);
        return;
    }
    flushAudioThreadFailures();
    try {
        const std::string message = std::string(what ? what : "An operation") + " failed: " + currentReason();
        CrossPlatformLogMessage(message.c_str());
    } catch (...) {
        // As above: without memory the message cannot be made.
    }
}

}  // namespace Corvane
