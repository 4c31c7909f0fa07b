#include "src/vstkit/Modulation.h"

#include "patterns/ReadersCount.h"
#include "platform/ImageTeardown.h"
#include "src/vstkit/Prefetch.h"
#include "src/vstkit/VstPlugin.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace Corvane {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

int saturatedInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

LinkType defaultTypeFor(const ModulationTarget* target, int parameter) {
    return target && target->isParameterBipolar(parameter) ? kLinkTypeBipolarOffset : kLinkTypeScaleToZero;
}

bool isKnownType(LinkType type) { return type >= kLinkTypeScaleToZero && type <= kLinkTypeScaleFromOne; }

// Fixed slots for links with a lock-free free list (a Treiber stack whose
// head carries a tag against the ABA problem: index in the low 32 bits,
// a counter of changes in the high 32).
class LinkPool {
public:
    static constexpr uint32_t kSlots = 16384;
    static constexpr uint32_t kNone = 0xffffffffu;
    static constexpr std::size_t kSlotSize = (sizeof(ModulationLink) + alignof(std::max_align_t) - 1) /
                                             alignof(std::max_align_t) * alignof(std::max_align_t);

    LinkPool() : _storage(new std::max_align_t[kSlots * kSlotSize / sizeof(std::max_align_t)]),
                 _next(new std::atomic<uint32_t>[kSlots]) {
        for (uint32_t i = 0; i < kSlots; ++i) _next[i].store(i + 1 < kSlots ? i + 1 : kNone, kRelaxed);
        _head.store(0, std::memory_order_release);
        _free.store(kSlots, kRelaxed);
    }

    void* take() {
        uint64_t head = _head.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t index = static_cast<uint32_t>(head);
            if (index == kNone) return nullptr;
            const uint32_t next = _next[index].load(kRelaxed);
            const uint64_t replaced = ((head >> 32) + 1) << 32 | next;
            if (_head.compare_exchange_weak(head, replaced, std::memory_order_acq_rel, std::memory_order_acquire)) {
                _free.fetch_sub(1, kRelaxed);
                return slot(index);
            }
        }
    }

    // False when the memory is not one of the pool's slots.
    bool give(void* memory) {
        const auto* bytes = static_cast<const unsigned char*>(memory);
        const auto* base = reinterpret_cast<const unsigned char*>(_storage.get());
        if (bytes < base || bytes >= base + std::size_t(kSlots) * kSlotSize) return false;
        const auto index = static_cast<uint32_t>(std::size_t(bytes - base) / kSlotSize);
        uint64_t head = _head.load(std::memory_order_acquire);
        for (;;) {
            _next[index].store(static_cast<uint32_t>(head), kRelaxed);
            const uint64_t replaced = ((head >> 32) + 1) << 32 | index;
            if (_head.compare_exchange_weak(head, replaced, std::memory_order_acq_rel, std::memory_order_acquire)) {
                _free.fetch_add(1, kRelaxed);
                return true;
            }
        }
    }

    std::size_t freeCount() const { return _free.load(kRelaxed); }

private:
    void* slot(uint32_t index) { return reinterpret_cast<unsigned char*>(_storage.get()) + std::size_t(index) * kSlotSize; }

    std::unique_ptr<std::max_align_t[]> _storage;
    std::unique_ptr<std::atomic<uint32_t>[]> _next;
    std::atomic<uint64_t> _head{kNone};
    std::atomic<std::size_t> _free{0};
};

// Links held by objects that outlive static destruction order (singletons)
// can still be given back: the pool is released only when the library goes
// (unloaded, or at exit), after every other static object, and only when
// every link has come back.
void releaseLinkPool(void* pool) {
    auto* p = static_cast<LinkPool*>(pool);
    if (p->freeCount() == LinkPool::kSlots) delete p;
}

LinkPool& linkPool() {
    static LinkPool* pool = [] {
        auto* made = new LinkPool;
        platform::releaseAtImageTeardown(&releaseLinkPool, made);
        return made;
    }();
    return *pool;
}

}  // namespace

void ModulationLink::preparePool() { (void)linkPool(); }

