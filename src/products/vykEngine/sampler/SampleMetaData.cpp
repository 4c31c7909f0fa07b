/*
 * Loads sample descriptions from JSON, checks them against the raw data beside them and shares the
 * results through one process-wide registry. A creating lookup asks the registry first and
 * otherwise fills a new record through loadFile, which parses, checks the format, settles the data
 * path and loops, cuts the frame count to the data and only then tests the data and slices. A
 * record is registered after all of that has succeeded; a failed one is deleted and a default
 * record kept per path is handed out instead. Nested SampleNamedBy scopes, one chain per thread,
 * supply the wording of the alerts. The remaining methods turn loops and hit points into frame
 * positions.
 */
#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/vstkit/PluginDescription.h"
#include "xplatform/CrossPlatform.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace Vyk {

namespace {

namespace Json = Corvane::Json;

// Must have answered true for a key before u32 or i32 reads it, since those two use the result of
// find without testing it.
bool isInt(const picojson::value& v, const char* key) { return Json::sanitycheck<long>(v, key); }

// The cast keeps the low 32 bits, so a stored -1 reads as 4294967295.
uint32_t u32(const picojson::value& v, const char* key) {
    return static_cast<uint32_t>(Json::find(v, key)->get<int64_t>());
}
int32_t i32(const picojson::value& v, const char* key) {
    return static_cast<int32_t>(Json::find(v, key)->get<int64_t>());
}

// Reads a loop list in any of its forms into `out`: the key together with
// `pairKey` as two integers, an array of objects, or a flat array of
// integer pairs.
template <class Loop>
void readLoops(const picojson::value& v, const char* key, const char* pairKey, std::vector<Loop>& out) {
    // Loops are appended to `out`, so the caller empties it first. An absent key adds nothing.
    const picojson::value* member = Json::find(v, key);
    if (!member) return;
    // The two-integer form describes a single loop, for example "l": 100 with "L": 400. Without an
    // integer under `pairKey` no loop is added.
    if (member->is<int64_t>()) {
        if (isInt(v, pairKey)) {
            Loop loop;
            loop = Loop(static_cast<uint32_t>(member->get<int64_t>()), u32(v, pairKey));
            out.push_back(loop);
        }
        return;
    }
    if (!member->is<picojson::array>()) return;
    const picojson::array& items = member->get<picojson::array>();
    // Needed before front(), which must not be called on an empty array.
    if (items.empty()) return;
    // The first element decides the form of the whole list. An object that does not read as a loop
    // is left out and the others are kept, so later loops move down by one index.
    if (items.front().is<picojson::object>()) {
        for (const picojson::value& item : items) {
            Loop loop;
            if (loop.setState(item)) out.push_back(loop);
        }
    } else if (items.front().is<int64_t>()) {
        // One element that is not an integer rejects the whole flat list, because the pairing of
        // the values after it would be in doubt.
        for (const picojson::value& item : items)
            if (!item.is<int64_t>()) return;
        // An odd value at the end is ignored: [0, 100, 200] gives the single loop (0, 100).
        // Crossfade length and curve stay 0 in this form.
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            out.push_back(Loop(static_cast<uint32_t>(items[i].get<int64_t>()),
                               static_cast<uint32_t>(items[i + 1].get<int64_t>())));
    }
}

}  // namespace

// ---- Loops ---------------------------------------------------------------------

SampleMetaData::LoopDefinition::~LoopDefinition() = default;

void SampleMetaData::LoopDefinition::getState(picojson::value& state) {
    Json::set(state, "s", start);
    Json::set(state, "l", length);
    Json::set(state, "x", crossfadeLength);
    Json::set(state, "m", crossfadeCurve);
}

bool SampleMetaData::LoopDefinition::setState(const picojson::value& state) {
    // All required keys are tested before the first assignment, which is what keeps the loop
    // unchanged on failure.
    if (!isInt(state, "s") || !isInt(state, "l") || !isInt(state, "x")) return false;
    start = u32(state, "s");
    length = u32(state, "l");
    crossfadeLength = u32(state, "x");
    // The curve is optional, and its default 0 is kCrossfadeEqualPower.
    crossfadeCurve = isInt(state, "m") ? u32(state, "m") : 0;
    return true;
}

SampleMetaData::SlicedLoopDefinition::~SlicedLoopDefinition() = default;

