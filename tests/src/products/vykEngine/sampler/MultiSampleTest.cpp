// Multisamples and regions: the ".vykm" format with its short keys, ranges
// and round-robin table, the file name mapping, and the preloading of each
// region's sample head.

#include "src/products/vykEngine/sampler/MultiSample.h"

#include "src/products/vykEngine/ContentFixture.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/SampleFixture.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <gtest/gtest.h>

using Vyk::MultiSample;
using Vyk::Region;
using Vyk::RoundRobinList;
using namespace SamplerTest;

namespace {

// A syntax error is a non-fatal failure here, so a typo in a test's JSON is reported with its
// error text, and the refusal tests below can't pass merely because their text does not parse.
picojson::value parsed(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

// The check is non-fatal, so the region is returned even when setState refuses the text, and the
// caller's own expectations still run against it.
Region regionOf(const std::string& text) {
    Region r;
    EXPECT_TRUE(r.setState(parsed(text))) << text;
    return r;
}

}  // namespace

TEST(MultiSampleFormat, RegionsReadTheirShortKeys) {
    // All 18 keys are given, each with a value other than its default where the checks depend on
    // it. "E" lies above 4294967295, so it would not survive a 32-bit frame count.
    const Region r = regionOf(
        R"({"l":36,"L":300,"v":10,"V":127,"t":-12,"f":25,"d":-6,"c":20,"li":0,"S":100,"E":5000000000,"SS":1,"SE":3,)"
        R"("g":1,"rr":"Kick","x":2,"p":"<ABCD>:Drums/Hit_1.vyks","i":true})");
    EXPECT_EQ(r.lowKey.get(), 36);
    EXPECT_EQ(r.highKey.get(), 44);  // the low 8 bits of 300
    EXPECT_EQ(r.lowVelocity.get(), 10);
    EXPECT_EQ(r.highVelocity.get(), 127);
    EXPECT_EQ(r.transpose, -12);
    EXPECT_EQ(r.fineTune, 25);
    EXPECT_EQ(r.gain, -6);
    EXPECT_EQ(r.pan, 20);
    EXPECT_EQ(r.loopIndex, 0);
    EXPECT_EQ(r.sampleStart, 100);
    EXPECT_EQ(r.sampleEnd, 5000000000LL);
    EXPECT_EQ(r.startSlice, 1);
    EXPECT_EQ(r.endSlice, 3);
    EXPECT_EQ(r.triggerType, Region::NoteOff);
    EXPECT_EQ(r.roundRobinGroup, "Kick");
    EXPECT_EQ(r.exclusiveZone, 2u);
    EXPECT_EQ(r.samplePath, "<ABCD>:Drums/Hit_1.vyks");
    EXPECT_TRUE(r.reverse);
    EXPECT_FALSE(r.modified);

    // The optional keys take their defaults; a region writes all 18 keys
    // and reads back the same.
    Region d = regionOf(R"({"l":0,"L":127,"v":0,"V":127,"p":"a.vyks"})");
    // A pan of 50 is the middle of the range 0 to 100, and a loop index of -1 stands apart from 0,
    // which names the first loop.
    EXPECT_EQ(d.pan, 50);
    EXPECT_EQ(d.loopIndex, -1);
    EXPECT_EQ(d.roundRobinGroup, "None");
    picojson::value state = Corvane::Json::emptyObject();
    Region copy = r;
    copy.getState(state);
    EXPECT_EQ(state.get<picojson::object>().size(), 18u);
    Region again;
    ASSERT_TRUE(again.setState(state));
    picojson::value state2 = Corvane::Json::emptyObject();
    again.getState(state2);
    // Two written states are compared, not a state and the input text: "L" was 300 there but is
    // held as 44. Comparing the serialized text covers every key without naming it, so a new key
    // needs no line here.
    EXPECT_EQ(Corvane::Json::serialize(state2), Corvane::Json::serialize(state));
}

TEST(MultiSampleFormat, LevelsPansTuningsAndFramesAreHeldToTheirRanges) {
    // Transpose and fine tune default to 0 in this table, so the rows that do not name them also
    // check that the region leaves both at 0.
    const struct {
        const char* members;
        int32_t gain, pan;
        int64_t start, end;
        int32_t transpose = 0, fineTune = 0;
    } cases[] = {
        {R"("d":300,"c":-1000)", 24, 0, 0, 0},
        {R"("d":-100000,"c":2147483647)", -144, 100, 0, 0},
        {R"("d":4294967306,"c":4294967346)", 24, 100, 0, 0},  // not their low 32 bits (10 and 50)
        {R"("S":-9223372036854775808,"E":-9223372036854775808)", 0, 50, 0, 0},
        {R"("S":-1,"E":9223372036854775807)", 0, 50, 0, INT64_MAX},
        {R"("d":-6,"c":20,"S":10,"E":20)", -6, 20, 10, 20},
        // A tuning within the notes' range, in semitones and their cents.
        {R"("t":2147483647,"f":-2147483648)", 0, 50, 0, 0, 127, -12700},
        {R"("t":4294967295,"f":4294967396)", 0, 50, 0, 0, 127, 12700},  // not their low 32 bits (-1 and 100)
        {R"("t":-12,"f":-50)", 0, 50, 0, 0, -12, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // Each region is reversed, so its preload position is taken from the end of its range and
        // not from the start.
        const Region r = regionOf(std::string(R"({"l":0,"L":127,"v":0,"V":127,"p":"a","i":true,)") + c.members + "}");
        EXPECT_EQ(r.gain, c.gain);
        EXPECT_EQ(r.pan, c.pan);
        EXPECT_EQ(r.sampleStart, c.start);
        EXPECT_EQ(r.sampleEnd, c.end);
        EXPECT_EQ(r.transpose, c.transpose);
        EXPECT_EQ(r.fineTune, c.fineTune);
        // With an end of 0, stepping back by one head would give a negative frame. The position
        // has to stop at 0, also for ends that were themselves clamped from negative numbers.
        EXPECT_GE(r.preloadPosition(), 0);
    }
}

TEST(MultiSampleFormat, ARegionThatDoesNotReadIsRefused) {
    // The texts are well-formed JSON, so each refusal is setState's own: not an object, a missing
    // "l" or "p", a velocity written as a real number, and wrong types for "p", "t", "i" and "rr".
    // Optional keys may be left out, but if present they must have the right type.
    for (const char* text : {R"([])", R"({"L":127,"v":0,"V":127,"p":"a"})", R"({"l":0,"L":127,"v":0,"V":127})",
                             R"({"l":0,"L":127,"v":0,"V":127.0,"p":"a"})", R"({"l":0,"L":127,"v":0,"V":127,"p":7})",
                             R"({"l":0,"L":127,"v":0,"V":127,"p":"a","t":"x"})",
                             R"({"l":0,"L":127,"v":0,"V":127,"p":"a","i":1})",
                             R"({"l":0,"L":127,"v":0,"V":127,"p":"a","rr":3})"}) {
        Region r;
        // A value that is not the default: a setState that reset or filled fields before finding
        // the bad key would leave something other than 5.
        r.transpose = 5;
        EXPECT_FALSE(r.setState(parsed(text))) << text;
        EXPECT_EQ(r.transpose, 5) << text;
    }
}

TEST(MultiSampleFormat, ZonesAndOverlaps) {
    const Region a = regionOf(R"({"l":60,"L":60,"v":100,"V":127,"p":"a"})");
    // Both ends of the key and velocity ranges are inclusive. Key 60 with velocity 100 is the
    // lower corner of this zone, and velocity 127 is its upper edge.
    EXPECT_TRUE(a.isActionable(60, 100));
    EXPECT_TRUE(a.isActionable(60, 127));
    EXPECT_FALSE(a.isActionable(60, 99));
    EXPECT_FALSE(a.isActionable(61, 110));
    EXPECT_FALSE(regionOf(R"({"l":61,"L":72,"v":100,"V":127,"p":"a"})").isActionable(60, 100));

    // Keys and velocities get the same two numbers, so one table of cases serves both overlap
    // checks.
    auto keys = [](int a, int b) { return regionOf(R"({"l":)" + std::to_string(a) + R"(,"L":)" + std::to_string(b) + R"(,"v":)" + std::to_string(a) + R"(,"V":)" + std::to_string(b) + R"(,"p":"a"})"); };
    struct Case {
        int a, b, c, d;
        bool overlap;
    };
    // Overlap means that the ranges cross, each having a part the other lacks. 10..20 and 15..30
    // do, in either order. A range inside another, two equal ranges and ranges that share just one
    // end value, such as 10..20 and 20..30, do not count.
    for (const Case& c : std::vector<Case>{{10, 20, 15, 30, true},
                                           {15, 30, 10, 20, true},
                                           {10, 20, 12, 18, false},
                                           {10, 20, 20, 30, false},
                                           {10, 20, 10, 20, false},
                                           {10, 20, 30, 40, false}}) {
        EXPECT_EQ(keys(c.a, c.b).keyrangesOverlap(keys(c.c, c.d)), c.overlap) << c.a << ".." << c.b << " " << c.c;
        EXPECT_EQ(keys(c.a, c.b).velocitiesOverlap(keys(c.c, c.d)), c.overlap) << c.a << ".." << c.b << " " << c.c;
    }
}

TEST(MultiSampleFormat, PlayingRangesOfPlainAndSlicedSamples) {
    Vyk::SampleMetaData m;
    m.numFrames = 3000;
    Region r;
    // No expected result below is -1, so a call that leaves either output unwritten shows up.
    int64_t start = -1, end = -1;
    r.sampleStart = 100;
    r.sampleEnd = 5000;
    // The end is held to the sample's length: 5000 becomes 3000.
    r.getSampleStartEnd(&m, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(int64_t(100), int64_t(3000)));
    r.sampleStart = 2000;
    r.sampleEnd = 1000;
    // An end before the start is raised to the start, so the range is empty at 2000 and its length
    // is never negative.
    r.getSampleStartEnd(&m, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(int64_t(2000), int64_t(2000)));

    m.sliced = true;
    // A sliced sample ignores sampleStart and sampleEnd, still 2000 and 1000 here. Without hit
    // points there are no slices to choose from, so the whole sample plays.
    r.getSampleStartEnd(&m, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(int64_t(0), int64_t(3000)));
    m.hitPoints = {0, 1000, 2000};
    r.startSlice = 5;
    r.endSlice = 1;
    // Start slice 5 is past the three hit points and falls back to the last one, at 2000. The end
    // slice lies before it, so the range is again empty and not reversed.
    r.getSampleStartEnd(&m, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(int64_t(2000), int64_t(2000)));
    r.startSlice = 1;
    r.endSlice = -1;
    // An end slice of -1 plays on to the end of the sample: from the hit point at 1000 to frame
    // 3000.
    r.getSampleStartEnd(&m, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(int64_t(1000), int64_t(3000)));
}

TEST(MultiSampleFormat, CopyLeavesThePlayingRangeAndDirection) {
    Region source = regionOf(R"({"l":1,"L":2,"v":3,"V":4,"p":"x","S":500,"E":900,"i":true,"t":7})");
    Region r;
    // 10 is neither the default nor the source's 500, which tells a start that was kept from one
    // that was copied or reset.
    r.sampleStart = 10;
    r.copy(&source);
    EXPECT_EQ(r.sampleStart, 10);
    EXPECT_EQ(r.sampleEnd, 0);
    EXPECT_FALSE(r.reverse);
    EXPECT_EQ(r.transpose, 7);
    EXPECT_EQ(r.samplePath, "x");
    // A copied region counts as modified, unlike one that setState has just read in full.
    EXPECT_TRUE(r.modified);
}

TEST(MultiSampleFormat, TheRoundRobinTableAndTheFlags) {
    MultiSample m;
    ASSERT_TRUE(m.setState(parsed(R"({"name":"Kit","r":[{"l":0,"L":127,"v":0,"V":127,"p":"a","g":1}],)"
                                  R"("roundRobins":{"None":2,"Kick":3,"Snare":9},"crossfadeVelocities":true})")));
    EXPECT_EQ(m.name, "Kit");
    // "None" stays at 0 whatever the file says, here 2. Snare's 9 is kept in the table as read,
    // although typeOf answers Fixed for it.
    EXPECT_EQ(m.roundRobinList.groups(),
              (std::map<std::string, int32_t>{{"Kick", 3}, {"None", 0}, {"Snare", 9}}));
    EXPECT_EQ(m.roundRobinList.typeOf("Kick"), RoundRobinList::PingPong);
    EXPECT_EQ(m.roundRobinList.typeOf("Snare"), RoundRobinList::Fixed);  // unknown type
    EXPECT_EQ(m.roundRobinList.typeOf("Hat"), RoundRobinList::Fixed);    // unknown group
    // No key in the text sets this flag. It follows from the region with "g":1, which is triggered
    // by note-off.
    EXPECT_TRUE(m.releaseTriggerFlag);
    EXPECT_TRUE(m.crossfadeVelocities);
    EXPECT_FALSE(m.crossfadeNotes);

    // A second read keeps the groups it does not name.
    ASSERT_TRUE(m.setState(parsed(R"({"r":[],"roundRobins":{"Kick":1}})")));
    // Only the round-robin table carries over from the first read. The name, the regions and the
    // flags are replaced, and a missing key gives its default, not the earlier value.
    EXPECT_EQ(m.name, "Unnamed");
    EXPECT_EQ(m.roundRobinList.typeOf("Kick"), RoundRobinList::Forward);
    EXPECT_EQ(m.roundRobinList.groups().size(), 3u);
    EXPECT_TRUE(m.regions.empty());
    // Derived again from the new list of regions, which is empty, so the note-off region of the
    // first read leaves no trace.
    EXPECT_FALSE(m.releaseTriggerFlag);
    EXPECT_FALSE(m.crossfadeVelocities);

    // Written and read back into a new multisample: the same object.
    picojson::value state = Corvane::Json::emptyObject();
    m.getState(state);
    MultiSample copy;
    ASSERT_TRUE(copy.setState(state));
    picojson::value state2 = Corvane::Json::emptyObject();
    copy.getState(state2);
    EXPECT_EQ(Corvane::Json::serialize(state2), Corvane::Json::serialize(state));

    // "r": [] alone: no regions, "None" as the only group.
    MultiSample empty;
    ASSERT_TRUE(empty.setState(parsed(R"({"r":[]})")));
    EXPECT_EQ(empty.roundRobinList.groups(), (std::map<std::string, int32_t>{{"None", 0}}));
}

TEST(MultiSampleFormat, AnObjectThatDoesNotReadChangesNothing) {
    MultiSample m;
    ASSERT_TRUE(m.setState(parsed(R"({"name":"Keys","r":[{"l":0,"L":127,"v":0,"V":127,"p":"a"}]})")));
    // The faults lie at different depths: no "r", an "r" that is not an array, an entry that is
    // not an object, an incomplete region, and a round-robin type given as a string. In the last
    // text the name and "r" are valid, so nothing may be applied until the whole object has been
    // read.
    for (const char* text : {R"({"name":"X"})", R"({"name":"X","r":{}})", R"({"name":"X","r":[1]})",
                             R"({"name":"X","r":[{"l":0}]})", R"({"name":"X","r":[],"roundRobins":{"A":"1"}})"}) {
        EXPECT_FALSE(m.setState(parsed(text))) << text;
        EXPECT_EQ(m.name, "Keys") << text;
        EXPECT_EQ(m.regions.size(), 1u) << text;
    }
}

TEST(MultiSampleFormat, NamesMapToFilesUnderMultisamples) {
    // Backslashes become slashes, and an extension is replaced by ".vykm" without doubling one
    // already there. Only the last part of the path is searched for it: the dot in "v1.2" belongs
    // to a folder and stays.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"Keys\\Soft.old", "multisamples/Keys/Soft.vykm"},
             {"Keys/Soft", "multisamples/Keys/Soft.vykm"},
             {"Pad.vykm", "multisamples/Pad.vykm"},
             {"v1.2/Pad", "multisamples/v1.2/Pad.vykm"}}) {
        EXPECT_EQ(MultiSample::pathOfMultisample(c.first), c.second);
    }
    Region r;
    r.samplePath = "Drums/Hit_1.vyks";
    // A multisample made from a single region is named after its sample file, without folder and
    // extension.
    EXPECT_EQ(MultiSample(r).name, "Hit_1");
}

