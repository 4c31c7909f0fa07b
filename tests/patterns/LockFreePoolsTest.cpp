// Preallocated pools and pointer sets: what they hand out, what they take
// back, and that the audio-thread operations never allocate.
#include "patterns/LockFreePool.h"
#include "patterns/LockFreePtrPool.h"
#include "patterns/LockFreePtrSet.h"
#include "patterns/LockFreePtrVectorPool.h"
#include "support/AllocationCounter.h"
#include "support/LockRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Corvane;
using TestSupport::ScopedAllocationCounter;

namespace {

// Pooled objects count how many are alive, so tests see what a pool deletes.
struct Pooled {
    // Atomic because the vector pool may construct objects from either thread of
    // hammerFromTwoThreads.
    static std::atomic<int> alive;
    // Marks an object as held by a thread; only hammerFromTwoThreads sets and clears it.
    std::atomic<bool> inUse{false};
    Pooled() { ++alive; }
    // Virtual because objects made as Voice or Fragile are deleted through Pooled pointers.
    virtual ~Pooled() { --alive; }
};
std::atomic<int> Pooled::alive{0};

struct Voice : Pooled {
    explicit Voice(int owner = -1) : owner(owner) {}
    int owner;
};

// Throws when the countdown reaches 0.
struct Fragile : Pooled {
    // Decremented by each construction: starting from 3, two objects succeed and the third throws.
    // The Pooled base is already built by then, so unwinding runs its destructor and alive drops
    // back to 2.
    static int countdown;
    explicit Fragile(int) {
        if (--countdown == 0) throw std::runtime_error("no");
    }
};
int Fragile::countdown = 0;

class LockFreePoolsTest : public ::testing::Test {
protected:
    // Resets the count so that a leak reported by one test does not fail the next one too.
    void SetUp() override { Pooled::alive = 0; }
    // Runs after the test body, when its local pools and sets are already destroyed, so anything
    // still counted has no owner left.
    void TearDown() override { EXPECT_EQ(Pooled::alive, 0) << "pooled objects leaked"; }
};

// Storing each pointer in a volatile keeps the compiler from removing a matched new and delete,
// which would leave nothing to count.
int* volatile sink;

}  // namespace

TEST_F(LockFreePoolsTest, AllocationCounterSeesAllocationsOnItsThreadOnly) {
    ScopedAllocationCounter counter;
    sink = new int(1);
    delete sink;
    sink = new int[4];
    delete[] sink;
    EXPECT_EQ(counter.count(), 2u);

    // Another thread's allocations count on that thread, not on this one.
    ScopedAllocationCounter mine;
    size_t theirs = 0;
    std::thread worker([&theirs] {
        // A separate counter that hides the outer one, created on the worker so that it counts the
        // worker's allocations.
        ScopedAllocationCounter counter;
        for (int i = 0; i < 100; ++i) {
            sink = new int(i);
            delete sink;
        }
        theirs = counter.count();
    });
    // Taken as a baseline after the thread has started; whatever the worker allocates from here on
    // must leave this thread's count unchanged.
    size_t afterStart = mine.count();  // starting a thread allocates here
    worker.join();
    EXPECT_EQ(theirs, 100u);
    EXPECT_EQ(mine.count(), afterStart);
}

TEST_F(LockFreePoolsTest, PtrPoolHandsOutEveryObjectOnceThenNull) {
    LockFreePtrPool<Pooled> pool(4);
    EXPECT_EQ(pool.get(), nullptr) << "nothing before initPool";
    // The argument goes to each Voice constructor as its owner; the number of objects comes from
    // the pool's capacity.
    pool.initPool<Voice>(7);
    EXPECT_EQ(Pooled::alive, 4);
    EXPECT_EQ(pool.freeCount(), 4u);

    std::set<Pooled*> seen;
    for (int i = 0; i < 4; ++i) {
        Pooled* p = pool.get();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<Voice*>(p)->owner, 7);
        EXPECT_TRUE(seen.insert(p).second) << "handed out twice";
    }
    EXPECT_EQ(pool.get(), nullptr);
    EXPECT_EQ(pool.freeCount(), 0u);

    // A returned object is the next one handed out.
    Pooled* second = *std::next(seen.begin());
    // The set is sorted by address, so this is just some object from the middle. With the others
    // still out it is the only free one, and get() must return it.
    EXPECT_TRUE(pool.put(second));
    EXPECT_EQ(pool.get(), second);
    for (Pooled* p : seen) EXPECT_TRUE(pool.put(p));
    EXPECT_EQ(pool.freeCount(), 4u);
}

