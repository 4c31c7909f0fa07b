#pragma once
// The instruments that fade out after a preset swap, shared without a lock
// by the thread that swaps instruments (it adds the one swapped out, takes
// back those that have faded, cuts one short for a load that finds no spare)
// and the audio block, which plays each out until it is silent:
//
//     // the swapping thread:
//     fading.add(old);                       // before the new root is published
//     fading.reclaim([&](InternalPlugin* p) { pool.put(p); });
//     if (fading.take(slot, p)) ...          // then wait for the block under way
//     // the audio block:
//     fading.play(root, [&](InternalPlugin* p) { ...render p into the mix... });
//
// A slot is empty, holds an instrument that fades (the block renders it) or
// one that has faded (the block rendered its last block and left it for the
// swapping thread). Only the swapping thread fills a slot and empties it;
// the block only marks the one it holds as faded, once the instrument says
// it is silent after a block. Neither side ever waits for the other here.
//
// The instrument the block renders as the root in a given block is not
// rendered as a fading one in that block: the swapping thread adds the old
// root before it publishes the new one, so a block that took the old root
// (it began before the swap) skips it here, and a block that took the new
// one plays the old one out. The first block that renders an instrument of a
// slot (each time one is added) calls its beginFadeOut first, on the audio
// thread: from that block on it plays as one that fades.
//
// A slot's instrument taken back by the swapping thread may still be inside
// the block under way: the plug-in object waits for that block to end
// before it reuses it (VstPlugin::waitForBlockUnderWay).
//
// Threads: add, reclaim, take, takeAll and at on one swapping thread at a
// time (the plug-in object's UI context, or a thread that holds its
// processing lock while no block runs); play on the audio thread; count on
// any thread. Nothing allocates, locks or waits.

#include "src/vstkit/InternalPlugin.h"

#include <atomic>
#include <cstdint>

namespace Corvane {

class FadingPlugins {
public:
    static constexpr int kCapacity = 8;

    FadingPlugins() {
        for (int i = 0; i < kCapacity; ++i) {
            slots[i].store(0);
            added[i].store(0);
        }
    }
    FadingPlugins(const FadingPlugins&) = delete;
    FadingPlugins& operator=(const FadingPlugins&) = delete;

    // Puts `plugin` in an empty slot; false when none is empty (a slot whose
    // instrument has faded is empty only once reclaim has taken it back).
    bool add(InternalPlugin* plugin) {
        if (!plugin)
            return false;
        for (int i = 0; i < kCapacity; ++i) {
            if (slots[i].load() != 0)
                continue;
            // The count first: the block that finds the instrument sees it.
            added[i].store(added[i].load() + 1);
            addedAt[i] = ++adds;
            slots[i].store(reinterpret_cast<std::uintptr_t>(plugin));
            return true;
        }
        return false;
    }

    // When slot `i` was filled last, counted in adds: the smaller, the
    // longer ago (the swapping thread).
    std::uint64_t addedWhen(int i) const { return addedAt[i]; }

    // Every instrument that has faded goes to `give` (the pool's put), its
    // slot emptied.
    template <class Give>
    void reclaim(Give give) {
        for (int i = 0; i < kCapacity; ++i) {
            std::uintptr_t v = slots[i].load();
            if ((v & kFaded) && slots[i].compare_exchange_strong(v, 0))
                give(pluginOf(v));
        }
    }

    // The instrument of slot `i` that still fades (null: empty or faded).
    InternalPlugin* at(int i) const {
        const std::uintptr_t v = slots[i].load();
        return (v & kFaded) ? nullptr : pluginOf(v);
    }

    // Takes `plugin` out of slot `i`, fading or faded: true when it was
    // there. The block under way may still render it.
    bool take(int i, InternalPlugin* plugin) {
        const auto bits = reinterpret_cast<std::uintptr_t>(plugin);
        std::uintptr_t v = bits;
        if (slots[i].compare_exchange_strong(v, 0))
            return true;
        v = bits | kFaded;
        return slots[i].compare_exchange_strong(v, 0);
    }

    // Every instrument, fading or faded, goes to `give`; the list is empty.
    // The block under way may still render those that fade.
    template <class Give>
    void takeAll(Give give) {
        for (int i = 0; i < kCapacity; ++i) {
            const std::uintptr_t v = slots[i].exchange(0);
            if (v)
                give(pluginOf(v));
        }
    }

    // The instruments that still fade. Any thread.
    int count() const {
        int n = 0;
        for (int i = 0; i < kCapacity; ++i) {
            const std::uintptr_t v = slots[i].load();
            if (v && !(v & kFaded))
                ++n;
        }
        return n;
    }

    // The audio block: every instrument that fades and is not `root` goes
    // to `render` (its beginFadeOut first, the first time); one that is
    // silent after it is marked faded.
    template <class Render>
    void play(const InternalPlugin* root, Render render) {
        for (int i = 0; i < kCapacity; ++i) {
            std::uintptr_t v = slots[i].load();
            InternalPlugin* plugin = pluginOf(v);
            if (!plugin || (v & kFaded) || plugin == root)
                continue;
            const std::uint32_t count = added[i].load();
            if (begun[i] != count) {
                begun[i] = count;
                plugin->beginFadeOut();
            }
            render(plugin);
            // The swapping thread may have taken it meanwhile: then it stays
            // as that thread left the slot.
            if (plugin->isSilent())
                slots[i].compare_exchange_strong(v, v | kFaded);
        }
    }

private:
    static constexpr std::uintptr_t kFaded = 1;
    static InternalPlugin* pluginOf(std::uintptr_t v) { return reinterpret_cast<InternalPlugin*>(v & ~kFaded); }

    // The instrument's address, its lowest bit set once it has faded.
    std::atomic<std::uintptr_t> slots[kCapacity];
    // How many times each slot was filled, and, on the audio thread, the
    // count at which the block last began an instrument's fade there.
    std::atomic<std::uint32_t> added[kCapacity];
    std::uint32_t begun[kCapacity] = {};
    // The swapping thread's count of adds, and each slot's at its last add.
    std::uint64_t adds = 0;
    std::uint64_t addedAt[kCapacity] = {};
};

}  // namespace Corvane