// Files and preloading, through a project whose main content is written here.
class MultiSampleFiles : public EngineTest::ContentTest {
protected:
    void SetUp() override {
        ContentTest::SetUp();
        // Soft.vykm holds three kinds of region: forward without a range, reversed with its end
        // given, and reversed on a sample of only 5000 frames. The first two share a.vyks. The two
        // samples hold different constant values, so a head shows which file it was read from.
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2"})"},
                     {"parameters.json", "[]"},
                     {"samples/a.vykr", encodeFloats(std::vector<float>(20000, 0.5f))},
                     {"samples/a.vyks", metaText("a.vykr", 20000)},
                     {"samples/b.vykr", encodeFloats(std::vector<float>(5000, 0.25f))},
                     {"samples/b.vyks", metaText("b.vykr", 5000)},
                     {"multisamples/Keys/Soft.vykm",
                      R"({"name":"Soft","r":[{"l":0,"L":60,"v":0,"V":127,"p":"a.vyks"},)"
                      R"({"l":61,"L":127,"v":0,"V":127,"p":"a.vyks","i":true,"E":20000},)"
                      R"({"l":0,"L":127,"v":0,"V":127,"p":"b.vyks","i":true,"g":1}]})"},
                     {"multisamples/Broken.vykm", R"({"name":"Broken","r":[)"},
                     {"multisamples/Wrong.vykm", R"({"name":"Wrong","r":[{"l":0}]})"}});
        project.reset(new Vyk::VykProject(nullptr));
        project->loadProject();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the main
        // content without checking it for null.
        ASSERT_NE(project->getMainContent(), nullptr);
    }
    void TearDown() override {
        // The project goes first, in the reverse of SetUp's order, while the base fixture that it
        // was set up on still stands.
        project.reset();
        ContentTest::TearDown();
    }
    // A head is looked up by its sample's metadata and the frame it starts at, so one sample can
    // have several heads, each with its own count.
    const Vyk::SamplePreloader::PreloadedData* head(const std::string& sample, long start) {
        Vyk::SamplePreloader::ReadScope scope;
        return scope.get(Vyk::SampleMetaData::lookupMetaData("samples/" + sample), start);
    }
    int uses(const std::string& sample, long start) {
        const auto* h = head(sample, start);
        // A head that is not there also counts as 0 uses. The tests therefore check the
        // preloader's size at the end as well, to see that no unused head stays behind.
        return h ? h->uses() : 0;
    }
    std::unique_ptr<Vyk::VykProject> project;
};