std::size_t ModulationLink::poolCapacity() { return LinkPool::kSlots; }

std::size_t ModulationLink::poolFreeCount() { return linkPool().freeCount(); }

void* ModulationLink::operator new(std::size_t size) {
    if (size <= LinkPool::kSlotSize)
        if (void* memory = linkPool().take()) return memory;
    return ::operator new(size);
}

void ModulationLink::operator delete(void* memory) noexcept {
    if (!memory) return;
    if (!linkPool().give(memory)) ::operator delete(memory);
}

// --- Who is looking -------------------------------------------------------------

namespace {

// The audio thread: the thread inside a block. It never waits.
bool onAudioThread() { return VstPlugin::insideBlock(); }

// The operations under way that read or change links: the audio thread's
// on counts of their own, striped by thread, the others' on one count.
constexpr unsigned kStripes = 16;
struct alignas(64) Stripe {
    ReadersCount readers;
};
Stripe audioStripes[kStripes];
ReadersCount others;
std::atomic<unsigned> stripesGiven{0};

// The calling thread's stripe (-1 until its first operation), and how deep
// it is counted in on it and on the others' count (the count itself holds
// one for a thread at any depth: only the outermost scope counts in and
// out).
thread_local int ownStripe = -1;
thread_local int ownAudio = 0;
thread_local int ownOthers = 0;

Stripe& stripeOfThisThread() {
    if (ownStripe < 0) ownStripe = int(stripesGiven.fetch_add(1, kRelaxed) % kStripes);
    return audioStripes[ownStripe];
}

// Links freed later: those the audio thread let go of while other threads
// were counted in (free once no other thread is), and those a thread let go
// of while counted in itself (free once nobody looks).
std::atomic<ModulationLink*> retiredList{nullptr};
std::atomic<std::size_t> retiredLinks{0};

// Returns once every operation counted in when it was called has left,
// the calling thread's own excepted. Never on the audio thread.
void waitForLookers() {
    for (unsigned i = 0; i < kStripes; ++i) {
        const int own = int(i) == ownStripe && ownAudio > 0 ? 1 : 0;
        while (audioStripes[i].readers.inside() > own) std::this_thread::yield();
    }
    while (others.inside() > (ownOthers > 0 ? 1 : 0)) std::this_thread::yield();
}

// Whether no thread but the caller is counted in with the other threads.
bool othersAway() { return others.inside() <= (ownOthers > 0 ? 1 : 0); }

thread_local std::uint64_t countedIn = 0;

void countIn(bool audio) {
    if (audio) {
        if (ownAudio++ > 0) return;
        stripeOfThisThread().readers.enter();
    } else {
        if (ownOthers++ > 0) return;
        others.enter();
    }
    ++countedIn;
}

void countOut(bool audio) {
    if (audio) {
        if (--ownAudio == 0) stripeOfThisThread().readers.leave();
    } else {
        if (--ownOthers == 0) others.leave();
    }
}

}  // namespace

// The calling thread counts itself in for the scope: what it sees of links
// and sides is not freed meanwhile. At the end of the outermost one, the
// retired links are collected.
class CountedIn {
public:
    CountedIn() : audio(onAudioThread()) { countIn(audio); }
    ~CountedIn();
    CountedIn(const CountedIn&) = delete;
    CountedIn& operator=(const CountedIn&) = delete;

    static bool outermost() { return ownAudio == 0 && ownOthers == 0; }

private:
    const bool audio;
};

// How links are let go of: every part of a teardown, for the three classes.
struct LinkTeardown {
    // The caller took `link` out of its own side's slots (the source's when
    // fromSource): the link leaves the other side too, and is freed by
    // whoever holds it last.
    static void release(ModulationLink* link, bool fromSource) {
        {
            CountedIn counted;
            link->_unlinked.store(true);
            link->enabled.store(false, kRelaxed);
            if (fromSource) {
                link->source.store(nullptr);
                if (ModulationTarget* t = link->target.exchange(nullptr)) t->removeModulation(link);
            } else {
                link->target.store(nullptr);
                if (ModulationSource* s = link->source.exchange(nullptr)) s->removeModulationLink(link);
            }
        }
        if (link->_holders.fetch_sub(1) == 1) dispose(link);
    }