void SampleMetaData::SlicedLoopDefinition::getState(picojson::value& state) {
    Json::set(state, "i", firstSlice);
    Json::set(state, "n", numSlices);
    Json::set(state, "x", crossfadeLength);
    Json::set(state, "m", crossfadeCurve);
}

bool SampleMetaData::SlicedLoopDefinition::setState(const picojson::value& state) {
    if (!isInt(state, "i") || !isInt(state, "n") || !isInt(state, "x")) return false;
    firstSlice = u32(state, "i");
    numSlices = u32(state, "n");
    crossfadeLength = u32(state, "x");
    // The same optional key and default as in LoopDefinition.
    crossfadeCurve = isInt(state, "m") ? u32(state, "m") : 0;
    return true;
}

// ---- The record ----------------------------------------------------------------

SampleMetaData::SampleMetaData() = default;
SampleMetaData::~SampleMetaData() = default;

// Writes the keys that setState reads. Loops go out as arrays of objects, the form that also
// carries crossfades, so the pair keys "L" and "sL" are not written.
void SampleMetaData::getState(picojson::value& state) {
    Json::set(state, "k", rootKey.get());
    Json::set(state, "f", formatTag);
    Json::set(state, "r", sampleRate);
    Json::set(state, "d", bitsPerSample);
    Json::set(state, "D", sourceBitsPerSample);
    Json::set(state, "c", numChannels);
    Json::set(state, "e", numFrames);
    picojson::array loopList;
    for (LoopDefinition& loop : loops) {
        picojson::value item = Json::emptyObject();
        loop.getState(item);
        loopList.push_back(item);
    }
    Json::setMember(state, "l", picojson::value(loopList));
    Json::set(state, "t", tune);
    Json::set(state, "v", volume);
    Json::set(state, "b", numBeats);
    Json::set(state, "B", sliced);
    picojson::array hits;
    for (uint32_t h : hitPoints) hits.push_back(Json::integer(h));
    Json::setMember(state, "h", picojson::value(hits));
    picojson::array slicedList;
    for (SlicedLoopDefinition& loop : slicedLoops) {
        picojson::value item = Json::emptyObject();
        loop.getState(item);
        slicedList.push_back(item);
    }
    Json::setMember(state, "sl", picojson::value(slicedList));
    Json::set(state, "n", name);
    Json::set(state, "p", dataPath);
    // Widened to double because setState reads the level back into a double.
    Json::set(state, "m", static_cast<double>(maxLevel));
    Json::set(state, "z", normalize);
}

bool SampleMetaData::setState(const picojson::value& v) {
    if (!v.is<picojson::object>()) return false;
    // Every required key first, so that a record that does not read keeps
    // its defaults instead of half a sample.
    for (const char* key : {"k", "f", "r", "d", "c", "e", "t", "v"})
        if (!isInt(v, key)) return false;
    if (!Json::sanitycheck<std::string>(v, "n") || !Json::sanitycheck<std::string>(v, "p")) return false;

    // From here on nothing can fail: every u32 and i32 call below reads a key tested above or
    // tests it in the same expression.
    rootKey = MIDINote(i32(v, "k"));
    formatTag = u32(v, "f");
    sampleRate = u32(v, "r");
    bitsPerSample = u32(v, "d");
    // Relies on bitsPerSample having been assigned just before.
    sourceBitsPerSample = isInt(v, "D") ? u32(v, "D") : bitsPerSample;
    numChannels = u32(v, "c");
    numFrames = u32(v, "e");
    loadLoopPoints(v);
    tune = i32(v, "t");
    // The limits are applied in 64 bits, before narrowing. A stored 4294967296 thus becomes 24,
    // where narrowing first would have made it 0.
    volume = int32_t(std::min<int64_t>(std::max<int64_t>(Json::find(v, "v")->get<int64_t>(), kMinVolumeDb),
                                       kMaxVolumeDb));
    numBeats = isInt(v, "b") ? i32(v, "b") : 1;
    // Reset first, because the record may hold a value from an earlier state and the result of
    // read is not looked at.
    sliced = false;
    Json::read(v, "B", sliced);
    hitPoints.clear();
    if (const picojson::value* hits = Json::find(v, "h")) {
        // Elements that are not integers are skipped rather than failing the record; the order and
        // range of the rest are left to hasPlayableSlices.
        if (hits->is<picojson::array>())
            for (const picojson::value& h : hits->get<picojson::array>())
                if (h.is<int64_t>()) hitPoints.push_back(static_cast<uint32_t>(h.get<int64_t>()));
    }
    name = Json::find(v, "n")->get<std::string>();
    dataPath = Json::find(v, "p")->get<std::string>();
    double level = 0.0;
    Json::read(v, "m", level);
    maxLevel = static_cast<float>(level);
    // Written as a negated test so that NaN, for which every ordered comparison is false, also
    // ends up as 0.
    if (!(maxLevel > 0.0f && std::isfinite(maxLevel))) maxLevel = 0.0f;
    normalize = false;
    Json::read(v, "z", normalize);
    return true;
}

