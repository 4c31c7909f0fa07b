// The oscillator base: its common parameters and their displays, the
// oscillator settings, the module entry with its older forms, and the voice's
// ratios, glide, key tracking and output gains.

#include "src/products/vykEngine/VykOsc.h"

#include "OscRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Vyk::VykOsc;
using OscTest::FakeLayerVoice;

namespace {

// The smallest oscillator: the base's eleven parameters, a silent voice that
// records the ratios it is told.
class ProbeOsc : public VykOsc {
public:
    // Only declared here: its base, OscVoice, is nested in VykOsc, and createVoiceManager has to
    // wait until the full definition below.
    class Voice;

    ProbeOsc(Corvane::InternalPluginRegistry* registry, const std::string& uid) : VykOsc(registry, uid) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return info; }
    std::string getPath() const override { return info.tag; }
    std::string getName() const override { return info.name; }
    Corvane::IVoiceManager* createVoiceManager() override;

    // getPath and getName read from this record, so the tag and name they give agree with what
    // getPluginInfo returns. That call hands out a reference, valid for as long as the module
    // lives.
    Vyk::VykPluginInfo info{"@Probe", "Probe", "", 0x0a};
};

// Each override appends the ratio it is given, so a test can check how often the base reported a
// change as well as the value.
class ProbeOsc::Voice : public VykOsc::OscVoice {
public:
    explicit Voice(Corvane::InternalSynth* module) : OscVoice(module) {}
    void oscFineTuneChanged(float r) override { fineTunes.push_back(r); }
    void oscPitchShiftChanged(float r) override { pitchShifts.push_back(r); }
    void updatePortamento(float r) override { glides.push_back(r); }
    // Leaves the buffers as they are and returns true, so notes can run through many control ticks
    // with no sound generation involved.
    bool renderMix(float**, float**, int, int) override { return true; }
    // The records are emptied before the base's started() runs. Ratios reported while the note
    // starts are therefore kept, and nothing from an earlier note is left in them. Clearing
    // afterwards would lose the start reports.
    void started() override {
        fineTunes.clear();
        pitchShifts.clear();
        glides.clear();
        OscVoice::started();
    }

    // One entry per callback in order of arrival, so back() is the latest ratio reported.
    std::vector<float> fineTunes;
    std::vector<float> pitchShifts;
    std::vector<float> glides;
};

// Defined after Voice because newVoiceManager is instantiated with it and needs the complete type.
Corvane::IVoiceManager* ProbeOsc::createVoiceManager() { return newVoiceManager<Voice>(); }

// A settings extension with one key of its own.
class ExtraSettings : public Vyk::VykPlugin::Settings {
public:
    void getState(picojson::value& state) override { Corvane::Json::set(state, "extra", extra); }
    // Sets the default before reading, so a state without "extra" gives 7 rather than keeping the
    // old value. The settings test relies on this when it loads a state that lacks the key.
    bool setState(const picojson::value& state) override {
        extra = 7;
        Corvane::Json::read(state, "extra", extra);
        return true;
    }
    void reset() override { extra = 7; }
    long extra = 7;
};

// The inverse of 2^(n/12): a ratio of 2 gives 12, 0.5 gives -12, and 1 gives 0. The ratio must be
// above zero. Comparing in semitones makes a tolerance mean the same pitch error at any height.
float semitones(float ratio) { return 12.0f * std::log2(ratio); }

}  // namespace

class Osc : public TestSupport::UiThreadTest {
protected:
    // Outlives the voices played on its behalf.
    FakeLayerVoice layer;
    // The sample rate enters the expected glide lengths below. The member order matters too:
    // members are destroyed in reverse, so the rig goes before the layer, and osc can bind to the
    // module because the rig is already built.
    OscTest::Rig<ProbeOsc> rig{44100.0f};
    ProbeOsc& osc = *rig.module;
};

