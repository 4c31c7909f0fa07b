// The plug-in description: defaults, typed keys, custom options and what the
// host is told (unique id, canDo answers, bounded names).
#include "src/vstkit/PluginDescription.h"
#include "support/TempDir.h"

#include "platform/vst2/aeffectx.h"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <cstring>

using Corvane::JsonPluginDescription;

namespace {

JsonPluginDescription fromText(const std::string& text) { return JsonPluginDescription(text); }

// The order counts too: getCanDoStrings() is compared with this list element by element.
const std::vector<std::string> kDefaultCanDo = {
    "receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",        "sendVstMidiEvent",
    "receiveVstTimeInfo", "conformsToWindowRules", "supportMiniHostExtensions",
};

}  // namespace

TEST(PluginDescription, EmptyDescriptionGivesEveryDefault) {
    // A description that was never given a state and one given an empty object have to answer
    // alike, so both run through the same checks.
    for (const JsonPluginDescription& d : {JsonPluginDescription(), fromText("{}")}) {
        EXPECT_EQ(d.getName(), "");
        EXPECT_EQ(d.getProductName(), "");
        EXPECT_EQ(d.getVendorName(), "");
        EXPECT_EQ(d.getPluginStringID(), "");
        // With no "vstid" there are no four characters to build an id from, and the id is 0.
        EXPECT_EQ(d.getPluginID(), 0);
        EXPECT_TRUE(d.isSynth());
        EXPECT_TRUE(d.hasMidiOut());
        EXPECT_EQ(d.getNumInputs(), 0);
        EXPECT_EQ(d.getNumOutputs(), 2);
        EXPECT_EQ(d.getNumPrograms(), 1);
        EXPECT_EQ(d.getCategory(), 2);
        EXPECT_EQ(d.getVendorVersion(), 1);
        EXPECT_EQ(d.getPatchFormatVersion(), 1);
        EXPECT_EQ(d.getTailSize(), 0);
        EXPECT_EQ(d.getInitialDelay(), 0);
        EXPECT_FALSE(d.hasInputVu());
        EXPECT_FALSE(d.hasOutputVu());
        EXPECT_EQ(d.getEditorWidth(), 100);
        EXPECT_EQ(d.getEditorHeight(), 100);
        EXPECT_EQ(d.getControlRate(), 128);
        EXPECT_EQ(d.getModulatorsRate(), 128);
        EXPECT_EQ(d.getDefaultOversampleNumDecimators(), 0);
        EXPECT_EQ(d.getInitialPreset(), "");
        EXPECT_FALSE(d.hasJavascriptSupport());
        EXPECT_FALSE(d.hasOSCSupport());
        EXPECT_EQ(d.getPitchBendRangeUp(), 12);
        EXPECT_EQ(d.getPitchBendRangeDown(), 12);
        EXPECT_EQ(d.getMaxCrossInstancesNotesCount(), 128);
        EXPECT_FLOAT_EQ(d.getInputLevelScaling(), 1.f);
        EXPECT_FLOAT_EQ(d.getOutputLevelScaling(), 1.f);
        EXPECT_EQ(d.getCanDoStrings(), kDefaultCanDo);
        // An option that is absent reads as a null value when the caller gives no default.
        EXPECT_TRUE(d.getCustomOption("anything").is<picojson::null>());
    }
}