TEST_F(LockFreePoolsTest, PtrPoolRefusesWhatItDidNotHandOut) {
    LockFreePtrPool<Pooled> pool(3);
    pool.initPool<Voice>(1);
    LockFreePtrPool<Pooled> other(1);
    other.initPool<Voice>(2);
    Pooled* foreign = other.get();
    Pooled* out = pool.get();
    // Free objects occupy the positions below freeCount() and handed-out ones the positions from
    // there on. After one get() from three, positions 0 and 1 are free and position 2 holds the
    // object just taken.
    Pooled* free0 = pool.at(0);

    struct Case {
        const char* what;
        Pooled* object;
    } cases[] = {{"null", nullptr}, {"another pool's object", foreign}, {"a free object", free0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused return must change neither the free count nor the arrangement of the
        // positions, which the next checks confirm.
        EXPECT_FALSE(pool.put(c.object));
        EXPECT_EQ(pool.freeCount(), 2u);
        EXPECT_EQ(pool.at(0), free0);
        EXPECT_EQ(pool.at(2), out);
    }
    EXPECT_TRUE(pool.put(out));
    EXPECT_FALSE(pool.put(out)) << "a second return is refused";
    EXPECT_EQ(pool.freeCount(), 3u);
    other.put(foreign);
}

// Compares the pool with a plain vector of what is out, over random takes and returns. The fixed
// seed makes a failure repeat at the same step.
TEST_F(LockFreePoolsTest, PtrPoolKeepsFreeAndHandedOutApartUnderAnyOrder) {
    const size_t capacity = 16;
    LockFreePtrPool<Pooled> pool(capacity);
    pool.initPool<Voice>(0);
    std::vector<Pooled*> out;
    std::mt19937 rng(1234);
    for (int step = 0; step < 5000; ++step) {
        if (rng() % 2 && !out.empty()) {
            size_t i = rng() % out.size();
            ASSERT_TRUE(pool.put(out[i]));
            out.erase(out.begin() + i);
        } else {
            Pooled* p = pool.get();
            // Taking is also tried when all 16 objects are out, so exhaustion is covered and must
            // give null.
            if (out.size() == capacity) {
                ASSERT_EQ(p, nullptr);
            } else {
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(std::count(out.begin(), out.end(), p), 0);
                out.push_back(p);
            }
        }
        ASSERT_EQ(pool.freeCount(), capacity - out.size());
        for (size_t i = 0; i < capacity; ++i) {
            bool handedOut = std::count(out.begin(), out.end(), pool.at(i)) == 1;
            // The split between free and handed out has to hold after each step: with 5 objects
            // out, freeCount() is 11, positions 0 to 10 are free and 11 to 15 are out.
            ASSERT_EQ(handedOut, i >= pool.freeCount()) << "position " << i << " at step " << step;
        }
    }
    for (Pooled* p : out) pool.put(p);
}

TEST_F(LockFreePoolsTest, PtrPoolNeverAllocatesAfterConstruction) {
    LockFreePtrPool<Pooled> pool(8);
    pool.initPool<Voice>(3);
    LockFreePtrPool<Pooled> other(1);
    other.initPool<Voice>(3);
    Pooled* foreign = other.get();
    Pooled* taken[8];
    Pooled* overflow;
    bool foreignAccepted;

    // Starts after the pools are built, since filling them may allocate. Results are kept in
    // locals and checked once the count is read, so the test macros cannot add to it.
    ScopedAllocationCounter allocations;
    for (Pooled*& p : taken) p = pool.get();
    overflow = pool.get();
    // Returns in a mixed order, so that put() also has to deal with objects that were not the last
    // taken.
    for (int i : {3, 0, 7, 1, 6, 2, 5, 4}) pool.put(taken[i]);
    foreignAccepted = pool.put(foreign);
    for (Pooled*& p : taken) p = pool.get();
    for (Pooled* p : taken) pool.put(p);
    size_t count = allocations.count();

    EXPECT_EQ(count, 0u);
    EXPECT_EQ(overflow, nullptr);
    EXPECT_FALSE(foreignAccepted);
    EXPECT_EQ(pool.freeCount(), 8u);
    other.put(foreign);
}

TEST_F(LockFreePoolsTest, PtrPoolDeletesAllItsObjectsHandedOutOrFree) {
    {
        LockFreePtrPool<Pooled> pool(5);
        pool.initPool<Voice>(0);
        // Both pointers are dropped on purpose: this pool keeps ownership of what it hands out, so
        // its destructor must delete these two along with the three free ones.
        pool.get();
        pool.get();
        EXPECT_EQ(Pooled::alive, 5);
    }
    EXPECT_EQ(Pooled::alive, 0);
}

TEST_F(LockFreePoolsTest, PtrPoolKeepsWhatWasMadeWhenAConstructorThrows) {
    LockFreePtrPool<Pooled> pool(4);
    Fragile::countdown = 3;
    EXPECT_THROW(pool.initPool<Fragile>(0), std::runtime_error);
    EXPECT_EQ(pool.freeCount(), 2u);
    EXPECT_EQ(Pooled::alive, 2);
    Pooled* out = pool.get();

    // Filling again completes the pool around the object handed out.
    pool.initPool<Voice>(0);
    // Two objects survived the failed fill and one of them is out. The second fill makes only the
    // two missing ones, giving 1 + 2 free and 4 alive.
    EXPECT_EQ(pool.freeCount(), 3u);
    EXPECT_EQ(Pooled::alive, 4);
    EXPECT_TRUE(pool.put(out));
    std::set<Pooled*> all;
    for (int i = 0; i < 4; ++i) all.insert(pool.get());
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.count(nullptr), 0u);
}

