// The task scheduler: order, deletion, the worker's life, and aborting
// queued and running tasks.
#include "patterns/TaskScheduler.h"

#include "support/SystemLogCapture.h"

#include "support/Eventually.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;

namespace {

// What happened, in order, across threads.
class Journal {
public:
    // Wakes all waiters rather than one, since each looks for an entry of its own and has to
    // search the list again.
    void add(const std::string& entry) {
        Mutex::ScopedLock lock(_mutex);
        _entries.push_back(entry);
        _changed.notifyAll();
    }
    // Hands out a copy made under the lock, so a test can walk it while the worker goes on adding
    // entries.
    std::vector<std::string> entries() const {
        Mutex::ScopedLock lock(_mutex);
        return _entries;
    }
    // The deadline is fixed once, before the loop, so other entries that wake the wait don't
    // extend it. An entry already in the list returns true at once, so a test may ask after the
    // event.
    bool waitFor(const std::string& entry) {
        const auto end = std::chrono::steady_clock::now() + TestSupport::kHangGuard;
        Mutex::ScopedLock lock(_mutex);
        // On a timeout the list is searched one last time, as the entry may have come in just as
        // the wait gave up.
        while (!containsLocked(entry))
            if (!_changed.waitUntil(_mutex, end))
                return containsLocked(entry);
        return true;
    }
    bool contains(const std::string& entry) const {
        Mutex::ScopedLock lock(_mutex);
        return containsLocked(entry);
    }

private:
    // Compares whole entries: "start x" doesn't match "start x:block". The caller holds the mutex,
    // so waitFor can search inside its own lock without taking it twice.
    bool containsLocked(const std::string& entry) const REQUIRES(_mutex) {
        for (const auto& e : _entries)
            if (e == entry)
                return true;
        return false;
    }