    // Freed now when nobody else can be looking at it; otherwise retired.
    static void dispose(ModulationLink* link) {
        if (!CountedIn::outermost()) {
            retire(link);
        } else if (onAudioThread()) {
            // Only other threads' operations can still hold a link the
            // audio thread took out of every side.
            if (othersAway())
                delete link;
            else
                retire(link);
        } else {
            waitForLookers();
            delete link;
        }
        collect();
    }

    static void retire(ModulationLink* link) {
        link->_retiredByAudio = onAudioThread();
        retiredLinks.fetch_add(1, kRelaxed);
        ModulationLink* head = retiredList.load();
        do {
            link->_nextRetired = head;
        } while (!retiredList.compare_exchange_weak(head, link));
    }

    // Frees the retired links once nobody can still be looking at them.
    // The audio thread frees them only when no other thread is counted in
    // (it retires only links no audio operation holds); other threads wait
    // for everyone.
    static void collect() {
        if (!CountedIn::outermost() || !retiredList.load()) return;
        const bool audio = onAudioThread();
        if (audio && !othersAway()) return;
        ModulationLink* list = retiredList.exchange(nullptr);
        if (!list) return;
        if (audio) {
            if (!othersAway() || !retiredOnlyByAudio(list)) {
                putBack(list);
                return;
            }
        } else {
            waitForLookers();
        }
        while (list) {
            ModulationLink* next = list->_nextRetired;
            retiredLinks.fetch_sub(1, kRelaxed);
            delete list;
            list = next;
        }
    }

    static bool retiredOnlyByAudio(const ModulationLink* list) {
        for (; list; list = list->_nextRetired)
            if (!list->_retiredByAudio) return false;
        return true;
    }

    static void putBack(ModulationLink* list) {
        ModulationLink* last = list;
        while (last->_nextRetired) last = last->_nextRetired;
        ModulationLink* head = retiredList.load();
        do {
            last->_nextRetired = head;
        } while (!retiredList.compare_exchange_weak(head, list));
    }

    // Files a new link in its sides. A teardown may begin as soon as one
    // side holds it: the count of holders is set first, and a teardown
    // that began before the second side held it leaves the creator to take
    // it out of what still holds it.
    static void registerNew(ModulationLink* link) {
        ModulationSource* s = link->source.load();
        ModulationTarget* t = link->target.load();
        link->_holders.store((s ? 1 : 0) + (t ? 1 : 0));
        bool last = false;
        {
            CountedIn counted;
            if (s) s->_links.add(link);
            if (t) t->_links.add(link);
            if (link->_unlinked.load()) {
                int taken = 0;
                if (s && s->_links.remove(link)) ++taken;
                if (t && t->_links.remove(link)) ++taken;
                last = taken > 0 && link->_holders.fetch_sub(taken) == taken;
            }
        }
        // Freed by a later collection, once the constructor has returned.
        if (last) retire(link);
    }
};

CountedIn::~CountedIn() {
    countOut(audio);
    if (outermost()) LinkTeardown::collect();
}

ModulationReading::ModulationReading() : audio(onAudioThread()) { countIn(audio); }

ModulationReading::~ModulationReading() {
    countOut(audio);
    if (CountedIn::outermost()) LinkTeardown::collect();
}

std::uint64_t ModulationReading::timesCountedIn() { return countedIn; }

std::size_t ModulationLink::retiredCount() { return retiredLinks.load(kRelaxed); }

// --- LinkSlots --------------------------------------------------------------------