TEST_F(LockFreePoolsTest, PtrSetAddsToCapacityAndRemovesBySwappingTheLast) {
    int a = 0, b = 1, c = 2, d = 3;
    LockFreePtrSet<int> set(3);
    EXPECT_TRUE(set.add(&a));
    EXPECT_TRUE(set.add(&b));
    EXPECT_TRUE(set.add(&c));
    EXPECT_TRUE(set.isFull());
    EXPECT_FALSE(set.add(&d)) << "a full set ignores the insertion";
    EXPECT_EQ(set.count(), 3);
    EXPECT_EQ(set.indexOf(&d), -1);

    // The last element fills the gap: a, b, c becomes c, b.
    set.removeAt(0);
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(set[0], &c);
    EXPECT_EQ(set[1], &b);
    EXPECT_EQ(set[2], nullptr) << "positions past the count read as null";

    // Positions outside the set are ignored, both past the end and negative.
    set.removeAt(5);
    set.removeAt(-1);
    EXPECT_EQ(set.count(), 2);
    EXPECT_FALSE(set.remove(&a));
    EXPECT_TRUE(set.remove(&b));
    EXPECT_EQ(set.count(), 1);
    set.clear();
    EXPECT_EQ(set.count(), 0);
    EXPECT_TRUE(set.add(&d));
}

