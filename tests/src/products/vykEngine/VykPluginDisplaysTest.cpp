// What a module shows and computes for tempo-synced values: its own or the
// default divisions, the tempo of the plug-in object behind its hub, and the
// description options its project reaches; and the value displays it offers.

#include "src/products/vykEngine/VykPlugin.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/TempoSyncDivisionsManager.h"
#include "src/products/vykEngine/VykProject.h"

#include "ContentFixture.h"
#include "ModuleFixture.h"
#include "support/TestPluginHost.h"

#include <memory>

using Vyk::TempoSyncDivisionsManager;

namespace {

// A test module whose own division list the test holds.
class DivisionsModule : public EngineTest::TestModule {
public:
    using TestModule::TestModule;
    // The list is a local of the test body and is gone before the fixture destroys this module, so
    // the pointer is cleared here, ahead of the base destructor.
    ~DivisionsModule() override { tempoDivisions = nullptr; }
    void useOwnList(TempoSyncDivisionsManager* list) { tempoDivisions = list; }
};

}  // namespace

class ModuleDisplays : public EngineTest::ContentTest {
protected:
    // The extra text is spliced in before the closing brace, so it must start with its own comma,
    // or be empty.
    void writeDescription(const std::string& extra) {
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2")" + extra + "}"}});
        Vyk::EngineVst::Description::getInstancePtr();
        ASSERT_TRUE(alertMessages().empty());
    }

    // Order matters: the hub is built from the host's plug-in, the project from the hub and the
    // module from the registry. Destruction runs backwards, so the module goes first.
    TestSupport::TestPluginHost host{48000.0f, 256};
    Vyk::PluginEvents hub{host.plugin()};
    Vyk::VykProject project{&hub};
    Corvane::InternalPluginRegistry registry;
    DivisionsModule module{&registry, "m"};
};

TEST_F(ModuleDisplays, TempoSyncedValuesFollowTheTempoBehindTheHub) {
    writeDescription("");
    // Not started: the default tempo of 120.
    EXPECT_EQ(module.tempoSyncedValueDisplay(0.5f), "1 1/4");
    // At 120 a beat lasts 0.5 s, so 1 1/4 beats take 0.625 s and the frequency is 1 / 0.625 = 1.6.
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToFrequency(0.5f), 1.6f);
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToTime(0.5f), 0.625f);
    EXPECT_FLOAT_EQ(module.tempoSyncedCoefficient(0.5f), 1.25f);

    host.setTempo(90.0f);
    module.start(&hub);
    ASSERT_EQ(module.getProject(), &project);
    // At 90 there are 1.5 beats a second: 1.5 / 1.25 = 1.2, and for 1/32 of a beat 1.5 * 32 = 48.
    // The coefficient is a length in beats and stays 1.25 at either tempo.
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToFrequency(0.5f), 1.2f);
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToTime(0.5f), 60.0f / 90.0f * 1.25f);
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToFrequency(0.0f), 48.0f);  // "1/32"
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToTime(1.0f), 60.0f / 90.0f * 8.0f);
    EXPECT_FLOAT_EQ(module.tempoSyncedCoefficient(0.5f), 1.25f);
    module.stop();
}

TEST_F(ModuleDisplays, AnOwnListReplacesTheDefaultOneInItsSavedOrder) {
    writeDescription("");
    module.start(&hub);
    TempoSyncDivisionsManager own;
    picojson::value saved;
    std::string error;
    // Saved numbers are rates, the inverse of the length in beats: 4 is "1/4" and 0.5 is "2". No
    // division has the rate 3.3, so that entry is dropped.
    ASSERT_TRUE(Corvane::Json::parse(saved, "[4, 0.5, 3.3]", error));
    ASSERT_TRUE(own.fromJson(saved));
    module.useOwnList(&own);
    EXPECT_EQ(module.tempoSyncedValueDisplay(0.0f), "2");  // the last of the list
    EXPECT_EQ(module.tempoSyncedValueDisplay(1.0f), "1/4");
    // Two beats a second at 120, divided by a quarter beat, give 8. The two-beat division at value
    // 0 lasts 1 s.
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToFrequency(1.0f), 8.0f);
    EXPECT_FLOAT_EQ(module.tempoSyncedValueToTime(0.0f), 1.0f);

    // A list that kept none of its saved rates leaves the default in charge.
    ASSERT_TRUE(Corvane::Json::parse(saved, "[3.3]", error));
    ASSERT_TRUE(own.fromJson(saved));
    EXPECT_EQ(module.tempoSyncedValueDisplay(0.0f), "1/32");
    module.stop();
}

TEST_F(ModuleDisplays, TheDescriptionReachedThroughTheProjectFlipsDivisionsAndShiftsOctaves) {
    writeDescription(R"(,"flipTempoSyncTimes":true,"midiNoteDisplayOffset":-2)");
    // Before start there is no project: neither option applies.
    EXPECT_EQ(module.tempoSyncedValueDisplay(0.0f), "1/32");
    EXPECT_EQ(module.midiNoteDisplayOffset(), 0);
    EXPECT_EQ(module.midiNoteValueDisplay(60), "C5");

    module.start(&hub);
    // Flipping reverses the direction of the default list: value 0 now gives its longest division
    // and value 1 its shortest.
    EXPECT_EQ(module.tempoSyncedValueDisplay(0.0f), "8");
    EXPECT_EQ(module.tempoSyncedValueDisplay(1.0f), "1/32");
    EXPECT_EQ(module.midiNoteDisplayOffset(), -2);
    // An offset of -2 moves the label down two octaves, from C5 to C3; the note number stays 60.
    EXPECT_EQ(module.midiNoteValueDisplay(60), "C3");
    module.stop();
}

TEST_F(ModuleDisplays, ValueDisplaysAreOffered) {
    const Vyk::VykPlugin& m = module;
    EXPECT_EQ(m.onOffValueDisplay(0.0f), "OFF");
    EXPECT_EQ(m.speedMultiplierValueDisplay(0.07f), "/8");
    // The two multipliers are inverses: at 0.75 the speed is four times as high and the time a
    // quarter as long.
    EXPECT_EQ(m.speedMultiplierCoefficient(0.75f), 4.0f);
    EXPECT_EQ(m.timeMultiplierCoefficient(0.75f), 0.25f);
    EXPECT_EQ(m.timeValueDisplay(0.5f), "500.00 ms");
    // The middle of 0 to 3 is 1.5 and comes out as 1, so it is not rounded up.
    EXPECT_EQ(Vyk::VykPlugin::integerValue(0.5f, 0, 3), 1);
    EXPECT_EQ(m.integerValueDisplay(1.0f, 0, 3), "3");
    EXPECT_EQ(m.frequencyValueDisplay(1000.0f, true), "1.00 kHz");
    EXPECT_EQ(m.gainValueDisplay(0.5f), "-6.0 dB");
    EXPECT_EQ(m.panValueDisplay(0.25f), "75:25");
}