namespace ModulationDetail {

LinkSlots::Block::Block(std::size_t n) : size(n), slots(new std::atomic<ModulationLink*>[n]) {
    for (std::size_t i = 0; i < n; ++i) slots[i].store(nullptr, kRelaxed);
}

LinkSlots::LinkSlots(std::size_t slots) : _first(std::max<std::size_t>(slots, 1)) {}

LinkSlots::~LinkSlots() {
    Block* b = _first.next.load();
    while (b) {
        Block* next = b->next.load();
        delete b;
        b = next;
    }
}

void LinkSlots::raiseEnd(std::size_t end) {
    std::size_t current = _end.load();
    while (current < end && !_end.compare_exchange_weak(current, end)) {
    }
}

LinkSlots::Block* LinkSlots::lastBlock() {
    Block* b = &_first;
    while (Block* next = b->next.load()) b = next;
    return b;
}

void LinkSlots::add(ModulationLink* link) {
    std::size_t base = 0;
    for (Block* b = &_first;;) {
        for (std::size_t i = 0; i < b->size; ++i) {
            if (b->slots[i].load(kRelaxed)) continue;
            ModulationLink* empty = nullptr;
            if (b->slots[i].compare_exchange_strong(empty, link)) {
                raiseEnd(base + i + 1);
                return;
            }
        }
        base += b->size;
        Block* next = b->next.load();
        if (!next) {
            // Every slot taken: as many again.
            auto* fresh = new Block(base);
            if (b->next.compare_exchange_strong(next, fresh))
                next = fresh;
            else
                delete fresh;
        }
        b = next;
    }
}

bool LinkSlots::remove(const ModulationLink* link) {
    bool removed = false;
    const std::size_t end = _end.load();
    std::size_t base = 0;
    for (Block* b = &_first; b && base < end && !removed; b = b->next.load()) {
        const std::size_t n = std::min(b->size, end - base);
        for (std::size_t i = 0; i < n; ++i) {
            ModulationLink* held = b->slots[i].load();
            if (held != link) continue;
            removed = b->slots[i].compare_exchange_strong(held, nullptr);
            break;
        }
        base += b->size;
    }
    return removed;
}

bool LinkSlots::contains(const ModulationLink* link) const {
    bool found = false;
    forEach([&](ModulationLink* held) { found = found || held == link; });
    return found;
}

void LinkSlots::reserve(std::size_t count) {
    std::size_t total = 0;
    for (const Block* b = &_first; b; b = b->next.load()) total += b->size;
    if (total >= count) return;
    auto* fresh = new Block(count - total);
    for (;;) {
        Block* last = lastBlock();
        Block* none = nullptr;
        if (last->next.compare_exchange_strong(none, fresh)) return;
    }
}

}  // namespace ModulationDetail

// --- ModulationLink -----------------------------------------------------------

ModulationLink::LinkProperties::LinkProperties(LinkType type) : linkType(type) {}

ModulationLink::LinkProperties::LinkProperties(const ModulationLinksModel& model, uint64_t index)
    : enabled(model.isEnabled(index)),
      amount(model.getAmount(index)),
      minimum(model.getMin(index)),
      maximum(model.getMax(index)),
      linkType(model.getLinkType(index)),
      once(model.isOnce(index)) {}

ModulationLink::ModulationLink(ModulationSource* source, ModulationTarget* target, int targetParameter,
                               int sourceOutput, const std::string& targetUID)
    : ModulationLink(source, target, targetParameter, sourceOutput,
                     LinkProperties(defaultTypeFor(target, targetParameter))) {
    (void)targetUID;
}

ModulationLink::ModulationLink(ModulationSource* source, ModulationTarget* target,
                               const ModulationLinksModel& model, uint64_t index, const std::string& targetUID)
    : ModulationLink(source, target, saturatedInt(model.getTargetParameter(index)),
                     saturatedInt(model.getSourceIndex(index)), LinkProperties(model, index)) {
    (void)targetUID;
}

namespace {
std::atomic<uint64_t> linksMade{0};
}

ModulationLink::ModulationLink(ModulationSource* source_, ModulationTarget* target_, int targetParameter_,
                               int sourceOutput_, const LinkProperties& properties)
    : source(source_),
      target(target_),
      targetParameter(targetParameter_),
      sourceOutput(sourceOutput_),
      enabled(properties.enabled),
      amount(properties.amount),
      minimum(properties.minimum),
      maximum(properties.maximum),
      linkType(properties.linkType),
      once(properties.once),
      _serial(linksMade.fetch_add(1, kRelaxed)) {
    LinkTeardown::registerNew(this);
}

