#pragma once
// Where system alerts go. This platform has no system alert service that a
// plug-in inside a host may use, so alerts are handed to an installable sink.
// The default sink writes the title and the message to stderr and to the
// system log and answers the default button at once, without waiting for
// anybody. Tests install a recording sink that can be told what to answer.
//
// Alerts belong on the UI thread: the callers wait for the answer, and the
// default sink writes to stderr and the system log. A sink may nevertheless be
// called from any thread, so every sink must be thread-safe. Installing and
// looking up the sink is safe from any thread; a sink stays alive while a call
// into it is under way, even when another one is installed meanwhile.
//
// Threads: alerts from the UI thread (the caller waits for the answer), yet any
// thread is served; installing and looking up the sink from any thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {

class AlertSink {
public:
    virtual ~AlertSink() = default;

    // Shows an alert and returns the index in `buttons` of the button chosen.
    // `buttons` holds at least one title; the first one is the default
    // button. An answer outside the range of `buttons` counts as the default.
    virtual int showAlert(const std::string& title, const std::string& message,
                          const std::vector<std::string>& buttons) = 0;
};

// Writes "title: message" to stderr (skipped when the environment variable
// CORVANE_TEST_QUIET is set) and to the system log at warning level, and
// answers the default button (0).
class DefaultAlertSink : public AlertSink {
public:
    int showAlert(const std::string& title, const std::string& message,
                  const std::vector<std::string>& buttons) override;
};

// Installs `sink` and returns the sink installed before (never null). A null
// `sink` reinstalls the default sink.
std::shared_ptr<AlertSink> setAlertSink(std::shared_ptr<AlertSink> sink);

// The sink installed now (never null).
std::shared_ptr<AlertSink> getAlertSink();

// While one lives on a thread, a notice (an alert with a single button) with
// the same title and message as one that thread already showed since the
// outermost scope began is not shown again: a load of content that meets the
// same fault on several roads tells of it once. Questions (more buttons) are
// always asked. Scopes nest; the outermost one holds what was shown.
//
// Threads: a scope belongs to the thread that made it and counts only that
// thread's alerts.
class AlertOnceScope {
public:
    AlertOnceScope();
    ~AlertOnceScope();
    AlertOnceScope(const AlertOnceScope&) = delete;
    AlertOnceScope& operator=(const AlertOnceScope&) = delete;

private:
    // What the outermost scope has shown. It lives in the scope, not in a
    // thread-local object: a thread-local with a destructor keeps the
    // plug-in's library loaded until its thread ends, and hosts unload
    // plug-ins on threads that live on.
    std::vector<std::pair<std::string, std::string>> _shown;
    AlertOnceScope* _outer;
    friend bool alertShownInScope(const std::string& title, const std::string& message);
};

// Alerts of one plug-in instance are bounded, so that a script raising them
// without end can neither flood the log (pushing out what the user needs
// from it) nor silence another instance. While a scope lives on a thread,
// the notices raised there (alerts with one button) count against `source`
// (an instance; null: no limit): at most kMaxAlertsPerSecond of one source
// are shown, kept and logged in any second, and besides them the first of
// each title in that second (a few kinds at most), so that a flood of one
// kind (a script's own alerts) never hides the first of another (a refusal
// of what the script did); the rest are only counted, and
// the count is written as one line of the log once that second is over (at
// the source's next alert, or at flushAlertCounts). Questions (more
// buttons) are always asked. Scopes nest; the innermost one counts. The
// seconds are those of the UI run loop's clock (VSTGUI::RunLoop::now).
//
// Threads: a scope belongs to the thread that made it; the counts are
// shared (one lock), so flushAlertCounts may run on any thread.
class AlertSourceScope {
public:
    explicit AlertSourceScope(const void* source) noexcept;
    ~AlertSourceScope();
    AlertSourceScope(const AlertSourceScope&) = delete;
    AlertSourceScope& operator=(const AlertSourceScope&) = delete;

private:
    const void* _outer;
};

constexpr int kMaxAlertsPerSecond = 10;

// The source of the innermost AlertSourceScope open on this thread (null:
// none).
const void* currentAlertSource() noexcept;

// Writes the count of every source whose second is over.
void flushAlertCounts();
// Writes what the source still has counted and forgets it, its kept alerts
// too (its instance goes).
void forgetAlertSource(const void* source);

}  // namespace Corvane