TEST_F(MultiSampleFiles, LoadingPreloadsEveryRegionAndClearingReleasesThem) {
    MultiSample m;
    ASSERT_TRUE(m.loadFile(project->getMainContent(), "Keys\\Soft.old"));
    EXPECT_EQ(m.name, "Soft");
    ASSERT_EQ(m.regions.size(), 3u);
    EXPECT_TRUE(m.samplesPreloaded);
    EXPECT_TRUE(m.releaseTriggerFlag);
    // An empty range becomes the whole sample.
    EXPECT_EQ(m.regions[0].sampleEnd, 20000);
    // Filling in the missing end changes the region, so it is marked as modified. The second
    // region names its end in the file and stays as read.
    EXPECT_TRUE(m.regions[0].modified);
    EXPECT_FALSE(m.regions[1].modified);
    // Forward at the start; reversed at the end's last head, or 0.
    EXPECT_EQ(uses("a.vyks", 0), 1);
    // The reversed region plays from frame 20000 downwards, so its head covers the last
    // kPreloadFrames frames. Both regions use a.vyks but start at different frames, hence two
    // heads with one use each and not one head with two.
    EXPECT_EQ(uses("a.vyks", 20000 - Vyk::SamplePreloader::kPreloadFrames), 1);
    EXPECT_EQ(uses("b.vyks", 0), 1);
    EXPECT_EQ(head("a.vyks", 0)->frames()[0], 0.5f);

    // A removed region gives its head back.
    m.removeRegion(1, project.get());
    // The second region was the only user of this head. The first region's head of the same sample
    // is a separate one and is not given back until the data is cleared.
    EXPECT_EQ(uses("a.vyks", 20000 - Vyk::SamplePreloader::kPreloadFrames), 0);
    EXPECT_EQ(m.regions.size(), 2u);
    m.removeRegion(9, project.get());  // out of range: nothing
    EXPECT_EQ(m.regions.size(), 2u);

    m.clearPreloadedData(project.get());
    EXPECT_FALSE(m.samplesPreloaded);
    EXPECT_EQ(uses("a.vyks", 0), 0);
    EXPECT_EQ(uses("b.vyks", 0), 0);
    EXPECT_EQ(Vyk::SamplePreloader::instance().size(), 0u);
}