ModulationLink::~ModulationLink() { unlink(); }

void ModulationLink::storeLinkInSourceAndTarget() {
    CountedIn counted;
    if (_unlinked.load()) return;
    if (ModulationSource* s = source.load())
        s->addModulationLink(this);
    if (ModulationTarget* t = target.load())
        t->addModulation(this);
}

void ModulationLink::unlink() {
    if (!source.load() && !target.load()) {
        // Let go of by both sides already (a link being freed).
        _unlinked.store(true);
        enabled.store(false, kRelaxed);
        return;
    }
    CountedIn counted;
    _unlinked.store(true);
    enabled.store(false, kRelaxed);
    ModulationSource* s = source.exchange(nullptr);
    ModulationTarget* t = target.exchange(nullptr);
    if (s) s->removeModulationLink(this);
    if (t) t->removeModulation(this);
}

ModulationLink::LinkProperties ModulationLink::getProperties() const {
    LinkProperties p(linkType.load(kRelaxed));
    p.enabled = enabled.load(kRelaxed);
    p.amount = amount.load(kRelaxed);
    p.minimum = minimum.load(kRelaxed);
    p.maximum = maximum.load(kRelaxed);
    p.once = once.load(kRelaxed);
    return p;
}

void ModulationLink::assign(const LinkProperties& p) {
    amount.store(p.amount, kRelaxed);
    minimum.store(p.minimum, kRelaxed);
    maximum.store(p.maximum, kRelaxed);
    linkType.store(p.linkType, kRelaxed);
    once.store(p.once, kRelaxed);
    enabled.store(p.enabled, kRelaxed);
}

// --- ModulationSource ---------------------------------------------------------

ModulationSource::ModulationSource() : _links(kReservedLinks) { ModulationLink::preparePool(); }

ModulationSource::~ModulationSource() {
    _links.forEachSlot([](std::atomic<ModulationLink*>& slot) {
        if (ModulationLink* link = slot.exchange(nullptr)) LinkTeardown::release(link, true);
    });
    // Whoever reached these slots through a link has left them before they go.
    waitForLookers();
}

float ModulationSource::getGlobalModulationAmount() { return 1.0f; }
bool ModulationSource::getGlobalModulationAmountBipolarMode() { return false; }
void ModulationSource::tick() {}

void ModulationSource::addModulationLink(ModulationLink* link) {
    if (!link || link->source.load() != this)
        return;
    CountedIn counted;
    if (_links.contains(link))
        return;
    link->_holders.fetch_add(1);
    _links.add(link);
}

void ModulationSource::removeModulationLink(ModulationLink* link) {
    if (!link)
        return;
    CountedIn counted;
    while (_links.remove(link))
        link->_holders.fetch_sub(1);
}

ModulationLink* ModulationSource::linkAt(uint64_t index) const {
    // The links in the order they were made: the one with `index` made
    // before it.
    ModulationLink* found = nullptr;
    _links.forEach([&](ModulationLink* candidate) {
        if (found) return;
        uint64_t before = 0;
        _links.forEach([&](ModulationLink* other) { before += other->_serial < candidate->_serial ? 1 : 0; });
        if (before == index) found = candidate;
    });
    return found;
}

void ModulationSource::removeModulationLink(uint64_t index) {
    ModulationLink* link = nullptr;
    {
        CountedIn counted;
        // Another thread may take the one found first: look again.
        for (int tries = 0; tries < 4 && !link; ++tries) {
            ModulationLink* found = linkAt(index);
            if (!found) return;
            if (_links.remove(found)) link = found;
        }
    }
    if (link) LinkTeardown::release(link, true);
}

void ModulationSource::setModulationLinkProperties(uint64_t index, const ModulationLink::LinkProperties& properties) {
    CountedIn counted;
    if (ModulationLink* link = linkAt(index))
        link->assign(properties);
}

void ModulationSource::reserveLinks(std::size_t count) { _links.reserve(count); }