TEST_F(Osc, HasElevenParametersWithTheirNamesDefaultsAndPolarity) {
    // The row number is the parameter index. Rows 0 to 2 belong to the module base, and rows 3 to
    // 10 are the eight oscillator parameters that "ncop" counts in a saved entry.
    const struct {
        const char* name;
        float value;
        bool bipolar;
    } rows[] = {{"Bypass", 1.0f, false},       {"Tempo sync", 0.0f, false}, {"Unused", 0.0f, false},
                {"Level", 0.5f, false},        {"Pan", 0.5f, true},         {"Pitch", 0.5f, true},
                {"Tune", 0.5f, true},          {"Pitch Shift", 0.5f, true}, {"Portamento", 0.0f, false},
                {"Keytrack low", 0.0f, false}, {"Keytrack hi", 1.0f, false}};
    // An ASSERT, so that a wrong count ends the test before the loop asks for parameters by index.
    ASSERT_EQ(osc.getNumParameters(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(osc.getParameterName(i), rows[i].name) << i;
        EXPECT_EQ(osc.getDefaultParameterValue(i), rows[i].value) << i;
        EXPECT_EQ(osc.getParameter(i), rows[i].value) << i;
        EXPECT_EQ(osc.isParameterBipolar(i), rows[i].bipolar) << i;
    }
    EXPECT_EQ(osc.getNumInputs(), 0);
    EXPECT_EQ(osc.getNumOutputs(), 2);
    EXPECT_EQ(osc.getDefaultProcessingLevel(), Vyk::kPerVoiceLevel);
    EXPECT_FALSE(osc.canStartVoicesOnNoteOff());
}

// Most texts follow from a linear map. Pitch 0.75 is 0.75 x 24 - 12 = 6, Tune 0.62 is 0.62 x 100 -
// 50 = +12 cents, and Keytrack is the value x 127 as a note name, with note 60 as C5. Pan shows
// the left share first and pads to two digits, so 0.07 reads 93:07. NaN counts as the lower end.
TEST_F(Osc, ShowsItsParametersInTheirUnits) {
    // Two less obvious rows: Pitch Shift rounds to the nearest semitone, so 0.505 x 96 - 48 = 0.48
    // shows 0 while 0.51 gives 0.96 and shows 1. Portamento fits (0.01 + 0.99 x value) x 400 ms,
    // so 0.25 gives 0.2575 x 400 = 103, and exactly 0 is Off.
    const struct {
        int index;
        float value;
        const char* text;
    } cases[] = {
        {3, 0.0f, "-oo"},       {3, 0.5f, "-6.0 dB"},   {3, 1.0f, "0.0 dB"},   {4, 0.5f, "C"},
        {4, 0.25f, "75:25"},    {4, 0.0f, "L"},         {4, 1.0f, "R"},        {4, 0.07f, "93:07"},
        {5, 0.5f, "0"},         {5, 1.0f, "12"},        {5, 0.0f, "-12"},      {5, 0.75f, "6"},
        {6, 0.5f, "+0"},        {6, 0.0f, "-50"},       {6, 1.0f, "+50"},      {6, 0.62f, "+12"},
        {7, 0.5f, "0"},         {7, 1.0f, "48"},        {7, 0.0f, "-48"},      {7, 0.51f, "1"},
        {7, 0.49f, "-1"},       {7, 0.505f, "0"},       {8, 0.0f, "Off"},      {8, 1.0f, "400 ms"},
        {8, 0.25f, "103 ms"},   {9, 0.0f, "C0"},        {10, 1.0f, "G10"},     {9, 60.0f / 127.0f, "C5"},
        // Rows of the module base and beyond show the percent display.
        {0, 1.0f, "100"},       {1, 0.0f, "0"},         {2, 0.3f, "30"},
        // Outside 0..1: the nearer end.
        {3, -1.0f, "-oo"},      {5, 7.0f, "12"},        {6, NAN, "-50"},
    };
    for (const auto& c : cases) EXPECT_EQ(osc.getParameterDisplay(c.index, c.value), c.text) << c.index << " " << c.value;
}

// The boost is set in decibels and added to the level's own: full level is 0 dB, so 6 dB of boost
// shows 6.0 dB. getGainBoost returns the linear factor instead, about 1.995.
TEST_F(Osc, LevelDisplayAndGainIncludeTheGainBoost) {
    osc.getOscSettings().setGainBoost(6.0f);
    EXPECT_EQ(osc.getParameterDisplay(3, 1.0f), "6.0 dB");
    EXPECT_NEAR(osc.getGainBoost(), std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
}

TEST_F(Osc, PitchSitsOnWholeSemitones) {
    // The snapped value is what gets stored, not just what is shown: step 13 of 24 is about
    // 0.5417, and 13 - 12 gives the displayed 1.
    osc.setParameter(5, 0.53f);  // int(0.53 x 24 + 0.5) = 13
    EXPECT_FLOAT_EQ(osc.getParameter(5), 13.0f / 24.0f);
    EXPECT_EQ(osc.getParameterDisplay(5, osc.getParameter(5)), "1");
    osc.setParameter(6, 0.53f);  // Tune is continuous
    EXPECT_FLOAT_EQ(osc.getParameter(6), 0.53f);

    // The grid has twice the range as its number of steps, so a range of 0 leaves nothing to
    // divide by. The value must pass through unsnapped and the transpose read 0.
    osc.getOscSettings().transposeRange = 0;  // no grid: the value stays
    osc.setParameter(5, 0.3f);
    EXPECT_FLOAT_EQ(osc.getParameter(5), 0.3f);
    EXPECT_EQ(osc.getOscTransposeSemitones(0.3f), 0);
}

// The helpers use the settings as they are at the moment of the call: writing the fields directly
// is enough to change the next result. Transpose comes back in whole semitones, while pitch shift
// is a float, (2 x 0.75 - 1) x 48 = 24.
TEST_F(Osc, TuningHelpersFollowTheSettings) {
    EXPECT_EQ(osc.getOscTransposeSemitones(1.0f), 12);
    EXPECT_EQ(osc.getOscTransposeSemitones(0.0f), -12);
    EXPECT_FLOAT_EQ(osc.getOscPitchShiftSemitones(0.75f), 24.0f);
    EXPECT_EQ(osc.getPortamentoMs(0.0f), 0);
    EXPECT_EQ(osc.getPortamentoMs(1.0f), 400);
    osc.getOscSettings().transposeRange = 24;
    osc.getOscSettings().pitchRange = 2;
    osc.getOscSettings().maxPortaTime = 1000.0f;
    EXPECT_EQ(osc.getOscTransposeSemitones(1.0f), 24);
    EXPECT_FLOAT_EQ(osc.getOscPitchShiftSemitones(0.0f), -2.0f);
    EXPECT_EQ(osc.getPortamentoMs(1.0f), 1000);
}

TEST_F(Osc, SettingsWriteAndReadTheirKeysWithTheExtension) {
    VykOsc::OscSettings settings;
    // The settings take ownership through the unique_ptr. This raw pointer is kept only to look at
    // the extension, and is good while the settings hold it.
    auto* extra = new ExtraSettings;
    settings.setExtension(std::unique_ptr<Vyk::VykPlugin::Settings>(extra));

    picojson::value state;
    settings.getState(state);
    // The extension writes into the same object as the settings, with no level of its own, so its
    // key must not clash with theirs. The keys come out sorted, whatever order they were written
    // in.
    EXPECT_EQ(Corvane::Json::serialize(state),
              "{\n\t\"extra\":7,\n\t\"gainBoost\":0.00000000,\n\t\"maxPortaTime\":400.00000000,\n\t\"pitchRange\":48,"
              "\n\t\"skipRenderingIfZeroLevel\":false,\n\t\"transposeRange\":12\n}");

    picojson::value in;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(in,
                                     "{\"transposeRange\":24,\"pitchRange\":2,\"maxPortaTime\":50.0,\"gainBoost\":-6.0,"
                                     "\"skipRenderingIfZeroLevel\":true,\"extra\":3}",
                                     error));
    EXPECT_TRUE(settings.setState(in));
    EXPECT_EQ(settings.transposeRange, 24);
    EXPECT_EQ(settings.pitchRange, 2);
    EXPECT_EQ(settings.maxPortaTime, 50.0f);
    // -6 dB as a factor is 10^(-6/20), about 0.5012.
    EXPECT_NEAR(settings.getGainBoostFactor(), 0.501187f, 1e-5f);
    EXPECT_TRUE(settings.skipRenderingIfZeroLevel);
    EXPECT_EQ(extra->extra, 3);

    // The round trip starts from a copy with default values and compares the serialized text,
    // which covers the extension's key along with the settings' own.
    picojson::value out;
    settings.getState(out);
    VykOsc::OscSettings copy;
    copy.setExtension(std::make_unique<ExtraSettings>());
    EXPECT_TRUE(copy.setState(out));
    picojson::value again;
    copy.getState(again);
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(out));

    // A range that is no number is refused, and the settings stay.
    ASSERT_TRUE(Corvane::Json::parse(in, "{\"pitchRange\":\"wide\",\"gainBoost\":3}", error));
    EXPECT_THROW(settings.setState(in), Corvane::Json::OutOfRange);
    EXPECT_EQ(settings.pitchRange, 2);
    // Numbers however spelt; missing keys and a switch of another type take
    // the defaults; a transpose range past an end plays as that end.
    ASSERT_TRUE(Corvane::Json::parse(in, "{\"pitchRange\":2.4e1,\"gainBoost\":3,\"transposeRange\":0,"
                                         "\"skipRenderingIfZeroLevel\":1}",
                                     error));
    EXPECT_TRUE(settings.setState(in));
    // setState brings the transpose range into 1..127, so 0 becomes 1 here and 200 becomes 127
    // below. Writing the field directly skips that limit, which is how the semitone test gets its
    // range of 0.
    EXPECT_EQ(settings.transposeRange, 1);
    EXPECT_EQ(settings.pitchRange, 24);
    EXPECT_EQ(settings.gainBoost, 3.0f);
    EXPECT_EQ(settings.maxPortaTime, 400.0f);
    // The state holds the number 1, not a boolean, so it is not taken as true.
    EXPECT_FALSE(settings.skipRenderingIfZeroLevel);
    EXPECT_EQ(extra->extra, 7);
    ASSERT_TRUE(Corvane::Json::parse(in, "{\"transposeRange\":200}", error));
    EXPECT_TRUE(settings.setState(in));
    EXPECT_EQ(settings.transposeRange, 127);

    // Not an object: refused, nothing changes.
    settings.maxPortaTime = 123.0f;
    // 123 is neither the default nor a value loaded above, so a refusal that quietly reset the
    // settings would be noticed.
    EXPECT_FALSE(settings.setState(picojson::value(1.0)));
    EXPECT_EQ(settings.maxPortaTime, 123.0f);

    // Moved off its default first, so that the 7 below proves reset() reaches the extension.
    extra->extra = 1;
    settings.reset();
    EXPECT_EQ(settings.maxPortaTime, 400.0f);
    EXPECT_EQ(extra->extra, 7);
}