    mutable Mutex _mutex;
    ConditionVariable _changed;
    std::vector<std::string> _entries GUARDED_BY(_mutex);
};

// A definition "name" or "name:option" where options are: block (process
// waits for the gate or an abort), nostart (start answers false), throw.
class JournalTask : public TaskScheduler<std::string>::Task {
public:
    JournalTask(const std::string& definition, Journal& journal, std::atomic<bool>& gate)
        : Task(definition), _journal(journal), _gate(gate) {}
    // Writes to the journal, which must therefore outlive every task; the tests declare it before
    // the scheduler.
    ~JournalTask() override { _journal.add("delete " + taskDefinition); }
    bool init() override { return true; }
    bool start() override {
        // Noted before the answer, so a refused start still shows in the journal.
        _journal.add("start " + taskDefinition);
        return !has("nostart");
    }
    bool process() override {
        _journal.add("process " + taskDefinition);
        if (has("throw"))
            throw std::runtime_error("dropped");
        if (has("block")) {
            // Either flag ends the wait. Without the abort flag, a test that aborts with the gate
            // shut would hang on this task.
            while (!_gate.load() && !isAborted.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The abort flag is read again and wins: with both flags set, the entry says
            // "aborted".
            _journal.add(std::string(isAborted.load() ? "aborted " : "released ") + taskDefinition);
        }
        return true;
    }
    bool abort() override {
        // Only notes the call. What ends a blocked process() is the isAborted flag.
        _journal.add("abort " + taskDefinition);
        return true;
    }

private:
    // The colon is part of the search, so a task merely named "block" doesn't block.
    bool has(const std::string& option) const { return taskDefinition.find(":" + option) != std::string::npos; }
    Journal& _journal;
    std::atomic<bool>& _gate;
};

class JournalScheduler : public TaskScheduler<std::string> {
public:
    explicit JournalScheduler(Journal& journal) : _journal(journal) {}
    // Shuts down here because the gate, the hook and the overrides of this class are gone by the
    // time the base destructor runs, and a blocked task still polls the gate.
    ~JournalScheduler() override { shutdown(); }
    // Every task refers to the same gate, so opening it releases the blocked task and lets later
    // ones run through.
    Task* newTask(const std::string& definition) override { return new JournalTask(definition, _journal, gate); }
    void notifyAllTasksCompleted() override {
        // The entry comes before the hook, so a test woken by it can't assume that the hook has
        // finished.
        _journal.add("all completed");
        if (onAllCompleted)
            onAllCompleted();
    }
    std::atomic<bool> gate{false};
    // Has no lock of its own, so it is set before the first task is scheduled.
    std::function<void()> onAllCompleted;

private:
    Journal& _journal;
};

bool eventually(const std::function<bool()>& pred) { return TestSupport::eventually(pred); }

}  // namespace

TEST(TaskSchedulerTest, RunsTasksInOrderOnAWorkerThatEndsWhenTheQueueIsEmptyAndComesBack) {
    Journal journal;
    JournalScheduler scheduler(journal);
    EXPECT_FALSE(scheduler.isWorkerActive()) << "nothing starts at construction";

    scheduler.scheduleTask("a:block");  // holds the worker while b and c queue up
    scheduler.scheduleTask("b:nostart");
    scheduler.scheduleTask("c:throw");
    scheduler.scheduleTask("d");
    ASSERT_TRUE(journal.waitFor("process a:block"));
    scheduler.gate = true;
    ASSERT_TRUE(journal.waitFor("all completed"));
    // The completion entry is written from inside the callback, before the worker has ended, so
    // its end needs a separate wait.
    ASSERT_TRUE(eventually([&] { return !scheduler.isWorkerActive(); }));
    // Comparing the whole journal also shows that each task is deleted before the next one starts.
    EXPECT_EQ((std::vector<std::string>{"start a:block", "process a:block", "released a:block", "delete a:block",
                                        "start b:nostart", "delete b:nostart",  // start false: no process
                                        "start c:throw", "process c:throw", "delete c:throw",  // exception dropped
                                        "start d", "process d", "delete d", "all completed"}),
              journal.entries());
    EXPECT_EQ(0u, scheduler.queuedTaskCount());

    scheduler.scheduleTask("e");  // a new worker
    // Waiting for "all completed" would return at once, as the first round already left that
    // entry.
    ASSERT_TRUE(journal.waitFor("delete e"));
    ASSERT_TRUE(eventually([&] { return !scheduler.isWorkerActive(); }));
    // Valid only after the worker's end: the completion entry follows "delete e" and might not be
    // in yet when that one is seen.
    EXPECT_EQ("all completed", journal.entries().back());
}

TEST(TaskSchedulerTest, ATaskThatThrowsIsLoggedAndTheNextOneStillRuns) {
    Journal journal;
    JournalScheduler scheduler(journal);
    const std::string log = TestSupport::systemLogWhile([&] {
        scheduler.scheduleTask("bad:throw");
        scheduler.scheduleTask("next");
        // Waits inside the capture, so that the failure of the earlier task is logged before the
        // capture ends.
        ASSERT_TRUE(journal.waitFor("delete next"));
    });
    EXPECT_NE(log.find("A scheduled task failed: dropped"), std::string::npos) << log;
    EXPECT_TRUE(journal.contains("delete bad:throw"));
}

TEST(TaskSchedulerTest, ATaskQueuedWhileTheWorkerReportsCompletionStillRuns) {
    Journal journal;
    JournalScheduler scheduler(journal);
    // Without this flag each completion would queue another task and the worker would never run
    // out.
    bool once = true;
    scheduler.onAllCompleted = [&] {
        if (once) {
            once = false;
            // Queued from within the callback, when the queue has run empty and the worker is
            // about to end; a task lost in that gap would never be deleted and the wait below
            // would fail.
            scheduler.scheduleTask("late");
        }
    };
    scheduler.scheduleTask("first");
    ASSERT_TRUE(journal.waitFor("delete late"));
    ASSERT_TRUE(eventually([&] { return !scheduler.isWorkerActive(); }));
}

TEST(TaskSchedulerTest, AbortTasksFlagsTheRunningTaskDeletesTheOthersAndWaits) {
    Journal journal;
    JournalScheduler scheduler(journal);
    scheduler.scheduleTask("run:block");
    scheduler.scheduleTask("queued1");
    scheduler.scheduleTask("queued2");
    // The task must be inside process() before the abort, or the "aborted" entry expected below
    // might never be written.
    ASSERT_TRUE(journal.waitFor("process run:block"));

    // The gate stays shut, so only the abort flag can end the running task and let this call
    // return.
    scheduler.abortTasks(true);
    // Returned only after the worker ended: the running task is gone too.
    EXPECT_FALSE(scheduler.isWorkerActive());
    EXPECT_EQ(0u, scheduler.queuedTaskCount());
    const auto entries = journal.entries();
    EXPECT_TRUE(journal.contains("abort run:block"));
    EXPECT_TRUE(journal.contains("aborted run:block"));
    EXPECT_TRUE(journal.contains("delete run:block"));
    EXPECT_TRUE(journal.contains("delete queued1"));
    EXPECT_TRUE(journal.contains("delete queued2"));
    EXPECT_FALSE(journal.contains("start queued1")) << "queued tasks never start";
    EXPECT_FALSE(journal.contains("abort queued1")) << "and are not told abort()";
}

TEST(TaskSchedulerTest, AbortTaskRemovesOnlyTheFirstEqualQueuedTask) {
    Journal journal;
    JournalScheduler scheduler(journal);
    scheduler.scheduleTask("run:block");
    scheduler.scheduleTask("x");
    scheduler.scheduleTask("y");
    scheduler.scheduleTask("x");
    ASSERT_TRUE(journal.waitFor("process run:block"));

    scheduler.abortTask("x");
    // The running task counts as well: run:block, y and the second x make three.
    EXPECT_EQ(3u, scheduler.queuedTaskCount());
    // The last entry is predictable because the worker is held at the gate and writes nothing
    // meanwhile.
    EXPECT_EQ("delete x", journal.entries().back()) << "deleted at once, without starting";
    scheduler.abortTask("nothing queued");
    EXPECT_EQ(3u, scheduler.queuedTaskCount());

    scheduler.gate = true;
    ASSERT_TRUE(journal.waitFor("all completed"));
    const auto entries = journal.entries();
    // Both x tasks write the same text, so exactly one start in the whole journal means one was
    // removed and the other ran.
    EXPECT_EQ(1, std::count(entries.begin(), entries.end(), std::string("start x"))) << "the second x runs";
    EXPECT_EQ(1, std::count(entries.begin(), entries.end(), std::string("start y")));
}

TEST(TaskSchedulerTest, AnAbortedRunningTaskLeavesANewTaskWithAnEqualDefinitionQueued) {
    Journal journal;
    JournalScheduler scheduler(journal);
    scheduler.scheduleTask("same:block");
    ASSERT_TRUE(journal.waitFor("process same:block"));
    scheduler.abortTask("same:block");  // out of the queue; the worker still holds it
    scheduler.gate = true;              // the next one runs through
    // If the worker removed its finished task by definition instead of by identity, it would take
    // this one out of the queue unstarted.
    scheduler.scheduleTask("same:block");
    ASSERT_TRUE(journal.waitFor("all completed"));
    const auto entries = journal.entries();
    EXPECT_EQ(2, std::count(entries.begin(), entries.end(), std::string("start same:block")));
    EXPECT_EQ(2, std::count(entries.begin(), entries.end(), std::string("delete same:block")));
    EXPECT_EQ(0u, scheduler.queuedTaskCount());
}

TEST(TaskSchedulerTest, DestroyingTheSchedulerAbortsWaitsAndDeletesEverything) {
    // Declared outside the block, so it can still be read once the scheduler is gone.
    Journal journal;
    {
        JournalScheduler scheduler(journal);
        scheduler.scheduleTask("run:block");
        scheduler.scheduleTask("queued");
        ASSERT_TRUE(journal.waitFor("process run:block"));
    }
    // The gate was never opened, so leaving the block at all depended on the destructor aborting
    // the task.
    EXPECT_TRUE(journal.contains("aborted run:block"));
    EXPECT_TRUE(journal.contains("delete run:block"));
    EXPECT_TRUE(journal.contains("delete queued"));
    EXPECT_FALSE(journal.contains("all completed")) << "a stopped worker reports nothing";
}