TEST(PluginDescription, ReadsEveryKey) {
    // Each value differs from the default checked in the test above, so a getter that ignored its
    // key would fail here. The control rate and pitch bend keys have a test of their own.
    const JsonPluginDescription d = fromText(R"({
        "vstid": "OsP2", "name": "Plumrose 2", "productName": "Plumrose Two", "vendorName": "Ostreline",
        "vendorVersion": 2100, "patchFormatVersion": 3, "isSynth": false, "pluginCategory": 1,
        "numInputs": 2, "numOutputs": 8, "numPrograms": 16, "hasMidiOut": false, "tailSize": 5,
        "initialDelay": 64, "hasInputVu": true, "hasOutputVu": true, "numDecimators": 2,
        "editorWidth": 960, "editorHeight": 600, "initialPreset": "Init", "hasJavascriptSupport": true,
        "hasOSCSupport": true, "maxCrossInstancesNotesCount": 64, "inputLevelScaling": 0.5,
        "outputLevelScaling": 2.0, "canDo": ["receiveVstEvents"]})");
    EXPECT_EQ(d.getPluginStringID(), "OsP2");
    EXPECT_EQ(d.getName(), "Plumrose 2");
    EXPECT_EQ(d.getProductName(), "Plumrose Two");
    EXPECT_EQ(d.getVendorName(), "Ostreline");
    EXPECT_EQ(d.getVendorVersion(), 2100);
    EXPECT_EQ(d.getPatchFormatVersion(), 3);
    EXPECT_FALSE(d.isSynth());
    EXPECT_EQ(d.getCategory(), 1);
    EXPECT_EQ(d.getNumInputs(), 2);
    EXPECT_EQ(d.getNumOutputs(), 8);
    EXPECT_EQ(d.getNumPrograms(), 16);
    EXPECT_FALSE(d.hasMidiOut());
    EXPECT_EQ(d.getTailSize(), 5);
    EXPECT_EQ(d.getInitialDelay(), 64);
    EXPECT_TRUE(d.hasInputVu());
    EXPECT_TRUE(d.hasOutputVu());
    EXPECT_EQ(d.getDefaultOversampleNumDecimators(), 2);
    EXPECT_EQ(d.getEditorWidth(), 960);
    EXPECT_EQ(d.getEditorHeight(), 600);
    EXPECT_EQ(d.getInitialPreset(), "Init");
    EXPECT_TRUE(d.hasJavascriptSupport());
    EXPECT_TRUE(d.hasOSCSupport());
    EXPECT_EQ(d.getMaxCrossInstancesNotesCount(), 64);
    EXPECT_FLOAT_EQ(d.getInputLevelScaling(), 0.5f);
    EXPECT_FLOAT_EQ(d.getOutputLevelScaling(), 2.f);
    // The list in the description replaces the default one; it is not added to it.
    EXPECT_EQ(d.getCanDoStrings(), std::vector<std::string>{"receiveVstEvents"});
}

TEST(PluginDescription, ControlRateAndBendRangesFallBackInOrder) {
    EXPECT_EQ(fromText(R"({"controlRate": 64})").getControlRate(), 64);
    // "modulatorsRate" wins over "controlRate" even when the control rate is asked for.
    // "controlRate" is the second choice, and 128 applies when both are absent.
    EXPECT_EQ(fromText(R"({"controlRate": 64, "modulatorsRate": 32})").getControlRate(), 32);
    EXPECT_EQ(fromText(R"({"controlRate": 64, "modulatorsRate": 32})").getModulatorsRate(), 32);
    // A written 0 counts as a value and does not fall back to 128. Code that divides by the rate
    // has to allow for it.
    EXPECT_EQ(fromText(R"({"controlRate": 0})").getControlRate(), 0);

    // Each direction looks for its own key first, then the shared "pitchBendRange", then uses 12.
    // Up finds 7 under its own key, down has none and takes the shared 2.
    const JsonPluginDescription bend = fromText(R"({"pitchBendRange": 2, "pitchBendRangeUp": 7})");
    EXPECT_EQ(bend.getPitchBendRangeUp(), 7);
    EXPECT_EQ(bend.getPitchBendRangeDown(), 2);
    // A whole number however it is spelt; a fraction is passed over.
    EXPECT_EQ(fromText(R"({"pitchBendRangeUp": 7.0})").getPitchBendRangeUp(), 7);
    EXPECT_EQ(fromText(R"({"pitchBendRangeUp": 7e0})").getPitchBendRangeUp(), 7);
    // 7.5 is neither rounded nor cut to 7: the key is treated as missing, and the shared 3 is
    // used.
    EXPECT_EQ(fromText(R"({"pitchBendRangeDown": 7.5, "pitchBendRange": 3})").getPitchBendRangeDown(), 3);
    // A range outside 0 to 127 semitones is passed over as well.
    EXPECT_EQ(fromText(R"({"pitchBendRangeUp": 2000, "pitchBendRange": 3})").getPitchBendRangeUp(), 3);
    // There is no shared range to turn to here, so the result is the final default of 12.
    EXPECT_EQ(fromText(R"({"pitchBendRangeDown": -1})").getPitchBendRangeDown(), 12);
    // 4294967298 is 2 to the power of 32, plus 2. Cut to 32 bits it would become 2 and look valid,
    // so the range has to be checked before the number is narrowed.
    EXPECT_EQ(fromText(R"({"pitchBendRange": 4294967298})").getPitchBendRangeUp(), 12);
    // Both ends of the range are allowed: 127 here and 0 on the next line are kept as written.
    EXPECT_EQ(fromText(R"({"pitchBendRangeUp": 127, "pitchBendRangeDown": 0})").getPitchBendRangeUp(), 127);
    EXPECT_EQ(fromText(R"({"pitchBendRangeUp": 127, "pitchBendRangeDown": 0})").getPitchBendRangeDown(), 0);
}

