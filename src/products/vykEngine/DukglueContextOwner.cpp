#include "src/products/vykEngine/DukglueContextOwner.h"

#include "patterns/CaughtFailure.h"
#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/MainTimer.h"
#include "platform/vstgui/uicontext.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace Vyk {

namespace {

const char* const kScriptErrorTitle = "Script Error";

using TimerDelegate = Corvane::Delegate<DukglueContextOwner::JsTimer, void*>;

// The UI timer when it exists; never creates it (the owner may be destroyed
// after the process-wide singletons).
Corvane::MainTimer* existingMainTimer() { return *Corvane::MainTimer::getInstancePtr(true); }

// Scripts run in the UI context: the UI lock is the lock a script lets
// waiting host calls have between two of its steps.
bool uiOthersWaiting() noexcept { return VSTGUI::UIContext::othersWaiting(); }

void uiLetWaitersIn() noexcept {
    try {
        VSTGUI::UIContext::letWaitersIn();
    } catch (...) {
        Corvane::logCaughtFailure("Letting host calls in while a script runs");
    }
}

void uiWaitWithoutLock(bool (*done)(void*) noexcept, void* argument) noexcept {
    try {
        VSTGUI::UIContext::waitWithoutLock([done, argument] { return done(argument); });
    } catch (...) {
        Corvane::logCaughtFailure("Waiting for a script to unwind");
    }
}

void installYieldHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        DukglueYieldHooks hooks;
        hooks.othersWaiting = &uiOthersWaiting;
        hooks.letWaitersIn = &uiLetWaitersIn;
        hooks.waitWithoutLock = &uiWaitWithoutLock;
        dukglue_set_yield_hooks(hooks);
    });
}

bool isScriptFile(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "js") == 0;
}

}  // namespace

std::string DukglueContextOwner::_alertsTitle = "Vykor";

DukglueContextOwner::~DukglueContextOwner() {
    stopTimers();
    destroyHeap();
}

duk_context* DukglueContextOwner::getDuktapeContext() const { return _heap; }

void DukglueContextOwner::registerScripts() {
    // A second registration replaces the heap instead of leaking it and
    // orphaning its timers.
    if (_heap) unregisterScripts();

    installYieldHooks();
    _heap = dukglue_create_heap();
    if (!_heap) return;
    try {
        dukglue_register_function(_heap, &DukglueContextOwner::scriptAlert, "alert");
        dukglue_register_function(_heap, &DukglueContextOwner::scriptDebug, "debug");
        dukglue_register_function(_heap, &DukglueContextOwner::scriptSleep, "sleep");
        JsTimer::registerScripts(_heap);
        dukglue_register_method<DukglueContextOwner>(_heap, &DukglueContextOwner::scriptCreateTimer,
                                                     "createTimer");
    } catch (const std::exception& e) {
        // A heap without its basic functions would only mislead scripts.
        const std::string message = std::string("Script heap registration failed: ") + e.what();
        CrossPlatformLogMessage(message.c_str());
        destroyHeap();
    }
}

void DukglueContextOwner::unregisterScripts() {
    stopTimers();
    destroyHeap();
}

void DukglueContextOwner::stopTimers() noexcept {
    std::vector<JsTimer*> timers;
    timers.swap(_timers);
    for (JsTimer* timer : timers) {
        if (_heap) dukglue_invalidate_object(_heap, timer);
        timer->detach();
        timer->abort();
    }
}

void DukglueContextOwner::destroyHeap() noexcept {
    if (!_heap) return;
    invalidateScriptObject(this);
    invalidateScriptObject(dynamic_cast<const void*>(this));
    duk_context* heap = _heap;
    _heap = nullptr;
    dukglue_destroy_heap(heap);
}

duk_context* DukglueContextOwner::releaseHeap() noexcept {
    stopTimers();
    if (!_heap) return nullptr;
    invalidateScriptObject(this);
    invalidateScriptObject(dynamic_cast<const void*>(this));
    duk_context* heap = _heap;
    _heap = nullptr;
    return heap;
}

