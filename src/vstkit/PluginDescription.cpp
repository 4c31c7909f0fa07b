/*
 * Describes the plug-in to its host and to the rest of the program: identity, channel counts,
 * feature switches, rates and folders. The base class derives answers such as the numeric id, the
 * two folders and the canDo reply from virtual getters, and the JSON class supplies those getters
 * from one JSON object. Values are read from that object at the moment of the call, with defaults
 * in code for missing keys, so a new setState shows at once. A description that was never loaded
 * still answers, and isComplete tells it apart by its empty name.
 */
#include "src/vstkit/PluginDescription.h"

#include "platform/vst2/aeffect.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Path.h>

#include <cstring>
#include <utility>

namespace Corvane {

// ---- PluginDescription --------------------------------------------------------

PluginDescription::~PluginDescription() = default;

// Packs the first four bytes of the string id, first byte highest: "abcd" gives 0x61626364.
// Further bytes are ignored and a shorter id gives 0. The unsigned char cast keeps a byte of 0x80
// or more from sign-extending over the bytes already packed.
int PluginDescription::getPluginID() const {
    const std::string id = getPluginStringID();
    if (id.size() < 4) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(id[i]);
    return static_cast<int>(value);
}

namespace {

// makeDirectory turns the last part of supportFolder into a directory. Without it Poco would take
// that part as a file name: "/a/b" with vendor V and name N would come out as /a/V/N/b instead of
// /a/b/V/N/.
Poco::Path productFolder(const std::string& supportFolder, const std::string& vendor, const std::string& name) {
    Poco::Path path(supportFolder);
    path.makeDirectory();
    path.pushDirectory(vendor);
    path.pushDirectory(name);
    return path;
}

}  // namespace

// The folder lookup gets vendor and name in its argument, yet both are still appended to what it
// returns. getUserPath differs only in the lookup.
Poco::Path PluginDescription::getInstallPath() const {
    return productFolder(CrossPlatformApplicationSupportFolder(getVendorName() + "/" + getName()), getVendorName(),
                         getName());
}

Poco::Path PluginDescription::getUserPath() const {
    return productFolder(CrossPlatformUserApplicationSupportFolder(), getVendorName(), getName());
}

bool PluginDescription::isComplete() const { return !getName().empty(); }

// The match is exact, case included, and the answer is 1 or 0, with null as 0. The list comes from
// a virtual getter, so a subclass or a "canDo" array in the JSON decides it.
int PluginDescription::canDo(const char* text) const {
    if (!text) return 0;
    for (const std::string& s : getCanDoStrings()) {
        if (s == text) return 1;
    }
    return 0;
}

namespace {

// The result says whether there was a buffer to write to, not whether there was text: an empty
// name still gives true.
bool copyHostText(const std::string& value, char* text, size_t size) {
    if (!text || size == 0) return false;
    vstCopyString(text, value.c_str(), size);
    return true;
}

}  // namespace

bool PluginDescription::copyEffectName(char* text, size_t size) const { return copyHostText(getName(), text, size); }

bool PluginDescription::copyVendorString(char* text, size_t size) const {
    return copyHostText(getVendorName(), text, size);
}

bool PluginDescription::copyProductString(char* text, size_t size) const {
    return copyHostText(getProductName(), text, size);
}

// ---- JsonPluginDescription ------------------------------------------------------

const std::string JsonPluginDescription::kVstIdKey = "vstid";
const std::string JsonPluginDescription::kIsSynthKey = "isSynth";
const std::string JsonPluginDescription::kNameKey = "name";
const std::string JsonPluginDescription::kProductNameKey = "productName";
const std::string JsonPluginDescription::kVendorNameKey = "vendorName";
const std::string JsonPluginDescription::kControlRateKey = "controlRate";
const std::string JsonPluginDescription::kNumDecimatorsKey = "numDecimators";
const std::string JsonPluginDescription::kEditorWidthKey = "editorWidth";
const std::string JsonPluginDescription::kEditorHeightKey = "editorHeight";
const std::string JsonPluginDescription::kVendorVersionKey = "vendorVersion";
const std::string JsonPluginDescription::kPatchFormatVersionKey = "patchFormatVersion";
const std::string JsonPluginDescription::kNumOutputsKey = "numOutputs";
const std::string JsonPluginDescription::kNumInputsKey = "numInputs";
const std::string JsonPluginDescription::kNumProgramsKey = "numPrograms";
const std::string JsonPluginDescription::kHasMidiOutKey = "hasMidiOut";
const std::string JsonPluginDescription::kPluginCategoryKey = "pluginCategory";
const std::string JsonPluginDescription::kTailSizeKey = "tailSize";
const std::string JsonPluginDescription::kInitialDelayKey = "initialDelay";
const std::string JsonPluginDescription::kHasInputVuKey = "hasInputVu";
const std::string JsonPluginDescription::kHasOutputVuKey = "hasOutputVu";
const std::string JsonPluginDescription::kInitialPresetKey = "initialPreset";
const std::string JsonPluginDescription::kHasJavascriptSupportKey = "hasJavascriptSupport";
const std::string JsonPluginDescription::kHasOSCSupportKey = "hasOSCSupport";
const std::string JsonPluginDescription::kBendRangeKey = "pitchBendRange";
const std::string JsonPluginDescription::kBendRangeUpKey = "pitchBendRangeUp";
const std::string JsonPluginDescription::kBendRangeDownKey = "pitchBendRangeDown";
const std::string JsonPluginDescription::kMaxCrossInstancesNotesCountKey = "maxCrossInstancesNotesCount";
const std::string JsonPluginDescription::kModulatorsRateKey = "modulatorsRate";
const std::string JsonPluginDescription::kInputLevelScalingKey = "inputLevelScaling";
const std::string JsonPluginDescription::kOutputLevelScalingKey = "outputLevelScaling";
const std::string JsonPluginDescription::kCanDoKey = "canDo";

const std::vector<std::string>& JsonPluginDescription::defaultCanDoStrings() {
    static const std::vector<std::string> strings = {
        "receiveVstEvents",   "receiveVstMidiEvent",   "sendVstEvents",
        "sendVstMidiEvent",   "receiveVstTimeInfo",    "conformsToWindowRules",
        "supportMiniHostExtensions",
    };
    return strings;
}

JsonPluginDescription::JsonPluginDescription() : _description(picojson::object()) {}

// The empty object is set up first and the result of setState is dropped: text that gives no JSON
// object leaves it in place, and the getters then answer their defaults. Virtual calls made during
// construction end in this class, not in a subclass.
JsonPluginDescription::JsonPluginDescription(const std::string& text) : _description(picojson::object()) {
    setState(text);
}

JsonPluginDescription::~JsonPluginDescription() = default;

// No range check follows the read, so a negative count or width in the JSON reaches the caller as
// it stands.
int JsonPluginDescription::readInt(const std::string& key, int defaultValue) const {
    int value = defaultValue;
    Json::read(_description, key, value);
    return value;
}

bool JsonPluginDescription::readBool(const std::string& key, bool defaultValue) const {
    bool value = defaultValue;
    Json::read(_description, key, value);
    return value;
}

std::string JsonPluginDescription::readString(const std::string& key) const {
    std::string value;
    Json::read(_description, key, value);
    return value;
}

std::vector<std::string> JsonPluginDescription::getCanDoStrings() const {
    const picojson::value* list = Json::find(_description, kCanDoKey);
    // An array replaces the default list rather than adding to it: [] makes canDo answer 0 to
    // everything, and ["sendVstEvents", 5] leaves one string, as the number is skipped.
    if (!list || !list->is<picojson::array>()) return defaultCanDoStrings();
    std::vector<std::string> strings;
    for (const picojson::value& v : list->get<picojson::array>()) {
        if (v.is<std::string>()) strings.push_back(v.get<std::string>());
    }
    return strings;
}

std::string JsonPluginDescription::getPluginStringID() const { return readString(kVstIdKey); }
bool JsonPluginDescription::isSynth() const { return readBool(kIsSynthKey, true); }
std::string JsonPluginDescription::getName() const { return readString(kNameKey); }
std::string JsonPluginDescription::getProductName() const { return readString(kProductNameKey); }
std::string JsonPluginDescription::getVendorName() const { return readString(kVendorNameKey); }
int JsonPluginDescription::getVendorVersion() const { return readInt(kVendorVersionKey, 1); }
int JsonPluginDescription::getPatchFormatVersion() const { return readInt(kPatchFormatVersionKey, 1); }
int JsonPluginDescription::getNumInputs() const { return readInt(kNumInputsKey, 0); }
int JsonPluginDescription::getNumOutputs() const { return readInt(kNumOutputsKey, 2); }

// Indices count from 0 and names from 1: index 0 gives "Out1". Widening before the addition keeps
// the largest int from overflowing. The index is not checked against getNumOutputs.
std::string JsonPluginDescription::getOutputName(int index) const {
    return "Out" + std::to_string(static_cast<long long>(index) + 1);
}

std::string JsonPluginDescription::getInputName(int index) const {
    return "In" + std::to_string(static_cast<long long>(index) + 1);
}

int JsonPluginDescription::getNumPrograms() const { return readInt(kNumProgramsKey, 1); }
bool JsonPluginDescription::hasMidiOut() const { return readBool(kHasMidiOutKey, true); }
int JsonPluginDescription::getCategory() const { return readInt(kPluginCategoryKey, 2); }
int JsonPluginDescription::getTailSize() const { return readInt(kTailSizeKey, 0); }
int JsonPluginDescription::getInitialDelay() const { return readInt(kInitialDelayKey, 0); }
bool JsonPluginDescription::hasInputVu() const { return readBool(kHasInputVuKey, false); }
bool JsonPluginDescription::hasOutputVu() const { return readBool(kHasOutputVuKey, false); }
int JsonPluginDescription::getControlRate() const { return getModulatorsRate(); }
int JsonPluginDescription::getDefaultOversampleNumDecimators() const { return readInt(kNumDecimatorsKey, 0); }
int JsonPluginDescription::getEditorWidth() const { return readInt(kEditorWidthKey, 100); }
int JsonPluginDescription::getEditorHeight() const { return readInt(kEditorHeightKey, 100); }
std::string JsonPluginDescription::getInitialPreset() const { return readString(kInitialPresetKey); }
bool JsonPluginDescription::hasJavascriptSupport() const { return readBool(kHasJavascriptSupportKey, false); }
bool JsonPluginDescription::hasOSCSupport() const { return readBool(kHasOSCSupportKey, false); }

// "modulatorsRate" wins, and "controlRate" is tried only when the first read fails; with neither,
// 128 stays. So {"controlRate": 64} gives 64 here and from getControlRate, which forwards to this
// method.
int JsonPluginDescription::getModulatorsRate() const {
    int rate = 128;
    if (!Json::read(_description, kModulatorsRateKey, rate)) Json::read(_description, kControlRateKey, rate);
    return rate;
}

// The type of the default picks the overload and with it the JSON type read. Among the overloads
// here a string literal converts to bool rather than to std::string, so pass a text default as a
// std::string.
bool JsonPluginDescription::getCustomOption(const std::string& key, bool defaultValue) const {
    return readBool(key, defaultValue);
}

std::string JsonPluginDescription::getCustomOption(const std::string& key, const std::string& defaultValue) const {
    std::string value = defaultValue;
    Json::read(_description, key, value);
    return value;
}

long JsonPluginDescription::getCustomOption(const std::string& key, long defaultValue) const {
    long value = defaultValue;
    Json::read(_description, key, value);
    return value;
}

// The reference points into the description and ends with the next successful load. A member that
// holds JSON null can't be told from a missing key.
const picojson::value& JsonPluginDescription::getCustomOption(const std::string& key) const {
    static const picojson::value null;
    const picojson::value* member = Json::find(_description, key);
    return member ? *member : null;
}

namespace {

// A bend range of the description: the first of `keys` that holds an
// integer within the range, else 12.
int bendRangeOf(const picojson::value& description, const std::string& own, const std::string& both) {
    // Reading into a long long lets a value too big for an int fail the range test instead of
    // being cut to one that might pass. An own value of -3 falls through to the shared key, while
    // 0 is accepted and returned.
    for (const std::string* key : {&own, &both}) {
        long long range = 0;
        if (Json::read(description, *key, range) && range >= 0 && range <= JsonPluginDescription::kMaxPitchBendRange)
            return static_cast<int>(range);
    }
    return 12;
}

}  // namespace

int JsonPluginDescription::getPitchBendRangeUp() const {
    return bendRangeOf(_description, kBendRangeUpKey, kBendRangeKey);
}

int JsonPluginDescription::getPitchBendRangeDown() const {
    return bendRangeOf(_description, kBendRangeDownKey, kBendRangeKey);
}

int JsonPluginDescription::getMaxCrossInstancesNotesCount() const {
    return readInt(kMaxCrossInstancesNotesCountKey, 128);
}

float JsonPluginDescription::getInputLevelScaling() const {
    float value = 1.f;
    Json::read(_description, kInputLevelScalingKey, value);
    return value;
}

float JsonPluginDescription::getOutputLevelScaling() const {
    float value = 1.f;
    Json::read(_description, kOutputLevelScalingKey, value);
    return value;
}

void JsonPluginDescription::getState(picojson::value&) {}

bool JsonPluginDescription::setState(const picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    // Replaces the whole object instead of merging: a key the new state lacks goes back to its
    // default.
    _description = state;
    return true;
}

bool JsonPluginDescription::setStateAcquire(picojson::value& state) {
    if (!state.is<picojson::object>()) return false;
    // The swap avoids a copy and leaves the previous description in the caller's value.
    _description.swap(state);
    return true;
}

}  // namespace Corvane
