#pragma once
// What the plug-in shell is: its VST identity, names, bus counts, editor
// size, MIDI and VU options, control rate, default oversampling and the
// defaults of the instrument.
//
// PluginDescription is the interface the shell works with.
// JsonPluginDescription reads it from one JSON object, the content's
// "pluginDescription.json":
//
//     {
//     <TAB>"editorHeight":600,
//     <TAB>"editorWidth":960,
//     <TAB>"name":"Plumrose 2",
//     <TAB>"vstid":"OsP2"
//     }
//
// Every key is optional except "vstid"; a missing key, or a member of another
// JSON type than its getter reads (an integer key written as 12.0, say), gives
// the getter's default. The description is read-only once loaded: getState
// writes nothing, and nothing is ever saved back.
//
// Thread safety: getters only read and may run on any thread; setState must
// not run while another thread reads.

#include "patterns/Serializable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Poco {
class Path;
}

namespace Corvane {

class PluginDescription {
public:
    virtual ~PluginDescription();

    // The strings the plug-in answers "yes" to in a VST canDo query.
    virtual std::vector<std::string> getCanDoStrings() const = 0;
    // The VST unique id as four characters ("vstid").
    virtual std::string getPluginStringID() const = 0;
    virtual bool isSynth() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getProductName() const = 0;
    virtual std::string getVendorName() const = 0;
    virtual int getVendorVersion() const = 0;
    virtual int getPatchFormatVersion() const = 0;
    virtual int getNumInputs() const = 0;
    virtual int getNumOutputs() const = 0;
    // "Out1", "Out2", ... and "In1", ...: index + 1.
    virtual std::string getOutputName(int index) const = 0;
    virtual std::string getInputName(int index) const = 0;
    virtual int getNumPrograms() const = 0;
    virtual bool hasMidiOut() const = 0;
    // The VST plug-in category (2: synth).
    virtual int getCategory() const = 0;
    virtual int getTailSize() const = 0;
    virtual int getInitialDelay() const = 0;
    virtual bool hasInputVu() const = 0;
    virtual bool hasOutputVu() const = 0;
    // The control rate in frames; the same as getModulatorsRate().
    virtual int getControlRate() const = 0;
    virtual int getDefaultOversampleNumDecimators() const = 0;
    virtual int getEditorWidth() const = 0;
    virtual int getEditorHeight() const = 0;
    virtual std::string getInitialPreset() const = 0;
    virtual bool hasJavascriptSupport() const = 0;
    virtual bool hasOSCSupport() const = 0;
    virtual int getModulatorsRate() const = 0;
    // Options of the content under keys of their own: the member `key` when
    // it has the type of the default, else the default. The last form gives
    // the raw member, or a null value when there is none.
    virtual bool getCustomOption(const std::string& key, bool defaultValue) const = 0;
    virtual std::string getCustomOption(const std::string& key, const std::string& defaultValue) const = 0;
    virtual long getCustomOption(const std::string& key, long defaultValue) const = 0;
    virtual const picojson::value& getCustomOption(const std::string& key) const = 0;
    // A text literal or an int would otherwise pick the bool form.
    std::string getCustomOption(const std::string& key, const char* defaultValue) const {
        return getCustomOption(key, std::string(defaultValue ? defaultValue : ""));
    }
    long getCustomOption(const std::string& key, int defaultValue) const {
        return getCustomOption(key, static_cast<long>(defaultValue));
    }
    virtual int getPitchBendRangeUp() const = 0;
    virtual int getPitchBendRangeDown() const = 0;
    virtual int getMaxCrossInstancesNotesCount() const = 0;
    virtual float getInputLevelScaling() const = 0;
    virtual float getOutputLevelScaling() const = 0;

    // The VST unique id: the first four characters of getPluginStringID(),
    // each an unsigned byte, the first one in the most significant byte
    // ("AbCd" gives 0x41624364). 0 when the text is shorter.
    int getPluginID() const;
    // The install folder: the first Application Support folder that holds
    // the vendor name's folder with the name's folder in it, followed by
    // those two (in directory form).
    virtual Poco::Path getInstallPath() const;
    // Where the plug-in writes what it keeps for the user (its configuration,
    // user presets): the same two folders below the Application Support
    // folder the user can write. The install folder itself when the content
    // was found there.
    virtual Poco::Path getUserPath() const;
    // Whether an instance can play with this description. A description that
    // only tells the host who the plug-in is (its content was not found)
    // gives an instance that answers the host with that identity and stays
    // inert. This one: true when it has a name.
    virtual bool isComplete() const;

    // ---- What the host is told (the VST plug-in object answers with these) ----

    // 1 when `text` is one of getCanDoStrings() (compared exactly), else 0.
    // A null text is answered 0.
    int canDo(const char* text) const;
    // The effect name, vendor and product strings, copied into `text` of
    // `size` bytes: cut to size - 1 bytes and always terminated. Nothing is
    // written when `text` is null or `size` is 0; the result tells whether a
    // text was written.
    bool copyEffectName(char* text, size_t size) const;
    bool copyVendorString(char* text, size_t size) const;
    bool copyProductString(char* text, size_t size) const;
};

class JsonPluginDescription : public PluginDescription, public Serializable {
public:
    using Serializable::getState;
    using Serializable::setState;