void DukglueContextOwner::invalidateScriptObject(const void* object) noexcept {
    if (_heap && object) dukglue_invalidate_object(_heap, object);
}

DukglueContextOwner* DukglueContextOwner::heapOwnerFor(duk_context* /*heap*/) { return this; }

const void* DukglueContextOwner::alertSource() const { return dynamic_cast<const void*>(this); }

namespace {

// How an alert names a script it has no file name for: its first line, cut.
std::string scriptExcerpt(const char* text, size_t length) {
    constexpr size_t kMaxExcerpt = 60;
    std::string excerpt(text, std::min(length, kMaxExcerpt + 1));
    const size_t end = excerpt.find_first_of("\r\n");
    if (end != std::string::npos) excerpt.erase(end);
    if (excerpt.size() > kMaxExcerpt) excerpt = excerpt.substr(0, kMaxExcerpt) + "...";
    return excerpt;
}

}  // namespace

std::string DukglueContextOwner::run(const char* text, size_t length, bool quiet) {
    return runNamed(text, length, quiet, std::string());
}

std::string DukglueContextOwner::stopMessage(const std::string& name) {
    std::string what;
    switch (DukglueExecBudget::reason()) {
        case DukglueExecBudget::Reason::None:
            return std::string();
        case DukglueExecBudget::Reason::Time:
            what = "ran longer than " + std::to_string(DukglueExecBudget::budgetMs()) + " ms";
            break;
        case DukglueExecBudget::Reason::Memory:
            what = "used more than " + std::to_string(dukglue_heap_limit_bytes() >> 20) + " MB of memory";
            break;
        case DukglueExecBudget::Reason::Native:
            what = DukglueExecBudget::stoppedFor();
            break;
    }
    return "The script " + what + " and was stopped: " + name;
}

std::string DukglueContextOwner::runNamed(const char* text, size_t length, bool quiet, const std::string& name) {
    std::string result;
    duk_context* heap = _heap;
    if (!heap || dukglue_heap_failed(heap)) return result;
    if (!text) {
        text = "";
        length = 0;
    }

    bool failed = false;
    std::string error;
    const duk_idx_t top = duk_get_top(heap);
    bool stopped = false;
    // How alerts and messages name this script: its file, or its first line.
    const std::string shownName = name.empty() ? scriptExcerpt(text, length) : name;
    const DukglueScriptName scriptName(shownName);
    const Corvane::AlertSourceScope alerts(alertSource());
    try {
        const DukglueScriptCall call;
        // A runaway script (an endless loop, memory or timers without end) is
        // stopped; the heap stays usable unless its memory ran out.
        DukglueExecBudget budget(heap);
        bool ok;
        if (name.empty()) {
            ok = duk_peval_lstring(heap, text, length) == 0;
        } else {
            // Compiled under its file name, so that its errors tell where
            // they happened, now or when its functions run later.
            duk_push_lstring(heap, name.data(), name.size());
            ok = duk_eval_raw(heap, text, length, 1 | DUK_COMPILE_EVAL | DUK_COMPILE_NOSOURCE | DUK_COMPILE_SAFE) == 0;
        }
        stopped = DukglueExecBudget::reason() != DukglueExecBudget::Reason::None;
        if (ok) {
            result = duk_safe_to_string(heap, -1);  // up to the first NUL
        } else {
            failed = true;
            error = dukglue_error_text(heap, -1);
        }
        duk_pop(heap);
    } catch (const std::exception& e) {
        failed = true;
        result.clear();
        try {
            error = e.what();
        } catch (...) {
            Corvane::logCaughtFailure("Keeping a script's native error text");
        }
        if (dukglue_is_fatal_error(e)) {
            // The interpreter's state is undefined now: never touch it again.
            dukglue_mark_heap_failed(heap);
        } else {
            try {
                duk_set_top(heap, top);
            } catch (...) {
                dukglue_mark_heap_failed(heap);
            }
        }
    } catch (...) {
        failed = true;
        result.clear();
        error = "unknown native failure";
        try {
            duk_set_top(heap, top);
        } catch (...) {
            dukglue_mark_heap_failed(heap);
        }
    }

    if (stopped) {
        // Reported even for a quiet run: the user must learn why the
        // instrument hung for a moment or stopped its scripts (once, when
        // script after script finds the instance's time spent).
        if (!DukglueExecBudget::stopAlreadyTold()) CrossPlatformAlert(kScriptErrorTitle, stopMessage(shownName));
    } else if (failed && !quiet) {
        CrossPlatformAlert(kScriptErrorTitle, error);
    }
    return result;
}