TEST_F(LockFreePoolsTest, PtrSetRemovesKeepingTheOrderOfTheRest) {
    int v[5] = {0, 1, 2, 3, 4};
    LockFreePtrSet<int> set(5);
    for (int& x : v) set.add(&x);
    // Later elements move down one place: 0 1 2 3 4 becomes 0 2 3 4, and the next removal leaves 0
    // 2 4.
    set.removeKeepingOrder(1);
    set.removeKeepingOrder(2);  // 3, now at position 2
    set.removeKeepingOrder(3);  // out of range: nothing
    ASSERT_EQ(set.count(), 3);
    EXPECT_EQ(set[0], &v[0]);
    EXPECT_EQ(set[1], &v[2]);
    EXPECT_EQ(set[2], &v[4]);
    EXPECT_EQ(set[3], nullptr);
    EXPECT_TRUE(set.add(&v[1]));
    EXPECT_EQ(set[3], &v[1]) << "a new element comes last";
}

TEST_F(LockFreePoolsTest, PtrSetWalkWithRemovalVisitsEveryElementOnce) {
    // The voice manager's render walk: a removed element's place is taken by
    // the last one, which is looked at next at the same position.
    std::vector<int> values{0, 1, 2, 3, 4, 5, 6, 7};
    LockFreePtrSet<int> set(8);
    for (int& v : values) set.add(&v);
    std::vector<int> visited;
    for (int i = 0; i < set.count();) {
        visited.push_back(*set[i]);
        // The index stays put after a removal, because another element now sits there; advancing
        // would skip it. Here removing 0 brings 7 to position 0, so the visits run 0, 7, 1, 2, 3,
        // 6, 5, 4. The loop rereads count() because it shrinks.
        if (*set[i] % 3 == 0) set.removeAt(i);
        else ++i;
    }
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, values);
    EXPECT_EQ(set.count(), 5);
    for (int i = 0; i < set.count(); ++i) EXPECT_NE(*set[i] % 3, 0);
}

TEST_F(LockFreePoolsTest, PtrSetExposesTheDerivedTypeAndNeverAllocates) {
    Voice v1(1), v2(2);
    // The set takes Pooled as its first type but reads back as Voice, so owner is reachable below
    // without a cast. The voices live on the stack, so the set must never delete them.
    LockFreePtrSet<Pooled, Voice> set(2);
    ScopedAllocationCounter allocations;
    set.add(&v1);
    set.add(&v2);
    int owner = set[1]->owner;
    set.removeAt(0);
    set.add(&v1);
    set.clear();
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(owner, 2);
}

TEST_F(LockFreePoolsTest, ValuePoolHandsOutFromTheEndUntilReset) {
    struct Event {
        int type;
        char data[4];
    };
    LockFreePool<Event> pool(3);
    ScopedAllocationCounter allocations;
    Event* e1 = pool.get();
    Event* e2 = pool.get();
    Event* e3 = pool.get();
    Event* none = pool.get();
    pool.reset();
    Event* again = pool.get();
    EXPECT_EQ(allocations.count(), 0u);

    // Elements are contiguous and go out from the highest address down, so each one lies just
    // before the one taken earlier.
    EXPECT_EQ(e2 + 1, e1);
    EXPECT_EQ(e3 + 1, e2);
    EXPECT_EQ(none, nullptr);
    // reset() makes all three available again at once, without individual returns, and handing out
    // restarts at the last element.
    EXPECT_EQ(again, e1);
    EXPECT_EQ(e1->type, 0) << "elements start zeroed";
    EXPECT_EQ(pool.freeCount(), 2u);
}

TEST_F(LockFreePoolsTest, VectorPoolGrowsOnlyWhenAllowed) {
    LockFreePtrVectorPool<Pooled> pool;
    EXPECT_EQ(pool.get(false), nullptr);
    EXPECT_EQ(Pooled::alive, 0);

    Pooled* p = pool.get(true);
    ASSERT_NE(p, nullptr);
    // Growing an empty pool makes 16 objects in one go; one is handed out and 15 stay.
    EXPECT_EQ(Pooled::alive, 16);
    EXPECT_EQ(pool.size(), 15u);

    pool.put(p);
    EXPECT_EQ(pool.get(false), p) << "taken and given back at the end";
    delete p;  // handed out: not the pool's to delete
}