void SampleMetaData::jsonParseError(const std::string& message) { _parseError = message; }

// Both lists are emptied before either is read. A loop file that holds only "l" therefore also
// removes the sliced loops that came from the metadata file.
void SampleMetaData::loadLoopPoints(const picojson::value& v) {
    loops.clear();
    slicedLoops.clear();
    readLoops(v, "l", "L", loops);
    readLoops(v, "sl", "sL", slicedLoops);
}

bool SampleMetaData::hasSupportedFormat() const {
    // A frame never straddles the end of a player's ring: the channel count
    // divides its power-of-two size.
    if (numChannels == 0 || numChannels > kMaxChannels || (numChannels & (numChannels - 1)) != 0) return false;
    // With tag 3 only 32-bit samples pass, with tag 1 only 8, 16 or 24 bits; every other tag is
    // refused.
    if (formatTag == 3) return bitsPerSample == 32;
    if (formatTag == 1) return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24;
    return false;
}

// Compares each hit point with the one before, so duplicates fail too: 0, 100, 100 would give the
// second slice no frames. A sliced sample without hit points passes.
bool SampleMetaData::hasPlayableSlices() const {
    if (!sliced) return true;
    for (size_t i = 0; i < hitPoints.size(); ++i) {
        if (hitPoints[i] >= numFrames) return false;
        if (i > 0 && hitPoints[i] <= hitPoints[i - 1]) return false;
    }
    return true;
}

// Two channels of 24 bits give 2 * 3 = 6 bytes. Check for the 0 of an unsupported format before
// dividing by the result.
uint32_t SampleMetaData::getFrameSize() const {
    return hasSupportedFormat() ? numChannels * (bitsPerSample / 8) : 0;
}

// Fills this record only; registering it is up to lookupMetaData. On failure the fields may
// already be changed, so the record should be thrown away.
bool SampleMetaData::loadFile(const VykExpansion* expansion, const std::string& path) {
    _failure.clear();
    const FileSystem* fs = expansion ? expansion->getFileSystem() : nullptr;
    if (!fs) return false;
    const std::string text = fs->loadToString(path);
    // An empty text counts as a missing file. _failure stays empty here, and that is how
    // lookupMetaData tells "Missing" from "cannot be read".
    if (text.empty()) return false;
    // Cleared so that an error found below belongs to this text. If it is still empty after a
    // failed setState, the text parsed but the record was refused.
    _parseError.clear();
    if (!Corvane::Serializable::setState(text)) {
        // Only the first line of the parser's message is used; without a line break, find returns
        // npos and substr takes the whole message.
        _failure = "cannot be read: " + (_parseError.empty() ? std::string("a required key is missing or of another type")
                                                             : _parseError.substr(0, _parseError.find('\n')));
        return false;
    }
    if (!hasSupportedFormat()) {
        _failure = "cannot be read: its format (\"f\" " + std::to_string(formatTag) + ", \"d\" " +
                   std::to_string(bitsPerSample) + " bits, \"c\" " + std::to_string(numChannels) +
                   " channels) is not one the sampler plays";
        return false;
    }
    if (sampleRate > kMaxSampleRate) {
        _failure = "cannot be read: its rate \"r\" " + std::to_string(sampleRate) + " is out of range";
        return false;
    }

    // Content made for flat sample folders names its data file without a
    // folder: it then lies in the metadata file's folder.
    const VykProject* project = expansion->getProject();
    const Corvane::JsonPluginDescription* description = project ? project->getPluginDescription() : nullptr;
    if (description && description->getCustomOption("addPathToVykr", false) &&
        dataPath.find('/') == std::string::npos) {
        const size_t slash = path.rfind('/');
        std::string mapped = slash == std::string::npos ? dataPath : path.substr(0, slash + 1) + dataPath;
        // Drops the first folder, since getDataFilePath puts the samples folder in front again.
        // With path "samples/pads/a.vyks" and data "a.vykr", mapped is "samples/pads/a.vykr" and
        // dataPath becomes "pads/a.vykr".
        const size_t first = mapped.find('/');
        dataPath = first == std::string::npos ? mapped : mapped.substr(first + 1);
    }

    const std::string loopText = fs->loadToString(path + "2");
    if (!loopText.empty()) {
        picojson::value loopState;
        std::string error;
        // A loop file that does not parse does not fail the load: the loops of the metadata file
        // stay, and the error is kept in _parseError only.
        if (Json::parse(loopState, loopText, error))
            loadLoopPoints(loopState);
        else
            jsonParseError(error);
    }
    // A length is believed only as far as the data file bears it out (a
    // data file that does not open is reported when a note plays it).
    SampleFile data(this);
    if (data.open(fs)) {
        // The count can only shrink: 1000 claimed frames over data for 800 become 800, while a
        // claim of 500 stays 500.
        numFrames = uint32_t(std::min<int64_t>(numFrames, data.framesInFile()));
        data.close();
        const std::string notAudio = whyDataIsNotAudio(fs);
        if (!notAudio.empty()) {
            _failure = "has data that is not audio: " + getDataFilePath() + " " + notAudio;
            return false;
        }
    }
    // Has to come after the frame count was cut. A hit point at 900 is fine for 1000 claimed
    // frames but not once the data turns out to hold 800.
    if (!hasPlayableSlices()) {
        _failure = "cannot be read: its hit points \"h\" do not ascend within its frames";
        return false;
    }
    return true;
}