TEST(PluginDescription, MembersOfAnotherTypeGiveTheDefault) {
    const JsonPluginDescription d = fromText(
        R"({"numOutputs": 4.5, "isSynth": 0, "name": 5, "editorWidth": "wide", "inputLevelScaling": "2",
            "canDo": "sendVstEvents", "vstid": 1234})");
    // 4.5 is not a whole number, so the default of 2 outputs applies, not 4.
    EXPECT_EQ(d.getNumOutputs(), 2);
    // The number 0 does not stand for false; only a JSON boolean can change this from its default
    // of true.
    EXPECT_TRUE(d.isSynth());
    EXPECT_EQ(d.getName(), "");
    EXPECT_EQ(d.getEditorWidth(), 100);
    EXPECT_FLOAT_EQ(d.getInputLevelScaling(), 1.f);
    // A single string is not taken as a list of one: without an array the default list applies.
    EXPECT_EQ(d.getCanDoStrings(), kDefaultCanDo);
    // The number 1234 is not read as the text "1234", so there are no characters for an id.
    EXPECT_EQ(d.getPluginID(), 0);
    // A number is the number written, however it is spelt.
    const JsonPluginDescription spelt = fromText(R"({"numOutputs": 4.0, "inputLevelScaling": 2})");
    EXPECT_EQ(spelt.getNumOutputs(), 4);
    EXPECT_FLOAT_EQ(spelt.getInputLevelScaling(), 2.f);
    // Elements of a canDo array that are not strings are left out.
    EXPECT_EQ(fromText(R"({"canDo": ["a", 1, "b"]})").getCanDoStrings(), (std::vector<std::string>{"a", "b"}));
}

