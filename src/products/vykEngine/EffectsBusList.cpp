/*
 * Keeps an instrument's effect buses in two forms: the vector that edits change under the writer
 * lock, and the published copy that walks read without it. An edit changes the vector first, then
 * publishes it, and only afterwards releases whatever left the list, so the audio thread never
 * walks into a deleted bus. The render calls are plain loops over the published copy, most of them
 * passing over disabled buses. A process-wide map leads from an instrument to its list, which is
 * how a send that knows only its instrument arrives here.
 */
#include "src/products/vykEngine/EffectsBusList.h"

#include <map>

namespace Vyk {

namespace {

// Every live list by its instrument. Read and written on the UI thread only
// (construction, destruction, sends that learn their instrument); the lock
// keeps instruments built on other threads (tests, tools) safe as well.
struct ListsByInstrument {
    Corvane::Mutex lock;
    // The map owns neither side: an entry is entered by a list's constructor and taken out by its
    // destructor.
    std::map<const VykInstrument*, EffectsBusList*> lists GUARDED_BY(lock);
};

ListsByInstrument& listsByInstrument() {
    // Built at the first call, which the language makes happen once even when several threads
    // arrive together.
    static ListsByInstrument lists;
    return lists;
}

}  // namespace

EffectsBusList::EffectsBusList(VykInstrument* instrument, Corvane::InternalPluginRegistry* registry)
    : instrument(instrument), registry(registry) {
    // A list without an instrument works as usual, but find never returns it.
    if (!instrument) return;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    // Assignment rather than insert: a second list built for the same instrument takes over the
    // entry.
    all.lists[instrument] = this;
}

EffectsBusList::~EffectsBusList() {
    // The buses go while the list is still registered, so find still answers for the instrument as
    // their effects are released.
    clear();
    if (!instrument) return;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    auto it = all.lists.find(instrument);
    // The entry may belong to a later list of the same instrument by now; erasing it unchecked
    // would make that one unreachable.
    if (it != all.lists.end() && it->second == this) all.lists.erase(it);
}

EffectsBusList* EffectsBusList::find(const VykInstrument* instrument) {
    if (!instrument) return nullptr;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    auto it = all.lists.find(instrument);
    // The lock covers the map only, not the life of the list whose pointer is handed out.
    return it == all.lists.end() ? nullptr : it->second;
}

// --- Lifecycle -----------------------------------------------------------------------

void EffectsBusList::start(Corvane::LocalEvents* hub) {
    Corvane::Mutex::ScopedLock guard(lock);
    // Set under the same lock that addBus takes, so a bus is started either by this loop or by
    // addBus, not by both.
    events = hub;
    for (EffectsBus* bus : buses) bus->start(hub);
}

void EffectsBusList::stop() {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses) bus->stop();
    events = nullptr;
}

// --- Edits -------------------------------------------------------------------------------

EffectsBus* EffectsBusList::addBus() {
    EffectsBus* bus = nullptr;
    {
        Corvane::Mutex::ScopedLock guard(lock);
        // The size before the push is the new bus's position: with two buses in the list, the new
        // one gets index 2.
        bus = new EffectsBus(registry, buses.size());
        // Started before the blocks can reach it.
        if (events) bus->start(events);
        buses.push_back(bus);
        published.publish(buses);
    }
    return bus;
}

VykEffect* EffectsBusList::addBusEffect(std::size_t index, const std::string& type) {
    VykEffect* effect = nullptr;
    {
        // Held from the bounds check through the insertion, so that no edit can shift the buses in
        // between.
        Corvane::Mutex::ScopedLock guard(lock);
        if (index >= buses.size()) return nullptr;
        effect = buses[index]->addPlugin(type, "");
    }
    if (!effect) return nullptr;
    effect->setProcessingLevel(kPreFaderLevel);
    effect->setOwnerLayer(nullptr);
    effect->setCurrentInstrument(instrument);
    return effect;
}

bool EffectsBusList::removeBus(int index) {
    EffectsBus* bus = nullptr;
    {
        Corvane::Mutex::ScopedLock guard(lock);
        if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) return false;
        bus = buses[static_cast<std::size_t>(index)];
        buses.erase(buses.begin() + index);
        // Removing index 1 of 0, 1, 2 moves the last bus to position 1, and this loop gives it
        // that index.
        for (std::size_t i = 0; i < buses.size(); ++i) buses[i]->setIndex(i);
        published.publish(buses);
    }
    // Reached only after publish has returned, when no walk can still hold the bus, and without
    // the lock while its effects are released.
    bus->clearPlugins(true, 0);
    delete bus;
    return true;
}