TEST_F(LockFreePoolsTest, VectorPoolDeletesOnlyWhatItHolds) {
    Pooled* kept;
    {
        LockFreePtrVectorPool<Pooled> pool;
        pool.addToPool<Voice>(4);
        // Unlike LockFreePtrPool, this pool gives up ownership on get(). Its destructor deletes
        // the three objects it still holds, and the caller must delete this one.
        kept = pool.get(false);
        EXPECT_EQ(Pooled::alive, 4);
    }
    EXPECT_EQ(Pooled::alive, 1);
    delete kept;
}

TEST_F(LockFreePoolsTest, VectorPoolTakesAndReturnsWithoutAllocatingOrLocking) {
    LockFreePtrVectorPool<Pooled> pool;
    pool.addToPool<Voice>(8);
    Pooled* taken[8];
    Pooled* none;
    ScopedAllocationCounter allocations;
    // Records locks taken while the pool is used, so that the test also fails if get(false) or
    // put() takes a recorded lock.
    TestSupport::ScopedLockRecord locks;
    for (Pooled*& p : taken) p = pool.get(false);
    none = pool.get(false);
    for (Pooled* p : taken) pool.put(p);
    EXPECT_EQ(locks.count(), 0u) << locks.describe();
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool.size(), 8u);
}

namespace {

// Two threads take and give back objects as fast as they can; an object must
// never be in two hands at once and none may be lost.
template <class Take, class Give>
void hammerFromTwoThreads(Take take, Give give) {
    std::atomic<int> doubleHandouts{0};
    auto worker = [&](unsigned seed) {
        // Each thread has its own generator, as std::mt19937 must not be shared without
        // synchronization.
        std::mt19937 rng(seed);
        std::vector<Pooled*> held;
        for (int i = 0; i < 20000; ++i) {
            // Each thread holds at most 3 objects, so together they can want 6. That is more than
            // either caller's pool starts with, so the empty case can be reached as well.
            if (held.size() < 3 && rng() % 2) {
                if (Pooled* p = take()) {
                    // exchange() returns the old value: true means that the object was handed out
                    // while still marked as held.
                    if (p->inUse.exchange(true)) ++doubleHandouts;
                    held.push_back(p);
                }
            } else if (!held.empty()) {
                // Cleared before giving the object back. Afterwards the other thread may already
                // have taken and marked it, and a late clear would wipe that mark.
                held.back()->inUse = false;
                give(held.back());
                held.pop_back();
            }
        }
        // Gives back what is still held, so that the callers can check that the pool is complete
        // again.
        for (Pooled* p : held) {
            p->inUse = false;
            give(p);
        }
    };
    std::thread t1(worker, 1u), t2(worker, 2u);
    t1.join();
    t2.join();
    EXPECT_EQ(doubleHandouts, 0);
}

}  // namespace

TEST_F(LockFreePoolsTest, VectorPoolServesTwoThreadsAtOnce) {
    LockFreePtrVectorPool<Pooled> pool;
    pool.addToPool<Voice>(2);
    // Growth is allowed here, so the pool may construct more objects while both threads use it.
    hammerFromTwoThreads([&] { return pool.get(true); }, [&](Pooled* p) { pool.put(p); });
    EXPECT_EQ(pool.size(), size_t(Pooled::alive)) << "every object made is back in the pool";
}

TEST_F(LockFreePoolsTest, PtrPoolWithARealMutexServesTwoThreadsAtOnce) {
    // The second template argument selects the lock type; the other tests of this pool use the
    // default from a single thread.
    LockFreePtrPool<Pooled, Mutex> pool(4);
    pool.initPool<Voice>(0);
    // The pool cannot grow beyond 4, so get() may return null, which the worker skips. Each return
    // must be accepted even while the other thread is taking.
    hammerFromTwoThreads([&] { return pool.get(); }, [&](Pooled* p) { EXPECT_TRUE(pool.put(p)); });
    EXPECT_EQ(pool.freeCount(), 4u);
}