TEST(PluginDescription, CustomOptions) {
    const JsonPluginDescription d = fromText(
        R"({"exclusiveLayerSolo": false, "midiNoteDisplayOffset": -2, "label": "x",
            "compatibleTemplateVersions": ["2", "3"], "overrideSettings": {"a": 1}})");
    // The stored false wins over the default of true, so a false value is not mistaken for a
    // missing one.
    EXPECT_FALSE(d.getCustomOption("exclusiveLayerSolo", true));
    EXPECT_TRUE(d.getCustomOption("dontRenderIdleLayers", true));
    EXPECT_EQ(d.getCustomOption("midiNoteDisplayOffset", 0L), -2);
    EXPECT_EQ(d.getCustomOption("midiNoteDisplayOffset", 0), -2);  // int picks the integer form
    EXPECT_EQ(d.getCustomOption("missing", 7), 7);
    EXPECT_EQ(d.getCustomOption("label", std::string("none")), "x");
    EXPECT_EQ(d.getCustomOption("label", "none"), "x");  // a literal picks the text form
    EXPECT_EQ(d.getCustomOption("missing", "none"), "none");
    // A member of another type than the default's gives the default.
    EXPECT_TRUE(d.getCustomOption("label", true));
    // A boolean is not turned into 0 or 1 when an integer is asked for.
    EXPECT_EQ(d.getCustomOption("exclusiveLayerSolo", 5), 5);
    EXPECT_EQ(d.getCustomOption("midiNoteDisplayOffset", "t"), "t");

    // Without a default the option comes back as raw JSON, which is how arrays and objects are
    // reached. The caller checks the type before using get().
    const picojson::value& versions = d.getCustomOption("compatibleTemplateVersions");
    ASSERT_TRUE(versions.is<picojson::array>());
    EXPECT_EQ(versions.get<picojson::array>().size(), 2u);
    EXPECT_TRUE(d.getCustomOption("overrideSettings").is<picojson::object>());
}

TEST(PluginDescription, StateTakesOnlyObjects) {
    JsonPluginDescription d(R"({"name": "A"})");
    // A description has to be an object. An array is refused both as a value and as text, and so
    // is text that breaks off.
    EXPECT_FALSE(d.setState(picojson::value(picojson::array())));
    EXPECT_FALSE(d.setState(std::string("[1, 2]")));
    EXPECT_FALSE(d.setState(std::string("{\"name\": ")));  // does not parse
    // All three refusals came before this line, and none of them touched the description already
    // held.
    EXPECT_EQ(d.getName(), "A");
    EXPECT_TRUE(d.setState(std::string(R"({"name": "B"})")));
    EXPECT_EQ(d.getName(), "B");
    // The constructor has no result to report a failure with: unusable text simply leaves a
    // description that answers with its defaults.
    EXPECT_EQ(JsonPluginDescription("not json").getName(), "");
    EXPECT_EQ(JsonPluginDescription("[\"a\"]").getNumOutputs(), 2);

    // Never written back.
    picojson::value state;
    d.getState(state);
    EXPECT_TRUE(state.is<picojson::null>());
}

TEST(PluginDescription, UniqueIdFromFourCharacters) {
    // The first character goes into the highest byte: A, b, C, d are 0x41, 0x62, 0x43, 0x64.
    EXPECT_EQ(fromText(R"({"vstid": "AbCd"})").getPluginID(), 0x41624364);
    // Three characters are not padded to four; the id is 0, the same as with no "vstid" at all.
    EXPECT_EQ(fromText(R"({"vstid": "AbC"})").getPluginID(), 0);
    // Characters after the fourth are ignored, so two longer ids with the same first four give the
    // same number.
    EXPECT_EQ(fromText(R"({"vstid": "AbCdE"})").getPluginID(), 0x41624364);
    // Bytes are unsigned: a high first byte gives a negative id, not a sign-extended mess.
    EXPECT_EQ(static_cast<uint32_t>(fromText("{\"vstid\": \"\xC3\xA9xy\"}").getPluginID()), 0xC3A97879u);
    // The byte order has to agree with the CCONST macro of the VST header, which builds an id from
    // four characters.
    EXPECT_EQ(fromText(R"({"vstid": "OsP2"})").getPluginID(), CCONST('O', 's', 'P', '2'));
}

TEST(PluginDescription, PinNames) {
    const JsonPluginDescription d;
    // Pins are counted from 0 but named from 1.
    EXPECT_EQ(d.getOutputName(0), "Out1");
    EXPECT_EQ(d.getOutputName(1), "Out2");
    // This description has 0 inputs, yet pin 3 still gets a name: the number is not checked
    // against the pin count.
    EXPECT_EQ(d.getInputName(3), "In4");
}

