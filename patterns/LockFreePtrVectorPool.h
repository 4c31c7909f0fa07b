#pragma once
// A growable pool of objects shared by several threads (the sampler's raw
// data sources and sample players): taking and giving back never lock, so
// the audio thread takes and the streaming thread gives back without either
// waiting for the other.
//
//     Corvane::LockFreePtrVectorPool<Player> players;
//     players.addToPool<Player>(256);  // before other threads use it
//     Player* p = players.get(true);   // grows by 16 new Player when empty
//     Player* q = players.get(false);  // nullptr when empty
//     players.put(p);                  // the next get hands it out again
//
// The pool holds its objects in nodes, one object per node, on two
// lock-free stacks: the nodes that hold a free object, and the nodes that
// hold none (their object is handed out). get moves a node from the first
// to the second, put the other way: a few compare-and-swaps each, the last
// object given back being the first handed out again. Nodes are made for
// every object the pool makes (and by reserve), in blocks that stay until
// the pool goes, so that a node a thread still looks at is never freed; the
// stacks' heads carry a count of changes, so that a node taken and given
// back meanwhile is not mistaken for the one first seen.
//
// Growing (get(true) on an empty pool, addToPool, reserve, and put when
// more objects come back than there are nodes for) makes objects and nodes
// under the pool's Mutex, which only those calls take. get(false) and put
// take no lock and allocate nothing while the pool has a node for every
// object given back (always, for the objects it made, and after reserve(n)
// for at most n objects in all).
//
// The pool deletes the objects it holds when it is destroyed (through T's
// destructor, which must be virtual when objects are of a derived type);
// objects handed out and not given back are not its business any more.
//
// Threads: get(false) and put from any thread, the audio thread included
// (no lock, no wait, no allocation); get(true) on an empty pool, addToPool
// and reserve from any other thread (they allocate, under the growth lock);
// the destructor once no other thread uses the pool.

#include "patterns/ThreadSafety.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace Corvane {

template <class T, class Mutex = Corvane::Mutex>
class LockFreePtrVectorPool {
public:
    // The number of objects made at once by get(true) on an empty pool.
    static constexpr std::size_t kGrowBy = 16;
    // The most nodes (objects held at once) a pool can have.
    static constexpr std::size_t kMostNodes = std::size_t(1) << 20;

    LockFreePtrVectorPool() = default;

    virtual ~LockFreePtrVectorPool() {
        uint32_t index;
        while ((index = pop(_full)) != kNone) delete node(index).object.load(std::memory_order_relaxed);
        for (auto& block : _blocks) delete[] block.load(std::memory_order_relaxed);
    }

    LockFreePtrVectorPool(const LockFreePtrVectorPool&) = delete;
    LockFreePtrVectorPool& operator=(const LockFreePtrVectorPool&) = delete;

    // The object given back last, removed from the pool. An empty pool
    // returns nullptr, or with grow first makes kGrowBy new T.
    T* get(bool grow) {
        std::size_t left = 0;
        return get(grow, left);
    }

    // The same; `left` is the number of objects the pool holds afterwards.
    T* get(bool grow, std::size_t& left) {
        if (T* object = take(left)) return object;
        if (!grow) return nullptr;
        Corvane::ScopedLock<Mutex> guard(_growMutex);
        // Another taker may have grown it, or objects come back, meanwhile.
        if (T* object = take(left)) return object;
        std::vector<T*> made;
        made.reserve(kGrowBy);
        for (std::size_t i = 0; i < kGrowBy; ++i) made.push_back(new T());
        holdLocked(made.data() + 1, made.size() - 1);
        left = _size.load(std::memory_order_relaxed);
        return made.front();
    }

    // Appends count new U (default-constructed) to the pool; they are made
    // before the growth lock is taken.
    template <class U = T>
    void addToPool(std::size_t count) {
        static_assert(std::is_base_of<T, U>::value, "U must be a T");
        static_assert(std::is_same<T, U>::value || std::has_virtual_destructor<T>::value,
                      "the pool deletes its objects as T: T needs a virtual destructor");
        std::vector<T*> made;
        made.reserve(count);
        for (std::size_t i = 0; i < count; ++i) made.push_back(new U());
        Corvane::ScopedLock<Mutex> guard(_growMutex);
        holdLocked(made.data(), made.size());
    }

    // Makes nodes for `count` objects in all, so that giving back never
    // allocates while the pool holds at most that many.
    void reserve(std::size_t count) {
        Corvane::ScopedLock<Mutex> guard(_growMutex);
        makeNodesLocked(count);
    }

