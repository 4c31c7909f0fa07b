// Lazily created singletons and their destruction by the housekeeper.
#include "patterns/Singleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;

namespace {

// Constructors and destructors append here, so the order of the strings is the order of creation
// and destruction that the tests compare.
std::vector<std::string> events;

class Timer {
    CORVANE_SINGLETON(Timer)
public:
    int ticks = 0;

private:
    Timer() { events.push_back("+Timer"); }
    ~Timer() { events.push_back("-Timer"); }
};

// Uses the timer for the first time inside its constructor, and still needs
// it in its destructor.
class Queue {
    CORVANE_SINGLETON(Queue)
private:
    Queue() {
        // The timer is built and registered here, before this constructor ends and the queue
        // itself is registered. Destruction in reverse order therefore reaches the queue first.
        Timer::instance().ticks++;
        events.push_back("+Queue");
    }
    ~Queue() {
        // Passing true looks without creating. instance() would build a new timer if the old one
        // were gone, and the check could not tell the difference.
        bool timerAlive = *Timer::getInstancePtr(true) != nullptr;
        events.push_back(timerAlive ? "-Queue(timer alive)" : "-Queue(timer gone)");
    }
};

class Pool {
    CORVANE_SINGLETON(Pool)
private:
    Pool() { events.push_back("+Pool"); }
    ~Pool() { events.push_back("-Pool"); }
};

// Its destructor uses a singleton that may already be gone.
class Late {
    CORVANE_SINGLETON(Late)
private:
    Late() { events.push_back("+Late"); }
    ~Late() {
        // If the pool is already gone this builds a new one in the middle of the cleanup, so
        // "+Pool" is logged before "-Late".
        Pool::instance();
        events.push_back("-Late");
    }
};

// A class template: one singleton per specialisation.
template <class T>
class Registry {
    // Inside the template the bare name means the current specialisation, so the macro argument
    // needs no <T>.
    CORVANE_SINGLETON(Registry)
private:
    Registry() { events.push_back(std::string("+Registry<") + name() + ">"); }
    ~Registry() { events.push_back(std::string("-Registry<") + name() + ">"); }
    // Any type larger than one byte is called "double", so a further specialisation would need a
    // name of its own here.
    static const char* name() { return sizeof(T) == 1 ? "char" : "double"; }
};

// A holder without an instance: it answers null and reports its own deletion through the caller's
// flag, which must outlive it.
class Recorder : public IExecutionner {
public:
    explicit Recorder(bool* deleted) : _deleted(deleted) {}
    ~Recorder() override { *_deleted = true; }
    void* getInstancePtr() override { return nullptr; }

private:
    bool* _deleted;
};

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleanup comes before the clear, because destroying leftover singletons adds events of
        // its own.
        Housekeeper::cleanup();
        events.clear();
    }
    void TearDown() override { Housekeeper::cleanup(); }
};

}  // namespace

TEST_F(SingletonTest, CreatedOnFirstUseAndDestroyedInReverseOrder) {
    // The accessor returns the address of the instance pointer, hence the dereference: the result
    // itself is not null, what it points to is.
    EXPECT_EQ(*Timer::getInstancePtr(true), nullptr);  // asking without creation creates nothing
    EXPECT_EQ(Housekeeper::holderCount(), 0u);

    Timer& t = Timer::instance();
    EXPECT_EQ(&Timer::instance(), &t);
    EXPECT_EQ(*Timer::getInstancePtr(), &t);
    Pool::instance();
    EXPECT_EQ(Housekeeper::holderCount(), 2u);

    // A null argument selects every holder, just as the call without an argument does.
    Housekeeper::cleanup(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"+Timer", "+Pool", "-Pool", "-Timer"}));
    EXPECT_EQ(Housekeeper::holderCount(), 0u);
    EXPECT_EQ(*Timer::getInstancePtr(true), nullptr);
    EXPECT_EQ(*Pool::getInstancePtr(true), nullptr);

    // The next access builds a fresh one with a fresh holder.
    events.clear();
    EXPECT_EQ(Timer::instance().ticks, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"+Timer"}));
    EXPECT_EQ(Housekeeper::holderCount(), 1u);
}