// The author is told which file did not load, and why; a multisample named
// by nothing is no file and tells nothing.
TEST_F(MultiSampleFiles, AFileThatDoesNotLoadLeavesTheMultisampleAsItWas) {
    MultiSample m;
    // A good load first, so that there is a name, a list of regions and a set of heads that the
    // failing loads could damage.
    ASSERT_TRUE(m.loadFile(project->getMainContent(), "Keys/Soft"));
    for (const auto& [name, told] : std::vector<std::pair<std::string, std::string>>{
             {"Broken", "This multisample cannot be read: multisamples/Broken.vykm: syntax error at line 1"},
             {"Wrong", "This multisample cannot be read: multisamples/Wrong.vykm: "},
             {"Missing", "Missing multisample: multisamples/Missing.vykm"},
             {"", ""}}) {
        SCOPED_TRACE(name);
        alerts->clear();
        EXPECT_FALSE(m.loadFile(project->getMainContent(), name));
        EXPECT_EQ(m.name, "Soft");
        EXPECT_EQ(m.regions.size(), 3u);
        // A failed load may neither give back the heads of the regions that stay nor count them
        // again.
        EXPECT_EQ(uses("a.vyks", 0), 1);
        if (told.empty()) {
            EXPECT_EQ(alerts->count(), 0u);
        } else {
            ASSERT_EQ(alerts->count(), 1u);
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // check. It leaves open the wording after the colon, such as the reason why Wrong.vykm
            // does not read.
            EXPECT_EQ(alerts->last().message.rfind(told, 0), 0u) << alerts->last().message;
        }
    }
    alerts->clear();
    // The error text can still be read after the last round, whose empty name raised no alert.
    EXPECT_FALSE(m.lastParseError().empty());
    EXPECT_FALSE(m.loadFile(nullptr, "Keys/Soft"));
    // Loading again replaces the heads: the counts stay balanced.
    ASSERT_TRUE(m.loadFile(project->getMainContent(), "Keys/Soft"));
    // Still 1 and not 2: the reload gives back the old regions' uses as it takes the new ones.
    EXPECT_EQ(uses("a.vyks", 0), 1);
    m.clearPreloadedData(project.get());
    EXPECT_EQ(Vyk::SamplePreloader::instance().size(), 0u);
    // Covers everything since the alerts were cleared: loading from no content fails without an
    // alert, and so do the good reload and the clearing raise none.
    EXPECT_EQ(alertMessages(), std::vector<std::string>{});
}

