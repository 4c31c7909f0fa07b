/*
 * Stores the played notes in atomics, one bit and one velocity per note. The note functions write
 * those with relaxed order and then set the changed flag with release order, which is what makes
 * them visible to a reader that takes the flag.
 */
#include "vsthost/KeyboardState.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

KeyboardState::KeyboardState() {
    // These arrays have no initial values in the class, so they are zeroed here.
    for (auto& word : held) word.store(0, kRelaxed);
    for (auto& v : velocities) v.store(0, kRelaxed);
}

KeyboardState::KeyboardState(const KeyboardState& other) { *this = other; }

KeyboardState& KeyboardState::operator=(const KeyboardState& other) {
    if (this == &other) return *this;
    for (int i = 0; i < 4; ++i) held[i].store(other.held[i].load(kRelaxed), kRelaxed);
    for (int i = 0; i < 128; ++i) velocities[i].store(other.velocities[i].load(kRelaxed), kRelaxed);
    lastNote.store(other.lastNote.load(kRelaxed), kRelaxed);
    modWheel.store(other.modWheel.load(kRelaxed), kRelaxed);
    pitchBend.store(other.pitchBend.load(kRelaxed), kRelaxed);
    // Stored last with release order, so whoever takes the flag from this copy also sees the
    // copied notes.
    changed.store(other.changed.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
}

namespace Corvane {

KeyboardStateManager::~KeyboardStateManager() = default;

void KeyboardStateManager::keyboardNoteOn(unsigned char note, unsigned char velocity) {
    if (note >= 128) return;
    std::atomic<uint32_t>& word = keyboardState.held[note / 32];
    const uint32_t bit = 1u << (note % 32);
    if (velocity > 0) {
        keyboardState.lastNote.store(note, kRelaxed);
        // A separate load and store are enough because a single thread writes. Note 60 is bit 28
        // of word 1.
        word.store(word.load(kRelaxed) | bit, kRelaxed);
    } else {
        word.store(word.load(kRelaxed) & ~bit, kRelaxed);
    }
    keyboardState.velocities[note].store(velocity, kRelaxed);
    keyboardState.changed.store(true, std::memory_order_release);
}

void KeyboardStateManager::keyboardNoteOff(unsigned char note) {
    if (note >= 128) return;
    std::atomic<uint32_t>& word = keyboardState.held[note / 32];
    // Only the bit and the velocity are cleared; lastNote keeps its value.
    word.store(word.load(kRelaxed) & ~(1u << (note % 32)), kRelaxed);
    keyboardState.velocities[note].store(0, kRelaxed);
    keyboardState.changed.store(true, std::memory_order_release);
}

void KeyboardStateManager::keyboardAllNotesOff() {
    for (auto& word : keyboardState.held) word.store(0, kRelaxed);
    for (auto& v : keyboardState.velocities) v.store(0, kRelaxed);
    keyboardState.changed.store(true, std::memory_order_release);
}

}  // namespace Corvane