    // Gives an object back: the next get hands it out first. Null is
    // ignored.
    void put(T* object) {
        if (!object || hold(object)) return;
        // More objects than the pool has nodes for (objects it did not
        // make): a node for this one.
        Corvane::ScopedLock<Mutex> guard(_growMutex);
        holdGrowingLocked(object);
    }

    // The number of objects in the pool now.
    std::size_t size() const { return _size.load(std::memory_order_relaxed); }

    // The number of objects the pool has made since it began.
    std::size_t made() const { return _made.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    static constexpr std::size_t kBlockBits = 8;
    static constexpr std::size_t kBlockNodes = std::size_t(1) << kBlockBits;

    struct Node {
        std::atomic<T*> object{nullptr};
        std::atomic<uint32_t> next{kNone};
    };

    // A stack of node indexes: the top in the low 32 bits of the head, a
    // count of its changes in the high 32.
    using Stack = std::atomic<uint64_t>;

    Node& node(uint32_t index) const {
        return _blocks[index >> kBlockBits].load(std::memory_order_acquire)[index & (kBlockNodes - 1)];
    }

    static uint64_t headOf(uint64_t head, uint32_t top) { return ((head >> 32) + 1) << 32 | top; }

    void push(Stack& stack, uint32_t index) {
        uint64_t head = stack.load(std::memory_order_relaxed);
        do {
            node(index).next.store(uint32_t(head), std::memory_order_relaxed);
        } while (!stack.compare_exchange_weak(head, headOf(head, index), std::memory_order_release,
                                              std::memory_order_relaxed));
    }

    uint32_t pop(Stack& stack) {
        uint64_t head = stack.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t top = uint32_t(head);
            if (top == kNone) return kNone;
            // A node taken by another thread meanwhile has changed the head:
            // the exchange fails, whatever this read found.
            const uint32_t next = node(top).next.load(std::memory_order_relaxed);
            if (stack.compare_exchange_weak(head, headOf(head, next), std::memory_order_acquire,
                                            std::memory_order_acquire))
                return top;
        }
    }

    // The count goes down after a node leaves the stack and up before one
    // comes in, so that it is never below what the stack holds.
    T* take(std::size_t& left) {
        const uint32_t index = pop(_full);
        if (index == kNone) {
            left = 0;
            return nullptr;
        }
        T* object = node(index).object.exchange(nullptr, std::memory_order_relaxed);
        push(_empty, index);
        left = _size.fetch_sub(1, std::memory_order_relaxed) - 1;
        return object;
    }

    // False when no node is free for it.
    bool hold(T* object) {
        const uint32_t index = pop(_empty);
        if (index == kNone) return false;
        node(index).object.store(object, std::memory_order_relaxed);
        _size.fetch_add(1, std::memory_order_relaxed);
        push(_full, index);
        return true;
    }

    void holdGrowingLocked(T* object) REQUIRES(_growMutex) {
        while (!hold(object)) makeNodesLocked(_nodes.load(std::memory_order_relaxed) + 1);
    }

    // Puts objects made by this pool into it, with nodes for them.
    void holdLocked(T* const* objects, std::size_t count) REQUIRES(_growMutex) {
        const std::size_t made = _made.load(std::memory_order_relaxed) + count;
        makeNodesLocked(made);
        _made.store(made, std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) holdGrowingLocked(objects[i]);
    }

    // At least `count` nodes in all; the new ones hold no object.
    void makeNodesLocked(std::size_t count) REQUIRES(_growMutex) {
        if (count > kMostNodes) throw std::bad_alloc();
        std::size_t nodes = _nodes.load(std::memory_order_relaxed);
        while (nodes < count) {
            const std::size_t block = nodes >> kBlockBits;
            if (!_blocks[block].load(std::memory_order_relaxed))
                _blocks[block].store(new Node[kBlockNodes], std::memory_order_release);
            const std::size_t end = std::min((block + 1) << kBlockBits, count);
            for (; nodes < end; ++nodes) push(_empty, uint32_t(nodes));
            _nodes.store(nodes, std::memory_order_relaxed);
        }
    }

    // Written under the growth lock only; read by every operation.
    std::atomic<Node*> _blocks[kMostNodes / kBlockNodes] = {};
    alignas(64) Stack _full{kNone};
    alignas(64) Stack _empty{kNone};
    std::atomic<std::size_t> _size{0};
    std::atomic<std::size_t> _made{0};
    std::atomic<std::size_t> _nodes{0};
    Mutex _growMutex;
};

}  // namespace Corvane
