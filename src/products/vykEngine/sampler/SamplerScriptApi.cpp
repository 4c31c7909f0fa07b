/*
 * Gives scripts access to a sampler engine's multisample, its regions and the loading of sample
 * files. registerScripts binds the members to a Duktape heap; script calls then land in the
 * engine's own methods or in ScriptRegion, a handle that keeps the engine and an index and looks
 * its region up again at each call. Edits run their size or name checks first and change the
 * regions afterwards, so a refusal leaves the multisample as it was. Auditioning takes another
 * path: the root key is packed into an integer, posted, and unpacked by auditionAsync, which plays
 * the note on the owner layer.
 */
#include "src/products/vykEngine/sampler/SamplerEngine.h"

#include "platform/dukglue/dukglue.h"
#include "patterns/ThreadIdentity.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/DroppedSamples.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/VstPlugin.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Vyk {
namespace Sampler {

// Setting the base class lets a script reach what is registered for VykOsc through an Engine
// object as well. A property registered with a null setter, such as numRegions or lowKey, is
// read-only to scripts.
void Engine::registerScripts(duk_context* heap) {
    dukglue_set_base_class<VykOsc, Engine>(heap);
    dukglue_register_property(heap, &Engine::scriptGetMultisample, &Engine::scriptSetMultisample, "multisample");
    dukglue_register_property(heap, &Engine::scriptGetNumRegions, nullptr, "numRegions");
    dukglue_register_property(heap, &Engine::scriptGetBaseKeyMode, &Engine::scriptSetBaseKeyMode, "baseKeyMode");
    dukglue_register_method(heap, &Engine::scriptGetSampleStart, "getSampleStart");
    dukglue_register_method(heap, &Engine::scriptSetSampleStart, "setSampleStart");
    dukglue_register_method(heap, &Engine::scriptGetSampleEnd, "getSampleEnd");
    dukglue_register_method(heap, &Engine::scriptSetSampleEnd, "setSampleEnd");
    dukglue_register_method(heap, &Engine::scriptGetRegion, "getRegion");
    dukglue_register_method(heap, &Engine::scriptAddRegion, "addRegion");
    dukglue_register_method(heap, &Engine::scriptAudition, "audition");
    dukglue_register_method(heap, &Engine::loadSampleFile, "loadSampleFile");
    dukglue_register_property(heap, &ScriptRegion::getSample, &ScriptRegion::setSample, "sample");
    dukglue_register_property(heap, &ScriptRegion::getReverse, &ScriptRegion::setReverse, "reverse");
    dukglue_register_property(heap, &ScriptRegion::getLowKey, nullptr, "lowKey");
    dukglue_register_property(heap, &ScriptRegion::getHighKey, nullptr, "highKey");
    dukglue_register_property(heap, &ScriptRegion::getLowVelocity, nullptr, "lowVelocity");
    dukglue_register_property(heap, &ScriptRegion::getHighVelocity, nullptr, "highVelocity");
}

namespace {

// A text past its bound is refused where a script sets it: the user is
// told, and the script gets an error naming the member.
void refuseIfBound(const char* member, const std::string& refused) {
    // An empty text means nothing was refused. Any other text ends in a throw, so callers must
    // come here before they change state.
    if (refused.empty()) return;
    CrossPlatformAlert("Error", refused);
    throw DukglueError(std::string(member) + ": " + refused);
}

}  // namespace

void Engine::scriptSetMultisample(const std::string& name) {
    VykProject* project = getProject();
    if (!project) return;
    refuseIfBound("multisample", VykInstrument::refuseName(getCurrentInstrument(), multiSample.name, name));
    // parsePath works on a copy, and what it leaves there is what gets loaded. A name that yields
    // no expansion changes nothing and raises no error.
    std::string path = name;
    if (const VykExpansion* expansion = project->parsePath(path)) loadMultiSample(expansion, path);
}

namespace {

// Null stands both for a missing region and for a sample without metadata, so callers that have
// tested the result may use the region without testing it too.
const SampleMetaData* metaOf(const Engine& engine, const Region* region) {
    return region ? engine.getSampleMetaData(region->samplePath) : nullptr;
}

}  // namespace

uint32_t Engine::scriptGetSampleStart(int index) const {
    const Region* region = const_cast<Engine*>(this)->regionAt(index);
    const SampleMetaData* meta = metaOf(*this, region);
    if (!meta) return 0;
    if (meta->sliced) {
        if (meta->hitPoints.empty()) return 0;
        const size_t n = meta->hitPoints.size();
        // The cast turns a negative slice into a huge number, so the clamp sends it to the last
        // hit point, as it does a slice past the end: with 4 hit points, both -1 and 9 read entry
        // 3.
        return meta->hitPoints[std::min<size_t>(uint32_t(region->startSlice), n - 1)];
    }
    return uint32_t(region->sampleStart);
}

uint32_t Engine::scriptGetSampleEnd(int index) const {
    const Region* region = const_cast<Engine*>(this)->regionAt(index);
    const SampleMetaData* meta = metaOf(*this, region);
    if (!meta) return 0;
    int64_t start = 0, end = 0;
    // The region works out its end from the metadata, so the script gets that result and not the
    // raw sampleEnd field.
    region->getSampleStartEnd(meta, start, end);
    return uint32_t(end);
}

// Stores a slice index in place of a frame, so reading the start back gives the frame of the
// chosen hit point. The distances are unsigned: with hit points 0, 1000 and 2000 and frame 900,
// the first wraps to 4294966396, the others are 100 and 1100, and slice 1 is taken. Equal
// distances keep the earlier index, and fewer than two hit points give slice 0.
void Engine::setSliceFromFrame(Region& region, const SampleMetaData* meta, uint32_t frame, bool start) {
    int32_t slice = 0;
    if (meta->hitPoints.size() >= 2) {
        uint32_t best = meta->hitPoints[0] - frame;
        for (size_t i = 1; i < meta->hitPoints.size(); ++i) {
            const uint32_t d = meta->hitPoints[i] - frame;
            if (d < best) {
                best = d;
                slice = int32_t(i);
            }
        }
    }
    (start ? region.startSlice : region.endSlice) = slice;
}


void Engine::refuseIfEditWouldNotLoad() const {
    // The first edit has the state write the multisample whole.
    if (savedRegionCount() == 0) refuseIfBound("region", refuseRegions(multiSample.regions.size()));
}

void Engine::scriptSetSampleStart(int index, uint32_t frame) {
    const SampleMetaData* meta = metaOf(*this, regionAt(index));
    if (!meta) return;
    // This may throw, so it has to run before editRegion touches the region.
    refuseIfEditWouldNotLoad();
    editRegion(index, [&](Region& region) {
        if (meta->sliced) setSliceFromFrame(region, meta, frame, true);
        else region.sampleStart = frame;
    });
}

void Engine::scriptSetSampleEnd(int index, uint32_t frame) {
    const SampleMetaData* meta = metaOf(*this, regionAt(index));
    if (!meta) return;
    refuseIfEditWouldNotLoad();
    editRegion(index, [&](Region& region) {
        if (meta->sliced) setSliceFromFrame(region, meta, frame, false);
        else region.sampleEnd = frame;
    });
}

// Handles are made on first request and kept by the engine, so the same index returns the same
// pointer until forgetRegionHandles drops it. Growing the table moves only the owning pointers;
// the handles a script already refers to stay where they are.
ScriptRegion* Engine::scriptGetRegion(int index) {
    if (!regionAt(index)) return nullptr;
    if (regionHandles.size() <= size_t(index)) regionHandles.resize(size_t(index) + 1);
    auto& handle = regionHandles[size_t(index)];
    if (!handle) handle = std::make_unique<ScriptRegion>(this, index);
    return handle.get();
}

ScriptRegion* Engine::scriptAddRegion() {
    // No more than the state may hold: it would not load again. A new region
    // plays on every key.
    std::size_t onAKey = 0;
    // Finds the key with the most regions on it; a region on every key adds one there. With
    // regions on 0-60 and 50-127, key 55 has two, so the new one would make three.
    for (int key = 0; key < 128; ++key) {
        std::size_t count = 0;
        for (const Region& r : multiSample.regions) count += r.lowKey.get() <= key && key <= r.highKey.get();
        onAKey = std::max(onAKey, count);
    }
    if (onAKey + 1 > MultiSample::kMaxRegionsPerKey)
        refuseIfBound("addRegion", "A region was refused: a multisample holds at most " +
                                       std::to_string(MultiSample::kMaxRegionsPerKey) +
                                       " regions on one key, so that the preset can be saved and read again.");
    // The total is bounded apart from the count per key. Both checks precede addRegion because
    // either may throw.
    refuseIfBound("addRegion", refuseRegions(multiSample.regions.size() + 1));
    multiSample.addRegion(Region(), getProject());
    publish();
    return scriptGetRegion(int(multiSample.regions.size()) - 1);
}

// Returns an empty string on success and the reason otherwise; unlike the property setters, it
// reports a refusal through its result and does not throw.
std::string Engine::loadSampleFile(const std::string& path) {
    // What the user drops, or what the content folders hold: never any
    // other file a script names.
    std::vector<std::string> folders;
    if (auto* plugin = dynamic_cast<Corvane::VstPlugin*>(getEvents() ? getEvents()->mainVst : nullptr))
        folders = plugin->getContentFolders();
    std::string error;
    const SampleMetaData* meta = DroppedSamples::instance().load(path, folders, error);
    if (!meta) {
        // The user hears nothing new: told why, not only the script.
        CrossPlatformAlert(VykProject::kAlertTitle, error);
        return error;
    }
    // Its edit has the state write the multisample whole.
    const std::string tooMany =
        savedRegionCount() > 0 ? std::string() : refuseRegions(std::max<std::size_t>(multiSample.regions.size(), 1));
    if (!tooMany.empty()) {
        CrossPlatformAlert(VykProject::kAlertTitle, tooMany);
        return tooMany;
    }
    // An empty multisample gets one region to hold the sample, which is why the check above counts
    // at least 1. Otherwise the first region takes the sample and the others stay.
    if (multiSample.regions.empty()) {
        multiSample.addRegion(Region(), getProject());
        multiSample.regions.back().modified = true;
    }
    // The same path again is the new read: its record differs.
    editRegion(0, [&](Region& region) {
        region.samplePath = path;
        region.sampleStart = 0;
        region.sampleEnd = meta->numFrames;
        // Slices index the hit points of one particular sample, so the old values would mean
        // nothing for the new one.
        region.startSlice = region.endSlice = 0;
        region.loopIndex = -1;
    });
    return std::string();
}

// Drops the handles from `first` on: with five handles and `first` at 2, those at 2, 3 and 4 go.
// The script objects are invalidated before the resize destroys the handles, since they refer to
// them by pointer.
void Engine::forgetRegionHandles(size_t first) {
    if (regionHandles.size() <= first) return;
    DukglueContextOwner* heapOwner =
        getEvents() ? dynamic_cast<DukglueContextOwner*>(getEvents()->mainVst) : nullptr;
    for (size_t i = first; i < regionHandles.size(); ++i)
        if (regionHandles[i] && heapOwner) heapOwner->invalidateScriptObject(regionHandles[i].get());
    regionHandles.resize(first);
}

void Engine::scriptAudition(int index) {
    Region* region = regionAt(index);
    const SampleMetaData* meta = region ? getSampleMetaData(region->samplePath) : nullptr;
    if (!meta) return;
    // On the audio thread the copy is neither allocated nor published; only the note is posted.
    const bool onAudioThread = Corvane::AudioThreadRunnableChecker()();
    if (!onAudioThread) {
        // The whole sample, plainly, in a copy that only the audition plays:
        // the region itself, and so the saved state, stay as they are.
        auto plain = std::make_unique<Region>(*region);
        plain->loopIndex = -1;
        plain->transpose = 0;
        plain->fineTune = 0;
        plain->sampleStart = 0;
        plain->sampleEnd = 0;
        auditionRegion = std::move(plain);
        publish();
    }
    // The key sits in bits 8 to 15, where auditionAsync reads it: key 60 is posted as 15360 and
    // comes back as 60. Change both ends together.
    auditionCall->post(getEvents() ? getEvents()->uiToAudioQueue() : nullptr, static_cast<std::intptr_t>(meta->rootKey.get() & 0xff) << 8);
}

void Engine::auditionAsync(std::intptr_t argument) {
    VykLayer* layer = getOwnerLayer();
    if (!layer) return;
    const unsigned char key = static_cast<unsigned char>((static_cast<uintptr_t>(argument) >> 8) & 0xff);
    // The flag is raised just around noteOn, so code running inside that call can tell an audition
    // from an ordinary note.
    auditionPending = true;
    layer->noteOn(0, key, 127);
    auditionPending = false;
    layer->markActive();
}

// ---- Region handles --------------------------------------------------------------------

std::string ScriptRegion::getSample() const {
    const Region* r = engine->regionAt(index);
    return r ? r->samplePath : std::string();
}

void ScriptRegion::setSample(const std::string& path) {
    Region* r = engine->regionAt(index);
    // Setting the path already in place is no edit, whereas loadSampleFile applies even the same
    // path again.
    if (!r || r->samplePath == path) return;
    refuseIfBound("sample", VykInstrument::refuseName(engine->getCurrentInstrument(), r->samplePath, path));
    engine->refuseIfEditWouldNotLoad();
    engine->editRegion(index, [&](Region& region) { region.samplePath = path; });
}

bool ScriptRegion::getReverse() const {
    const Region* r = engine->regionAt(index);
    return r && r->reverse;
}

int ScriptRegion::getLowKey() const {
    const Region* r = engine->regionAt(index);
    // -1 lies below the lowest key, 0, so a script can tell a handle whose region is gone from a
    // real value.
    return r ? r->lowKey.get() : -1;
}

int ScriptRegion::getHighKey() const {
    const Region* r = engine->regionAt(index);
    return r ? r->highKey.get() : -1;
}

int ScriptRegion::getLowVelocity() const {
    const Region* r = engine->regionAt(index);
    return r ? r->lowVelocity.get() : -1;
}

int ScriptRegion::getHighVelocity() const {
    const Region* r = engine->regionAt(index);
    return r ? r->highVelocity.get() : -1;
}

void ScriptRegion::setReverse(bool reverse) {
    Region* r = engine->regionAt(index);
    // An unchanged value returns before the check, so it can neither raise an error nor count as
    // an edit.
    if (!r || r->reverse == reverse) return;
    engine->refuseIfEditWouldNotLoad();
    engine->editRegion(index, [&](Region& region) { region.reverse = reverse; });
}

}  // namespace Sampler
}  // namespace Vyk