// Judges the first 4096 bytes at most and returns the end of a sentence that loadFile puts after
// the file's path. The frame size must already be known, so the format is checked before this is
// called.
std::string SampleMetaData::whyDataIsNotAudio(const FileSystem* fs) const {
    std::unique_ptr<FileSystem::Handle> file(fs->fopen(getDataFilePath(), "rb"));
    if (!file) return std::string();
    // Raw frames have no header: what can be told is what the head of the
    // file is instead.
    unsigned char head[4096];
    const size_t size = file->fread(head, 1, sizeof head);
    const uint32_t frameSize = getFrameSize();
    // Also ensures that at least one byte was read, as the text test below would hold true for an
    // empty range.
    if (frameSize == 0 || size < frameSize) return "holds no whole frame";
    static const struct {
        const char* magic;
        size_t length;
        const char* kind;
    } kSignatures[] = {{"RIFF", 4, "a WAV file"},   {"FORM", 4, "an AIFF file"}, {"OggS", 4, "an Ogg file"},
                       {"fLaC", 4, "a FLAC file"},  {"ID3", 3, "an MP3 file"},   {"\x89PNG", 4, "a PNG image"},
                       {"PK\x03\x04", 4, "a zip archive"}};
    // The length test keeps the comparison within the bytes actually read. Comparing as unsigned
    // char lets a byte such as 0x89 match where plain char is signed.
    for (const auto& signature : kSignatures)
        if (size >= signature.length && std::equal(head, head + signature.length,
                                                   reinterpret_cast<const unsigned char*>(signature.magic)))
            return std::string("is ") + signature.kind + ", not raw frames";
    // Sample frames hold zero bytes or bytes past 127 long before 4 KB, text
    // none at all.
    const bool text = std::all_of(head, head + size, [](unsigned char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
    });
    if (text) return "holds text";
    if (formatTag == 3) {
        // A float sample of audio stays within a few times full scale, and a
        // stray frame that is not a number plays as silence; bytes that are
        // no floats give values 120 dB above full scale, or no number, in
        // most places.
        size_t wild = 0;
        const size_t count = size / 4;
        for (size_t at = 0; at + 4 <= size; at += 4) {
            float value;
            // Copied rather than read through a float pointer, which alignment and aliasing rules
            // would not allow for a byte buffer.
            std::memcpy(&value, head + at, sizeof value);
            if (!std::isfinite(value) || std::fabs(value) > kFarBeyondFullScale) ++wild;
        }
        // More than a quarter of the values must be wild. A full 4096-byte head holds 1024 floats,
        // so 256 wild ones still pass and 257 do not.
        if (wild * 4 > count) return "holds float samples that are not numbers or lie far beyond full scale";
    }
    return std::string();
}