uint64_t ModulationSource::getNumModulationLinks() const {
    CountedIn counted;
    uint64_t count = 0;
    _links.forEach([&](ModulationLink*) { ++count; });
    return count;
}

// --- ModulationTarget ---------------------------------------------------------

ModulationTarget::ModulationTarget() : _links(kReservedLinks) { ModulationLink::preparePool(); }

ModulationTarget::~ModulationTarget() {
    ModulationTarget::deleteAllModulationLinks();
    waitForLookers();
}

void ModulationTarget::setNumParams(uint64_t count) {
    std::unique_ptr<std::atomic<float>[]> values(count ? new std::atomic<float>[count] : nullptr);
    for (uint64_t i = 0; i < count; ++i)
        values[i].store(0.0f, kRelaxed);
    _values = std::move(values);
    _numParams = count;
}

void ModulationTarget::addModulation(ModulationLink* link) {
    if (!link || link->target.load() != this)
        return;
    CountedIn counted;
    if (_links.contains(link))
        return;
    link->_holders.fetch_add(1);
    _links.add(link);
}

void ModulationTarget::prefetchLinks(int stage) const {
    // Only the slots are read (as empty() reads them): a link another
    // thread takes out meanwhile is asked for, never touched.
    if (stage == 0)
        _links.prefetchSlots();
    else if (stage == 1)
        _links.forEach([](ModulationLink* link) { prefetchRecord(link, sizeof(ModulationLink)); });
}

bool ModulationTarget::hasLinkOn(int parameter) const {
    bool found = false;
    _links.forEach([&](ModulationLink* link) { found = found || link->targetParameter == parameter; });
    return found;
}

void ModulationTarget::removeModulation(ModulationLink* link) {
    if (!link)
        return;
    CountedIn counted;
    if (!_links.remove(link))
        return;
    link->_holders.fetch_sub(1);
    const int parameter = link->targetParameter;
    if (!hasLinkOn(parameter))
        setModulatedParameterValue(parameter, getBaseParameterValue(parameter));
}

void ModulationTarget::deleteAllModulationLinks() {
    _links.forEachSlot([](std::atomic<ModulationLink*>& slot) {
        if (ModulationLink* link = slot.exchange(nullptr)) LinkTeardown::release(link, false);
    });
    // A source letting go of one of these links on another thread at the
    // same moment may still be inside this target's callbacks: once this
    // returns, a derived target may destroy what they read. The audio thread
    // never waits; the targets it lets go of are voices, which stay.
    if (!onAudioThread())
        waitForLookers();
}

void ModulationTarget::modulate(float& factor, float& offset, float g, float h, LinkType type) {
    switch (type) {
    case kLinkTypeScaleToZero:
        factor *= g * (h - 1.0f) + 1.0f;
        break;
    case kLinkTypeBipolarOffset:
        offset += g * (2.0f * h - 1.0f);
        break;
    case kLinkTypeScaleAroundHalf:
        factor *= g * h;
        offset += (1.0f - g * h) * 0.5f;
        break;
    case kLinkTypeScaleFromOne:
        factor *= g * h;
        offset += 1.0f - g * h;
        break;
    default:
        break;
    }
}

void ModulationTarget::processLink(float& factor, float& offset, ModulationLink* link) {
    ModulationSource* source = link->source.load(kRelaxed);
    if (!source)
        return;
    const float v = source->getModulationValue(link->sourceOutput);
    float g = source->getGlobalModulationAmount();
    float h = v;
    if (source->getGlobalModulationAmountBipolarMode()) {
        if (g >= 0.5f) {
            h = (v + 1.0f) * 0.5f;
            g = 2.0f * g - 1.0f;
        } else {
            h = (1.0f - v) * 0.5f;
            g = 1.0f - 2.0f * g;
        }
    }
    const LinkType type = link->linkType.load(kRelaxed);
    if (isKnownType(type)) {
        const float lower = link->minimum.load(kRelaxed);
        const float upper = link->maximum.load(kRelaxed);
        g *= link->amount.load(kRelaxed);
        h = lower + h * (upper - lower);
        modulate(factor, offset, g, h, type);
    }
    if (link->once.load(kRelaxed))
        link->enabled.store(false, kRelaxed);
}