TEST_F(Osc, ModuleEntryMarksKeyTrackingValidAndCountsCommonParameters) {
    // Both Keytrack values differ from their defaults of 0 and 1, so the test can tell restored
    // values from the full tracking given to older entries.
    osc.setParameter(9, 0.25f);
    osc.setParameter(10, 0.75f);
    osc.getOscSettings().maxPortaTime = 100.0f;
    picojson::value state;
    osc.getState(state);
    bool valid = false;
    long ncop = 0;
    EXPECT_TRUE(Corvane::Json::read(state, "keyTrackValid", valid));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(Corvane::Json::read(state, "ncop", ncop));
    EXPECT_EQ(ncop, 8);

    // The whole entry comes back on another module.
    OscTest::Rig<ProbeOsc> other(44100.0f, "other");
    ASSERT_TRUE(other.module->setState(state));
    // The second rig was created with the uid "other". setState takes over the uid in the entry
    // along with the values.
    EXPECT_EQ(other.module->getUID(), "osc");
    for (int i = 0; i < 11; ++i) EXPECT_EQ(other.module->getParameter(i), osc.getParameter(i)) << i;
    EXPECT_EQ(other.module->getOscSettings().maxPortaTime, 100.0f);

    // An older entry without the mark gets full key tracking.
    picojson::value older = state;
    older.get<picojson::object>().erase("keyTrackValid");
    ASSERT_TRUE(other.module->setProgramState(older, false));
    EXPECT_EQ(other.module->getParameter(9), 0.0f);
    EXPECT_EQ(other.module->getParameter(10), 1.0f);

    // Something that is not an entry is refused and changes nothing.
    other.module->setParameter(9, 0.5f);
    EXPECT_FALSE(other.module->setProgramState(picojson::value(2.0), false));
    EXPECT_EQ(other.module->getParameter(9), 0.5f);
}

