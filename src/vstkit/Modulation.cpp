#include "src/vstkit/Modulation.h"

#include "platform/ImageTeardown.h"

#include <algorithm>
#include <climits>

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
      once(properties.once) {
    Mutex::ScopedLock lock(_teardown);
    registerLocked();
}

ModulationLink::~ModulationLink() { unlink(); }

void ModulationLink::storeLinkInSourceAndTarget() {
    Mutex::ScopedLock lock(_teardown);
    registerLocked();
}

void ModulationLink::unlink() {
    Mutex::ScopedLock lock(_teardown);
    detachLocked();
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

void ModulationLink::registerLocked() {
    // The source's mutex is released before the target's is taken.
    if (ModulationSource* s = source.load())
        s->addModulationLink(this);
    if (ModulationTarget* t = target.load())
        t->addModulation(this);
}

void ModulationLink::detachLocked() {
    enabled.store(false, kRelaxed);
    if (ModulationSource* s = source.load())
        s->removeModulationLink(this);
    if (ModulationTarget* t = target.load())
        t->removeModulation(this);
    source.store(nullptr);
    target.store(nullptr);
}

void ModulationLink::release(ModulationLink* link) {
    bool last = false;
    {
        Mutex::ScopedLock lock(link->_teardown);
        link->detachLocked();
        last = link->_holders.fetch_sub(1) == 1;
    }
    if (last)
        delete link;
}

// --- ModulationSource ---------------------------------------------------------

ModulationSource::ModulationSource() {
    ModulationLink::preparePool();
    _links.reserve(kReservedLinks);
}

ModulationSource::~ModulationSource() {
    std::vector<ModulationLink*> links;
    {
        Mutex::ScopedLock lock(_mutex);
        links.swap(_links);
    }
    for (ModulationLink* link : links)
        ModulationLink::release(link);
}

float ModulationSource::getGlobalModulationAmount() { return 1.0f; }
bool ModulationSource::getGlobalModulationAmountBipolarMode() { return false; }
void ModulationSource::tick() {}

void ModulationSource::addModulationLink(ModulationLink* link) {
    if (!link || link->source.load() != this)
        return;
    Mutex::ScopedLock lock(_mutex);
    if (std::find(_links.begin(), _links.end(), link) != _links.end())
        return;
    _links.push_back(link);
    link->_holders.fetch_add(1);
}

void ModulationSource::removeModulationLink(ModulationLink* link) {
    Mutex::ScopedLock lock(_mutex);
    const auto kept = std::remove(_links.begin(), _links.end(), link);
    const auto removed = static_cast<int>(_links.end() - kept);
    _links.erase(kept, _links.end());
    if (link && removed > 0)
        link->_holders.fetch_sub(removed);
}

void ModulationSource::removeModulationLink(uint64_t index) {
    ModulationLink* link = nullptr;
    {
        Mutex::ScopedLock lock(_mutex);
        if (index >= _links.size())
            return;
        link = _links[index];
        _links.erase(_links.begin() + static_cast<std::ptrdiff_t>(index));
    }
    ModulationLink::release(link);
}

void ModulationSource::setModulationLinkProperties(uint64_t index, const ModulationLink::LinkProperties& properties) {
    Mutex::ScopedLock lock(_mutex);
    if (index < _links.size())
        _links[index]->assign(properties);
}

void ModulationSource::reserveLinks(std::size_t count) {
    Mutex::ScopedLock lock(_mutex);
    _links.reserve(count);
}

uint64_t ModulationSource::getNumModulationLinks() const {
    Mutex::ScopedLock lock(_mutex);
    return _links.size();
}

// --- ModulationTarget ---------------------------------------------------------

ModulationTarget::ModulationTarget() {
    ModulationLink::preparePool();
    _links.reserve(kReservedLinks);
}

ModulationTarget::LinkMap::iterator ModulationTarget::firstAfter(int parameter) {
    return std::upper_bound(_links.begin(), _links.end(), parameter,
                            [](int p, const LinkEntry& entry) { return p < entry.first; });
}

std::pair<ModulationTarget::LinkMap::const_iterator, ModulationTarget::LinkMap::const_iterator>
ModulationTarget::linksOf(int parameter) const {
    const auto first = std::lower_bound(_links.begin(), _links.end(), parameter,
                                        [](const LinkEntry& entry, int p) { return entry.first < p; });
    auto last = first;
    while (last != _links.end() && last->first == parameter) ++last;
    return {first, last};
}

ModulationTarget::~ModulationTarget() { ModulationTarget::deleteAllModulationLinks(); }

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
    const int parameter = link->targetParameter;
    Mutex::ScopedLock lock(_mutex);
    const auto range = linksOf(parameter);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == link)
            return;
    _links.insert(firstAfter(parameter), LinkEntry(parameter, link));
    link->_holders.fetch_add(1);
}

void ModulationTarget::removeModulation(ModulationLink* link) {
    if (!link)
        return;
    const int parameter = link->targetParameter;
    Mutex::ScopedLock lock(_mutex);
    const auto range = linksOf(parameter);
    const auto found = std::find_if(range.first, range.second, [link](const auto& entry) { return entry.second == link; });
    if (found == range.second)
        return;
    _links.erase(found);
    link->_holders.fetch_sub(1);
    if (linksOf(parameter).first == linksOf(parameter).second)
        setModulatedParameterValue(parameter, getBaseParameterValue(parameter));
}

void ModulationTarget::deleteAllModulationLinks() {
    // One link at a time, the last first, so the reserved storage stays (a
    // voice ending on the audio thread frees nothing but the links' slots).
    for (;;) {
        ModulationLink* link = nullptr;
        {
            Mutex::ScopedLock lock(_mutex);
            if (_links.empty())
                break;
            link = _links.back().second;
            _links.pop_back();
        }
        ModulationLink::release(link);
    }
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
    Mutex::ScopedLock lock(_mutex);
    auto it = _links.begin();
    const auto end = _links.end();
    while (it != end) {
        const int parameter = it->first;
        float factor = 1.0f;
        float offset = 0.0f;
        const float base = getBaseParameterValue(parameter);
        for (; it != end && it->first == parameter; ++it)
            if (contributes(it->second))
                processLink(factor, offset, it->second);
        setModulatedParameterValue(parameter, clampUnit(base * factor + offset));
    }
}

float ModulationTarget::applyModulations(int parameter, float value) {
    Mutex::ScopedLock lock(_mutex);
    float factor = 1.0f;
    float offset = 0.0f;
    const auto range = linksOf(parameter);
    for (auto it = range.first; it != range.second; ++it)
        if (contributes(it->second))
            processLink(factor, offset, it->second);
    return clampUnit(value * factor + offset);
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
    Mutex::ScopedLock lock(_mutex);
    const auto range = linksOf(parameter);
    return static_cast<uint64_t>(range.second - range.first);
}

bool ModulationTarget::hasActiveModulations(int parameter) const {
    Mutex::ScopedLock lock(_mutex);
    const auto range = linksOf(parameter);
    return std::any_of(range.first, range.second, [](const auto& entry) { return contributes(entry.second); });
}

}  // namespace Corvane
