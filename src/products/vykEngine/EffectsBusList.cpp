#include "src/products/vykEngine/EffectsBusList.h"

#include <map>

namespace Vyk {

namespace {

// Every live list by its instrument. Read and written on the UI thread only
// (construction, destruction, sends that learn their instrument); the lock
// keeps instruments built on other threads (tests, tools) safe as well.
struct ListsByInstrument {
    Corvane::Mutex lock;
    std::map<const VykInstrument*, EffectsBusList*> lists GUARDED_BY(lock);
};

ListsByInstrument& listsByInstrument() {
    static ListsByInstrument lists;
    return lists;
}

}  // namespace

EffectsBusList::EffectsBusList(VykInstrument* instrument, Corvane::InternalPluginRegistry* registry)
    : instrument(instrument), registry(registry) {
    if (!instrument) return;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    all.lists[instrument] = this;
}

EffectsBusList::~EffectsBusList() {
    clear();
    if (!instrument) return;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    auto it = all.lists.find(instrument);
    if (it != all.lists.end() && it->second == this) all.lists.erase(it);
}

EffectsBusList* EffectsBusList::find(const VykInstrument* instrument) {
    if (!instrument) return nullptr;
    ListsByInstrument& all = listsByInstrument();
    Corvane::Mutex::ScopedLock guard(all.lock);
    auto it = all.lists.find(instrument);
    return it == all.lists.end() ? nullptr : it->second;
}

// --- Lifecycle -----------------------------------------------------------------------

void EffectsBusList::start(Corvane::LocalEvents* hub) {
    events = hub;
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses) bus->start(hub);
}

void EffectsBusList::stop() {
    {
        Corvane::Mutex::ScopedLock guard(lock);
        for (EffectsBus* bus : buses) bus->stop();
    }
    events = nullptr;
}

// --- Edits -------------------------------------------------------------------------------

EffectsBus* EffectsBusList::addBus() {
    EffectsBus* bus = nullptr;
    {
        Corvane::Mutex::ScopedLock guard(lock);
        buses.reserve(buses.size() + 1);
        bus = new EffectsBus(registry, buses.size());
        buses.push_back(bus);
    }
    if (events) bus->start(events);
    return bus;
}

VykEffect* EffectsBusList::addBusEffect(std::size_t index, const std::string& type) {
    VykEffect* effect = nullptr;
    {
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
    Corvane::Mutex::ScopedLock guard(lock);
    if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) return false;
    EffectsBus* bus = buses[static_cast<std::size_t>(index)];
    bus->clearPlugins(true, 0);
    delete bus;
    buses.erase(buses.begin() + index);
    for (std::size_t i = 0; i < buses.size(); ++i) buses[i]->setIndex(i);
    return true;
}

bool EffectsBusList::removePlugin(const std::string& uid) {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses)
        if (bus->removePlugin(uid, true)) return true;
    return false;
}

void EffectsBusList::clear() {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses) {
        bus->clearPlugins(true, 0);
        delete bus;
    }
    buses.clear();
}

// --- Lookups ---------------------------------------------------------------------------

std::size_t EffectsBusList::getNumBuses() const {
    Corvane::Mutex::ScopedLock guard(lock);
    return buses.size();
}

EffectsBus* EffectsBusList::getBus(int index) const {
    Corvane::Mutex::ScopedLock guard(lock);
    return getBusNoLock(index);
}

EffectsBus* EffectsBusList::getBusNoLock(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) return nullptr;
    return buses[static_cast<std::size_t>(index)];
}

// --- Render road ----------------------------------------------------------------------------

void EffectsBusList::beginPiece(int frames) {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses)
        if (bus->isEnabled()) bus->beginPiece(frames);
}

bool EffectsBusList::renderInto(float** outputs, int offset, int frames, bool outputSilent) {
    struct HeldByRender {
        explicit HeldByRender(std::atomic<bool>& flag) : flag(flag) { flag.store(true, std::memory_order_relaxed); }
        ~HeldByRender() { flag.store(false, std::memory_order_relaxed); }
        std::atomic<bool>& flag;
    };
    bool mixed = false;
    Corvane::Mutex::ScopedLock guard(lock);
    HeldByRender held(heldByRender);
    for (EffectsBus* bus : buses)
        if (bus->isEnabled() && bus->renderInto(outputs, offset, frames, outputSilent)) mixed = true;
    return mixed;
}

void EffectsBusList::handleEvent(char* midiData) {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses)
        if (bus->isEnabled()) bus->handleEvent(midiData);
}

void EffectsBusList::krateProcessing() {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses)
        if (bus->isEnabled()) bus->krateProcessing();
}

void EffectsBusList::followHostTempo(float bpm) {
    Corvane::Mutex::ScopedLock guard(lock);
    for (EffectsBus* bus : buses) bus->applyToAllPlugins([bpm](VykEffect* e) { e->followHostTempo(bpm); });
}

// --- Sends -------------------------------------------------------------------------------------

// The lock is taken only when it is free and this thread does not already
// hold it in renderInto, and left in the destructor: the analysis cannot
// follow a lock held on a condition across two functions.
EffectsBusList::SendTarget::SendTarget(EffectsBusList* list, int index) NO_THREAD_SAFETY_ANALYSIS {
    if (!list) return;
    if (list->heldByRender.load(std::memory_order_relaxed)) {
        // A send in a bus rack: this thread holds the lock in renderInto.
        bus = list->getBusNoLock(index);
        return;
    }
    if (!list->lock.tryLock()) return;
    locked = list;
    bus = list->getBusNoLock(index);
}

EffectsBusList::SendTarget::~SendTarget() NO_THREAD_SAFETY_ANALYSIS {
    if (locked) locked->lock.unlock();
}

}  // namespace Vyk