// A multisample is refused, with one alert naming its file, beyond the most
// regions it may have and the most that one key may answer with.
TEST_F(MultiSampleFiles, TooManyRegionsOrTooManyOnOneKeyAreRefusedWithOneAlert) {
    auto regions = [](size_t n, int low, int high) {
        std::string list;
        for (size_t i = 0; i < n; ++i)
            list += std::string(i ? "," : "") + R"({"l":)" + std::to_string(low) + R"(,"L":)" +
                    std::to_string(high) + R"(,"v":0,"V":127,"p":"b.vyks"})";
        return R"({"name":"Many","r":[)" + list + "]}";
    };
    // As many as allowed on key 60; as many as allowed, spread over the
    // keys (and one more).
    std::string spread;
    // Shares the allowed total evenly over the 128 keys: 4096 / 128 = 32 regions on each, well
    // below the 128 that one key may have. The total must stay a multiple of 128 for this list to
    // reach the limit exactly.
    for (int key = 0; key < 128; ++key) {
        const std::string part = regions(MultiSample::kMaxRegions / 128, key, key);
        // Cuts out what stands between the outer brackets, so the parts can be joined into one
        // list.
        spread += (key ? "," : "") + part.substr(part.find('[') + 1, part.rfind(']') - part.find('[') - 1);
    }
    // Each refused file breaks one limit only. TooMany has one region more than the total, but
    // just 33 on key 0; Crowded has 129 on key 60, far below the total. The files join those that
    // SetUp wrote, whose b.vyks they use.
    writeFolder("Plumrose 2.vykz", {{"multisamples/Full.vykm", regions(MultiSample::kMaxRegionsPerKey, 60, 60)},
                                    {"multisamples/Most.vykm", R"({"name":"Most","r":[)" + spread + "]}"},
                                    {"multisamples/TooMany.vykm", R"({"name":"TooMany","r":[)" + spread +
                                                                      R"(,{"l":0,"L":0,"v":0,"V":127,"p":"b.vyks"}]})"},
                                    {"multisamples/Crowded.vykm", regions(MultiSample::kMaxRegionsPerKey + 1, 60, 60)}});
    MultiSample m;
    ASSERT_TRUE(m.loadFile(project->getMainContent(), "Full"));
    ASSERT_TRUE(m.loadFile(project->getMainContent(), "Most"));
    EXPECT_EQ(m.regions.size(), MultiSample::kMaxRegions);
    // Every region names one sample: one head serves them all.
    EXPECT_EQ(uses("b.vyks", 0), int(MultiSample::kMaxRegions));
    EXPECT_EQ(alertMessages(), std::vector<std::string>{});

    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"TooMany", "This multisample cannot be read: multisamples/TooMany.vykm: it has 4097 regions (at most "
                         "4096)"},
             {"Crowded", "This multisample cannot be read: multisamples/Crowded.vykm: it has 129 regions on key 60 "
                         "(at most 128)"}}) {
        alerts->clear();
        EXPECT_FALSE(m.loadFile(project->getMainContent(), c.first));
        // The whole message is compared, and its numbers are written out, so a change to either
        // limit needs a change to these texts too.
        EXPECT_EQ(alertMessages(), std::vector<std::string>{c.second});
        EXPECT_EQ(m.name, "Most");
        EXPECT_EQ(m.regions.size(), MultiSample::kMaxRegions);
    }
    m.clearPreloadedData(project.get());
    EXPECT_EQ(Vyk::SamplePreloader::instance().size(), 0u);
}