std::string DukglueContextOwner::run(const std::string& text, bool quiet) {
    return run(text.data(), text.size(), quiet);
}

void DukglueContextOwner::runAllScriptsInFolder(const FileSystem* fileSystem, const std::string& folder,
                                                bool quiet) {
    if (!fileSystem) return;
    // The whole listing first: the scripts may write to the folder.
    std::vector<std::string> names;
    fileSystem->enumerate([&names](const std::string& name) { names.push_back(name); }, folder, 0);
    for (const std::string& name : names) {
        if (!isScriptFile(name)) continue;
        const std::string text = fileSystem->loadToString(folder + name);
        runNamed(text.data(), text.size(), quiet, folder + name);
    }
}

void DukglueContextOwner::callScriptMethod(const std::string& name, const std::string& argument) {
    if (!_heap) throw DukglueError("no script heap");
    const DukglueScriptName scriptName(name);
    const Corvane::AlertSourceScope alerts(alertSource());
    DukglueResult<void> result = dukglue_pcall_method<void>(_heap, this, name.c_str(), argument);
    if (!result) {
        const std::string stopped = stopMessage(name);
        throw DukglueError(stopped.empty() ? result.error : stopped);
    }
}

void DukglueContextOwner::scriptAlert(const std::string& text) { CrossPlatformAlert(_alertsTitle, text); }

void DukglueContextOwner::scriptDebug(const std::string& /*text*/) {}

void DukglueContextOwner::scriptSleep(int milliseconds) {
    // Never past the script's budget: a loop of sleeps would otherwise reach
    // the budget's check only after many thousands of them.
    dukglue_sleep_ms(std::min({milliseconds, kMaxSleepMs, DukglueExecBudget::remainingMs()}), kSleepPieceMs);
}

DukglueContextOwner::JsTimer* DukglueContextOwner::scriptCreateTimer(const char* code, int ms) {
    // The timer runs in the heap whose script asked for it.
    DukglueContextOwner* owner = heapOwnerFor(dukglue_calling_heap());
    if (!owner) owner = this;
    // A call being stopped makes no timer (a native caller may go on).
    if (DukglueExecBudget::stopping()) throw DukglueError("The script is being stopped");
    if (owner->_timers.size() >= kMaxTimers) {
        // A script making timers without end (or timers that make timers)
        // would flood the UI thread: the call is stopped, and every timer of
        // this heap with it, so that one alert tells and none follows.
        static const std::string what = "made more than " + std::to_string(kMaxTimers) + " timers";
        DukglueExecBudget::stop(owner->_heap, what.c_str());
        owner->stopTimers();
        throw DukglueError("Too many timers: at most " + std::to_string(kMaxTimers));
    }
    return new JsTimer(owner, code, ms);
}

// ---------------------------------------------------------------------------
// JsTimer

DukglueContextOwner::JsTimer::JsTimer(DukglueContextOwner* owner, const char* code, int ms)
    : _ms(ms), _code(code ? code : ""), _owner(owner) {
    if (_owner) _owner->_timers.push_back(this);
    try {
        Corvane::MainTimer::instance().scheduleCall(TimerDelegate(this, &JsTimer::tick),
                                                    static_cast<unsigned int>(_ms), "", nullptr,
                                                    Corvane::MainTimer::Kind::Script);
    } catch (...) {
        if (_owner) _owner->_timers.pop_back();
        throw;
    }
}