    // The keys of "pluginDescription.json".
    static const std::string kVstIdKey;                        // "vstid"
    static const std::string kIsSynthKey;                      // "isSynth"
    static const std::string kNameKey;                         // "name"
    static const std::string kProductNameKey;                  // "productName"
    static const std::string kVendorNameKey;                   // "vendorName"
    static const std::string kControlRateKey;                  // "controlRate"
    static const std::string kNumDecimatorsKey;                // "numDecimators"
    static const std::string kEditorWidthKey;                  // "editorWidth"
    static const std::string kEditorHeightKey;                 // "editorHeight"
    static const std::string kVendorVersionKey;                // "vendorVersion"
    static const std::string kPatchFormatVersionKey;           // "patchFormatVersion"
    static const std::string kNumOutputsKey;                   // "numOutputs"
    static const std::string kNumInputsKey;                    // "numInputs"
    static const std::string kNumProgramsKey;                  // "numPrograms"
    static const std::string kHasMidiOutKey;                   // "hasMidiOut"
    static const std::string kPluginCategoryKey;               // "pluginCategory"
    static const std::string kTailSizeKey;                     // "tailSize"
    static const std::string kInitialDelayKey;                 // "initialDelay"
    static const std::string kHasInputVuKey;                   // "hasInputVu"
    static const std::string kHasOutputVuKey;                  // "hasOutputVu"
    static const std::string kInitialPresetKey;                // "initialPreset"
    static const std::string kHasJavascriptSupportKey;         // "hasJavascriptSupport"
    static const std::string kHasOSCSupportKey;                // "hasOSCSupport"
    static const std::string kBendRangeKey;                    // "pitchBendRange"
    static const std::string kBendRangeUpKey;                  // "pitchBendRangeUp"
    static const std::string kBendRangeDownKey;                // "pitchBendRangeDown"
    static const std::string kMaxCrossInstancesNotesCountKey;  // "maxCrossInstancesNotesCount"
    static const std::string kModulatorsRateKey;               // "modulatorsRate"
    static const std::string kInputLevelScalingKey;            // "inputLevelScaling"
    static const std::string kOutputLevelScalingKey;           // "outputLevelScaling"
    static const std::string kCanDoKey;                        // "canDo"

    // The canDo strings when the description has no "canDo" array.
    static const std::vector<std::string>& defaultCanDoStrings();

    // An empty description: every getter gives its default.
    JsonPluginDescription();
    // Takes the text through setState(text); a text that does not parse or
    // is not an object leaves the description empty.
    explicit JsonPluginDescription(const std::string& text);
    ~JsonPluginDescription() override;

    // "canDo": its strings in order (elements that are not strings are left
    // out; an empty array gives none); without an array, the defaults.
    std::vector<std::string> getCanDoStrings() const override;
    std::string getPluginStringID() const override;
    bool isSynth() const override;                          // true
    std::string getName() const override;                   // ""
    std::string getProductName() const override;            // ""
    std::string getVendorName() const override;             // ""
    int getVendorVersion() const override;                  // 1
    int getPatchFormatVersion() const override;             // 1
    int getNumInputs() const override;                      // 0
    int getNumOutputs() const override;                     // 2
    std::string getOutputName(int index) const override;
    std::string getInputName(int index) const override;
    int getNumPrograms() const override;                    // 1
    bool hasMidiOut() const override;                       // true
    int getCategory() const override;                       // 2
    int getTailSize() const override;                       // 0
    int getInitialDelay() const override;                   // 0
    bool hasInputVu() const override;                       // false
    bool hasOutputVu() const override;                      // false
    int getControlRate() const override;                    // getModulatorsRate()
    int getDefaultOversampleNumDecimators() const override; // 0
    int getEditorWidth() const override;                    // 100
    int getEditorHeight() const override;                   // 100
    std::string getInitialPreset() const override;          // ""
    bool hasJavascriptSupport() const override;             // false
    bool hasOSCSupport() const override;                    // false
    // "modulatorsRate", else "controlRate", else 128.
    int getModulatorsRate() const override;
    using PluginDescription::getCustomOption;
    bool getCustomOption(const std::string& key, bool defaultValue) const override;
    std::string getCustomOption(const std::string& key, const std::string& defaultValue) const override;
    long getCustomOption(const std::string& key, long defaultValue) const override;
    const picojson::value& getCustomOption(const std::string& key) const override;
    // "pitchBendRangeUp" (or "pitchBendRangeDown"), else "pitchBendRange",
    // else 12; only integers from 0 to kMaxPitchBendRange count (another
    // member is passed over, as one of another type is).
    int getPitchBendRangeUp() const override;
    int getPitchBendRangeDown() const override;
    // The widest bend range in semitones: the MIDI note range (and MIDI's
    // own pitch-bend sensitivity, whose coarse value is seven bits).
    static constexpr int kMaxPitchBendRange = 127;
    int getMaxCrossInstancesNotesCount() const override;    // 128
    float getInputLevelScaling() const override;            // 1.0
    float getOutputLevelScaling() const override;           // 1.0

    // Writes nothing: the description is never saved.
    void getState(picojson::value& state) override;
    // An object replaces the description (copied): true. Anything else:
    // false, nothing changes.
    bool setState(const picojson::value& state) override;
    // The same, taking the object out of `state`.
    bool setStateAcquire(picojson::value& state) override;

protected:
    int readInt(const std::string& key, int defaultValue) const;
    bool readBool(const std::string& key, bool defaultValue) const;
    std::string readString(const std::string& key) const;

    // The description object (an empty object until one is set).
    picojson::value _description;
};

}  // namespace Corvane