TEST_F(Osc, ParameterListsOfOtherCommonCountsAreShifted) {
    auto list = [](const std::vector<double>& v) {
        std::vector<picojson::value> out;
        for (double d : v) out.emplace_back(d);
        return out;
    };
    // The parse result is not checked, so pass well-formed JSON only.
    auto entry = [](const std::string& text) {
        picojson::value v;
        std::string error;
        Corvane::Json::parse(v, text, error);
        return v;
    };
    // Numbers are cut to their first three characters, enough for the one-decimal values used
    // here. Strings appear whole: the "-" in the expected texts is the placeholder inserted for a
    // parameter that is to take its default.
    auto texts = [](const std::vector<picojson::value>& v) {
        std::string out;
        for (const auto& e : v) out += (e.is<std::string>() ? e.get<std::string>() : Corvane::Json::toStr(e).substr(0, 3)) + " ";
        return out;
    };
    const std::vector<double> eleven{1, 0, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 0.2, 0.3};

    // Six common parameters: two defaults at index 9, what followed moves up.
    auto values = list(eleven);
    // The oscillator's parameters start at index 3, so a count of 6 ends at 3 + 6 = 9. Two
    // placeholders go in there to reach eight, and 0.2 and 0.3 move from 9 and 10 to 11 and 12.
    EXPECT_TRUE(osc.mustUpdateParametersForLegacyCompatibility(values, entry("{\"ncop\":6}")));
    osc.updateLegacyPresetParameters(values, entry("{\"ncop\":6}"));
    EXPECT_EQ(texts(values), "1.0 0.0 0.0 0.5 0.5 0.5 0.5 0.5 0.1 - - 0.2 0.3 ");

    // Ten: the two extra ones after index 10 go.
    values = list({1, 0, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1, 0.2, 0.3, 0.8, 0.9, 0.4});
    osc.updateLegacyPresetParameters(values, entry("{\"ncop\":10}"));
    EXPECT_EQ(texts(values), "1.0 0.0 0.0 0.5 0.5 0.5 0.5 0.5 0.1 0.2 0.3 0.4 ");

    // Counts from a hostile state: the extremes of a 64-bit integer neither
    // overflow nor reach past the list.
    const struct {
        const char* state;
        const char* expected;
    } extremes[] = {
        {"{\"ncop\":9223372036854775807}", "1.0 0.0 0.0 0.5 0.5 0.5 0.5 0.5 0.1 0.2 0.3 "},
        {"{\"ncop\":9223372036854775806}", "1.0 0.0 0.0 0.5 0.5 0.5 0.5 0.5 0.1 0.2 0.3 "},
        {"{\"ncop\":-9223372036854775807}", "1.0 0.0 0.0 - - - - - - - - 0.5 0.5 0.5 0.5 0.5 0.1 0.2 0.3 "},
        {"{\"ncop\":12}", "1.0 0.0 0.0 0.5 0.5 0.5 0.5 0.5 0.1 0.2 0.3 "},
    };
    // Surplus values are removed from index 11 on, and only as many as the list has; eleven values
    // leave nothing to remove, whatever the count. A negative count acts as 0, which puts all
    // eight placeholders at index 3.
    for (const auto& x : extremes) {
        values = list(eleven);
        osc.updateLegacyPresetParameters(values, entry(x.state));
        EXPECT_EQ(texts(values), x.expected) << x.state;
    }
    // This list ends well before index 11, so the start of the removal has to be limited as well
    // as its length.
    values = list({1, 0});
    osc.updateLegacyPresetParameters(values, entry("{\"ncop\":9223372036854775807}"));
    EXPECT_EQ(texts(values), "1.0 0.0 ");

    // Eight however spelt, a count of another type, or none: unchanged.
    for (const char* e : {"{\"ncop\":8}", "{\"ncop\":8.0}", "{\"ncop\":6.5}", "{\"ncop\":\"6\"}", "{}"}) {
        values = list(eleven);
        EXPECT_FALSE(osc.mustUpdateParametersForLegacyCompatibility(values, entry(e))) << e;
        osc.updateLegacyPresetParameters(values, entry(e));
        EXPECT_EQ(values.size(), 11u) << e;
    }

    // The module base's own count still counts; both adaptations apply.
    values = list({1, 0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.1});
    EXPECT_TRUE(osc.mustUpdateParametersForLegacyCompatibility(values, entry("{\"ncpp\":2}")));
    // A base count of 2 puts one placeholder at index 2, making nine values. A "ncop" of 7 asks
    // for another at 3 + 7 = 10, which is past the end, so it is appended instead.
    osc.updateLegacyPresetParameters(values, entry("{\"ncpp\":2,\"ncop\":7}"));
    EXPECT_EQ(texts(values), "1.0 0.0 - 0.5 0.5 0.5 0.5 0.5 0.1 - ");

    // Read through a module entry: "ncop" 6 puts the old Keytrack values
    // (at 9 and 10 then) on the module's parameters 11 and 12, which this
    // module lacks, and gives 9 and 10 their defaults.
    auto state = entry(
        "{\"uid\":\"osc\",\"keyTrackValid\":true,\"ncop\":6,"
        "\"parameters\":[1.0,0.0,0.0,0.25,0.5,0.5,0.5,0.5,0.1,0.4,0.6]}");
    ASSERT_TRUE(osc.setState(state));
    EXPECT_FLOAT_EQ(osc.getParameter(3), 0.25f);
    EXPECT_FLOAT_EQ(osc.getParameter(8), 0.1f);
    // The entry carries "keyTrackValid", so these defaults come from the placeholders and not from
    // the rule for entries without the mark.
    EXPECT_EQ(osc.getParameter(9), 0.0f);
    EXPECT_EQ(osc.getParameter(10), 1.0f);
}