namespace {

inline bool contributes(const ModulationLink* link) {
    if (!link->enabled.load(kRelaxed))
        return false;
    const ModulationSource* source = link->source.load(kRelaxed);
    return source && source->isActive();
}

inline float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

void ModulationTarget::applyModulations() {
    // Most voices' modules have no link at all: nothing to gather, and no
    // counting in (two atomic operations and the thread's own counts) on
    // every control tick of every voice.
    if (_links.empty())
        return;
    // The linked parameters in windows of kWindow, the lowest first: the
    // links' factors and offsets gathered on the stack while counted in,
    // then each parameter written once, in ascending order, outside.
    constexpr int64_t kWindow = 64;
    constexpr int64_t kNone = INT64_MAX;
    int64_t from = INT64_MIN;
    for (;;) {
        float factor[kWindow];
        float offset[kWindow];
        uint64_t linked = 0;
        int64_t low = kNone;
        int64_t next = kNone;
        {
            CountedIn counted;
            _links.forEach([&](ModulationLink* link) {
                const int64_t p = link->targetParameter;
                if (p >= from && p < low) low = p;
            });
            if (low == kNone)
                return;
            _links.forEach([&](ModulationLink* link) {
                const int64_t p = link->targetParameter;
                if (p < low)
                    return;
                if (p >= low + kWindow) {
                    next = std::min(next, p);
                    return;
                }
                const unsigned i = unsigned(p - low);
                if (!(linked >> i & 1u)) {
                    linked |= uint64_t(1) << i;
                    factor[i] = 1.0f;
                    offset[i] = 0.0f;
                }
                if (contributes(link))
                    processLink(factor[i], offset[i], link);
            });
        }
        // The linked ones only, lowest first (most windows hold one or two).
        for (uint64_t left = linked; left != 0; left &= left - 1) {
            const unsigned i = unsigned(__builtin_ctzll(left));
            const int parameter = int(low + int64_t(i));
            const float base = getBaseParameterValue(parameter);
            setModulatedParameterValue(parameter, clampUnit(base * factor[i] + offset[i]));
        }
        if (next == kNone)
            return;
        from = low + kWindow;
    }
}

float ModulationTarget::applyModulations(int parameter, float value) {
    bool active = false;
    const float modulated = applyActiveModulations(parameter, value, active);
    // Where no link acts, the value as the links' sum would give it.
    return active ? modulated : clampUnit(value + 0.0f);
}

void ModulationTarget::setModulatedParameterValue(int parameter, float value) {
    if (parameter >= 0 && static_cast<uint64_t>(parameter) < _numParams)
        _values[parameter].store(value, kRelaxed);
}

float ModulationTarget::getModulatedParameterValue(int parameter) const {
    if (parameter >= 0 && static_cast<uint64_t>(parameter) < _numParams)
        return _values[parameter].load(kRelaxed);
    return 0.0f;
}

uint64_t ModulationTarget::getNumModulations(int parameter) const {
    CountedIn counted;
    uint64_t count = 0;
    _links.forEach([&](ModulationLink* link) { count += link->targetParameter == parameter ? 1 : 0; });
    return count;
}

float ModulationTarget::applyActiveModulations(int parameter, float value, bool& active) {
    active = false;
    if (_links.empty())
        return value;
    float factor = 1.0f;
    float offset = 0.0f;
    {
        CountedIn counted;
        _links.forEach([&](ModulationLink* link) {
            if (link->targetParameter == parameter && contributes(link)) {
                active = true;
                processLink(factor, offset, link);
            }
        });
    }
    return active ? clampUnit(value * factor + offset) : value;
}

bool ModulationTarget::hasActiveModulations(int parameter) const {
    CountedIn counted;
    bool active = false;
    _links.forEach([&](ModulationLink* link) {
        active = active || (link->targetParameter == parameter && contributes(link));
    });
    return active;
}

}  // namespace Corvane