TEST_F(SingletonTest, EachSpecialisationOfATemplateIsItsOwnSingleton) {
    Registry<char>& c = Registry<char>::instance();
    Registry<double>& d = Registry<double>::instance();
    // The two specialisations are unrelated types whose pointers cannot be compared directly, so
    // both are cast to void*.
    EXPECT_NE(static_cast<void*>(&c), static_cast<void*>(&d));
    EXPECT_EQ(&Registry<char>::instance(), &c);
    Housekeeper::cleanup();
    EXPECT_EQ(events, (std::vector<std::string>{"+Registry<char>", "+Registry<double>", "-Registry<double>",
                                                "-Registry<char>"}));
}

TEST_F(SingletonTest, OneCreatedInsideAnotherConstructorOutlivesIt) {
    Queue::instance();  // registers after the timer its constructor created
    // The one tick comes from the queue's constructor, which shows that it used this same timer
    // and not another.
    EXPECT_EQ(Timer::instance().ticks, 1);
    Housekeeper::cleanup();
    EXPECT_EQ(events, (std::vector<std::string>{"+Timer", "+Queue", "-Queue(timer alive)", "-Timer"}));
}

TEST_F(SingletonTest, CleanupOfOneInstance) {
    Timer& t = Timer::instance();
    Pool& p = Pool::instance();
    // The timer exists already, so the queue's constructor adds no holder for it. The holders are
    // now Timer, Pool and Queue, three in all.
    Queue::instance();
    events.clear();

    // Only the address of this local matters: it matches no singleton.
    int unknown = 0;
    Housekeeper::cleanup(&unknown);  // no holder owns it: nothing happens
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Housekeeper::holderCount(), 3u);

    // Pool sits between the other two holders, so this also covers removal from the middle of the
    // list.
    Housekeeper::cleanup(&p);
    EXPECT_EQ(events, (std::vector<std::string>{"-Pool"}));
    EXPECT_EQ(*Pool::getInstancePtr(true), nullptr);
    EXPECT_EQ(*Timer::getInstancePtr(true), &t);
    EXPECT_EQ(Housekeeper::holderCount(), 2u);

    // The rest keep their order.
    events.clear();
    Housekeeper::cleanup();
    EXPECT_EQ(events, (std::vector<std::string>{"-Queue(timer alive)", "-Timer"}));
}

TEST_F(SingletonTest, ASingletonMadeDuringDestroyAllIsDestroyedToo) {
    Late::instance();
    Pool::instance();
    Housekeeper::cleanup();  // Pool goes first; Late brings it back while it goes
    // The second "+Pool" registers a new holder while the cleanup is running. The closing "-Pool"
    // shows that the cleanup goes on until that one is gone too.
    EXPECT_EQ(events, (std::vector<std::string>{"+Late", "+Pool", "-Pool", "+Pool", "-Late", "-Pool"}));
    EXPECT_EQ(Housekeeper::holderCount(), 0u);
    EXPECT_EQ(*Pool::getInstancePtr(true), nullptr);
}

TEST_F(SingletonTest, HoldersAnswerForAndDestroyTheirInstance) {
    {
        // This holder is a local and is not in the housekeeper's list. The count of 1 below is the
        // holder registered when the timer was created.
        Executionner<Timer> holder;
        void* created = holder.getInstancePtr();  // creates through the accessor
        EXPECT_EQ(created, &Timer::instance());
        EXPECT_EQ(Housekeeper::holderCount(), 1u);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"+Timer", "-Timer"}));
    EXPECT_EQ(*Timer::getInstancePtr(true), nullptr);
    // The registered holder then finds nothing left to delete.
    Housekeeper::cleanup();
    // Still two events: the registered holder neither deletes the timer a second time nor creates
    // a new one to delete.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(SingletonTest, TheListsOwnEndLeavesHoldersAlone) {
    bool deleted = false;
    Recorder* holder = new Recorder(&deleted);
    {
        DoomedList list;
        // The list does not delete the holder when it ends, so the test has to do so itself.
        list.append(holder);
    }
    EXPECT_FALSE(deleted);
    delete holder;
    EXPECT_TRUE(deleted);
}