// Pitch and Tune are combined in one ratio, while Pitch Shift has its own. For pitch 0.75 and tune
// 0.6 that is 6 semitones plus 10 cents, 6.1 in all.
TEST_F(Osc, VoiceRatiosFollowPitchTuneAndShift) {
    struct Case {
        float pitch, tune, shift;
        float fineSemitones, shiftSemitones;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, 0.0f, 0.0f},     {1.0f, 0.5f, 0.5f, 12.0f, 0.0f},  {0.0f, 0.5f, 0.5f, -12.0f, 0.0f},
        {0.5f, 1.0f, 0.5f, 0.5f, 0.0f},     {0.5f, 0.0f, 0.5f, -0.5f, 0.0f},  {0.75f, 0.6f, 0.5f, 6.1f, 0.0f},
        {0.5f, 0.5f, 0.75f, 0.0f, 24.0f},   {0.5f, 0.5f, 0.0f, 0.0f, -48.0f}, {0.25f, 0.5f, 1.0f, -6.0f, 48.0f},
    };
    for (const auto& c : cases) {
        osc.setParameter(5, c.pitch);
        osc.setParameter(6, c.tune);
        osc.setParameter(7, c.shift);
        auto& v = rig.play(60);
        EXPECT_NEAR(semitones(v.getFineTuneRatio()), c.fineSemitones, 1e-3f) << c.pitch << " " << c.tune;
        EXPECT_NEAR(semitones(v.getPitchShiftRatio()), c.shiftSemitones, 1e-3f) << c.shift;
        // Ends this voice before the next case changes the parameters and plays again.
        osc.shutup(false);
        rig.render(1);
    }
}