TEST(PluginDescription, CanDoAnswers) {
    const JsonPluginDescription standard;
    for (const std::string& s : kDefaultCanDo) EXPECT_EQ(standard.canDo(s.c_str()), 1) << s;
    // An unlisted string gives 0, which in VST 2 means "don't know"; a firm "no" would be -1.
    EXPECT_EQ(standard.canDo("receiveVstSysexEvent"), 0);
    // The comparison is case sensitive, so the all lower case spelling does not match.
    EXPECT_EQ(standard.canDo("receivevstevents"), 0);
    EXPECT_EQ(standard.canDo(""), 0);
    EXPECT_EQ(standard.canDo(nullptr), 0);

    const JsonPluginDescription none(R"({"canDo": []})");
    // An empty array is a list in its own right: it switches every default answer off instead of
    // bringing the defaults back.
    for (const std::string& s : kDefaultCanDo) EXPECT_EQ(none.canDo(s.c_str()), 0) << s;

    const JsonPluginDescription own(R"({"canDo": ["bypass"]})");
    EXPECT_EQ(own.canDo("bypass"), 1);
    // Once a description has its own list, a default string it leaves out is no longer answered
    // with 1.
    EXPECT_EQ(own.canDo("receiveVstEvents"), 0);
}

TEST(PluginDescription, HostStringsAreCutAndTerminated) {
    const std::string longName(100, 'n');
    const JsonPluginDescription d("{\"name\": \"" + longName + "\", \"vendorName\": \"Ostreline\", \"productName\": \"" +
                                  std::string(80, 'p') + "\"}");
    // The eight bytes past the size passed in are a guard area, filled with a mark to show a write
    // beyond the limit.
    char buffer[kVstMaxEffectNameLen + 8];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_TRUE(d.copyEffectName(buffer, kVstMaxEffectNameLen));
    // 100 characters are cut to the size given less one, which leaves the last byte for the
    // terminator.
    EXPECT_EQ(std::string(buffer), std::string(kVstMaxEffectNameLen - 1, 'n'));
    EXPECT_EQ(buffer[kVstMaxEffectNameLen], '#');  // nothing beyond the size given

    char vendor[kVstMaxVendorStrLen];
    EXPECT_TRUE(d.copyVendorString(vendor, sizeof(vendor)));
    EXPECT_STREQ(vendor, "Ostreline");

    char product[kVstMaxProductStrLen];
    EXPECT_TRUE(d.copyProductString(product, sizeof(product)));
    // The 80 characters are more than the field holds, and strlen stopping at the size less one
    // shows that the terminator is in the last byte.
    EXPECT_EQ(std::strlen(product), kVstMaxProductStrLen - 1u);

    char one = '#';
    // A size of 1 has room for the terminator only. That still counts as success, with an empty
    // string as the result.
    EXPECT_TRUE(d.copyVendorString(&one, 1));
    EXPECT_EQ(one, 0);
    EXPECT_FALSE(d.copyVendorString(nullptr, 10));
    // With a size of 0 not even a terminator fits, so the call fails, as it does without a buffer.
    EXPECT_FALSE(d.copyVendorString(vendor, 0));
}

TEST(PluginDescription, InstallPathBelowApplicationSupport) {
    // Has to be in place before getInstallPath() is called, so that the expected path does not
    // depend on the machine running the test.
    TestSupport::ScopedEnv env("CORVANE_APPLICATION_SUPPORT", "/tmp/support");
    const JsonPluginDescription d(R"({"vendorName": "Ostreline", "name": "Plumrose 2"})");
    // The vendor's folder comes first, then the one for the name, whose space is kept. The slash
    // at the end shows that the Poco path stands for a directory, not a file.
    EXPECT_EQ(d.getInstallPath().toString(), "/tmp/support/Ostreline/Plumrose 2/");
}
