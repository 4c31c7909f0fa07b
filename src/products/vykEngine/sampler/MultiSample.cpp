/*
 * Turns regions and multisamples into JSON and back, and takes or releases the preloaded heads of
 * the samples they name. A file load runs in two halves: readFile parses and checks the text on a
 * copy and replaces this object once it has been accepted, then preloadRegionsOfFile fetches the
 * heads region by region. Heads are found again by a region's sample path and preload position, so
 * they have to be released before the regions that name them are replaced or erased.
 * samplesPreloaded records whether there are heads to release, and releaseTriggerFlag follows the
 * regions' trigger types.
 */
#include "src/products/vykEngine/sampler/MultiSample.h"

#include "src/products/vykEngine/StateRanges.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "xplatform/CrossPlatform.h"

#include <algorithm>
#include <cstdint>

namespace Vyk {

namespace {

namespace Json = Corvane::Json;

const char* const kErrorTitle = "Error";

// True when two ranges overlap partly, each reaching past the other: 36-60 and 48-72 do. A range
// inside the other (36-60 and 40-50), equal ranges and ranges that share just an edge (36-48 and
// 48-60) do not count, since the comparisons are strict.
bool straddles(int a, int b, int c, int d) { return (a < c && c < b && b < d) || (c < a && a < d && d < b); }

// A missing member passes, because setState has a default for it; one that is present must hold an
// integer.
bool optionalIs(const picojson::value& v, const char* key, bool integer) {
    const picojson::value* m = Json::find(v, key);
    return !m || (integer ? m->is<int64_t>() : false);
}

}  // namespace

// ---- Region ------------------------------------------------------------------------

Region::~Region() = default;

// The keys differ by case: lower case for the low end of a range, upper case for the high end.
// `modified` is not written; setState clears it.
void Region::getState(picojson::value& v) {
    Json::set(v, "l", lowKey.get());
    Json::set(v, "L", highKey.get());
    Json::set(v, "v", lowVelocity.get());
    Json::set(v, "V", highVelocity.get());
    Json::set(v, "t", transpose);
    Json::set(v, "f", fineTune);
    Json::set(v, "d", gain);
    Json::set(v, "c", pan);
    Json::set(v, "li", loopIndex);
    Json::set(v, "S", sampleStart);
    Json::set(v, "E", sampleEnd);
    Json::set(v, "SS", startSlice);
    Json::set(v, "SE", endSlice);
    Json::set(v, "g", triggerType);
    Json::set(v, "rr", roundRobinGroup);
    Json::set(v, "x", exclusiveZone);
    Json::set(v, "p", samplePath);
    Json::set(v, "i", reverse);
}

// Checks the types of all members before it assigns the first field, so a false return leaves the
// region as it was. Key range, velocity range and sample path are required; the rest have
// defaults.
bool Region::setState(const picojson::value& v) {
    if (!v.is<picojson::object>()) return false;
    for (const char* key : {"l", "L", "v", "V"})
        if (!Json::sanitycheck<long>(v, key)) return false;
    if (!Json::sanitycheck<std::string>(v, "p")) return false;
    // int64Of below calls get<int64_t>() without a test of its own, so an optional number it reads
    // must be in this list.
    for (const char* key : {"t", "f", "d", "c", "S", "E", "SS", "SE", "g", "x", "li"})
        if (!optionalIs(v, key, true)) return false;
    if (Json::has(v, "rr") && !Json::sanitycheck<std::string>(v, "rr")) return false;
    if (Json::has(v, "i") && !Json::sanitycheck<bool>(v, "i")) return false;

    auto int64Of = [&](const char* key, int64_t fallback) {
        const picojson::value* m = Json::find(v, key);
        return m ? m->get<int64_t>() : fallback;
    };
    // Keeps the low eight bits rather than clamping: 300 becomes 44 and -1 becomes 255.
    auto byteOf = [&](const char* key) { return int(uint8_t(int64Of(key, 0))); };
    // Clamps where byteOf wraps: a value beyond a limit becomes that limit. It compares in 64
    // bits, so the later narrowing to int32_t cannot change the sign of a huge number.
    auto heldTo = [&](const char* key, int64_t fallback, int64_t low, int64_t high) {
        return std::min(std::max(int64Of(key, fallback), low), high);
    };
    lowKey = MIDINote(byteOf("l"));
    highKey = MIDINote(byteOf("L"));
    lowVelocity = MIDIVelocity(byteOf("v"));
    highVelocity = MIDIVelocity(byteOf("V"));
    // The tuning a region adds within the notes' range (semitones, and their
    // cents), so that its pitch ratio stays a number.
    const int64_t semitones = StateRanges::kMaxSemitones;
    transpose = int32_t(heldTo("t", 0, -semitones, semitones));
    fineTune = int32_t(heldTo("f", 0, -100 * semitones, 100 * semitones));
    gain = int32_t(heldTo("d", 0, kMinGainDb, kMaxGainDb));
    pan = int32_t(heldTo("c", 50, kMinPan, kMaxPan));
    // The length of the sample is not known here, so just negative values are cut.
    // getSampleStartEnd holds the end to the real length, and preloadRegionSamples takes a start
    // and end of 0 as the whole sample.
    sampleStart = heldTo("S", 0, 0, INT64_MAX);
    sampleEnd = heldTo("E", 0, 0, INT64_MAX);
    // Slice numbers are kept unchecked; getSampleStartEnd copes with negative ones and those past
    // the last hit point.
    startSlice = int32_t(int64Of("SS", 0));
    endSlice = int32_t(int64Of("SE", 0));
    triggerType = int32_t(int64Of("g", NoteOn));
    // The default goes in before the read, so a region that is reused does not keep its earlier
    // group when "rr" is missing. `reverse` below works the same way.
    roundRobinGroup = "None";
    Json::read(v, "rr", roundRobinGroup);
    exclusiveZone = uint32_t(int64Of("x", 0));
    loopIndex = int32_t(int64Of("li", -1));
    reverse = false;
    Json::read(v, "i", reverse);
    samplePath = Json::find(v, "p")->get<std::string>();
    modified = false;
    return true;
}

// Both ends of both ranges are inclusive. A range whose low end is above its high end matches
// nothing.
bool Region::isActionable(int note, int velocity) const {
    return lowKey.get() <= note && note <= highKey.get() && lowVelocity.get() <= velocity &&
           velocity <= highVelocity.get();
}

// Reports partial overlap as straddles defines it, so two regions on the same keys, or one nested
// in the other, give false.
bool Region::keyrangesOverlap(const Region& o) const {
    return straddles(lowKey.get(), highKey.get(), o.lowKey.get(), o.highKey.get());
}

bool Region::velocitiesOverlap(const Region& o) const {
    return straddles(lowVelocity.get(), highVelocity.get(), o.lowVelocity.get(), o.highVelocity.get());
}

// Start, end, slices and `reverse` stay this region's own. No head is taken or released here,
// although the sample path may change; a null source changes nothing.
void Region::copy(const Region* o) {
    if (!o) return;
    lowKey = o->lowKey;
    highKey = o->highKey;
    lowVelocity = o->lowVelocity;
    highVelocity = o->highVelocity;
    transpose = o->transpose;
    fineTune = o->fineTune;
    gain = o->gain;
    pan = o->pan;
    triggerType = o->triggerType;
    roundRobinGroup = o->roundRobinGroup;
    exclusiveZone = o->exclusiveZone;
    samplePath = o->samplePath;
    loopIndex = o->loopIndex;
    modified = true;
}

// Gives the frames to play, `end` being one past the last. For a sliced sample the hit points
// decide and sampleStart and sampleEnd are ignored. Without metadata the length counts as 0, so
// the range comes out empty.
void Region::getSampleStartEnd(const SampleMetaData* m, int64_t& start, int64_t& end) const {
    const int64_t frames = m ? int64_t(m->numFrames) : 0;
    if (m && m->sliced) {
        const size_t n = m->hitPoints.size();
        if (n == 0) {
            start = 0;
            end = frames;
        } else {
            // With hit points 0, 1000 and 2500 in 4000 frames, slices 1 to 2 give 1000 to 2500,
            // and an end slice of 3 gives 4000. The unsigned casts turn -1 into a huge index,
            // which lands on the last hit point as a start and on the sample's end as an end.
            start = m->hitPoints[std::min<size_t>(uint32_t(startSlice), n - 1)];
            end = uint32_t(endSlice) < n ? int64_t(m->hitPoints[uint32_t(endSlice)]) : frames;
        }
    } else {
        start = sampleStart;
        end = sampleEnd;
    }
    // The order matters: the end is first cut to the sample, then raised to the start, so the
    // length is never negative. Start 5000 and end 6000 in 4000 frames give 5000 to 5000, an empty
    // range.
    end = std::min(end, frames);
    end = std::max(end, start);
}

// A reversed region begins at its end, so its head is the last kPreloadFrames before sampleEnd, or
// starts at 0 if the end is nearer than that. Preload and release both ask here: a change to
// start, end or `reverse` between the two makes the release name another position.
int64_t Region::preloadPosition() const {
    return reverse ? std::max<int64_t>(sampleEnd - SamplePreloader::kPreloadFrames, 0) : sampleStart;
}

// ---- RoundRobinList ------------------------------------------------------------------

const char* const RoundRobinList::kNone = "None";

// "None" is held at Fixed whatever type is passed. For other names the last type given wins.
void RoundRobinList::addKey(const std::string& name, int32_t type) {
    auto it = _groups.find(name);
    if (it == _groups.end())
        _groups[name] = name == kNone ? int32_t(Fixed) : type;
    else if (name != kNone)
        it->second = type;
}

// Unknown names and stored values outside Fixed to Random read as Fixed. The stored number itself
// is left alone, so getState writes it back unchanged.
int32_t RoundRobinList::typeOf(const std::string& name) const {
    auto it = _groups.find(name);
    if (it == _groups.end()) return Fixed;
    return it->second >= Fixed && it->second <= Random ? it->second : int32_t(Fixed);
}

// ---- MultiSample ------------------------------------------------------------------------

MultiSample::MultiSample(const Region& region) : regions{region} {
    // Names the multisample after the sample file: "Drums/Kick.01.wav" gives "Kick.01". The folder
    // goes first, so that a dot in a folder's name is not taken for the start of the extension.
    std::string base = region.samplePath;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    name = base;
}

MultiSample::~MultiSample() = default;

void MultiSample::getState(picojson::value& v) {
    Json::set(v, "name", name);
    picojson::array list;
    for (Region& r : regions) {
        picojson::value item = Json::emptyObject();
        r.getState(item);
        list.push_back(item);
    }
    Json::setMember(v, "r", picojson::value(list));
    picojson::value groups = Json::emptyObject();
    for (const auto& g : roundRobinList.groups()) Json::set(groups, g.first, g.second);
    Json::setMember(v, "roundRobins", groups);
    Json::set(v, "crossfadeVelocities", crossfadeVelocities);
    Json::set(v, "crossfadeNotes", crossfadeNotes);
}

// Everything that can fail is tested before the name, groups and regions are touched; a refusal
// changes _refusal alone. That text is set for the two region limits and stays empty for malformed
// input, which readFile words itself.
bool MultiSample::setState(const picojson::value& v) {
    _refusal.clear();
    if (!Json::sanitycheck<picojson::array>(v, "r")) return false;
    const picojson::array& items = Json::find(v, "r")->get<picojson::array>();
    // Tested before the regions are read, so an oversized list costs no memory for them.
    if (items.size() > kMaxRegions) {
        _refusal = "has " + std::to_string(items.size()) + " regions (at most " + std::to_string(kMaxRegions) + ")";
        return false;
    }
    std::vector<Region> read;
    read.reserve(items.size());
    for (const picojson::value& item : items) {
        Region r;
        if (!r.setState(item)) return false;
        read.push_back(r);
    }
    // Regions per key: +1 where a key range starts, −1 after it ends.
    constexpr int kKeys = 128;
    // Ranges 36-48 and 48-60 put +1 at 36 and 48 and -1 at 49 and 61, so the running sum is 2 on
    // key 48 alone. The extra slot takes the -1 of a range that ends on key 127.
    int steps[kKeys + 1] = {};
    for (const Region& r : read) {
        // Keys above 127 are cut off. A range wholly above them, or one that runs backwards,
        // covers no key and is skipped, as its -1 would otherwise come before its +1.
        const int low = r.lowKey.get(), high = std::min(r.highKey.get(), kKeys - 1);
        if (low > high) continue;
        ++steps[low];
        --steps[high + 1];
    }
    for (int key = 0, count = 0; key < kKeys; ++key) {
        count += steps[key];
        if (size_t(count) > kMaxRegionsPerKey) {
            _refusal = "has " + std::to_string(count) + " regions on key " + std::to_string(key) + " (at most " +
                       std::to_string(kMaxRegionsPerKey) + ")";
            return false;
        }
    }
    const picojson::value* rr = Json::find(v, "roundRobins");
    // A "roundRobins" that is no object counts as absent, while an object holding a value that is
    // no integer refuses the whole multisample.
    if (rr && !rr->is<picojson::object>()) rr = nullptr;
    if (rr)
        for (const auto& entry : rr->get<picojson::object>())
            if (!entry.second.is<int64_t>()) return false;

    // Nothing fails from here on. Group names are added to those the list already holds, with
    // their types replaced.
    name = "Unnamed";
    Json::read(v, "name", name);
    if (rr)
        for (const auto& entry : rr->get<picojson::object>())
            roundRobinList.addKey(entry.first, int32_t(entry.second.get<int64_t>()));
    roundRobinList.addKey(RoundRobinList::kNone, RoundRobinList::Fixed);
    // The former regions go with `read` at the end of the call, and their heads are not released
    // here: a caller that has preloaded them must do so around this call, as readFile does.
    regions.swap(read);
    crossfadeVelocities = false;
    Json::read(v, "crossfadeVelocities", crossfadeVelocities);
    crossfadeNotes = false;
    Json::read(v, "crossfadeNotes", crossfadeNotes);
    recomputeReleaseTriggerFlag();
    return true;
}

// "Keys\Grand.wav" becomes "Keys/Grand.vykm" under the multisamples folder. A dot before the last
// separator belongs to a folder and stays; in the file name, whatever follows the last dot is
// dropped, so "Pad 1.5" gives "Pad 1.vykm".
std::string MultiSample::pathOfMultisample(const std::string& name) {
    std::string path = name;
    const size_t sep = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.erase(dot);
    path += ".vykm";
    std::replace(path.begin(), path.end(), '\\', '/');
    return VykProject::kDefaultMultisamplesFolder + path;
}

// readFile has refused a null expansion by the time the project is asked of it.
bool MultiSample::loadFile(const VykExpansion* expansion, const std::string& fileName) {
    std::string text;
    if (!readFile(expansion, fileName, text)) return false;
    return preloadRegionsOfFile(expansion->getProject(), pathOfMultisample(fileName), text);
}

// Replaces the regions without preloading them, and hands back the text so that
// preloadRegionsOfFile can find the line naming each sample. After a failure the regions and their
// heads are as before.
bool MultiSample::readFile(const VykExpansion* expansion, const std::string& fileName, std::string& text) {
    const FileSystem* fs = expansion ? expansion->getFileSystem() : nullptr;
    if (!fs) return false;
    const std::string path = pathOfMultisample(fileName);
    text = fs->loadToString(path);
    // An empty file is reported as missing too. An empty file name fails without an alert.
    if (text.empty()) {
        if (!fileName.empty()) CrossPlatformAlert(kErrorTitle, "Missing multisample: " + path);
        return false;
    }
    picojson::value parsed;
    std::string error;
    if (!Json::parse(parsed, text, error)) {
        jsonParseError(error);
        CrossPlatformAlert(kErrorTitle, "This multisample cannot be read: " + path + ": " + error);
        return false;
    }
    // The state is read into a copy, so a refused file costs this object nothing. The copy's flag
    // is cleared because the regions it is about to read have no heads yet.
    MultiSample next(*this);
    next.samplesPreloaded = false;
    if (!next.setState(parsed)) {
        // The copy is dropped on return, so its reason is brought over for callers that ask this
        // object.
        _refusal = next.lastRefusal();
        const std::string why =
            _refusal.empty() ? "it holds no list of regions \"r\", or an entry that does not read" : "it " + _refusal;
        CrossPlatformAlert(kErrorTitle, "This multisample cannot be read: " + path + ": " + why);
        return false;
    }
    // Must come before the assignment: the release goes by the old regions' paths and positions,
    // which the assignment overwrites.
    clearPreloadedData(expansion->getProject());
    *this = next;
    return true;
}

// `giveUp` is asked before each region. Once it says yes, the heads taken so far are released one
// by one, since clearPreloadedData would return at once while samplesPreloaded is still false.
bool MultiSample::preloadRegionsOfFile(const VykProject* project, const std::string& path, const std::string& text,
                                       const std::function<bool()>& giveUp) {
    // A sample that cannot be had is told of with the line that names it.
    for (size_t i = 0; i < regions.size(); ++i) {
        if (giveUp && giveUp()) {
            for (size_t j = 0; j < i; ++j) clearPreloadedDataForRegion(project, regions[j]);
            return false;
        }
        Region& r = regions[i];
        const int line = SampleNamedBy::lineOfString(text, r.samplePath);
        // Lives for one pass of the loop, so an alert raised while this region preloads names this
        // line. If the path is not found in the text, the file alone is named.
        SampleNamedBy namedBy("sample", line > 0 ? path + " line " + std::to_string(line) : path);
        preloadRegionSamples(project, r);
    }
    samplesPreloaded = true;
    return true;
}

void MultiSample::addRegion(const Region& region, VykProject* project) {
    regions.push_back(region);
    // Adding a region can turn the flag on but never off, so no recount is needed.
    if (region.triggerType == Region::NoteOff) releaseTriggerFlag = true;
    // Preloads the stored copy, not the argument, because preloading may fill in the region's end.
    preloadRegionSamples(project, regions.back());
}

void MultiSample::removeRegion(size_t index, const VykProject* project) {
    if (index >= regions.size()) return;
    // The head goes while the region still exists to name it. An index out of range has returned
    // above.
    if (project && samplesPreloaded) clearPreloadedDataForRegion(project, regions[index]);
    regions.erase(regions.begin() + long(index));
    // The region removed may have been the last one triggered by note-off.
    recomputeReleaseTriggerFlag();
}

void MultiSample::preloadSamples(const VykProject* project) {
    // Covers both passes, as each of them looks up metadata.
    SampleNamedBy namedBy("sample", "the multisample \"" + name + "\"");
    // Every region's heads are asked of the disk before any is read, so that
    // the disk reads them side by side rather than one after the other.
    for (const Region& r : regions) prefetchRegionSamples(project, r);
    for (Region& r : regions) preloadRegionSamples(project, r);
    samplesPreloaded = true;
}

namespace {

// The expansion and the metadata path of a region's sample; false when the
// path resolves to nothing.
bool resolve(const VykProject* project, const Region& region, const VykExpansion*& expansion, std::string& metaPath) {
    // `expansion` and `metaPath` are meant for use after a true result; after false they may be
    // null or empty.
    if (!project || region.samplePath.empty()) return false;
    std::string path = region.samplePath;
    expansion = project->parsePath(path);
    if (!expansion) return false;
    metaPath = project->getPathFromSampleName(path);
    return !metaPath.empty();
}

}  // namespace

// A sample path that resolves to nothing is passed over without an alert.
void MultiSample::preloadRegionSamples(const VykProject* project, Region& region) {
    const VykExpansion* expansion = nullptr;
    std::string metaPath;
    if (!resolve(project, region, expansion, metaPath)) return;
    SampleMetaData* meta = SampleMetaData::lookupMetaData(expansion, metaPath, true);
    // A range of 0 to 0 stands for the whole sample. It is filled in before preloadPosition is
    // asked, because a reversed region with an end of 0 would get the head at frame 0 instead of
    // the one before its last frame.
    if (region.sampleStart == 0 && region.sampleEnd == 0) {
        region.sampleEnd = meta->numFrames;
        region.modified = true;
    }
    // The file is opened only when its head is not built yet.
    if (!SamplePreloader::instance().preload(meta, expansion->getFileSystem(), long(region.preloadPosition()))) {
        // A record that did not load has said so itself ("Missing sample").
        if (SampleMetaData::lookupMetaData(metaPath) == meta)
            CrossPlatformAlert(kErrorTitle, "Missing sample data: " + meta->getDataFilePath() + " (of " + metaPath + ")" +
                                                SampleNamedBy::namedBy());
    }
}

// Does not fill in a region's end, so a whole-sample range may still reach the preloader as 0 to
// 0; the preload pass that follows sets it.
void MultiSample::prefetchRegionSamples(const VykProject* project, const Region& region) {
    const VykExpansion* expansion = nullptr;
    std::string metaPath;
    if (!resolve(project, region, expansion, metaPath)) return;
    const SampleMetaData* meta = SampleMetaData::lookupMetaData(expansion, metaPath, true);
    if (!meta || SampleMetaData::lookupMetaData(metaPath) != meta) return;  // did not load
    SamplePreloader::instance().prefetch(meta, expansion->getFileSystem(), long(region.sampleStart),
                                         long(region.sampleEnd));
}

// The flag makes a second call do nothing, so the same heads are not released twice.
void MultiSample::clearPreloadedData(const VykProject* project) {
    if (!samplesPreloaded) return;
    samplesPreloaded = false;
    for (const Region& r : regions) clearPreloadedDataForRegion(project, r);
}

// Resolves the sample as the preload did and gives up the head at the region's present position.
// With no metadata record or no preloader there is nothing to release.
void MultiSample::clearPreloadedDataForRegion(const VykProject* project, const Region& region) {
    const VykExpansion* expansion = nullptr;
    std::string metaPath;
    if (!resolve(project, region, expansion, metaPath)) return;
    SampleMetaData* meta = SampleMetaData::lookupMetaData(metaPath);
    SamplePreloader* preloader = *SamplePreloader::getInstancePtr(true);
    if (meta && preloader) preloader->release(meta, long(region.preloadPosition()));
}

// Needed after regions are replaced or removed, when the last note-off region may have gone.
void MultiSample::recomputeReleaseTriggerFlag() {
    releaseTriggerFlag = std::any_of(regions.begin(), regions.end(),
                                     [](const Region& r) { return r.triggerType == Region::NoteOff; });
}

}  // namespace Vyk
