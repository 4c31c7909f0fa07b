// The limits of script calls: the execution budget, the process's share of
// the thread, a load's time, the memory cap of a heap, the limit of one
// built-in call, and letting other threads in while a script runs. See
// dukglue.h for what scripts and native code see, DukglueLimits.h for the
// parts the interpreter's build calls.
#include "platform/dukglue/DukglueLimits.h"

#include "platform/dukglue/DukglueRuntime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <time.h>

// Defined next to the interpreter (platform/dukglue/Duktape.cpp).
bool dukglue_may_yield(duk_context* ctx) noexcept;

namespace dukglue {
namespace detail {

namespace {

constexpr int kDefaultExecBudgetMs = 5000;
std::atomic<int> execBudgetMs{kDefaultExecBudgetMs};

// Instructions between two checks of a call under a budget. The checks start
// close together and space out while the clock does not move between two of
// them (plain script code: a check every thousand instructions costs next to
// nothing); a stretch in which it moved (long built-in calls) brings them
// close again, so that a loop of long built-in calls passes its deadline by a
// few of them at most. Outside budgets, the interpreter's own interval.
constexpr int kMinInterval = 8;
constexpr int kMaxInterval = 1024;
constexpr int kIdleInterval = 256 * 1024;

// How often a regular expression's steps read the clock.
constexpr int kRegexCheckEvery = 64;

// How many calls a native step makes, with no instruction in between, before
// the budget is checked in it.
constexpr int kCallsPerCheck = 32;

// A call that let other threads in does so again only after this much time
// holding the lock, so that two threads running scripts do not hand the lock
// back and forth at every check.
constexpr long long kYieldSliceNs = 2000000;

// A stretch of native code longer than this makes the next instruction check.
constexpr long long kSoonNs = 2000000;

// The limit of one built-in call's processor time.
std::atomic<int> builtInCallMs{kDukglueBuiltInCallMs};
long long builtInCallNs() noexcept {
    return static_cast<long long>(builtInCallMs.load(std::memory_order_relaxed)) * 1000000LL;
}

// How often a long built-in call looks at its thread's processor time.
constexpr long long kCpuLookEveryNs = 1000000;

// The coarse monotonic clock (the same clock as steady_clock, read at the
// kernel's tick, a few milliseconds at most behind): a read costs a few
// nanoseconds.
// A clock a test installed in place of the monotonic one (none: nullptr).
std::atomic<DukglueBudgetClock*> installedBudgetClock{nullptr};

long long coarseNowNs() noexcept {
    if (DukglueBudgetClock* clock = installedBudgetClock.load(std::memory_order_acquire)) return clock->nowNs();
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long threadCpuNs() noexcept {
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The calling thread's processor time as the budget reads it (a test's clock,
// when one is installed). A read is a system call (a fraction of a
// microsecond): the checks read it only once the coarse clock says the
// deadline may have come (CallState::nextLookNs).
long long processorNowNs() noexcept {
    if (DukglueBudgetClock* clock = installedBudgetClock.load(std::memory_order_acquire)) return clock->processorNs();
    return threadCpuNs();
}

// Per thread: the call of its outermost scope, and the load open on it
// (DukglueLoadScope) with what its calls took.
thread_local CallState t_call;
thread_local int loadDepth = 0;
thread_local long long loadSpentNs = 0;
thread_local bool loadStopTold = false;  // a call of this load was stopped for its time already
thread_local const DukglueScriptName* innermostScriptName = nullptr;
thread_local unsigned long long lastCallId = 0;

// The time the calls of all our heaps held their threads lately, in buckets
// of a tenth of the window each (a call counts in the bucket it ended in).
struct ShareWindow {
    static constexpr int kBuckets = 10;
    long long bucketOf[kBuckets] = {};  // which bucket number each slot holds
    long long spentNs[kBuckets] = {};

    static long long bucketNumber(long long nowNs, long long windowNs) { return nowNs / (windowNs / kBuckets); }
    long long usedNs(long long nowNs, long long windowNs) const {
        const long long current = bucketNumber(nowNs, windowNs);
        long long used = 0;
        for (int i = 0; i < kBuckets; ++i)
            if (bucketOf[i] > current - kBuckets && bucketOf[i] <= current) used += spentNs[i];
        return used;
    }
    void add(long long nowNs, long long windowNs, long long ns) {
        const long long current = bucketNumber(nowNs, windowNs);
        const int slot = static_cast<int>(current % kBuckets);
        if (bucketOf[slot] != current) {
            bucketOf[slot] = current;
            spentNs[slot] = 0;
        }
        spentNs[slot] += ns;
    }
    void clear() {
        for (int i = 0; i < kBuckets; ++i) bucketOf[i] = spentNs[i] = 0;
    }
};

}  // namespace

// A part of the guests' share: what the calls of its heaps held the thread
// lately, how many heaps alive were given it, and who holds on to it (its
// DukgluePart, and each of those heaps). Once the last of them has gone it
// stays, held by nobody, while what it spent is in the window: the next
// DukgluePart made takes it over.
struct GuestPart {
    ShareWindow spent;
    int heaps = 0;
    int holders = 1;
    GuestPart* previous = nullptr;
    GuestPart* next = nullptr;
};

namespace {

// Constant-initialised and never destroyed: usable at any time. Calls of
// different heaps may end on different threads (a heap per thread in a test,
// say), hence the mutex; it is taken twice per call, never in the check path.
std::mutex shareMutex;
ShareWindow share;
// The accounts of the heaps alive (a stop is marked told in its heap's
// account only while the heap lives).
std::unordered_set<HeapAccount*> liveAccounts;

std::atomic<int> shareWindowMs{30000};
std::atomic<int> shareMs{6000};
std::atomic<int> loadBudgetMs{10000};

// Guest heaps: their budget per call, and their own share.
ShareWindow guestShare;
std::atomic<int> guestBudgetMs{100};
std::atomic<int> guestShareWindowMs{30000};
std::atomic<int> guestShareMs{3000};

// Parts of the guests' share (DukgluePart). Under shareMutex; every part
// alive is in the list, so that a new window clears them too.
GuestPart* firstPart = nullptr;

// The rest under shareMutex.
void unlinkPart(GuestPart* part) noexcept {
    if (part->previous) part->previous->next = part->next;
    else firstPart = part->next;
    if (part->next) part->next->previous = part->previous;
    delete part;
}

// The window of the pool a call counts against.
long long windowNsOf(bool guest) noexcept {
    return static_cast<long long>((guest ? guestShareWindowMs : shareWindowMs).load(std::memory_order_relaxed)) *
           1000000LL;
}

// Whether a part is one the guests' share is divided between: a heap alive
// was given it, or what its heaps spent is still in the window. So a part
// whose owner's state ended, or whose owner went, counts as it did until
// its time has left the window: what was spent stays spent, and the parts
// of the others do not grow meanwhile.
bool partInUse(const GuestPart& part, long long now) noexcept {
    const long long window = windowNsOf(true);
    return part.heaps > 0 || (window > 0 && part.spent.usedNs(now, window) > 0);
}

// The parts in use; those nobody holds whose time has left the window go.
int partsInUse(long long now) noexcept {
    int inUse = 0;
    for (GuestPart* part = firstPart; part;) {
        GuestPart* next = part->next;
        if (partInUse(*part, now))
            ++inUse;
        else if (part->holders == 0)
            unlinkPart(part);
        part = next;
    }
    return inUse;
}

void releasePart(GuestPart* part) noexcept {
    if (--part->holders > 0) return;
    if (!partInUse(*part, coarseNowNs())) unlinkPart(part);
}

void detachPart(HeapAccount& account) noexcept {
    GuestPart* part = account.part;
    if (!part) return;
    account.part = nullptr;
    --part->heaps;
    releasePart(part);
}

void attachPart(HeapAccount& account, GuestPart* part) noexcept {
    if (account.part == part) return;
    detachPart(account);
    ++part->holders;
    ++part->heaps;
    account.part = part;
}

// What one part in use may hold in any window, in milliseconds.
int partShareMs(long long now) noexcept {
    return guestShareMs.load(std::memory_order_relaxed) / std::max(partsInUse(now), 1);
}

void clearParts() noexcept {
    for (GuestPart* part = firstPart; part; part = part->next) part->spent.clear();
}

// The share and the pool a call counts against.
int shareMsOf(bool guest) noexcept { return (guest ? guestShareMs : shareMs).load(std::memory_order_relaxed); }
ShareWindow& poolOf(bool guest) noexcept { return guest ? guestShare : share; }

// The hooks that let other threads in.
std::atomic<bool (*)() noexcept> hookOthersWaiting{nullptr};
std::atomic<void (*)() noexcept> hookLetWaitersIn{nullptr};
std::atomic<void (*)(bool (*)(void*) noexcept, void*) noexcept> hookWaitWithoutLock{nullptr};

const char* const kClosingWhy = "was still running when its heap was closed";

void stopCall(CallState& c, DukglueExecBudget::Reason reason) noexcept {
    if (c.depth > 0 && c.stop == DukglueExecBudget::Reason::None) c.stop = reason;
}

// The deadline of a call has come: why it is stopped.
void deadlineReached(CallState& c, long long now) noexcept {
    if (c.capWhy[0]) {
        c.stop = DukglueExecBudget::Reason::Native;  // the share or the load's time, not the budget
        c.stoppedFor = c.capWhy;
        if (loadDepth > 0) {
            c.told = loadStopTold;
            loadStopTold = true;
        } else if (HeapAccount* outer = accountOf(c.heap)) {
            const long long window = windowNsOf(c.guest);
            if (window > 0) {
                c.stopAccount = outer;
                c.stopBucket = ShareWindow::bucketNumber(now, window);
            }
        }
    } else {
        c.stop = DukglueExecBudget::Reason::Time;
    }
}

// Whether the call's time is spent at `now` (coarse monotonic clock): its
// processor time has reached its deadline, or the wall clock its backstop.
// The processor time is read only from the wall time at which it could have
// reached the deadline (it never runs ahead of the wall clock), and then at
// most once a millisecond: a thread the machine leaves waiting is looked at
// again once the time it was left could have been spent.
bool timeSpent(CallState& c, long long now) noexcept {
    if (!c.limited) return false;
    if (now >= c.backstopNs) return true;
    if (now < c.nextLookNs) return false;
    const long long left = c.deadlineNs - processorNowNs();
    if (left <= 0) return true;
    c.nextLookNs = now + std::max(left, kCpuLookEveryNs);
    return false;
}

}  // namespace

void WorkClock::start(long long wallNowNs) noexcept {
    wallStartNs = wallNowNs;
    cpuStartNs = -1;
    lastLookNs = 0;
}

bool WorkClock::spent(long long wallNowNs, long long limitNs) noexcept {
    const long long wall = wallNowNs - wallStartNs;
    if (wall < kSoonNs) return false;
    if (cpuStartNs < 0) {
        // The first look: as if the call had had the processor so far.
        cpuStartNs = threadCpuNs() - wall;
        lastLookNs = wallNowNs;
        return wall >= limitNs;
    }
    if (wall < limitNs || wallNowNs - lastLookNs < kCpuLookEveryNs) return false;
    lastLookNs = wallNowNs;
    return threadCpuNs() - cpuStartNs >= limitNs;
}

// ---------------------------------------------------------------------------
// Heap memory: counted, with a cap.

namespace {

constexpr std::size_t kDefaultHeapLimitBytes = std::size_t(128) << 20;
// Room above the cap for unwinding the call that reached it (its error
// object, the text of the message).
constexpr std::size_t kUnwindBytes = std::size_t(1) << 20;
std::atomic<std::size_t> heapLimitBytes{kDefaultHeapLimitBytes};

// Every block carries its size in front, at the alignment malloc gives.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// A block made this large or larger has the budget checked at the next
// instruction: making it took a while (a text joined by +, a typed array).
constexpr std::size_t kLargeBlockBytes = std::size_t(1) << 20;

// Refused requests that no collection can help: the interpreter's retries,
// each after a full collection of the heap, would only hold the thread
// (ten collections of a full heap take most of a second). Collections wait
// until the next allocation that succeeds, which the error the refusal
// raises makes at once, or until the call ends.
void holdCollections(HeapAccount& account) noexcept {
    if (account.collectionsHeld || !account.heap) return;
    account.collectionsHeld = true;
    dukglue_hold_collections(account.heap, true);
}

void releaseCollections(HeapAccount& account) noexcept {
    if (!account.collectionsHeld) return;
    account.collectionsHeld = false;
    dukglue_hold_collections(account.heap, false);
}

// Whether the call running in the heap is past its deadline (marked
// stopped then): a native step that keeps making large blocks (an object's
// table grown key after key, a copy after a copy) gets none once its call's
// time is spent, which ends the step there with the error of a refused
// block, not when it is done.
bool pastDeadline(HeapAccount& account) noexcept {
    CallState* c = account.running;
    if (!c || c->depth <= 0) return false;
    if (c->stop == DukglueExecBudget::Reason::None && c->limited) {
        const long long now = coarseNowNs();
        if (timeSpent(*c, now)) deadlineReached(*c, now);
    }
    return c->stop != DukglueExecBudget::Reason::None;
}

// Blocks a guest heap may hold past its bound while the call that reached it
// unwinds (its error, the text of its message).
constexpr std::size_t kUnwindBlocks = 4096;

// Why a guest heap's call was stopped at its bound of blocks (read on the
// thread whose call it stopped, as the call's state is). Said in blocks, as
// they are counted, with how a script's values make them.
const char* blocksWhy(std::size_t bound) noexcept {
    static thread_local char why[224];
    std::snprintf(why, sizeof why,
                  "kept more than %zu blocks of memory at once (an object or a text is one block, an object's "
                  "members one more: about %zu objects with members)",
                  bound, bound / 2);
    return why;
}

// Whether a block of `size` bytes may grow the heap by `more` (`newBlock`:
// it is one more block, not a block made larger).
bool roomFor(HeapAccount& account, std::size_t size, std::size_t more, bool newBlock) noexcept {
    if (size >= kLargeBlockBytes && pastDeadline(account)) {
        holdCollections(account);  // collecting would not make it allowed
        return false;
    }
    if (size > (account.guest ? kDukglueGuestBlockBytes : kDukglueBlockBytes)) {
        // Larger than any one block may be, garbage or not.
        holdCollections(account);
        return false;
    }
    // A guest heap's blocks are bounded as its bytes are: what its
    // collections and its end cost grows with them, and no budget reaches
    // inside those.
    const std::size_t limit = heapLimitBytes.load(std::memory_order_relaxed);
    const std::size_t blockLimit = limit / kDukglueGuestBytesPerBlock;
    const std::size_t blockCap = account.exhausted ? blockLimit + kUnwindBlocks : blockLimit;
    const bool overBlocks = newBlock && account.guest && limit != 0 && account.blocks >= blockCap;
    const std::size_t cap = account.exhausted ? limit + kUnwindBytes : limit;
    const bool overBytes = limit != 0 && !(account.used <= cap && more <= cap - account.used);
    if (!overBlocks && !overBytes) return true;
    if (account.lastRefused && !account.exhausted && (overBlocks || account.used >= limit / 2)) {
        // Refused again although the interpreter collected its garbage in
        // between, and what is held is what fills the heap (not one request
        // too big to fit, which is only refused): the script holds it all.
        account.exhausted = true;
        if (CallState* c = account.running) {
            if (overBlocks && c->depth > 0 && c->stop == DukglueExecBudget::Reason::None) {
                c->stop = DukglueExecBudget::Reason::Native;
                c->stoppedFor = blocksWhy(blockLimit);
            } else {
                stopCall(*c, DukglueExecBudget::Reason::Memory);
            }
        }
        // Unwound at its next instruction: a script catching every refusal
        // would otherwise go on for many, each costing full collections.
        if (account.heap) dukglue_interrupt_soon(account.heap);
    }
    if (account.exhausted) holdCollections(account);
    account.lastRefused = true;
    return false;
}

// A block was made: collections go on, and a large block (what a long
// native step makes: a text joined, a typed array, a copy) has the budget
// checked at the next instruction.
void made(HeapAccount& account, std::size_t size) noexcept {
    account.lastRefused = false;
    releaseCollections(account);
    if (size >= kLargeBlockBytes && account.running && account.heap) dukglue_interrupt_soon(account.heap);
}

}  // namespace

void* countedAlloc(void* udata, duk_size_t size) {
    auto& account = *static_cast<HeapAccount*>(udata);
    if (size > SIZE_MAX - kBlockHeader || !roomFor(account, size, size, true)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    account.used += size;
    ++account.blocks;
    made(account, size);
    return block + kBlockHeader;
}

void countedFree(void* udata, void* ptr) {
    if (!ptr) return;
    auto& account = *static_cast<HeapAccount*>(udata);
    unsigned char* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    account.used -= size;
    --account.blocks;
    std::free(block);
}

void* countedRealloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return countedAlloc(udata, size);
    if (size == 0) {
        countedFree(udata, ptr);
        return nullptr;
    }
    auto& account = *static_cast<HeapAccount*>(udata);
    unsigned char* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > SIZE_MAX - kBlockHeader || (size > old && !roomFor(account, size, size - old, false))) return nullptr;
    auto* moved = static_cast<unsigned char*>(std::realloc(block, kBlockHeader + size));
    if (!moved) return nullptr;  // the old block stays as it was
    std::memcpy(moved, &size, sizeof size);
    account.used = account.used - old + size;
    made(account, size > old ? size : 0);
    return moved + kBlockHeader;
}

HeapAccount* accountOf(duk_context* ctx) noexcept {
    if (!ctx) return nullptr;
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    return functions.alloc_func == countedAlloc ? static_cast<HeapAccount*>(functions.udata) : nullptr;
}

HeapAccount* newAccount() noexcept {
    HeapAccount* account = new (std::nothrow) HeapAccount;
    if (!account) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(shareMutex);
        liveAccounts.insert(account);
    } catch (...) {
        delete account;
        return nullptr;
    }
    return account;
}

// What the heap's calls spent stays in the shares when it goes, also when it
// was the last heap of the process: the next heaps start where it stopped.
void deleteAccount(HeapAccount* account) noexcept {
    if (!account) return;
    {
        std::lock_guard<std::mutex> lock(shareMutex);
        detachPart(*account);
        liveAccounts.erase(account);
    }
    delete account;
}

namespace {

bool noneSuspended(void* argument) noexcept { return static_cast<HeapAccount*>(argument)->suspended == 0; }

}  // namespace

void closeAccount(HeapAccount& account) noexcept {
    account.closing = true;
    releaseCollections(account);  // the heap collects everything as it goes
    if (account.suspended == 0) return;
    // A call of this heap let the closing thread in: it stops at its next
    // instruction once it has the lock again, and nothing may destroy the
    // heap under it meanwhile.
    if (auto wait = hookWaitWithoutLock.load(std::memory_order_acquire)) wait(&noneSuspended, &account);
}

bool heapClosing(duk_context* ctx) noexcept {
    const HeapAccount* account = accountOf(ctx);
    return account && account->closing;
}

NativeCallScope::NativeCallScope(duk_context* ctx) noexcept : _account(accountOf(ctx)) {
    if (_account) ++_account->nativeDepth;
}

NativeCallScope::~NativeCallScope() {
    if (_account) --_account->nativeDepth;
}

// ---------------------------------------------------------------------------
// The interpreter's checks.

InterruptAction atInterrupt(HeapAccount* account, int& interval) noexcept {
    if (!account) {
        // A heap that is not ours: the calling thread's budget, if any.
        CallState& c = t_call;
        if (c.depth <= 0) {
            interval = kIdleInterval;
            return InterruptAction::Go;
        }
        interval = kMinInterval;
        const long long now = coarseNowNs();
        if (c.stop == DukglueExecBudget::Reason::None && timeSpent(c, now)) deadlineReached(c, now);
        return c.stop != DukglueExecBudget::Reason::None ? InterruptAction::Stop : InterruptAction::Go;
    }
    account->regexActivation = nullptr;  // between two instructions: no built-in runs
    account->callsUnchecked = 0;
    CallState* c = account->running;
    if (!c || c->depth <= 0) {
        interval = kIdleInterval;
        return InterruptAction::Go;
    }
    const long long now = coarseNowNs();
    if (now != account->lastCheckNs)
        account->interval = std::max(kMinInterval, account->interval / 8);
    else
        account->interval = std::min(kMaxInterval, account->interval * 2);
    account->lastCheckNs = now;
    interval = account->interval;

    // Once stopped it stays stopped until the outermost scope closes, as the
    // interpreter needs to unwind every catch point.
    if (c->stop != DukglueExecBudget::Reason::None) return InterruptAction::Stop;
    if (account->closing) {
        c->stop = DukglueExecBudget::Reason::Native;
        c->stoppedFor = kClosingWhy;
        c->told = true;  // its owner closes it: nothing to tell
        return InterruptAction::Stop;
    }
    if (timeSpent(*c, now)) {
        deadlineReached(*c, now);
        return InterruptAction::Stop;
    }
    if (account->yieldable > 0 && account->nativeDepth == account->yieldBase && account->suspended == 0 &&
        now >= account->yieldNotBeforeNs) {
        auto waiting = hookOthersWaiting.load(std::memory_order_relaxed);
        if (waiting && waiting()) return InterruptAction::Yield;
    }
    return InterruptAction::Go;
}

bool yieldNow(HeapAccount& account) noexcept {
    auto letIn = hookLetWaitersIn.load(std::memory_order_acquire);
    if (!letIn) return false;
    CallState* c = account.running;
    const long long before = coarseNowNs();
    ++account.suspended;
    letIn();
    --account.suspended;
    account.running = c;
    const long long after = coarseNowNs();
    if (c) {
        // Its processor time stood still meanwhile; the wall clock did not.
        c->backstopNs += after - before;
        c->nextLookNs += after - before;
    }
    account.lastCheckNs = after;
    account.yieldNotBeforeNs = after + kYieldSliceNs;
    account.regexActivation = nullptr;
    if (account.closing && c) {
        c->stop = DukglueExecBudget::Reason::Native;
        c->stoppedFor = kClosingWhy;
        c->told = true;
        return true;
    }
    return false;
}

NativeCheck atNativeCheck(HeapAccount* account, const void* activation) noexcept {
    if (!account || !account->running) return NativeCheck::None;
    CallState& c = *account->running;
    if (!account->regexActivation) {
        // A call is starting: the budget is checked again at the first
        // instruction after it (or in it), however long it runs in native
        // code. A native step that makes one call after another with no
        // instruction in between (a built-in coercing each element it walks
        // by a native valueOf) has it checked here too, every few calls.
        if (c.depth > 0 && c.stop == DukglueExecBudget::Reason::None) {
            if (account->closing) {
                c.stop = DukglueExecBudget::Reason::Native;
                c.stoppedFor = kClosingWhy;
                c.told = true;
                return NativeCheck::Stop;
            }
            if (c.limited && ++account->callsUnchecked >= kCallsPerCheck) {
                account->callsUnchecked = 0;
                const long long now = coarseNowNs();
                if (timeSpent(c, now)) {
                    deadlineReached(c, now);
                    return NativeCheck::Stop;
                }
            }
        }
        return NativeCheck::Soon;
    }
    if (--account->regexCountdown > 0) return NativeCheck::None;
    account->regexCountdown = kRegexCheckEvery;
    const long long now = coarseNowNs();
    if (account->regexActivation == activation && account->regexClock.spent(now, builtInCallNs())) {
        account->regexActivation = nullptr;
        return NativeCheck::Throw;
    }
    return now - account->lastCheckNs >= kSoonNs ? NativeCheck::Soon : NativeCheck::None;
}

void regexBegins(HeapAccount* account, const void* activation) noexcept {
    if (!account || !account->running || account->regexActivation == activation) return;
    account->regexActivation = activation;
    account->regexClock.start(coarseNowNs());
    account->regexCountdown = kRegexCheckEvery;
}

int builtInCallLimitMs() noexcept { return builtInCallMs.load(std::memory_order_relaxed); }

const char* stopText() noexcept {
    static thread_local char text[288];
    const CallState& c = t_call;
    switch (c.stop) {
        case DukglueExecBudget::Reason::None:
        case DukglueExecBudget::Reason::Time:
            return "execution timeout";
        case DukglueExecBudget::Reason::Memory:
            std::snprintf(text, sizeof text, "execution stopped: the script used more than %zu MB of memory",
                          heapLimitBytes.load(std::memory_order_relaxed) >> 20);
            return text;
        case DukglueExecBudget::Reason::Native:
            break;
    }
    std::snprintf(text, sizeof text, "execution stopped: the script %s", c.stoppedFor ? c.stoppedFor : "");
    return text;
}

// ---------------------------------------------------------------------------
// Built-ins held to the limit of one call.

namespace {

constexpr duk_uarridx_t kJoinBatch = 4096;

[[noreturn]] void ranTooLong(duk_context* ctx, const char* what) {
    (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s ran longer than one call may (%d ms)", what, builtInCallLimitMs());
    std::abort();  // not reached: duk_error throws
}

// join() and toLocaleString(): the standard's algorithm, joined in batches
// whose results are joined once at the end (the interpreter's own join joins
// its result again at every batch, which makes a long join quadratic).
duk_ret_t joinElements(duk_context* ctx, bool locale) {
    const long long start = coarseNowNs();
    WorkClock work;
    work.start(start);
    const long long limit = builtInCallNs();
    duk_push_this(ctx);
    duk_to_object(ctx, -1);
    const duk_idx_t object = duk_get_top_index(ctx);
    duk_get_prop_string(ctx, object, "length");
    const duk_uint32_t length = duk_to_uint32(ctx, -1);
    duk_pop(ctx);
    if (length > kDukglueJoinMaxElements)
        (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "join of %lu elements: one call joins at most %lu",
                        static_cast<unsigned long>(length), static_cast<unsigned long>(kDukglueJoinMaxElements));
    if (locale || duk_is_undefined(ctx, 0)) {
        duk_push_literal(ctx, ",");
    } else {
        duk_dup(ctx, 0);
        duk_to_string(ctx, -1);
    }
    const duk_idx_t separator = duk_get_top_index(ctx);
    duk_dup(ctx, separator);  // [ ... separator separator ]: the batches go above it
    duk_idx_t batches = 0;
    for (duk_uarridx_t first = 0; first < length; first += kJoinBatch) {
        const duk_uarridx_t end = length - first > kJoinBatch ? first + kJoinBatch : length;
        duk_require_stack(ctx, static_cast<duk_idx_t>(end - first) + 2);
        duk_dup(ctx, separator);
        for (duk_uarridx_t i = first; i < end; ++i) {
            if ((i & 1023) == 1023 && work.spent(coarseNowNs(), limit)) ranTooLong(ctx, "join");
            duk_get_prop_index(ctx, object, i);
            if (duk_is_null_or_undefined(ctx, -1)) {
                duk_pop(ctx);
                duk_push_literal(ctx, "");
                continue;
            }
            if (locale) {
                duk_to_object(ctx, -1);
                duk_get_prop_string(ctx, -1, "toLocaleString");
                duk_insert(ctx, -2);
                duk_call_method(ctx, 0);
            }
            duk_to_string(ctx, -1);
        }
        duk_join(ctx, static_cast<duk_idx_t>(end - first));
        ++batches;
        duk_require_stack(ctx, 2);
    }
    duk_join(ctx, batches);
    return 1;
}

duk_ret_t checkedJoin(duk_context* ctx) { return joinElements(ctx, false); }
duk_ret_t checkedToLocaleString(duk_context* ctx) { return joinElements(ctx, true); }

// The elements a walk over the value at `idx` visits (added to `total`, and
// given in `walks`), checked against their bound; below.
void checkElements(duk_context* ctx, duk_idx_t idx, const char* name, double& total, bool& cheap,
                   double* walks = nullptr);

// sort(): the elements read once (holes and undefined values kept apart,
// as the standard puts them last), merge sorted (stable) by the script's
// compare function or by their strings, then written back, holes last.
// The interpreter's own sort compares holes and undefined values itself, a
// native step with no check in sight; here each step is ours: without a
// compare function of the script the whole call keeps to the limit of one
// built-in call (with one, its script code is under the budget).
duk_ret_t checkedSort(duk_context* ctx) {
    WorkClock work;
    work.start(coarseNowNs());
    const long long limit = builtInCallNs();
    const bool byFunction = !duk_is_undefined(ctx, 0);
    if (byFunction && !duk_is_callable(ctx, 0))
        (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "sort: the compare function is not callable");
    duk_set_top(ctx, 1);
    duk_push_this(ctx);
    duk_to_object(ctx, -1);
    const duk_idx_t object = 1;
    // Read as the walk's check read it (the check ran right before, and
    // refused a length that runs script).
    duk_get_prop_string(ctx, object, "length");
    const duk_uint32_t length = duk_to_uint32(ctx, -1);
    duk_pop(ctx);
    unsigned steps = 0;
    const auto step = [&] {
        if (!byFunction && (++steps & 255) == 0 && work.spent(coarseNowNs(), limit)) ranTooLong(ctx, "sort");
    };

    duk_push_array(ctx);
    const duk_idx_t values = 2;
    duk_uarridx_t defined = 0, undefinedValues = 0;
    for (duk_uarridx_t i = 0; i < length; ++i) {
        step();
        if (!duk_has_prop_index(ctx, object, i)) continue;
        duk_get_prop_index(ctx, object, i);
        if (duk_is_undefined(ctx, -1)) {
            duk_pop(ctx);
            ++undefinedValues;
            continue;
        }
        duk_put_prop_index(ctx, values, defined++);
    }

    // Negative when value `a` goes before value `b`.
    const auto compare = [&](duk_uarridx_t a, duk_uarridx_t b) -> double {
        step();
        if (byFunction) {
            duk_dup(ctx, 0);
            duk_push_undefined(ctx);
            duk_get_prop_index(ctx, values, a);
            duk_get_prop_index(ctx, values, b);
            duk_call_method(ctx, 2);
            const double order = duk_to_number(ctx, -1);
            duk_pop(ctx);
            return order == order ? order : 0;  // NaN: equal
        }
        // Their strings, compared by their bytes as the interpreter does.
        duk_size_t lengthA = 0, lengthB = 0;
        duk_get_prop_index(ctx, values, a);
        const char* textA = duk_to_lstring(ctx, -1, &lengthA);
        duk_get_prop_index(ctx, values, b);
        const char* textB = duk_to_lstring(ctx, -1, &lengthB);
        int order = std::memcmp(textA, textB, std::min(lengthA, lengthB));
        if (order == 0) order = lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
        duk_pop_2(ctx);
        return order;
    };
    // Bottom-up merge sort of the values' places, in a buffer of the heap.
    auto* from = static_cast<duk_uarridx_t*>(duk_push_fixed_buffer(ctx, sizeof(duk_uarridx_t) * defined * 2));
    duk_uarridx_t* to = from + defined;
    for (duk_uarridx_t i = 0; i < defined; ++i) from[i] = i;
    for (duk_uarridx_t width = 1; width < defined; width = width > defined / 2 ? defined : width * 2) {
        for (duk_uarridx_t low = 0; low < defined; low += std::min(defined - low, 2 * width)) {
            const duk_uarridx_t middle = low + std::min(width, defined - low);
            const duk_uarridx_t high = middle + std::min(width, defined - middle);
            duk_uarridx_t left = low, right = middle, out = low;
            while (left < middle && right < high) to[out++] = compare(from[right], from[left]) < 0 ? from[right++] : from[left++];
            while (left < middle) to[out++] = from[left++];
            while (right < high) to[out++] = from[right++];
        }
        std::swap(from, to);
    }

    duk_uarridx_t k = 0;
    for (; k < defined; ++k) {
        step();
        duk_get_prop_index(ctx, values, from[k]);
        duk_put_prop_index(ctx, object, k);
    }
    for (duk_uarridx_t u = 0; u < undefinedValues; ++u, ++k) {
        step();
        duk_push_undefined(ctx);
        duk_put_prop_index(ctx, object, k);
    }
    for (; k < length; ++k) {
        step();
        duk_del_prop_index(ctx, object, k);
    }
    duk_dup(ctx, object);
    return 1;
}

// concat(): the standard's algorithm, each item's length read once as the
// item is spread and the walk checked then, with the items before it:
// spreading an item runs script (its elements' getters, the next item's
// isConcatSpreadable) that may change the items after it.
duk_ret_t checkedConcat(duk_context* ctx) {
    const char* const name = "Array.prototype.concat";
    const duk_idx_t items = duk_get_top(ctx) + 1;
    duk_push_this(ctx);
    duk_to_object(ctx, -1);
    duk_insert(ctx, 0);  // [ O item1 ... itemN ]
    duk_push_array(ctx);
    const duk_idx_t result = items;
    double walked = 0;
    bool cheap = true;
    double next = 0;  // the result's length so far
    for (duk_idx_t i = 0; i < items; ++i) {
        bool spread = false;
        if (duk_is_object(ctx, i)) {
            duk_push_literal(ctx, DUK_WELLKNOWN_SYMBOL("Symbol.isConcatSpreadable"));
            duk_get_prop(ctx, i);
            spread = duk_is_undefined(ctx, -1) ? dukglue_is_array(ctx, i) : duk_to_boolean(ctx, -1) != 0;
            duk_pop(ctx);
        }
        if (!spread) {
            if (next >= 4294967295.0) (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s: result too long", name);
            duk_dup(ctx, i);
            dukglue_define_index(ctx, result, static_cast<duk_uarridx_t>(next));
            next += 1;
            continue;
        }
        double length = 0;
        checkElements(ctx, i, name, walked, cheap, &length);
        if (next + length > 4294967295.0) (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s: result too long", name);
        const auto first = static_cast<duk_uarridx_t>(next);
        const auto count = static_cast<duk_uarridx_t>(length);
        for (duk_uarridx_t k = 0; k < count; ++k) {
            if (duk_get_prop_index(ctx, i, k))
                dukglue_define_index(ctx, result, first + k);
            else
                duk_pop(ctx);
        }
        next += length;
    }
    duk_push_number(ctx, next);
    duk_put_prop_string(ctx, result, "length");
    return 1;
}

// ---- Walks checked before they start ------------------------------------------

// What a guarded built-in checks before its walk (dukglue.h has the bounds).
enum Check : unsigned {
    kThisElements = 1u << 0,   // the elements of `this`
    kArg0Elements = 1u << 2,   // the elements of argument 0 when it is an object
    kThisText = 1u << 3,       // `this` as text
    kArgTexts = 1u << 4,       // every text (or buffer) argument
    kSearch = 1u << 5,         // `this` searched for argument 0 (when a text)
    kPieces = 1u << 6,         // the pieces of a split
    kRepeat = 1u << 7,         // repeat's result
    kSource = 1u << 8,         // text arguments compiled (all of them, coerced first)
    kSource0 = 1u << 9,        // argument 0 compiled when a text (eval), and RegExp's flags
    kArg0Keys = 1u << 10,      // the own keys of argument 0
    kArg1Keys = 1u << 11,      // the own keys of argument 1
    kArgsKeys = 1u << 12,      // the own keys of every argument after the first (assign)
    kJsonValues = 1u << 13,    // JSON.stringify's values counted
    kThisBytes = 1u << 14,     // `this` as bytes (a buffer made text)
    kArg0Text = 1u << 15,      // argument 0 is made a text first, as the built-in makes it
    kArg0Count = 1u << 16,     // argument 0, a number, is the elements to allocate
    kReplacerList = 1u << 17,  // argument 1, an array, is a list of names
    kArg0Encoded = 1u << 18,   // argument 0 is encoded: its elements each cost as a key does
    kArg1Encoded = 1u << 19,   // argument 1 likewise
    kConcat = 1u << 20,        // the text of `this` and every argument joined (concat's result)
    kArg0View = 1u << 21,      // argument 0, an ArrayBuffer, is viewed: nothing of it is walked
    kArg0CountText = 1u << 22, // argument 0, a text or a boolean, is made a count first
    kArg1Number = 1u << 23,    // argument 1 is made a number first, before argument 0 is walked
    kParseValues = 1u << 24,   // the values a JSON text argument makes
    kEncoder = 1u << 25,       // every array and object it encodes, however deep, checked as it is reached
};

struct GuardSpec {
    const char* path;  // from the global object, "." between names
    unsigned checks;
};

const GuardSpec kGuards[] = {
    {"Array.prototype.reverse", kThisElements},
    {"Array.prototype.shift", kThisElements},
    {"Array.prototype.unshift", kThisElements},
    {"Array.prototype.slice", kThisElements},
    {"Array.prototype.splice", kThisElements},
    {"Array.prototype.sort", kThisElements},
    {"Array.prototype.indexOf", kThisElements},
    {"Array.prototype.lastIndexOf", kThisElements},
    {"Array.prototype.every", kThisElements},
    {"Array.prototype.some", kThisElements},
    {"Array.prototype.forEach", kThisElements},
    {"Array.prototype.map", kThisElements},
    {"Array.prototype.filter", kThisElements},
    {"Array.prototype.reduce", kThisElements},
    {"Array.prototype.reduceRight", kThisElements},
    {"String.prototype.toLowerCase", kThisText},
    {"String.prototype.toUpperCase", kThisText},
    {"String.prototype.toLocaleLowerCase", kThisText},
    {"String.prototype.toLocaleUpperCase", kThisText},
    {"String.prototype.trim", kThisText},
    {"String.prototype.localeCompare", kThisText | kArg0Text | kArgTexts},
    {"String.prototype.match", kThisText | kSource0},
    {"String.prototype.search", kThisText | kSource0},
    {"String.prototype.replace", kThisText | kArgTexts | kSearch},
    {"String.prototype.split", kThisText | kSearch | kPieces},
    {"String.prototype.indexOf", kSearch | kArg0Text},
    {"String.prototype.lastIndexOf", kSearch | kArg0Text},
    {"String.prototype.includes", kSearch | kArg0Text},
    {"String.prototype.startsWith", kSearch | kArg0Text},
    {"String.prototype.endsWith", kSearch | kArg0Text},
    {"String.prototype.repeat", kRepeat},
    {"String.prototype.concat", kConcat},
    {"Object.keys", kArg0Keys},
    {"Object.getOwnPropertyNames", kArg0Keys},
    {"Object.getOwnPropertySymbols", kArg0Keys},
    {"Object.assign", kArgsKeys},
    {"Object.create", kArg1Keys},
    {"Object.defineProperties", kArg1Keys},
    {"Object.freeze", kArg0Keys},
    {"Object.seal", kArg0Keys},
    {"Object.isFrozen", kArg0Keys},
    {"Object.isSealed", kArg0Keys},
    {"Reflect.ownKeys", kArg0Keys},
    {"Function", kSource},
    {"eval", kSource0},
    {"RegExp", kSource0},
    {"Date", kArgTexts},
    {"Date.parse", kArgTexts | kArg0Text},
    {"Number", kArgTexts},
    {"parseInt", kArgTexts | kArg0Text},
    {"parseFloat", kArgTexts | kArg0Text},
    {"Number.parseInt", kArgTexts | kArg0Text},
    {"Number.parseFloat", kArgTexts | kArg0Text},
    {"encodeURI", kArgTexts | kArg0Text},
    {"encodeURIComponent", kArgTexts | kArg0Text},
    {"decodeURI", kArgTexts | kArg0Text},
    {"decodeURIComponent", kArgTexts | kArg0Text},
    {"escape", kArgTexts | kArg0Text},
    {"unescape", kArgTexts | kArg0Text},
    {"JSON.parse", kArgTexts | kArg0Text | kParseValues},
    {"JSON.stringify", kArg0Elements | kArg0Keys | kJsonValues | kReplacerList | kEncoder},
    {"CBOR.encode", kArg0Encoded | kArg0Keys | kArgTexts | kEncoder},
    {"CBOR.decode", kArgTexts},
    {"Duktape.enc", kArgTexts | kArg1Encoded | kArg1Keys | kEncoder},
    {"Duktape.dec", kArgTexts | kParseValues},
    {"TextEncoder.prototype.encode", kArgTexts | kArg0Text},
    {"TextDecoder.prototype.decode", kArgTexts},
    {"Buffer", kArg0Elements | kArgTexts | kArg0Count},
    {"Buffer.concat", kArg0Elements},
    {"Buffer.byteLength", kArgTexts},
    {"Buffer.prototype.toString", kThisBytes},
    {"Buffer.prototype.toJSON", kThisElements},
    {"Buffer.prototype.write", kArgTexts},
    {"Uint8Array.allocPlain", kArg0Elements | kArgTexts | kArg0Count},
    {"ArrayBuffer", kArg0Count | kArg0CountText},
    {"Int8Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Uint8Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Uint8ClampedArray", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Int16Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Uint16Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Int32Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Uint32Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Float32Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Float64Array", kArg0Elements | kArg0Count | kArg0CountText | kArg0View},
    {"Uint8Array.prototype.set", kArg0Elements | kArg1Number},
};

// "Array.prototype.reverse: 4294967295 elements of an array with holes or
// of an array-like object, more than one call walks (32768)".
[[noreturn]] void refuseWalk(duk_context* ctx, const char* name, double size, const char* what, double limit) {
    (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s: %.0f %s, more than one call walks (%.0f)", name, size, what, limit);
    std::abort();  // not reached: duk_error throws
}

// The elements a walk over the value at `idx` visits, and the bound for them.
// The length checked is the one the walk reads: read here without running
// anything, when the built-in reads it next with nothing run in between. A
// length that runs script when read (a getter, own or inherited, an object
// made a number by its valueOf, a Proxy's trap) may answer the check small
// and the walk huge: it is refused.
void checkElements(duk_context* ctx, duk_idx_t idx, const char* name, double& total, bool& cheap, double* walks) {
    if (!duk_is_object(ctx, idx) && !duk_is_string(ctx, idx) && !duk_is_buffer(ctx, idx)) return;
    DukglueExtent extent;
    if (!dukglue_extent(ctx, idx, extent)) return;
    if (extent.lengthRunsCode)
        (void)duk_error(ctx, DUK_ERR_RANGE_ERROR,
                        "%s: an array-like object whose length runs script (a getter, an object or a Proxy), "
                        "which no call walks",
                        name);
    const double length = extent.length > 0 ? std::floor(extent.length) : 0;  // NaN, none or negative: nothing
    if (walks) *walks = length;
    total += length;
    cheap = cheap && extent.cheapElements;
    const HeapAccount* account = accountOf(ctx);
    const double packed = account && account->guest ? kDukglueGuestPackedElements : kDukgluePackedElements;
    const double limit = cheap ? packed : kDukglueOtherElements;
    if (total > limit)
        refuseWalk(ctx, name, total,
                   cheap ? "elements of a packed array" : "elements of an array with holes or of an array-like object",
                   limit);
}

// A String object: JSON.stringify writes it as its text.
bool isTextObject(duk_context* ctx, duk_idx_t idx) {
    DukglueExtent extent;
    return duk_is_object(ctx, idx) && dukglue_extent(ctx, idx, extent) && extent.stringBytes > 0;
}

bool isArrayBuffer(duk_context* ctx, duk_idx_t idx) {
    DukglueExtent extent;
    return dukglue_extent(ctx, idx, extent) && extent.arrayBuffer;
}

// The keys of the value at `idx` that a built-in lists. A text has one for
// each of its characters (a String object too, besides its members), which
// a listing of its keys makes; a writer (`written`: JSON.stringify and the
// like) writes a text as it is, not by its keys, as it writes one inside an
// array: of any length the heap holds (the writer's own checks bound the
// work), and JSON.stringify a String object as its text.
void checkKeys(duk_context* ctx, duk_idx_t idx, const char* name, unsigned written = 0) {
    if ((written & kEncoder) && duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx)) return;
    DukglueExtent extent;
    if (!dukglue_extent(ctx, idx, extent)) return;
    const bool text = extent.stringBytes > 0;
    if ((written & kJsonValues) && isTextObject(ctx, idx)) return;
    const double keys = static_cast<double>(extent.ownProperties);
    if (keys > kDukglueKeys)
        refuseWalk(ctx, name, keys, text ? "keys of its own (a text has one for each of its characters)" : "keys of its own",
                   kDukglueKeys);
}

double textBytes(duk_context* ctx, duk_idx_t idx) {
    DukglueExtent extent;
    if (!dukglue_extent(ctx, idx, extent)) return 0;
    if (extent.stringBytes > 0) return static_cast<double>(extent.stringBytes);
    // A buffer's bytes are text to the decoders.
    return extent.cheapElements && !duk_is_array(ctx, idx) && extent.length > 0 ? extent.length : 0;
}

void checkText(duk_context* ctx, duk_idx_t idx, const char* name) {
    const double bytes = textBytes(ctx, idx);
    if (bytes > kDukglueTextBytes) refuseWalk(ctx, name, bytes, "bytes of text", kDukglueTextBytes);
}

// `this` of the running call, at the top of the stack.
duk_idx_t pushThis(duk_context* ctx) {
    duk_push_this(ctx);
    return duk_get_top_index(ctx);
}

// The JSON writer's values, counted against the limit of one call.
thread_local WorkClock jsonWork;
thread_local unsigned jsonValues = 0;

duk_ret_t jsonCountingReplacer(duk_context* ctx) {
    if ((++jsonValues & 255) == 0 && jsonWork.spent(coarseNowNs(), builtInCallNs())) ranTooLong(ctx, "JSON.stringify");
    duk_dup(ctx, 1);
    return 1;
}

#define DUKGLUE_KEY_JSON_REPLACER DUK_HIDDEN_SYMBOL("dg_jsonReplacer")

// The values a JSON text makes at most: one, and one more for every comma,
// bracket and brace outside its strings.
double valuesOfJsonText(const char* text, duk_size_t bytes) noexcept {
    double values = 1;
    bool inString = false;
    for (duk_size_t i = 0; i < bytes; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' || c == '[' || c == '{') {
            values += 1;
        }
    }
    return values;
}

// While an encoder runs (its activation), every array and object it reaches
// is checked as it is (checkEncoderEntry): the encoders tell the
// interpreter's native check as they enter each one.
class EncoderScope {
public:
    EncoderScope(duk_context* ctx, HeapAccount& account, const char* name, bool writesTextObjects) noexcept
        : _account(account),
          _activation(account.encoderActivation),
          _name(account.encoderName),
          _writesTextObjects(account.encoderWritesTextObjects) {
        if (!name) return;
        _account.encoderActivation = dukglue_running_activation(ctx);
        _account.encoderName = name;
        _account.encoderWritesTextObjects = writesTextObjects;
    }
    ~EncoderScope() {
        _account.encoderActivation = _activation;
        _account.encoderName = _name;
        _account.encoderWritesTextObjects = _writesTextObjects;
    }
    EncoderScope(const EncoderScope&) = delete;
    EncoderScope& operator=(const EncoderScope&) = delete;

private:
    HeapAccount& _account;
    const void* const _activation;
    const char* const _name;
    const bool _writesTextObjects;
};

duk_ret_t guardedBuiltIn(duk_context* ctx) {
    HeapAccount* account = accountOf(ctx);
    if (!account) return duk_error(ctx, DUK_ERR_ERROR, "built-in without its native function");
    const auto found = account->guarded.find(dukglue_running_function(ctx));
    if (found == account->guarded.end()) return duk_error(ctx, DUK_ERR_ERROR, "built-in without its native function");
    const HeapAccount::GuardedBuiltIn guard = found->second;
    const char* const name = guard.name;
    const unsigned checks = guard.checks;
    const duk_idx_t nargs = duk_get_top(ctx);
    const bool constructing = duk_is_constructor_call(ctx) != 0;
    const double resultBytes = account->guest ? kDukglueGuestResultBytes : kDukglueResultBytes;

    // The texts a built-in makes of its `this` and first argument first,
    // made here in the same order, so that what is measured is what it
    // walks (an object whose toString gives a long text).
    if ((checks & (kThisText | kThisBytes | kSearch | kPieces | kRepeat | kConcat)) && !constructing)
        dukglue_this_to_string(ctx);
    if ((checks & kArg0Text) && nargs > 0 && duk_is_object(ctx, 0) && !duk_is_buffer_data(ctx, 0))
        duk_to_string(ctx, 0);
    if ((checks & (kSource | kSource0)) && nargs > 0 && duk_is_object(ctx, 0) && !duk_is_function(ctx, 0)) {
        // A pattern that is not a regular expression is made a text first.
        duk_get_global_string(ctx, "RegExp");
        const bool regExp = duk_instanceof(ctx, 0, -1) != 0;
        duk_pop(ctx);
        if (!regExp) duk_to_string(ctx, 0);
    }
    if ((checks & kArg0CountText) && nargs > 0 && (duk_is_string(ctx, 0) || duk_is_boolean(ctx, 0)) &&
        !duk_is_symbol(ctx, 0))
        duk_to_number(ctx, 0);  // as the constructor makes it a count (no script runs)
    if ((checks & kArg0Count) && nargs > 0 && duk_is_number(ctx, 0)) {
        // What can never fit in the heap, or in one block, is refused before
        // it is asked for, naming the bound. (One that might fit once
        // garbage is collected is left to the allocation and its cap.)
        const std::size_t limit = heapLimitBytes.load(std::memory_order_relaxed);
        const double elements = duk_get_number(ctx, 0);
        duk_push_current_function(ctx);
        duk_get_prop_string(ctx, -1, "BYTES_PER_ELEMENT");
        const double elementBytes = duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 1;
        duk_pop_2(ctx);
        const double bytes = elements * elementBytes;
        if (limit > 0 && bytes > double(limit))
            (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s: %.0f elements, more than the script's memory has room for",
                            name, elements);
        if (bytes > resultBytes)
            (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s: %.0f bytes, more than one block holds (%.0f)", name, bytes,
                            resultBytes);
    }
    if ((checks & kArg1Number) && nargs > 1 && !duk_is_number(ctx, 1)) {
        // Made a number before the walk of argument 0 is checked, as the
        // built-in makes it before its walk: what runs meanwhile (a
        // valueOf) cannot change what was checked.
        duk_to_number(ctx, 1);
    }
    if ((checks & kReplacerList) && nargs > 1 && duk_is_array(ctx, 1)) {
        DukglueExtent extent;
        dukglue_extent(ctx, 1, extent);
        constexpr double kMaxNames = 4096;
        if (extent.length > kMaxNames) refuseWalk(ctx, name, extent.length, "names to write", kMaxNames);
    }

    if ((checks & kThisElements) && !constructing) {
        double total = 0;
        bool cheap = true;
        const duk_idx_t self = pushThis(ctx);
        checkElements(ctx, self, name, total, cheap);
        duk_pop(ctx);
    }
    if ((checks & kArg0Elements) && nargs > 0 && duk_is_object(ctx, 0) && !duk_is_function(ctx, 0) &&
        !((checks & kArg0View) && isArrayBuffer(ctx, 0)) && !((checks & kJsonValues) && isTextObject(ctx, 0))) {
        double total = 0;
        bool cheap = true;
        checkElements(ctx, 0, name, total, cheap);
    }
    for (duk_idx_t i = 0; i < 2; ++i) {
        if (!(checks & (i == 0 ? kArg0Encoded : kArg1Encoded)) || nargs <= i || !duk_is_object(ctx, i)) continue;
        double total = 0;
        bool cheap = false;  // what an element is written as is looked up by its key
        checkElements(ctx, i, name, total, cheap);
    }
    if ((checks & kArg0Keys) && nargs > 0) checkKeys(ctx, 0, name, checks & (kEncoder | kJsonValues));
    if ((checks & kArg1Keys) && nargs > 1) checkKeys(ctx, 1, name, checks & (kEncoder | kJsonValues));
    if (checks & kArgsKeys)
        for (duk_idx_t i = 1; i < nargs; ++i) checkKeys(ctx, i, name);
    if (checks & (kThisText | kThisBytes | kSearch | kPieces | kRepeat)) {
        const duk_idx_t self = pushThis(ctx);
        if (checks & (kThisText | kThisBytes)) checkText(ctx, self, name);
        const double bytes = textBytes(ctx, self);
        if ((checks & kSearch) && nargs > 0 && duk_is_string(ctx, 0)) {
            const double needle = textBytes(ctx, 0);
            const double places = bytes >= needle ? bytes - needle + 1 : 0;
            const double steps = places * (4 + needle / 16);
            if (steps > kDukglueSearchSteps)
                refuseWalk(ctx, name, steps, "steps of a search", kDukglueSearchSteps);
        }
        if ((checks & kPieces) && nargs > 0) {
            DukglueExtent extent;
            dukglue_extent(ctx, self, extent);
            const double chars = extent.length > 0 ? extent.length : 0;
            const double separator = duk_is_string(ctx, 0) ? textBytes(ctx, 0) : 0;
            double pieces = separator > 0 ? bytes / separator + 1 : chars + 1;
            if (nargs > 1 && duk_is_number(ctx, 1) && duk_get_number(ctx, 1) >= 0)
                pieces = std::min(pieces, duk_get_number(ctx, 1));
            if (pieces > kDukgluePieces) refuseWalk(ctx, name, pieces, "pieces of a split", kDukgluePieces);
        }
        if ((checks & kRepeat) && nargs > 0 && duk_is_number(ctx, 0)) {
            const double count = duk_get_number(ctx, 0);
            const double result = count > 0 ? bytes * count : 0;
            if (result > resultBytes && std::isfinite(count))
                refuseWalk(ctx, name, result, "bytes of result", resultBytes);
        }
        duk_pop(ctx);
    }
    if ((checks & kConcat) && !constructing) {
        // What concat builds is every piece copied once: its size, with the
        // arguments made texts in their order as the built-in makes them.
        const duk_idx_t self = pushThis(ctx);
        double bytes = textBytes(ctx, self);
        duk_pop(ctx);
        for (duk_idx_t i = 0; i < nargs; ++i) {
            if (!duk_is_string(ctx, i)) duk_to_string(ctx, i);
            bytes += textBytes(ctx, i);
        }
        if (bytes > resultBytes) refuseWalk(ctx, name, bytes, "bytes of result", resultBytes);
    }
    if (checks & kArgTexts)
        for (duk_idx_t i = 0; i < nargs; ++i) checkText(ctx, i, name);
    if (checks & kParseValues) {
        // A text of a few MB makes a million values: made one by one, they
        // take the interpreter seconds. Counted ahead, as their commas,
        // brackets and braces outside strings.
        double values = 0;
        for (duk_idx_t i = 0; i < nargs; ++i) {
            if (!duk_is_string(ctx, i)) continue;
            duk_size_t bytes = 0;
            const char* text = duk_get_lstring(ctx, i, &bytes);
            values += valuesOfJsonText(text, bytes);
        }
        if (values > kDukglueParseValues) refuseWalk(ctx, name, values, "values of a text to parse", kDukglueParseValues);
    }
    if (checks & (kSource | kSource0)) {
        double bytes = 0;
        for (duk_idx_t i = 0; i < nargs; ++i) {
            // What Function compiles is its arguments as texts, made in
            // their order as it would make them; eval and RegExp compile
            // their first argument only when it is a text (RegExp: and its
            // flags).
            if ((checks & kSource) && !duk_is_string(ctx, i)) duk_to_string(ctx, i);
            if ((checks & kSource0) && i > 1) break;
            if (duk_is_string(ctx, i)) bytes += textBytes(ctx, i);
        }
        if (bytes > kDukglueSourceBytes)
            refuseWalk(ctx, name, bytes, "bytes of source to compile", kDukglueSourceBytes);
    }
    if ((checks & kJsonValues) && nargs > 1 && !duk_is_function(ctx, 1) && !duk_is_array(ctx, 1)) {
        // Our replacer, which gives every value back as it is: the writer's
        // work is counted at each value.
        duk_push_heap_stash(ctx);
        duk_get_prop_string(ctx, -1, DUKGLUE_KEY_JSON_REPLACER);
        duk_replace(ctx, 1);
        duk_pop(ctx);
        struct Restore {
            WorkClock work;
            unsigned values;
            ~Restore() {
                jsonWork = work;
                jsonValues = values;
            }
        } restore{jsonWork, jsonValues};
        jsonWork.start(coarseNowNs());
        jsonValues = 0;
        const EncoderScope encoder(ctx, *account, checks & kEncoder ? name : nullptr, checks & kJsonValues);
        return guard.original(ctx);
    }
    duk_set_top(ctx, nargs);
    const EncoderScope encoder(ctx, *account, checks & kEncoder ? name : nullptr, checks & kJsonValues);
    return guard.original(ctx);
}

// Has every built-in of kGuards check its walk first.
void installGuards(duk_context* ctx, HeapAccount& account) {
    duk_push_heap_stash(ctx);
    duk_push_c_function(ctx, jsonCountingReplacer, 2);
    duk_put_prop_string(ctx, -2, DUKGLUE_KEY_JSON_REPLACER);
    duk_pop(ctx);
    for (const GuardSpec& spec : kGuards) {
        duk_push_global_object(ctx);
        const char* part = spec.path;
        bool found = true;
        while (found) {
            const char* dot = std::strchr(part, '.');
            const std::string key = dot ? std::string(part, dot) : std::string(part);
            found = duk_get_prop_lstring(ctx, -1, key.data(), key.size()) != 0;
            duk_remove(ctx, -2);
            if (!dot) break;
            part = dot + 1;
        }
        if (found && duk_is_function(ctx, -1)) {
            const void* object = duk_get_heapptr(ctx, -1);
            if (account.guarded.find(object) == account.guarded.end()) {
                if (duk_c_function original = dukglue_swap_native(ctx, -1, guardedBuiltIn))
                    account.guarded.emplace(object, HeapAccount::GuardedBuiltIn{original, spec.checks, spec.path});
            }
        }
        duk_pop(ctx);
    }
}

// Puts `fn` as method `name` of the object at `target`, as the built-ins are
// (writable, configurable, not enumerable), with its name and length.
void defineMethod(duk_context* ctx, duk_idx_t target, const char* name, duk_idx_t functionIndex) {
    target = duk_normalize_index(ctx, target);
    functionIndex = duk_normalize_index(ctx, functionIndex);
    duk_push_literal(ctx, "name");
    duk_push_string(ctx, name);
    duk_def_prop(ctx, functionIndex, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    duk_push_string(ctx, name);
    duk_dup(ctx, functionIndex);
    duk_def_prop(ctx, target,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                     DUK_DEFPROP_SET_CONFIGURABLE);
}

duk_ret_t installLimits(duk_context* ctx, void*) {
    duk_get_global_string(ctx, "Array");
    duk_get_prop_string(ctx, -1, "prototype");
    const duk_idx_t prototype = duk_get_top_index(ctx);

    duk_push_c_function(ctx, checkedJoin, 1);
    defineMethod(ctx, prototype, "join", -1);
    duk_pop(ctx);
    duk_push_c_function(ctx, checkedToLocaleString, 0);
    defineMethod(ctx, prototype, "toLocaleString", -1);
    duk_pop(ctx);

    duk_push_c_function(ctx, checkedSort, 1);
    defineMethod(ctx, prototype, "sort", -1);
    duk_pop(ctx);
    duk_push_c_function(ctx, checkedConcat, DUK_VARARGS);
    duk_push_literal(ctx, "length");
    duk_push_int(ctx, 1);  // as the standard has it, though it takes any number
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    defineMethod(ctx, prototype, "concat", -1);
    duk_pop_3(ctx);

    if (HeapAccount* account = accountOf(ctx)) installGuards(ctx, *account);
    keepErrorPlaces(ctx);
    return 0;
}

}  // namespace

void checkArgumentList(duk_context* ctx, duk_idx_t idx) {
    double walked = 0;
    bool cheap = true;
    checkElements(ctx, idx, "an argument list", walked, cheap);
}

void checkProxyKeys(duk_context* ctx, duk_idx_t idx) {
    const char* const name = "the keys of a Proxy's ownKeys";
    double keys = 0;
    bool cheap = true;
    checkElements(ctx, idx, name, keys, cheap);
    if (keys > kDukglueKeys) refuseWalk(ctx, name, keys, "keys", kDukglueKeys);
}

void checkEnumeration(duk_context* ctx, double keys) {
    if (keys > kDukglueKeys)
        refuseWalk(ctx, "an enumeration (for-in)", keys, "keys along the prototype chain", kDukglueKeys);
}

void checkEncoderEntry(duk_context* ctx, const HeapAccount& account) {
    // The value on top: what the encoder enters (or what a call it makes
    // is handed last, which it encodes next or has entered already).
    if (duk_get_top(ctx) == 0 || !duk_is_object(ctx, -1)) return;
    const duk_idx_t value = duk_get_top_index(ctx);
    if (dukglue_is_array(ctx, value)) {
        double total = 0;
        bool cheap = true;
        checkElements(ctx, value, account.encoderName, total, cheap);
    }
    checkKeys(ctx, value, account.encoderName, account.encoderWritesTextObjects ? kEncoder | kJsonValues : kEncoder);
}

void installBuiltInLimits(duk_context* ctx) {
    if (duk_safe_call(ctx, installLimits, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
        const std::string error = dukglue_error_text(ctx, -1);
        duk_pop(ctx);
        throw DukglueError("The limits of the built-ins could not be installed: " + error);
    }
    duk_pop(ctx);
}

}  // namespace detail
}  // namespace dukglue

using dukglue::detail::accountOf;
using dukglue::detail::CallState;
using dukglue::detail::HeapAccount;
using dukglue::detail::coarseNowNs;

// ---------------------------------------------------------------------------
// Execution budget.

DukglueExecBudget::DukglueExecBudget() noexcept : DukglueExecBudget(nullptr) {}

DukglueExecBudget::DukglueExecBudget(duk_context* ctx) noexcept {
    using namespace dukglue::detail;
    HeapAccount* account = accountOf(ctx);
    CallState& c = t_call;
    if (account) {
        _account = account;
        _previous = account->running;
        account->running = &c;
    }
    if (c.depth++ > 0) {
        // A guest heap's call inside another heap's call keeps to the
        // guest's budget from here, and never past the outer call's.
        if (account && account->guest && !c.guest) {
            const int guestMs = guestBudgetMs.load(std::memory_order_relaxed);
            const long long guestNs = static_cast<long long>(guestMs) * 1000000LL;
            const long long guestDeadline = processorNowNs() + guestNs;
            if (guestMs > 0 && (!c.limited || guestDeadline < c.deadlineNs)) {
                const long long now = coarseNowNs();
                _tightened = true;
                _outerLimited = c.limited;
                // Kept with what was charged so far added back: what this
                // scope's call charges (its sleeps) counts against the outer
                // deadline too once it is put back.
                _outerDeadlineNs = c.deadlineNs + c.chargedNs;
                _outerBackstopNs = c.backstopNs;
                std::memcpy(_outerWhy, c.capWhy, sizeof _outerWhy);
                const long long backstop = now + kDukglueBudgetBackstop * guestNs;
                c.backstopNs = c.limited ? std::min(c.backstopNs, backstop) : backstop;
                c.limited = true;
                c.deadlineNs = guestDeadline;
                c.nextLookNs = now + guestNs;
                std::snprintf(c.capWhy, sizeof c.capWhy, "ran longer than %d ms", guestMs);
            }
            dukglue_interrupt_soon(ctx);
        }
        return;
    }
    c.callId = ++lastCallId;
    c.guest = account && account->guest;
    const int ms = (c.guest ? guestBudgetMs : execBudgetMs).load(std::memory_order_relaxed);
    c.budgetMs = ms;
    c.stop = Reason::None;
    c.stoppedFor = "";
    c.told = false;
    c.stopAccount = nullptr;
    c.capWhy[0] = '\0';
    c.heap = ctx;
    c.chargedNs = 0;
    const long long now = coarseNowNs();
    c.cpuStartNs = processorNowNs();
    bool limited = ms > 0;
    long long capNs = limited ? static_cast<long long>(ms) * 1000000LL : 0;

    // Within a load, what all its calls may take together; otherwise the
    // share of the thread that the calls of all our heaps (all guest heaps,
    // for a guest's) hold together.
    long long allowanceNs = 0;
    bool allowance = false;
    if (loadDepth > 0 && !c.guest) {
        const int load = loadBudgetMs.load(std::memory_order_relaxed);
        if (load > 0) {
            allowance = true;
            allowanceNs = static_cast<long long>(load) * 1000000LL - loadSpentNs;
            std::snprintf(c.capWhy, sizeof c.capWhy,
                          "ran past the time all scripts of a load may take together (%d ms)", load);
        }
    } else if (account) {
        const long long window = windowNsOf(c.guest);
        int shareOfWindow = shareMsOf(c.guest);
        if (window > 0 && shareOfWindow > 0) {
            allowance = true;
            long long used;
            {
                std::lock_guard<std::mutex> lock(shareMutex);
                // A guest heap with a part counts against its part alone.
                if (c.guest && account->part) {
                    shareOfWindow = partShareMs(now);
                    used = account->part->spent.usedNs(now, window);
                } else {
                    used = poolOf(c.guest).usedNs(now, window);
                }
            }
            allowanceNs = static_cast<long long>(shareOfWindow) * 1000000LL - used;
            std::snprintf(c.capWhy, sizeof c.capWhy,
                          "held the UI thread longer than its share (%d ms in any %d ms)", shareOfWindow,
                          static_cast<int>(window / 1000000LL));
            // A heap whose share is spent is told once per tenth of the
            // window, not at every call it makes meanwhile (it is told when
            // whoever made the call asks: stopAlreadyTold).
            if (allowanceNs <= 0) {
                const long long bucket = ShareWindow::bucketNumber(now, window);
                c.told = account->lastStopBucket >= bucket - 1;
                c.stopAccount = account;
                c.stopBucket = bucket;
            }
        }
    }
    if (allowance && (!limited || allowanceNs < capNs)) {
        capNs = allowanceNs;
        limited = true;
    } else {
        c.capWhy[0] = '\0';
    }
    c.limited = limited;
    c.deadlineNs = c.cpuStartNs + std::max(capNs, 0LL);
    c.nextLookNs = now + std::max(capNs, 0LL);
    // The wall clock's backstop: several times the call's own budget (the
    // share or the load's time, when it has none).
    c.backstopNs = now + kDukglueBudgetBackstop * std::max(ms > 0 ? static_cast<long long>(ms) * 1000000LL : capNs, 0LL);
    if (account) {
        account->interval = kMinInterval;
        account->lastCheckNs = now;
        account->regexActivation = nullptr;
        account->yieldNotBeforeNs = now;
    }
    // The interval left from an earlier call without a budget may be the
    // interpreter's long one: the first check comes at the first instruction.
    if (ctx && (limited || account)) dukglue_interrupt_soon(ctx);
    if (account && account->closing) {
        c.stop = Reason::Native;
        c.stoppedFor = kClosingWhy;
        c.told = true;
    } else if (limited && capNs <= 0) {
        // Nothing left: the call is stopped before its first instruction.
        c.stop = Reason::Native;
        c.stoppedFor = c.capWhy;
        if (loadDepth > 0) {
            c.told = loadStopTold;
            loadStopTold = true;
        }
    }
}

DukglueExecBudget::~DukglueExecBudget() {
    using namespace dukglue::detail;
    CallState& c = t_call;
    if (_account) static_cast<HeapAccount*>(_account)->running = static_cast<CallState*>(_previous);
    if (_tightened && c.stop == Reason::None) {
        c.limited = _outerLimited;
        c.deadlineNs = _outerDeadlineNs - c.chargedNs;
        c.backstopNs = _outerBackstopNs;
        c.nextLookNs = 0;  // the outer deadline is looked at again at the next check
        std::memcpy(c.capWhy, _outerWhy, sizeof c.capWhy);
    }
    if (--c.depth > 0) return;
    // What the last refusal held is let go with the call that made it. The
    // account is the one this outermost call was made for (c.heap's): read
    // from the heap, it would touch a heap the call destroyed, and a closing
    // heap let go of its collections when it began to close.
    HeapAccount* outer = static_cast<HeapAccount*>(_account);
    if (outer && !outer->closing) releaseCollections(*outer);
    const long long now = coarseNowNs();
    // What the call did: its thread's processor time, and the sleeps it
    // asked for; not the time a busy machine left the thread waiting, nor
    // the time it let other threads have its lock.
    const long long spent = std::max(processorNowNs() - c.cpuStartNs, 0LL) + c.chargedNs;
    if (loadDepth > 0 && !c.guest) {
        loadSpentNs += spent;
    } else if (_account && c.heap == static_cast<HeapAccount*>(_account)->heap) {
        const long long window = windowNsOf(c.guest);
        if (window > 0) {
            std::lock_guard<std::mutex> lock(shareMutex);
            const HeapAccount& account = *static_cast<HeapAccount*>(_account);
            if (c.guest && account.part)
                account.part->spent.add(now, window, spent);
            else
                poolOf(c.guest).add(now, window, spent);
        }
    }
    c.heap = nullptr;
}

bool DukglueExecBudget::stopAlreadyTold() noexcept {
    using namespace dukglue::detail;
    CallState& c = t_call;
    if (!c.told && c.stopAccount) {
        // Told now: the heap's next stops for its share are not, for a
        // while. Only a call whose maker asks counts: one nobody reports (a
        // binding's own setup refused with the heap's share spent) leaves
        // the next stop to be told.
        std::lock_guard<std::mutex> lock(shareMutex);
        if (liveAccounts.count(static_cast<HeapAccount*>(c.stopAccount)))
            static_cast<HeapAccount*>(c.stopAccount)->lastStopBucket = c.stopBucket;
    }
    c.stopAccount = nullptr;
    return c.told;
}

bool DukglueExecBudget::letWaitersIn() noexcept {
    using namespace dukglue::detail;
    CallState& c = t_call;
    if (c.depth <= 0 || c.stop != Reason::None) return false;
    HeapAccount* account = accountOf(c.heap);
    // The native asking is the only one of ours running in the call.
    if (!account || account->running != &c || account->yieldable <= 0 ||
        account->nativeDepth != account->yieldBase + 1 || account->suspended != 0 || account->closing)
        return false;
    auto waiting = hookOthersWaiting.load(std::memory_order_relaxed);
    if (!waiting || !waiting() || !dukglue_may_yield(c.heap)) return false;
    if (yieldNow(*account)) dukglue_interrupt_soon(c.heap);
    return true;
}

DukglueLoadScope::DukglueLoadScope() noexcept {
    using namespace dukglue::detail;
    if (loadDepth++ > 0) return;
    loadSpentNs = 0;
    loadStopTold = false;
}

DukglueLoadScope::~DukglueLoadScope() { --dukglue::detail::loadDepth; }

void dukglue_set_share(int windowMs, int shareOfWindowMs) noexcept {
    using namespace dukglue::detail;
    std::lock_guard<std::mutex> lock(shareMutex);
    shareWindowMs.store(windowMs, std::memory_order_relaxed);
    shareMs.store(shareOfWindowMs, std::memory_order_relaxed);
    share.clear();
}

void dukglue_set_guest_share(int windowMs, int shareOfWindowMs) noexcept {
    using namespace dukglue::detail;
    std::lock_guard<std::mutex> lock(shareMutex);
    guestShareWindowMs.store(windowMs, std::memory_order_relaxed);
    guestShareMs.store(shareOfWindowMs, std::memory_order_relaxed);
    guestShare.clear();
    clearParts();
}

DukgluePart::DukgluePart() noexcept : _state(nullptr) {
    using namespace dukglue::detail;
    std::lock_guard<std::mutex> lock(shareMutex);
    // A part whose owner went while what it spent is in the window is taken
    // over (the one that spent most): an owner made anew (an instance closed
    // and opened again) starts where it stopped, not with a part of its own.
    const long long now = coarseNowNs();
    GuestPart* left = nullptr;
    long long leftSpent = 0;
    const long long window = windowNsOf(true);
    for (GuestPart* part = firstPart; part; part = part->next) {
        if (part->holders > 0 || window <= 0) continue;
        const long long spent = part->spent.usedNs(now, window);
        if (spent > leftSpent) {
            left = part;
            leftSpent = spent;
        }
    }
    if (left) {
        left->holders = 1;
        _state = left;
        return;
    }
    GuestPart* part = new (std::nothrow) GuestPart;
    if (!part) return;
    part->next = firstPart;
    if (firstPart) firstPart->previous = part;
    firstPart = part;
    _state = part;
}

DukgluePart::~DukgluePart() {
    using namespace dukglue::detail;
    if (!_state) return;
    std::lock_guard<std::mutex> lock(shareMutex);
    releasePart(static_cast<GuestPart*>(_state));
}

int DukgluePart::shareMs() const noexcept {
    using namespace dukglue::detail;
    std::lock_guard<std::mutex> lock(shareMutex);
    const long long now = coarseNowNs();
    const bool counted = _state && partInUse(*static_cast<GuestPart*>(_state), now);
    return guestShareMs.load(std::memory_order_relaxed) / std::max(partsInUse(now) + (counted ? 0 : 1), 1);
}

bool dukglue_set_guest_part(duk_context* ctx, DukgluePart* part) noexcept {
    using namespace dukglue::detail;
    HeapAccount* account = accountOf(ctx);
    if (!account || !account->guest || !part || !part->_state) return false;
    std::lock_guard<std::mutex> lock(shareMutex);
    attachPart(*account, static_cast<GuestPart*>(part->_state));
    return true;
}

int dukglue_guest_share_window_ms() noexcept {
    return dukglue::detail::guestShareWindowMs.load(std::memory_order_relaxed);
}
int dukglue_guest_share_ms() noexcept { return dukglue::detail::guestShareMs.load(std::memory_order_relaxed); }

void dukglue_set_guest_budget_ms(int milliseconds) noexcept {
    dukglue::detail::guestBudgetMs.store(milliseconds, std::memory_order_relaxed);
}
int dukglue_guest_budget_ms() noexcept { return dukglue::detail::guestBudgetMs.load(std::memory_order_relaxed); }

bool dukglue_make_guest_heap(duk_context* ctx) noexcept {
    HeapAccount* account = accountOf(ctx);
    if (!account) return false;
    account->guest = true;
    return true;
}

bool dukglue_is_guest_heap(duk_context* ctx) noexcept {
    const HeapAccount* account = accountOf(ctx);
    return account && account->guest;
}

void dukglue_close_heap(duk_context* ctx) noexcept {
    HeapAccount* account = accountOf(ctx);
    if (!account) return;
    // Never waits here: the call may be below the caller on its stack.
    account->closing = true;
    dukglue_interrupt_soon(ctx);
}

bool dukglue_heap_in_call(duk_context* ctx) noexcept {
    const HeapAccount* account = accountOf(ctx);
    return account && account->running;
}

int dukglue_share_window_ms() noexcept { return dukglue::detail::shareWindowMs.load(std::memory_order_relaxed); }
int dukglue_share_ms() noexcept { return dukglue::detail::shareMs.load(std::memory_order_relaxed); }

void dukglue_set_load_budget_ms(int milliseconds) noexcept {
    dukglue::detail::loadBudgetMs.store(milliseconds, std::memory_order_relaxed);
}

int dukglue_load_budget_ms() noexcept { return dukglue::detail::loadBudgetMs.load(std::memory_order_relaxed); }

int DukglueExecBudget::budgetMs() noexcept { return dukglue::detail::t_call.budgetMs; }

bool DukglueExecBudget::timedOut() noexcept { return dukglue::detail::t_call.stop == Reason::Time; }

DukglueExecBudget::Reason DukglueExecBudget::reason() noexcept { return dukglue::detail::t_call.stop; }

void DukglueExecBudget::stop(duk_context* ctx, const char* what) noexcept {
    CallState& c = dukglue::detail::t_call;
    if (c.depth <= 0 || c.stop != Reason::None) return;
    c.stop = Reason::Native;
    c.stoppedFor = what ? what : "";
    if (ctx) dukglue_interrupt_soon(ctx);
}

const char* DukglueExecBudget::stoppedFor() noexcept { return dukglue::detail::t_call.stoppedFor; }

bool DukglueExecBudget::stopping() noexcept {
    const CallState& c = dukglue::detail::t_call;
    return c.depth > 0 && c.stop != Reason::None;
}

int DukglueExecBudget::remainingMs() noexcept {
    const CallState& c = dukglue::detail::t_call;
    if (c.depth <= 0) return INT_MAX;
    if (c.stop != Reason::None) return 0;
    if (!c.limited) return INT_MAX;
    const long long left =
        std::min(c.deadlineNs - dukglue::detail::processorNowNs(), c.backstopNs - coarseNowNs()) / 1000000LL;
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

void DukglueExecBudget::chargeWait(long long nanoseconds) noexcept {
    CallState& c = dukglue::detail::t_call;
    if (c.depth <= 0 || nanoseconds <= 0) return;
    // The wall clock moved as much as the charge meanwhile: the look at the
    // processor time due then stays due.
    c.chargedNs += nanoseconds;
    c.deadlineNs -= nanoseconds;
}

unsigned long long DukglueExecBudget::callId() noexcept {
    const CallState& c = dukglue::detail::t_call;
    return c.depth > 0 ? c.callId : 0;
}

DukglueScriptName::DukglueScriptName(std::string name)
    : _name(std::move(name)), _outer(dukglue::detail::innermostScriptName) {
    dukglue::detail::innermostScriptName = this;
}

DukglueScriptName::~DukglueScriptName() { dukglue::detail::innermostScriptName = _outer; }

std::string DukglueScriptName::current() {
    const DukglueScriptName* name = dukglue::detail::innermostScriptName;
    return name ? name->_name : std::string();
}

void dukglue_set_exec_budget_ms(int milliseconds) noexcept {
    dukglue::detail::execBudgetMs.store(milliseconds, std::memory_order_relaxed);
}

int dukglue_exec_budget_ms() noexcept { return dukglue::detail::execBudgetMs.load(std::memory_order_relaxed); }

void dukglue_set_builtin_call_ms(int milliseconds) noexcept {
    dukglue::detail::builtInCallMs.store(std::max(1, milliseconds), std::memory_order_relaxed);
}

int dukglue_builtin_call_ms() noexcept { return dukglue::detail::builtInCallLimitMs(); }

void dukglue_set_heap_limit_bytes(std::size_t bytes) noexcept {
    dukglue::detail::heapLimitBytes.store(bytes, std::memory_order_relaxed);
}

std::size_t dukglue_heap_limit_bytes() noexcept {
    return dukglue::detail::heapLimitBytes.load(std::memory_order_relaxed);
}

std::size_t dukglue_guest_block_limit() noexcept {
    return dukglue::detail::heapLimitBytes.load(std::memory_order_relaxed) / kDukglueGuestBytesPerBlock;
}

std::size_t dukglue_heap_bytes(duk_context* ctx) noexcept {
    const HeapAccount* account = accountOf(ctx);
    return account ? account->used : 0;
}

// ---------------------------------------------------------------------------
// Letting other threads in.

void dukglue_set_yield_hooks(const DukglueYieldHooks& hooks) noexcept {
    using namespace dukglue::detail;
    hookOthersWaiting.store(hooks.othersWaiting, std::memory_order_release);
    hookLetWaitersIn.store(hooks.letWaitersIn, std::memory_order_release);
    hookWaitWithoutLock.store(hooks.waitWithoutLock, std::memory_order_release);
}

DukglueYieldable::DukglueYieldable(duk_context* ctx) noexcept : _account(accountOf(ctx)) {
    auto* account = static_cast<HeapAccount*>(_account);
    if (!account) return;
    if (account->yieldable++ == 0) account->yieldBase = account->nativeDepth;
}

DukglueYieldable::~DukglueYieldable() {
    if (auto* account = static_cast<HeapAccount*>(_account)) --account->yieldable;
}

void dukglue_set_budget_clock(DukglueBudgetClock* clock) noexcept {
    dukglue::detail::installedBudgetClock.store(clock, std::memory_order_release);
}

// A native function's sleep on behalf of a script: in pieces, between which
// a script that may let waiting host calls in does so (the sleep holds it,
// not them); on a test's clock, only the time it says.
void dukglue_sleep_ms(int milliseconds, int pieceMs) {
    if (milliseconds <= 0) return;
    // The time slept is the script's: charged to its call as processor time
    // is (the time it let other threads in meanwhile is not).
    const auto charge = [](long long ns) { DukglueExecBudget::chargeWait(ns); };
    if (DukglueBudgetClock* clock = dukglue::detail::installedBudgetClock.load(std::memory_order_acquire)) {
        clock->sleepMs(milliseconds);
        charge(static_cast<long long>(milliseconds) * 1000000LL);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (Clock::time_point now = Clock::now(); now < end && !DukglueExecBudget::stopping(); now = Clock::now()) {
        DukglueExecBudget::letWaitersIn();
        const Clock::time_point before = Clock::now();
        if (before >= end) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - before, std::chrono::milliseconds(std::max(pieceMs, 1))));
        charge(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
    }
}
