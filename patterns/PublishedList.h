#pragma once
// A list of pointers that writers change and readers walk without a lock:
// the list the readers see is an immutable copy, published by an atomic
// exchange and freed once no reader can still see it (ReadersCount).
//
//     PublishedList<Unit> units;
//     // a reader, on any thread (the audio thread too): never waits
//     for (Unit* unit : PublishedList<Unit>::Reader(units)) unit->render();
//     // a writer (never the audio thread), its writers serialised by the owner:
//     std::vector<Unit*> next = ...;
//     units.publish(next);      // returns once no reader sees the old copy
//     delete removedUnit;       // so no reader reaches it any more
//
// A reader takes the copy current when it starts and keeps it for its
// life, however many publications come meanwhile; keep readers short (a
// walk), and never wait inside one: a writer waits for them. A thread that
// reads must not publish into the same list before its reader ends (it
// would wait for itself).
//
// Threads: Reader on any thread, counted in and out without waiting,
// locking or allocating; publish on one writing thread at a time (the
// owner's lock), never the audio thread: it allocates the copy and waits
// for the readers inside.

#include "patterns/ReadersCount.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace Corvane {

template <class T>
class PublishedList {
public:
    using Items = std::vector<T*>;

    class Reader {
    public:
        explicit Reader(const PublishedList& list) : scope(list.readers), items(list.current.load()) {}
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        T* const* begin() const { return items->data(); }
        T* const* end() const { return items->data() + items->size(); }
        std::size_t size() const { return items->size(); }
        bool empty() const { return items->empty(); }
        T* operator[](std::size_t i) const { return (*items)[i]; }

    private:
        ReadersCount::Scope scope;
        const Items* items;
    };

    PublishedList() : current(new Items()) {}
    ~PublishedList() { delete current.load(); }
    PublishedList(const PublishedList&) = delete;
    PublishedList& operator=(const PublishedList&) = delete;

    // Readers that start from now on see a copy of `items`; returns once
    // none sees the previous copy, which is then freed.
    void publish(const Items& items) {
        const Items* previous = current.exchange(new Items(items));
        // A reader may walk for most of a block (the layers render inside
        // their walk): the writer yields at first, then sleeps in short
        // steps rather than spin beside the audio thread.
        for (int looks = 0; readers.inside() != 0; ++looks) {
            if (looks < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        readers.waitUntilNone();
        delete previous;
    }

    // Readers inside at the moment (for checks and tests).
    int readersInside() const { return readers.inside(); }

private:
    std::atomic<const Items*> current;
    ReadersCount readers;
};

}  // namespace Corvane