TEST_F(Osc, ParameterChangesRetuneAPlayingVoiceAndTellIt) {
    auto& v = rig.play(60);
    // Drops what was recorded when the note started, so the counts below cover parameter changes
    // alone.
    v.fineTunes.clear();
    v.pitchShifts.clear();
    osc.setParameter(5, 1.0f);
    ASSERT_EQ(v.fineTunes.size(), 1u);
    EXPECT_NEAR(v.fineTunes.back(), 2.0f, 1e-5f);
    // Pitch is still at +12, and Tune adds 50 cents: 12.5 semitones in one combined ratio.
    osc.setParameter(6, 1.0f);
    EXPECT_NEAR(v.fineTunes.back(), std::exp2(12.5f / 12.0f), 1e-5f);
    osc.setParameter(7, 0.25f);
    ASSERT_EQ(v.pitchShifts.size(), 1u);
    // The ratio equals the parameter value by coincidence: 0.25 means -24 semitones, and
    // 2^(-24/12) is 0.25.
    EXPECT_NEAR(v.pitchShifts.back(), 0.25f, 1e-6f);
    // Level, pan and key tracking do not retune.
    for (int i : {3, 4, 9, 10}) osc.setParameter(i, 0.3f);
    EXPECT_EQ(v.fineTunes.size(), 2u);
    EXPECT_EQ(v.pitchShifts.size(), 1u);
}