void SampleMetaData::tellDataRefused() const {
    std::string kind = SampleNamedBy::kind();
    // kind() never returns an empty string, so there is a first letter. The cast is needed because
    // toupper is undefined for negative char values.
    kind[0] = char(std::toupper(static_cast<unsigned char>(kind[0])));
    std::string file = getDataFilePath();
    // Names the metadata file instead of the data file: "samples/a.vykr" becomes "samples/a.vyks".
    // The extension is four letters long and the dot stays.
    if (isVykr()) file = file.substr(0, file.size() - 4) + "vyks";
    CrossPlatformAlert("Error", kind + " " + file + SampleNamedBy::namedBy() + " has data that is not audio: " +
                                    getDataFilePath() + " holds float samples that lie far beyond full scale");
}

SampleMetaData* SampleMetaData::lookupMetaData(const VykExpansion* expansion, const std::string& path, bool create) {
    SampleMetaDataRegistry& registry = SampleMetaDataRegistry::instance();
    // Finds registered records only. A path that failed before is not found here, so its file is
    // tried again and can still succeed.
    if (SampleMetaData* found = registry.find(path)) return found;
    if (!create) return nullptr;
    SampleMetaData* record = new SampleMetaData();
    if (record->loadFile(expansion, path)) {
        // The file is read without this function holding the registry's lock, so two threads may
        // load the same path at once. The first to register wins; the other deletes its own record
        // and returns the winner's.
        SampleMetaData* registered = registry.addOrGet(path, record);
        if (registered != record) delete record;
        return registered;
    }
    // Copied, because the message belongs to the record deleted next.
    const std::string failure = record->lastFailure();
    delete record;
    // One alert per path: a sample that many regions name is reported once.
    bool first = false;
    SampleMetaData* failed = registry.failedRecord(path, &first);
    if (first) {
        const std::string kind = SampleNamedBy::kind();
        if (failure.empty()) {
            CrossPlatformAlert("Error", "Missing " + kind + ": " + path + SampleNamedBy::namedBy());
        } else {
            std::string what = kind;
            what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
            CrossPlatformAlert("Error", what + " " + path + SampleNamedBy::namedBy() + " " + failure);
        }
    }
    return failed;
}

// ---- SampleNamedBy ---------------------------------------------------------------------

namespace {

// The thread's innermost scope; a plain pointer, so that the thread-local
// needs no destructor (which would keep the plug-in's library loaded).
thread_local SampleNamedBy* innermostNamedBy = nullptr;

}  // namespace

// Links the new scope in front of the thread's current one. Scopes must end in the reverse order
// of their making, as the destructor simply puts `_outer` back.
SampleNamedBy::SampleNamedBy(std::string kind, std::string where)
    : _kind(std::move(kind)), _where(std::move(where)), _outer(innermostNamedBy) {
    innermostNamedBy = this;
}

SampleNamedBy::~SampleNamedBy() { innermostNamedBy = _outer; }

// Only the innermost scope is asked. If its kind is empty the answer is "sample", even when an
// outer scope has a kind.
std::string SampleNamedBy::kind() {
    return innermostNamedBy && !innermostNamedBy->_kind.empty() ? innermostNamedBy->_kind : std::string("sample");
}

std::string SampleNamedBy::namedBy() {
    return innermostNamedBy && !innermostNamedBy->_where.empty() ? " (named by " + innermostNamedBy->_where + ")"
                                                                 : std::string();
}

// The quotes are part of the search, so "kick" does not match inside "kick2". The spelling with
// "\/" is tried only when the plain one occurs nowhere in the text.
int SampleNamedBy::lineOfString(const std::string& text, const std::string& value) {
    std::string escaped;
    for (char c : value) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    size_t at = text.find('"' + value + '"');
    if (at == std::string::npos) at = text.find('"' + escaped + '"');
    if (at == std::string::npos) return 0;
    return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
}

// Returns null both when there is no registry instance and when the path is not registered, so
// callers have to test the result.
SampleMetaData* SampleMetaData::lookupMetaData(const std::string& path) {
    SampleMetaDataRegistry* registry = *SampleMetaDataRegistry::getInstancePtr(true);
    return registry ? registry->find(path) : nullptr;
}

// Every record pointer handed out earlier, including those for failed paths, dangles after this,
// so nothing may still be using one.
void SampleMetaData::clearRegistry() {
    if (SampleMetaDataRegistry* registry = *SampleMetaDataRegistry::getInstancePtr(true)) registry->deleteAll();
}

size_t SampleMetaData::getNumLoops() const { return sliced ? slicedLoops.size() : loops.size(); }