DukglueContextOwner::JsTimer::~JsTimer() {
    unschedule();
    if (_owner) {
        auto& timers = _owner->_timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        _owner->invalidateScriptObject(this);
    }
}

bool DukglueContextOwner::JsTimer::tick(void*& /*data*/) {
    bool keep = true;
    _ticking = true;
    try {
        const Corvane::AlertSourceScope alerts(_owner ? _owner->alertSource() : nullptr);
        duk_context* heap = _owner ? _owner->getDuktapeContext() : nullptr;
        if (!_owner) {
            keep = false;
        } else if (!_code.empty()) {
            const std::string code = _code;  // the code may change itself while it runs
            // The tick holds nothing but the UI lock: host calls may come in
            // between its steps.
            const DukglueYieldable yieldable(heap);
            keep = !_owner->run(code, false).empty();
        } else if (!heap || dukglue_heap_failed(heap)) {
            keep = false;
        } else {
            // A "tick" that throws, is missing or answers no string is passed
            // over: the timer stays and is called again at its next interval.
            // One that throws is told, once for as long as it fails the same
            // way.
            const DukglueYieldable yieldable(heap);
            const DukglueScriptName scriptName("timer tick");
            bool answered = false;
            std::string answer;
            auto body = [this, &answered, &answer](duk_context* c) {
                duk_require_stack(c, 4);
                dukglue::detail::DukType<JsTimer*>::push(c, this);
                duk_get_prop_string(c, -1, "tick");
                if (duk_is_callable(c, -1)) {
                    duk_dup(c, -2);
                    duk_call_method(c, 0);
                    answered = duk_is_string(c, -1);
                    duk_size_t length = 0;
                    const char* text = answered ? duk_get_lstring(c, -1, &length) : nullptr;
                    if (text) answer.assign(text, length);
                }
                duk_pop_2(c);
            };
            std::string error;
            const bool ran = dukglue::detail::protectedCall(heap, body, error);
            keep = !answered || !answer.empty();
            if (DukglueExecBudget::reason() != DukglueExecBudget::Reason::None) {
                // A runaway tick would hang the UI thread at every interval.
                keep = false;
                if (!DukglueExecBudget::stopAlreadyTold())
                    CrossPlatformAlert(kScriptErrorTitle, stopMessage("timer tick"));
            } else if (!ran && error != _toldError) {
                _toldError = error;
                CrossPlatformAlert(kScriptErrorTitle, "A script timer's tick failed: " + error);
            }
        }
    } catch (...) {
        Corvane::logCaughtFailure("A script timer's tick");
        keep = true;
    }
    _ticking = false;
    if (_doomed || !keep) {
        delete this;
        return false;
    }
    return true;
}

void DukglueContextOwner::JsTimer::setMs(int ms) {
    _ms = ms;
    if (Corvane::MainTimer* timer = existingMainTimer())
        timer->rescheduleCall(TimerDelegate(this, &JsTimer::tick), static_cast<unsigned int>(_ms), nullptr);
}

void DukglueContextOwner::JsTimer::abort() {
    unschedule();
    if (_ticking) {
        _doomed = true;  // its tick is on the stack: it deletes the timer when it ends
        return;
    }
    delete this;
}

void DukglueContextOwner::JsTimer::unschedule() noexcept {
    try {
        if (Corvane::MainTimer* timer = existingMainTimer()) timer->removeCall(TimerDelegate(this, &JsTimer::tick), false);
    } catch (...) {
        Corvane::logCaughtFailure("Taking a script timer off the main timer");
    }
}

void DukglueContextOwner::JsTimer::registerScripts(duk_context* heap) {
    dukglue_register_method(heap, &JsTimer::abort, "abort");
    dukglue_register_property(heap, &JsTimer::getCode, &JsTimer::setCode, "code");
    dukglue_register_property(heap, &JsTimer::getMs, &JsTimer::setMs, "ms");
}

}  // namespace Vyk
