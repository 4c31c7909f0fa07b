#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include "patterns/ThreadSafety.h"
#include "platform/vstgui/runloop.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

// Forgets the kept alerts of an instance that goes (below).
void forgetKeptAlerts(const void* source) noexcept;

}  // namespace

namespace Corvane {

namespace {

std::shared_ptr<AlertSink> makeDefaultSink() { return std::make_shared<DefaultAlertSink>(); }

// The installed sink; read and replaced with the atomic shared_ptr functions,
// so a caller's copy keeps its sink alive through the call.
std::shared_ptr<AlertSink>& installedSink() {
    static std::shared_ptr<AlertSink> sink = makeDefaultSink();
    return sink;
}

}  // namespace

int DefaultAlertSink::showAlert(const std::string& title, const std::string& message,
                                const std::vector<std::string>&) {
    if (!std::getenv("CORVANE_TEST_QUIET")) {
        // One call, so that alerts of two threads do not mix on one line.
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        std::fflush(stderr);
    }
    syslog(LOG_WARNING, "%s: %s", title.c_str(), message.c_str());
    return 0;
}

std::shared_ptr<AlertSink> setAlertSink(std::shared_ptr<AlertSink> sink) {
    if (!sink) sink = makeDefaultSink();
    return std::atomic_exchange(&installedSink(), std::move(sink));
}

std::shared_ptr<AlertSink> getAlertSink() { return std::atomic_load(&installedSink()); }

namespace {

// The thread's innermost open AlertOnceScope (null: none open). A plain
// pointer, so that the thread-local needs no destructor.
thread_local AlertOnceScope* innermostScope = nullptr;

}  // namespace

AlertOnceScope::AlertOnceScope() : _outer(innermostScope) { innermostScope = this; }

AlertOnceScope::~AlertOnceScope() { innermostScope = _outer; }

// True when the notice was shown already inside the thread's outermost
// scope; records it otherwise.
bool alertShownInScope(const std::string& title, const std::string& message) {
    AlertOnceScope* outermost = innermostScope;
    if (outermost == nullptr) return false;
    while (outermost->_outer != nullptr) outermost = outermost->_outer;
    for (const auto& shown : outermost->_shown)
        if (shown.first == title && shown.second == message) return true;
    outermost->_shown.emplace_back(title, message);
    return false;
}

namespace {

// False when the notice was shown already inside the thread's scope.
bool firstTimeInScope(const std::string& title, const std::string& message, size_t buttons) {
    if (buttons != 1) return true;
    return !alertShownInScope(title, message);
}

// ---- The bound on each instance's alerts ----

// The UI run loop's clock, in microseconds: the system's monotonic clock, or
// the one a test moves by hand.
constexpr int64_t kSecondUs = 1000000;

thread_local const void* currentSource = nullptr;

struct SourceCount {
    int64_t secondStart = 0;
    int shown = 0;
    unsigned long long held = 0;  // not shown in the second that began at secondStart
    // The titles shown in that second: the first notice of each title is
    // shown whatever came before it, so that a flood of one kind (a
    // script's own alerts) cannot hide the first of another (the refusal
    // of what the script tried).
    std::vector<std::string> titles;
};

// How many kinds (titles) of notices a source may show past the limit in
// one second, at one each.
constexpr size_t kMaxKindsPerSecond = 16;

struct SourceCounts {
    Mutex lock;
    std::map<const void*, SourceCount> bySource GUARDED_BY(lock);
};

SourceCounts& sourceCounts() {
    static SourceCounts counts;
    return counts;
}

std::string heldLine(unsigned long long held) {
    return std::to_string(held) + " more alert" + (held == 1 ? "" : "s") +
           " of one instance within a second were not shown (at most " + std::to_string(kMaxAlertsPerSecond) +
           " a second are)";
}

void writeHeld(const std::vector<unsigned long long>& held) {
    for (unsigned long long count : held) CrossPlatformLogMessage(heldLine(count).c_str());
}

// Whether a notice of the thread's current source with `title` may be shown
// now: one of the first kMaxAlertsPerSecond of its second, or the first of
// its title in that second. Counts it either way.
bool admitNotice(const std::string& title) {
    const void* source = currentSource;
    if (!source) return true;
    std::vector<unsigned long long> held;
    bool admitted = false;
    {
        SourceCounts& counts = sourceCounts();
        Mutex::ScopedLock guard(counts.lock);
        const int64_t now = VSTGUI::RunLoop::now();
        auto found = counts.bySource.find(source);
        if (found == counts.bySource.end()) found = counts.bySource.emplace(source, SourceCount{now, 0, 0, {}}).first;
        SourceCount& count = found->second;
        if (now - count.secondStart >= kSecondUs) {
            if (count.held > 0) held.push_back(count.held);
            count = SourceCount{now, 0, 0, {}};
        }
        const bool firstOfItsKind = std::find(count.titles.begin(), count.titles.end(), title) == count.titles.end();
        admitted = count.shown < kMaxAlertsPerSecond || (firstOfItsKind && count.titles.size() < kMaxKindsPerSecond);
        if (admitted) {
            ++count.shown;
            if (firstOfItsKind && count.titles.size() < kMaxKindsPerSecond) count.titles.push_back(title);
        } else {
            ++count.held;
        }
    }
    writeHeld(held);
    return admitted;
}

}  // namespace

AlertSourceScope::AlertSourceScope(const void* source) noexcept : _outer(currentSource) { currentSource = source; }

AlertSourceScope::~AlertSourceScope() { currentSource = _outer; }

const void* currentAlertSource() noexcept { return currentSource; }

void flushAlertCounts() {
    std::vector<unsigned long long> held;
    try {
        SourceCounts& counts = sourceCounts();
        Mutex::ScopedLock guard(counts.lock);
        const int64_t now = VSTGUI::RunLoop::now();
        for (auto& entry : counts.bySource) {
            SourceCount& count = entry.second;
            if (count.held == 0 || now - count.secondStart < kSecondUs) continue;
            held.push_back(count.held);
            count.held = 0;
        }
    } catch (...) {
        return;
    }
    writeHeld(held);
}

void forgetAlertSource(const void* source) {
    forgetKeptAlerts(source);
    std::vector<unsigned long long> held;
    try {
        SourceCounts& counts = sourceCounts();
        Mutex::ScopedLock guard(counts.lock);
        const auto found = counts.bySource.find(source);
        if (found == counts.bySource.end()) return;
        if (found->second.held > 0) held.push_back(found->second.held);
        counts.bySource.erase(found);
    } catch (...) {
        return;
    }
    writeHeld(held);
}

}  // namespace Corvane