void SampleMetaData::getLoopPoints(size_t index, uint32_t& start, uint32_t& end) const {
    if (sliced) {
        // An index past the list leaves both at 0, which gives an empty range.
        uint32_t s = 0, k = 0;
        if (index < slicedLoops.size()) {
            s = slicedLoops[index].firstSlice;
            k = slicedLoops[index].numSlices;
        }
        if (s >= hitPoints.size()) {
            start = end = 0;
            return;
        }
        start = hitPoints[s];
        // Summed in 64 bits so that a large slice count cannot wrap round to a low index. With hit
        // points 0, 100, 250 and 400 frames, first slice 1 and count 1 give 100 to 250; count 2
        // reaches past the last hit point and ends at 400.
        const uint64_t last = uint64_t(s) + k;
        end = last < hitPoints.size() ? hitPoints[last] : numFrames;
        return;
    }
    if (index < loops.size()) {
        start = loops[index].start;
        end = loops[index].start + loops[index].length;
    } else {
        start = end = 0;
    }
}

size_t SampleMetaData::snapToHitpoint(uint32_t* position, bool allowEnd) const {
    if (hitPoints.empty()) {
        *position = numFrames;
        return 0;
    }
    size_t chosen = 0;
    // Distances are unsigned, so a hit point before the position wraps to a huge value and loses
    // to any at or after it. From 250, with hit points 0, 100 and 300, the distances are
    // 4294967046, 4294967146 and 50, and 300 is chosen. When all lie before, the lowest hit point
    // has the smallest wrapped distance.
    uint32_t best = hitPoints[0] - *position;
    for (size_t i = 1; i < hitPoints.size(); ++i) {
        const uint32_t distance = hitPoints[i] - *position;
        if (distance < best) {
            best = distance;
            chosen = i;
        }
    }
    // On a tie the hit point wins. When the position moves to the end, the returned index is still
    // that of the chosen hit point.
    if (allowEnd && uint32_t(numFrames - *position) < best)
        *position = numFrames;
    else
        *position = hitPoints[chosen];
    return chosen;
}

std::string SampleMetaData::getDataFilePath() const {
    if (dataPath.empty()) return dataPath;
    // "/x/a.vykr" becomes "x/a.vykr", while a lone "/" is returned as it is.
    if (dataPath[0] == '/') return dataPath.size() > 1 ? dataPath.substr(1) : dataPath;
    return VykProject::kDefaultSamplesFolder + dataPath;
}

// Works on dataPath as stored, without the samples folder: "pads/a.vykr" gives "pads/a.vyks". A
// path with another extension comes back unchanged.
std::string SampleMetaData::getPathToMetadata() const {
    if (!isVykr()) return dataPath;
    return dataPath.substr(0, dataPath.size() - 4) + "vyks";
}

// The comparison is case-sensitive and covers everything after the last dot. A true result means
// at least five characters, so callers can cut off four.
bool SampleMetaData::isVykr() const {
    const size_t dot = dataPath.rfind('.');
    return dot != std::string::npos && dataPath.compare(dot + 1, std::string::npos, "vykr") == 0;
}

// ---- The registry ----------------------------------------------------------------

SampleMetaDataRegistry::~SampleMetaDataRegistry() { deleteAll(); }

SampleMetaData* SampleMetaDataRegistry::addOrGet(const std::string& key, SampleMetaData* record) {
    Corvane::Mutex::ScopedLock guard(registryLock());
    // insert leaves an existing entry alone and returns it, so the test and the insertion are one
    // step under the lock.
    auto inserted = map().insert(std::make_pair(key, record));
    return inserted.first->second;
}

SampleMetaData* SampleMetaDataRegistry::failedRecord(const std::string& key, bool* first) {
    Corvane::Mutex::ScopedLock guard(registryLock());
    // A reference to the map's slot: a new key starts as null, which marks the first failure, and
    // the assignment below stores the record in the map.
    SampleMetaData*& record = _failed[key];
    if (first) *first = record == nullptr;
    if (!record) record = new SampleMetaData();
    return record;
}

// Both maps are emptied under one lock, so no lookup can find a pointer that has already been
// deleted.
void SampleMetaDataRegistry::deleteAll() {
    Corvane::Mutex::ScopedLock guard(registryLock());
    for (auto& entry : map()) delete entry.second;
    map().clear();
    for (auto& entry : _failed) delete entry.second;
    _failed.clear();
}

}  // namespace Vyk