TEST_F(Osc, TheLayerVoiceAddsItsGlobalTermsBendAndTranspose) {
    layer.globalTranspose = 12.0f;
    layer.globalFinetune = -1.0f;
    layer.instrumentTranspose = -3.0f;
    layer.globalPitchShift = 6.0f;
    layer.bend = 1.5f;
    osc.setParameter(6, 0.75f);  // +0.25
    auto& v = rig.play(60, 100, &layer);
    // The layer's transpose, fine tune and instrument transpose add up with the oscillator's own
    // Tune to 8.25 semitones. Its pitch shift goes to the other ratio, and the bend stays a
    // separate factor that is in neither.
    EXPECT_NEAR(semitones(v.getFineTuneRatio()), 12.0f - 1.0f - 3.0f + 0.25f, 1e-4f);
    EXPECT_NEAR(semitones(v.getPitchShiftRatio()), 6.0f, 1e-4f);
    EXPECT_EQ(v.getLayerBend(), 1.5f);

    // Without a parent: none of them.
    auto& alone = rig.play(62);
    EXPECT_NEAR(semitones(alone.getFineTuneRatio()), 0.25f, 1e-4f);
    EXPECT_EQ(alone.getPitchShiftRatio(), 1.0f);
    EXPECT_EQ(alone.getLayerBend(), 1.0f);

    // A recomputation reads the terms again.
    layer.globalFinetune = 1.0f;
    // Changing the layer's field does not by itself retune the voice in this test; the
    // recomputation picks it up, now 10.25 semitones, and reports it through oscFineTuneChanged.
    v.recomputeOscFineTune(true);
    EXPECT_NEAR(semitones(v.fineTunes.back()), 12.0f + 1.0f - 3.0f + 0.25f, 1e-4f);
}

// The key's place in 0..127 is mapped linearly between the two ends, each scaled by 127. Equal
// ends give every key the same pitch, 0.5 x 127 = 63.5, and swapped ends turn the keyboard round,
// so key 127 reads 0. The same voice follows parameter changes made after it started.
TEST_F(Osc, KeyTrackingMapsKeysBetweenItsEnds) {
    auto& v = rig.play(60);
    EXPECT_FLOAT_EQ(v.getKeyTrackCorrectedNoteNum(0), 0.0f);
    EXPECT_FLOAT_EQ(v.getKeyTrackCorrectedNoteNum(127), 127.0f);
    EXPECT_FLOAT_EQ(v.getKeyTrackCorrectedNoteNum(69), 69.0f);
    osc.setParameter(9, 0.5f);
    osc.setParameter(10, 0.5f);
    for (unsigned char key : {0, 64, 127}) EXPECT_FLOAT_EQ(v.getKeyTrackCorrectedNoteNum(key), 63.5f) << int(key);
    osc.setParameter(9, 1.0f);
    osc.setParameter(10, 0.0f);  // inverted
    EXPECT_FLOAT_EQ(v.getKeyTrackCorrectedNoteNum(127), 0.0f);
}