bool EffectsBusList::removePlugin(const std::string& uid) {
    // The bus is found under the lock and edited outside it: the module's
    // voices may wait for a block, or for the instrument lock (buses are
    // removed on this same thread only).
    EffectsBus* holder = nullptr;
    {
        Corvane::Mutex::ScopedLock guard(lock);
        for (EffectsBus* bus : buses)
            if (bus->findPluginByUID(uid)) {
                holder = bus;
                break;
            }
    }
    return holder && holder->removePlugin(uid, true);
}

void EffectsBusList::clear() {
    std::vector<EffectsBus*> gone;
    {
        Corvane::Mutex::ScopedLock guard(lock);
        // The swap leaves the member empty, so the publish below hands the walks an empty list. A
        // second call, such as the destructor's after an explicit clear, finds nothing to delete.
        gone.swap(buses);
        published.publish(buses);
    }
    for (EffectsBus* bus : gone) {
        bus->clearPlugins(true, 0);
        delete bus;
    }
}

// --- Lookups ---------------------------------------------------------------------------

std::size_t EffectsBusList::getNumBuses() const { return walk().size(); }

EffectsBus* EffectsBusList::getBus(int index) const {
    // One reader serves both the bounds check and the access; two separate walks could see lists
    // of different lengths.
    const auto list = walk();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<std::size_t>(index)];
}

// --- Render road ----------------------------------------------------------------------------

void EffectsBusList::beginPiece(int frames) {
    // The reader returned by walk() lives until the loop ends, which keeps the published buses
    // reachable for the whole walk.
    for (EffectsBus* bus : walk())
        if (bus->isEnabled()) bus->beginPiece(frames);
}

bool EffectsBusList::renderInto(float** outputs, int offset, int frames, bool outputSilent) {
    bool mixed = false;
    // The call stands before the assignment and does not depend on `mixed`, so later buses still
    // render after one has mixed. Each gets the caller's outputSilent unchanged.
    for (EffectsBus* bus : walk())
        if (bus->isEnabled() && bus->renderInto(outputs, offset, frames, outputSilent)) mixed = true;
    return mixed;
}

void EffectsBusList::handleEvent(char* midiData) {
    for (EffectsBus* bus : walk())
        if (bus->isEnabled()) bus->handleEvent(midiData);
}

void EffectsBusList::krateProcessing() {
    for (EffectsBus* bus : walk())
        if (bus->isEnabled()) bus->krateProcessing();
}

void EffectsBusList::clearSound() {
    // Disabled buses are included, since their effects may still hold sound from before.
    for (EffectsBus* bus : walk()) bus->clearSound();
}

void EffectsBusList::takeOutgoingSound() {
    for (EffectsBus* bus : walk()) bus->takeOutgoingSound();
}

void EffectsBusList::beginOutgoingPiece(int frames) {
    for (EffectsBus* bus : walk())
        if (bus->isEnabled()) bus->beginOutgoingPiece(frames);
}

bool EffectsBusList::renderOutgoingInto(float** outputs, int offset, int frames, bool outputSilent) {
    bool mixed = false;
    for (EffectsBus* bus : walk())
        if (bus->isEnabled() && bus->renderOutgoingInto(outputs, offset, frames, outputSilent)) mixed = true;
    return mixed;
}

void EffectsBusList::endOutgoingSound() {
    for (EffectsBus* bus : walk()) bus->endOutgoingSound();
}

void EffectsBusList::followHostTempo(float bpm) {
    for (EffectsBus* bus : walk()) bus->applyToAllPlugins([bpm](VykEffect* e) { e->followHostTempo(bpm); });
}

// --- Sends -------------------------------------------------------------------------------------

EffectsBusList::SendTarget::SendTarget(EffectsBusList* list, int index)
    : buses(list ? list->published : EffectsBusList::noBuses()) {
    // The reader is a member, so the bus stays reachable until the SendTarget is destroyed. A
    // negative number or one past the end leaves `bus` null.
    if (index >= 0 && static_cast<std::size_t>(index) < buses.size()) bus = buses[static_cast<std::size_t>(index)];
}

const Corvane::PublishedList<EffectsBus>& EffectsBusList::noBuses() {
    // Gives the reader something to hold when a send has no list; its size is 0, so every index
    // yields null.
    static const Corvane::PublishedList<EffectsBus> none;
    return none;
}

}  // namespace Vyk