namespace {

constexpr std::size_t kMaxAlertText = 1000;

struct KeptAlerts {
    Corvane::Mutex lock;
    std::uint64_t last GUARDED_BY(lock) = 0;
    std::deque<CrossPlatformKeptAlert> alerts GUARDED_BY(lock);
};

KeptAlerts& keptAlerts() {
    static KeptAlerts kept;
    return kept;
}

void keepAlert(const std::string& title, const std::string& message) {
    const void* source = Corvane::currentAlertSource();
    KeptAlerts& kept = keptAlerts();
    Corvane::Mutex::ScopedLock guard(kept.lock);
    kept.alerts.push_back({++kept.last, title, message, source});
    const auto ofSource = [source](const CrossPlatformKeptAlert& a) { return a.source == source; };
    if (static_cast<std::size_t>(std::count_if(kept.alerts.begin(), kept.alerts.end(), ofSource)) >
        kCrossPlatformKeptAlerts)
        kept.alerts.erase(std::find_if(kept.alerts.begin(), kept.alerts.end(), ofSource));
}

void forgetKeptAlerts(const void* source) noexcept {
    if (!source) return;
    try {
        KeptAlerts& kept = keptAlerts();
        Corvane::Mutex::ScopedLock guard(kept.lock);
        kept.alerts.erase(std::remove_if(kept.alerts.begin(), kept.alerts.end(),
                                         [source](const CrossPlatformKeptAlert& a) { return a.source == source; }),
                          kept.alerts.end());
    } catch (...) {
    }
}

// Hands the alert to the sink; the answer is an index into `buttons`, and an
// answer out of range (or a throwing sink) counts as the default button.
int askSink(const char* title, const char* message, const std::vector<std::string>& buttons) {
    try {
        auto sink = Corvane::getAlertSink();
        // An alert is read by a person: whatever a message quotes, it stays
        // a few lines long.
        std::string text = message ? message : "";
        if (text.size() > kMaxAlertText) text = text.substr(0, kMaxAlertText) + "...";
        if (!Corvane::firstTimeInScope(title ? title : "", text, buttons.size())) return 0;
        if (buttons.size() == 1 && !Corvane::admitNotice(title ? title : "")) return 0;
        // Whatever sink shows it, the alert stays readable afterwards.
        CrossPlatformAppendToLogFile(std::string(title ? title : "") + ": " + text);
        keepAlert(title ? title : "", text);
        int answer = sink->showAlert(title ? title : "", text, buttons);
        if (answer < 0 || answer >= static_cast<int>(buttons.size())) return 0;
        return answer;
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool CrossPlatformAlert(const char* title, const char* message, bool, bool withCancel) {
    try {
        std::vector<std::string> buttons{"OK"};
        if (withCancel) buttons.emplace_back("Cancel");
        return askSink(title, message, buttons) != 0;
    } catch (...) {
        return false;
    }
}

bool CrossPlatformAlert(const std::string& title, const std::string& message, bool unused, bool withCancel) {
    return CrossPlatformAlert(title.c_str(), message.c_str(), unused, withCancel);
}

int CrossPlatformAlertEx(const char* title, const char* message, int numButtons, int, const char** buttonTitles) {
    try {
        // Buttons shown, and the result each one stands for (a null title
        // leaves its button out without shifting the results of the others).
        std::vector<std::string> buttons;
        std::vector<int> results;
        const char* defaultTitle = buttonTitles && numButtons >= 1 ? buttonTitles[0] : nullptr;
        buttons.emplace_back(defaultTitle ? defaultTitle : "OK");
        results.push_back(0);
        for (int i = 1; i < 3 && i < numButtons && buttonTitles; ++i) {
            if (buttonTitles[i]) {
                buttons.emplace_back(buttonTitles[i]);
                results.push_back(i);
            }
        }
        return results[static_cast<size_t>(askSink(title, message, buttons))];
    } catch (...) {
        return 0;
    }
}

void CrossPlatformLogMessage(const char* message) {
    if (!message) return;
    syslog(LOG_WARNING, "%s", message);
    CrossPlatformAppendToLogFile(message);
}

std::uint64_t CrossPlatformLastAlertSequence() {
    KeptAlerts& kept = keptAlerts();
    Corvane::Mutex::ScopedLock guard(kept.lock);
    return kept.last;
}

std::vector<CrossPlatformKeptAlert> CrossPlatformAlertsAfter(std::uint64_t after) {
    std::vector<CrossPlatformKeptAlert> result;
    try {
        KeptAlerts& kept = keptAlerts();
        Corvane::Mutex::ScopedLock guard(kept.lock);
        for (const CrossPlatformKeptAlert& alert : kept.alerts)
            if (alert.sequence > after) result.push_back(alert);
    } catch (...) {
        result.clear();
    }
    return result;
}