// Each gain is level x boost x pan. At the centre both sides get 0.7071, whose squares add up to
// 1, so the power stays the same as the sound moves across.
TEST_F(Osc, OutputGainsUseLevelBoostAndEqualPowerPan) {
    auto& v = rig.play(60);
    float l = 0, r = 0;
    const struct {
        float level, pan, left, right;
    } cases[] = {  // the fifth-order sine is within 5e-4
                 {1.0f, 0.5f, 0.70710678f, 0.70710678f}, {1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
                 {0.5f, 0.5f, 0.35355339f, 0.35355339f}, {0.0f, 0.3f, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        osc.setParameter(3, c.level);
        osc.setParameter(4, c.pan);
        v.getOutputLevels(l, r);
        EXPECT_NEAR(l, c.left, 5e-4f) << c.level << " " << c.pan;
        EXPECT_NEAR(r, c.right, 5e-4f) << c.level << " " << c.pan;
    }
    // 20 dB is a factor of 10, which brings a level of 0.1 back to 1 on the left.
    osc.getOscSettings().setGainBoost(20.0f);
    osc.setParameter(3, 0.1f);
    osc.setParameter(4, 0.0f);
    v.getOutputLevels(l, r);
    EXPECT_NEAR(l, 1.0f, 1e-4f);

    // Skipping needs both the switch and a level of zero. A level as small as 1e-6 is still
    // rendered.
    osc.setParameter(3, 0.0f);
    EXPECT_FALSE(v.skipRendering());
    osc.getOscSettings().skipRenderingIfZeroLevel = true;
    EXPECT_TRUE(v.skipRendering());
    osc.setParameter(3, 1e-6f);
    EXPECT_FALSE(v.skipRendering());
}

TEST_F(Osc, PortamentoStepsCountControlTicks) {
    osc.setParameter(8, 1.0f);  // 400 ms
    auto& v = rig.play(60);
    // The exact quotient is 137.8125; the fraction is dropped, not rounded. A control tick is 128
    // samples, so at 96 kHz the same time gives an even 300.
    EXPECT_EQ(v.getPortamentoSteps(), 137);  // int(400 x 44100 / 128 / 1000)
    osc.setParameter(8, 0.0f);
    EXPECT_EQ(v.getPortamentoSteps(), 0);

    OscTest::Rig<ProbeOsc> fast(96000.0f, "fast");
    fast.module->setParameter(8, 1.0f);
    EXPECT_EQ(fast.play(60).getPortamentoSteps(), 300);
}

TEST_F(Osc, GlideRunsFromThePreviousNoteToOneInEqualSteps) {
    osc.setParameter(8, 1.0f);
    auto& first = rig.play(60);
    EXPECT_EQ(first.getPortamentoRatio(), 1.0f);  // nothing to glide from
    // The steps are counted even though the ratio starts at its target, so this voice has a full,
    // motionless glide to run through.
    EXPECT_EQ(first.getPortamentoRemainingSteps(), 137);
    rig.render(137 * 128);
    EXPECT_EQ(first.getPortamentoRatio(), 1.0f);
    osc.shutup(false);
    rig.render(1);

    // The previous note is kept by the module rather than the voice, so the glide still starts
    // from 60 although that voice was silenced. The start ratio is 2^((60 - 72) / 12) = 0.5.
    auto& second = rig.play(72);
    EXPECT_NEAR(second.getPortamentoRatio(), 0.5f, 1e-5f);  // an octave below
    second.glides.clear();
    rig.render(128);
    ASSERT_EQ(second.glides.size(), 1u);
    // The steps are equal in the ratio, not in semitones: each adds (1 - 0.5) / 137.
    EXPECT_NEAR(second.glides[0], 0.5f + 0.5f / 137.0f, 1e-5f);
    rig.render(135 * 128);
    EXPECT_LT(second.getPortamentoRatio(), 1.0f);
    rig.render(128);
    // Compared for equality on purpose: adding up 137 rounded float steps could end slightly off 1
    // and leave the note out of tune.
    EXPECT_EQ(second.getPortamentoRatio(), 1.0f);  // exactly, on the last tick
    EXPECT_EQ(second.glides.size(), 137u);
    rig.render(10 * 128);
    // Once the glide has arrived the voice gets no further updatePortamento calls.
    EXPECT_EQ(second.glides.size(), 137u);
    for (std::size_t i = 1; i < second.glides.size(); ++i) EXPECT_GT(second.glides[i], second.glides[i - 1]);

    // The same note again does not glide; neither does the first note after
    // a restart of the module.
    EXPECT_EQ(rig.play(72).getPortamentoRatio(), 1.0f);
    // Restarting the module forgets the last note. Otherwise 48 after 72 would begin at a ratio of
    // 4.
    osc.stop();
    osc.start(&rig.hub);
    EXPECT_EQ(osc.getLastNote(), VykOsc::kNoNote);
    EXPECT_EQ(rig.play(48).getPortamentoRatio(), 1.0f);
}

TEST_F(Osc, AGlideThatHasNotMovedTakesANewTime) {
    osc.setParameter(8, 1.0f);
    rig.play(60);
    auto& v = rig.play(72);
    EXPECT_EQ(v.getPortamentoRemainingSteps(), 137);
    osc.setParameter(8, 0.5f);  // int(0.505 x 400) = 202 ms: 69 ticks
    // 202 x 44100 / 128 / 1000 is 69.6, cut to 69. The glide is planned afresh over the new time
    // but still starts at 0.5.
    EXPECT_EQ(v.getPortamentoRemainingSteps(), 69);
    EXPECT_NEAR(v.glides.back(), 0.5f, 1e-5f);
    rig.render(128);
    osc.setParameter(8, 1.0f);  // under way: keeps its course
    // The one tick rendered took 69 down to 68, and the new time leaves that count alone.
    EXPECT_EQ(v.getPortamentoRemainingSteps(), 68);

    auto& w = rig.play(84);
    osc.setParameter(8, 0.0f);  // not moved yet, and no time: at pitch at once
    // The waiting glide from 72 is dropped: the ratio goes straight to 1, and the voice is told,
    // so it does not stay an octave low.
    EXPECT_EQ(w.getPortamentoRatio(), 1.0f);
    EXPECT_EQ(w.getPortamentoRemainingSteps(), 0);
    EXPECT_EQ(w.glides.back(), 1.0f);
}
