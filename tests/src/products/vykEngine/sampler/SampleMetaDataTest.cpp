// Sample metadata: the ".vyks" format with every loop form and the loop
// file, the process-wide registry, and the loop, slice and path helpers.

#include "src/products/vykEngine/sampler/SampleMetaData.h"

#include "src/products/vykEngine/ContentFixture.h"
#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/sampler/SampleFixture.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

using Vyk::SampleMetaData;
using namespace SamplerTest;

namespace {

using Loop = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;  // start, length, crossfade, curve
using Sliced = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;  // first, count, crossfade, curve

// Checks how a SampleMetaData record is filled from JSON, shared through a registry keyed by path,
// and asked for loop points, hit points and its metadata path. The format and range tests use
// records of their own and no files. The file tests write .vyks and .vykr pairs and go through
// lookupMetaData, which either registers a valid record or raises an alert and hands out one with
// default values. The registry outlives a single lookup, so the fixture or a Housekeeper cleanup
// empties it between uses. The helpers here turn loop lists into tuples, so that a whole list
// compares in one assertion.
std::vector<Loop> loopsOf(const SampleMetaData& m) {
    std::vector<Loop> out;
    for (const auto& l : m.loops) out.emplace_back(l.start, l.length, l.crossfadeLength, l.crossfadeCurve);
    return out;
}
// The counterpart for sliced loops, whose first two members count slices and not frames.
std::vector<Sliced> slicedOf(const SampleMetaData& m) {
    std::vector<Sliced> out;
    for (const auto& l : m.slicedLoops) out.emplace_back(l.firstSlice, l.numSlices, l.crossfadeLength, l.crossfadeCurve);
    return out;
}

// Text that does not parse fails the test but does not stop it, and the value is still returned,
// so a typo in a case shows up here with the parser's error.
picojson::value parsed(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

}  // namespace

// Reads a record that has just the required keys, then fills the optional members by hand and
// sends the whole record through getState and setState. Values differ from the defaults where
// possible, so a key that is not read shows up.
TEST(SampleMetaDataFormat, ReadsEveryKeyAndDefaultsTheOptionalOnes) {
    SampleMetaData m;
    ASSERT_TRUE(m.setState(parsed(
        R"({"k":48,"f":1,"r":48000,"d":24,"c":2,"e":5000,"t":-12,"v":3,"n":"kick","p":"drums/kick.vykr"})")));
    EXPECT_EQ(m.rootKey.get(), 48);
    EXPECT_EQ(m.formatTag, 1u);
    EXPECT_EQ(m.sampleRate, 48000u);
    EXPECT_EQ(m.bitsPerSample, 24u);
    EXPECT_EQ(m.sourceBitsPerSample, 24u);  // "D" absent: the value of "d"
    EXPECT_EQ(m.numChannels, 2u);
    EXPECT_EQ(m.numFrames, 5000u);
    EXPECT_EQ(m.tune, -12);
    EXPECT_EQ(m.volume, 3);
    EXPECT_EQ(m.numBeats, 1);
    EXPECT_FALSE(m.sliced);
    EXPECT_TRUE(m.hitPoints.empty() && m.loops.empty() && m.slicedLoops.empty());
    EXPECT_EQ(m.name, "kick");
    EXPECT_EQ(m.dataPath, "drums/kick.vykr");
    EXPECT_EQ(m.maxLevel, 0.0f);
    EXPECT_FALSE(m.normalize);

    // Written and read back, a full record stays the same.
    m.sourceBitsPerSample = 16;
    m.numBeats = 4;
    m.sliced = true;
    m.hitPoints = {0, 100, 250};
    m.loops.emplace_back(10, 20, 5, 1);
    m.slicedLoops.emplace_back(1, 2, 3, 0);
    m.maxLevel = 0.75f;
    m.normalize = true;
    // getState adds its members to an object supplied by the caller, so the value has to be an
    // object first.
    picojson::value state = Corvane::Json::emptyObject();
    m.getState(state);
    // The peak level has to be written as a number, because a string under "m" is ignored when
    // read back.
    EXPECT_TRUE(Corvane::Json::isNumber(*Corvane::Json::find(state, "m")));
    SampleMetaData copy;
    ASSERT_TRUE(copy.setState(parsed(Corvane::Json::serialize(state))));
    picojson::value again = Corvane::Json::emptyObject();
    copy.getState(again);
    // Comparing the two texts covers all written keys at once. The peak level 0.75 has an exact
    // binary form, so no rounding can make them differ.
    EXPECT_EQ(Corvane::Json::serialize(again), Corvane::Json::serialize(state));
    EXPECT_EQ(copy.hitPoints, (std::vector<uint32_t>{0, 100, 250}));
    EXPECT_EQ(loopsOf(copy), (std::vector<Loop>{Loop{10, 20, 5, 1}}));
}

// setState takes all required keys or none. In the last case only "p" is missing and "e" and "d"
// are good, yet numFrames stays 0 and bitsPerSample stays 16. An integer key also has to be spelt
// as an integer: "10" and 10.0 are both refused.
TEST(SampleMetaDataFormat, ARecordThatDoesNotReadKeepsItsDefaults) {
    const std::string good = R"("k":60,"f":3,"r":44100,"d":32,"c":1,"e":10,"t":0,"v":0,"n":"s","p":"s.vykr")";
    // Each case damages one required key, or the peak level's number type.
    for (const std::string& text : std::vector<std::string>{
             "[1,2]",
             "{" + good.substr(good.find(',') + 1) + "}",                       // no "k"
             R"({"k":60,"f":3,"r":44100,"d":32,"c":1,"e":"10","t":0,"v":0,"n":"s","p":"s.vykr"})",
             R"({"k":60,"f":3,"r":44100,"d":32,"c":1,"e":10.0,"t":0,"v":0,"n":"s","p":"s.vykr"})",
             R"({"k":60,"f":3,"r":44100,"d":32,"c":1,"e":10,"t":0,"v":0,"n":"s"})",
         }) {
        SCOPED_TRACE(text);
        SampleMetaData m;
        EXPECT_FALSE(m.setState(parsed(text)));
        EXPECT_EQ(m.numFrames, 0u);
        EXPECT_EQ(m.bitsPerSample, 16u);
        EXPECT_TRUE(m.dataPath.empty());
    }
    // A peak level is read however it is spelt; one of another type is not.
    SampleMetaData m;
    // An integer 1 is accepted as the level 1.0.
    EXPECT_TRUE(m.setState(parsed("{" + good + R"(,"m":1})")));
    EXPECT_EQ(m.maxLevel, 1.0f);
    EXPECT_EQ(m.numFrames, 10u);
    SampleMetaData n;
    // The peak level is optional, so a string there leaves it at 0 and the record still loads,
    // unlike a required key of the wrong type.
    EXPECT_TRUE(n.setState(parsed("{" + good + R"(,"m":"1"})")));
    EXPECT_EQ(n.maxLevel, 0.0f);
}

// Volumes are held to -144 to 24 and a negative peak level becomes 0. The limit has to be applied
// before the value is narrowed to 32 bits: 4294967306 is 2^32 + 10, and narrowing first would give
// a plausible 10 instead of 24.
TEST(SampleMetaDataFormat, VolumesAndPeakLevelsAreHeldToTheirRanges) {
    const struct {
        const char* members;
        int32_t volume;
        float maxLevel;
    } cases[] = {
        {R"("v":300,"m":0.5)", 24, 0.5f},
        {R"("v":700,"m":0.0)", 24, 0.0f},
        {R"("v":-9223372036854775808,"m":-2.5)", -144, 0.0f},
        {R"("v":4294967306)", 24, 0.0f},  // not its low 32 bits (10)
        {R"("v":-6)", -6, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        SampleMetaData m;
        // The text is assembled here and not with metaText, which writes a "v" of its own.
        ASSERT_TRUE(m.setState(
            parsed(std::string(R"({"k":60,"f":3,"r":44100,"d":32,"c":1,"e":10,"t":0,"n":"s","p":"s.vykr",)") +
                   c.members + "}")));
        EXPECT_EQ(m.volume, c.volume);
        EXPECT_EQ(m.maxLevel, c.maxLevel);
    }
}

// Loops come in three forms: a pair of scalar keys, a flat array of pairs, and an array of
// objects. Incomplete entries are dropped without failing the record. A lone "l" gives no loop,
// and [1000,500,3000] gives one because 3000 has no length.
TEST(SampleMetaDataFormat, EveryLoopFormReads) {
    struct Case {
        std::string members;
        std::vector<Loop> loops;
        std::vector<Sliced> sliced;
    };
    // In the object form "x" is required and "m" defaults to 0. An object without "x" or with a
    // start of the wrong type is skipped, and reading goes on with the next one. Sliced loops
    // follow the same rules under "sl" and "sL", with "i" and "n" for the first slice and the
    // count.
    const std::vector<Case> cases = {
        {R"("l":1000,"L":500)", {Loop{1000, 500, 0, 0}}, {}},
        {R"("l":1000)", {}, {}},
        {R"("l":[1000,500,3000,200])", {Loop{1000, 500, 0, 0}, Loop{3000, 200, 0, 0}}, {}},
        {R"("l":[1000,500,3000])", {Loop{1000, 500, 0, 0}}, {}},
        {R"("l":[1000,"500"])", {}, {}},
        {R"("l":[])", {}, {}},
        {R"("l":[{"s":10,"l":20}])", {}, {}},
        {R"("l":[{"s":10,"l":20,"x":5,"m":1},{"s":"a","l":1,"x":0},{"s":1,"l":2,"x":3}])",
         {Loop{10, 20, 5, 1}, Loop{1, 2, 3, 0}},
         {}},
        {R"("sl":2,"sL":3)", {}, {Sliced{2, 3, 0, 0}}},
        {R"("sl":[1,2,5,1,9])", {}, {Sliced{1, 2, 0, 0}, Sliced{5, 1, 0, 0}}},
        {R"("sl":[{"i":1,"n":5,"x":64,"m":1},{"i":1,"n":5}])", {}, {Sliced{1, 5, 64, 1}}},
        {R"("l":[4294967296,7])", {Loop{0, 7, 0, 0}}, {}},  // 32-bit members take the low bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        SampleMetaData m;
        // metaText appends the extra members just before the closing brace, so they need the
        // leading comma.
        ASSERT_TRUE(m.setState(parsed(metaText("s.vykr", 10, 1, 32, "," + c.members))));
        EXPECT_EQ(loopsOf(m), c.loops);
        EXPECT_EQ(slicedOf(m), c.sliced);
    }
}

// A plain loop ends at its start plus its length, here 100 + 50 = 150. A sliced sample takes its
// loops from slicedLoops and turns slice numbers into frames through the hit points.
TEST(SampleMetaDataRanges, LoopPointsOfPlainAndSlicedSamples) {
    SampleMetaData m;
    m.numFrames = 1000;
    m.loops.emplace_back(100, 50);
    // Both start at 1, so the 0 expected for an index past the last loop proves that the call
    // wrote them.
    uint32_t start = 1, end = 1;
    m.getLoopPoints(0, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(100u, 150u));
    m.getLoopPoints(1, start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(0u, 0u));
    EXPECT_EQ(m.getNumLoops(), 1u);

    // Setting this flag switches getNumLoops and getLoopPoints to the other list; the plain loop
    // stays in the record and is no longer counted.
    m.sliced = true;
    m.hitPoints = {0, 100, 200};
    m.slicedLoops = {{1, 5}, {3, 1}, {0, 2}};
    EXPECT_EQ(m.getNumLoops(), 3u);
    // Loop {1, 5} starts at hit point 1, frame 100, and runs past the last slice, so it ends at
    // the sample's end, 1000. Loop {3, 1} starts at a slice that does not exist and gives 0, 0.
    // Loop {0, 2} ends where slice 2 begins, at 200. The fourth index has no loop.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{100, 1000}, {0, 0}, {0, 200}, {0, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        m.getLoopPoints(i, start, end);
        EXPECT_EQ(std::make_pair(start, end), expected[i]) << "loop " << i;
    }
}

// The position moves to the first hit point at or after it, so 300 stays at 300 while 150 goes to
// 200. Past the last hit point the result depends on allowEnd: without it 350 wraps round to the
// first one, 100, and with it 310 goes to the sample's end, 320. The index returned for the end is
// 0, the same as for the first hit point, so a caller has to look at the position to tell them
// apart.
TEST(SampleMetaDataRanges, SnapsToTheNextHitPointOrTheEnd) {
    SampleMetaData m;
    m.numFrames = 320;
    m.hitPoints = {100, 200, 300};
    struct Case {
        uint32_t position;
        bool allowEnd;
        uint32_t snapped;
        size_t index;
    };
    for (const Case& c : std::vector<Case>{{150, false, 200, 1},
                                           {300, false, 300, 2},
                                           {350, false, 100, 0},
                                           {100, false, 100, 0},
                                           {250, true, 300, 2},
                                           {310, true, 320, 0},
                                           {0, true, 100, 0}}) {
        uint32_t p = c.position;
        const size_t index = m.snapToHitpoint(&p, c.allowEnd);
        EXPECT_EQ(p, c.snapped) << c.position;
        EXPECT_EQ(index, c.index) << c.position;
    }
    // With no hit points there is nothing to wrap to, so the position becomes the sample's end
    // even though allowEnd is false.
    m.hitPoints.clear();
    uint32_t p = 42;
    EXPECT_EQ(m.snapToHitpoint(&p, false), 0u);
    EXPECT_EQ(p, 320u);
}

// The suffix .vykr becomes .vyks only at the very end of the path and with its dot. "vykr" alone
// and "a.vykr.bak" come back unchanged.
TEST(SampleMetaDataRanges, PathOfTheMetadataFile) {
    SampleMetaData m;
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"drums/kick.vykr", "drums/kick.vyks"},
                                                                          {"drums/kick.wav", "drums/kick.wav"},
                                                                          {"vykr", "vykr"},
                                                                          {"a.vykr.bak", "a.vykr.bak"}}) {
        m.dataPath = c.first;
        EXPECT_EQ(m.getPathToMetadata(), c.second);
        // isVykr has to agree with the conversion: it is true exactly for the paths that were
        // changed.
        EXPECT_EQ(m.isVykr(), c.first != c.second);
    }
}

// ---- Files and the registry -------------------------------------------------------

class SampleMetaDataFiles : public SampleTest {};

// The first lookup that may create loads the file and registers the record; later ones return the
// same pointer. A sample file and a raw data source opened on the path share it too, so a change
// made through one user is seen by the others.
TEST_F(SampleMetaDataFiles, OneRecordPerPathIsSharedByEveryUser) {
    writeRamp("tone", 100, 2);
    SampleMetaData* first = SampleMetaData::lookupMetaData(&expansion(), "samples/tone.vyks", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->numFrames, 100u);
    // This form takes no expansion and just asks the registry, which makes it the way to test
    // whether a path is registered.
    EXPECT_EQ(SampleMetaData::lookupMetaData("samples/tone.vyks"), first);
    EXPECT_EQ(SampleMetaData::lookupMetaData(&expansion(), "samples/tone.vyks", true), first);
    Vyk::SampleFile a(&expansion(), "samples/tone.vyks");
    Vyk::RawDataSource b;
    EXPECT_TRUE(b.setFileSource(&expansion(), "samples/tone.vyks"));
    EXPECT_EQ(a.getMetaData(), first);
    EXPECT_EQ(b.getMetaData(), first);
    EXPECT_EQ(alerts->count(), 0u);

    // Without creating, an unknown path finds nothing and reads nothing.
    EXPECT_EQ(SampleMetaData::lookupMetaData(&expansion(), "samples/other.vyks", false), nullptr);
    EXPECT_EQ(alerts->count(), 0u);

    SampleMetaData::clearRegistry();
    EXPECT_EQ(SampleMetaData::lookupMetaData("samples/tone.vyks"), nullptr);
}

// Threads that find the path unregistered at the same time may all start to load it, but they have
// to end up with one record, since users compare and share it by pointer.
TEST_F(SampleMetaDataFiles, ThreadsThatMissTogetherGetTheSameRecord) {
    writeRamp("tone", 100, 1);
    // The fixture makes the expansion on first use without a lock, so it has to exist before the
    // threads start.
    expansion();
    // The registry itself is a singleton, made by a first access on one
    // thread like every singleton; the threads then race for the record.
    ASSERT_EQ(SampleMetaData::lookupMetaData(&expansion(), "samples/none.vyks", false), nullptr);
    // Each thread writes its own slot and the slots are read after the joins, so they need no
    // lock.
    SampleMetaData* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { seen[i] = SampleMetaData::lookupMetaData(&expansion(), "samples/tone.vyks", true); });
    for (auto& t : threads) t.join();
    for (SampleMetaData* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(SampleMetaData::lookupMetaData("samples/tone.vyks"), seen[0]);
}

// A failed load still returns a record, with default values and not null, so callers can go on and
// play silence. It is kept out of the registry, which lets a later lookup try the file again,
// while the alert is raised once for each path.
TEST_F(SampleMetaDataFiles, AMetadataFileThatDoesNotLoadIsReportedAndNotRegistered) {
    write("samples/syntax.vyks", R"({"k":60,"f":3,)");
    write("samples/empty.vyks", "");
    write("samples/partial.vyks", R"({"k":60,"f":3,"r":44100})");
    write("samples/nochannels.vyks", metaText("x.vykr", 10, 0));
    write("samples/wide.vyks", metaText("x.vykr", 10, 99));
    write("samples/bits12.vyks", metaText("x.vykr", 10, 1, 12));
    write("samples/three.vyks", metaText("x.vykr", 10, 3));
    // Slices need at least one frame each. Two hit points at 4 leave nothing between them, and in
    // the next file a hit point at 10 is already the end of 10 frames.
    write("samples/emptyslice.vyks", metaText("x.vykr", 10, 1, 32, R"(,"B":true,"h":[0,4,4])"));
    write("samples/lateslice.vyks", metaText("x.vykr", 10, 1, 32, R"(,"B":true,"h":[0,10])"));
    write("samples/double.vyks", R"({"k":60,"f":3,"r":44100,"d":64,"c":1,"e":10,"t":0,"v":0,"n":"s","p":"x.vykr"})");
    // A rate beyond the documented maximum; hit points beyond the frames
    // the data file holds.
    write("samples/fast.vyks", R"({"k":60,"f":3,"r":10000000,"d":32,"c":1,"e":10,"t":0,"v":0,"n":"s","p":"x.vykr"})");
    // The data has 10 frames, and the metadata written over the fixture's own claims 1000. Hit
    // point 500 fits the claim but not the data, so the check has to use the length the data bears
    // out.
    writeRamp("cut", 10, 1);
    write("samples/cut.vyks", metaText("cut.vykr", 1000, 1, 32, R"(,"B":true,"h":[0,500])"));
    // What the one alert says after the path: a file that is not there is
    // missing; one that is there says why it cannot be read, with the
    // parser's line.
    const std::string kFormat = " cannot be read: its format";
    const std::string kSlices = " cannot be read: its hit points";
    // An empty second member stands for the missing-sample message. A file of zero bytes and a
    // path that leads out of samples/ are reported that way as well.
    const std::pair<std::string, std::string> rows[] = {
        {"syntax", " cannot be read: syntax error at line 1"},
        {"empty", ""},
        {"partial", " cannot be read: a required key is missing or of another type"},
        {"missing", ""},
        {"nochannels", kFormat},
        {"wide", kFormat},
        {"bits12", kFormat},
        {"double", kFormat},
        {"three", kFormat},
        {"emptyslice", kSlices},
        {"lateslice", kSlices},
        {"fast", " cannot be read: its rate \"r\" 10000000 is out of range"},
        {"cut", kSlices},
        {"../outside", ""}};
    for (const auto& row : rows) {
        const std::string& name = row.first;
        SCOPED_TRACE(name);
        const std::string path = "samples/" + name + ".vyks";
        // Alerts of the previous row would spoil the count of exactly one below.
        alerts->clear();
        SampleMetaData* m = SampleMetaData::lookupMetaData(&expansion(), path, true);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->numFrames, 0u);
        EXPECT_TRUE(m->dataPath.empty());
        ASSERT_EQ(alerts->count(), 1u);
        EXPECT_EQ(alerts->last().title, "Error");
        if (row.second.empty())
            EXPECT_EQ(alerts->last().message, "Missing sample: " + path);
        else
            EXPECT_EQ(alerts->last().message.rfind("Sample " + path + row.second, 0), 0u) << alerts->last().message;
        // The path stays unregistered although a record was handed out.
        EXPECT_EQ(SampleMetaData::lookupMetaData(path), nullptr);
        // The next lookup tries again, but the path was reported once; the
        // record handed out stays the same object.
        EXPECT_EQ(SampleMetaData::lookupMetaData(&expansion(), path, true), m);
        EXPECT_EQ(alerts->count(), 1u);
    }
    // A length is believed as far as the data file bears it out.
    writeRamp("long", 10, 2);
    // The claim of 134217728 frames is cut to the 10 in the data file. In the second file there is
    // no data to measure, so the claim stands as written.
    write("samples/long.vyks", metaText("long.vykr", 134217728, 2));
    write("samples/nodata.vyks", metaText("nodata.vykr", 134217728, 2));
    EXPECT_EQ(SampleMetaData::lookupMetaData(&expansion(), "samples/long.vyks", true)->numFrames, 10u);
    EXPECT_EQ(SampleMetaData::lookupMetaData(&expansion(), "samples/nodata.vyks", true)->numFrames, 134217728u);
    // A file that appears later loads.
    writeRamp("missing", 10, 1);
    // This path failed as the row "missing" above. The files exist now, so the failed attempt must
    // not be remembered as final, and the loaded record is registered.
    SampleMetaData* late = SampleMetaData::lookupMetaData(&expansion(), "samples/missing.vyks", true);
    EXPECT_EQ(late->numFrames, 10u);
    EXPECT_EQ(SampleMetaData::lookupMetaData("samples/missing.vyks"), late);
}

// The check has to reject text, other file types and meaningless floats without rejecting real
// audio. A rejected file is treated like metadata that does not load: no frames, no registration
// and one alert giving the reason.
TEST_F(SampleMetaDataFiles, DataThatIsNotAudioIsNamedAndPlaysAsSilence) {
    // Raw frames have no header; what is plainly something else is told.
    std::string nan, huge;
    // Sixteen samples of four bytes match the 16 frames that the metadata claims. The explicit
    // length keeps the zero bytes, which would otherwise end the string.
    for (int i = 0; i < 16; ++i) {
        nan += std::string("\x00\x00\xc0\x7f", 4);   // quiet NaNs
        huge += std::string("\x12\x34\x56\x78", 4);  // 1.7e34
    }
    // Byte 8 is the start of the third float. One bad sample among good ones does not condemn the
    // file.
    std::string strayNan(64, '\0');
    strayNan.replace(8, 4, "\x00\x00\xc0\x7f", 4);  // one NaN among silence plays as silence
    struct Row {
        const char* name;
        std::string data;
        int bits;
        const char* why;  // null: it is audio
    };
    // The row decides what is judged: bytes that would be odd as floats are fine as 16-bit
    // integers, where any pattern is a valid sample. The three bytes of "short" are less than one
    // 4-byte frame.
    const Row rows[] = {
        {"text", "Notes on the take: hard pluck, second try.\n", 16, "holds text"},
        {"wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20) + std::string(40, '\0'), 16,
         "is a WAV file, not raw frames"},
        {"png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x02'), 24, "is a PNG image, not raw frames"},
        {"nan", nan, 32, "holds float samples that are not numbers"},
        {"huge", huge, 32, "holds float samples that are not numbers or lie far beyond full scale"},
        {"short", std::string(3, '\x80'), 32, "holds no whole frame"},
        // Silence, and 16-bit frames whatever their bytes, are audio.
        {"silence", std::string(64, '\0'), 32, nullptr},
        {"strayNan", strayNan, 32, nullptr},
        {"pcm", std::string("\x10\xf0\x7f\x80\x01\x00\xfe\xff", 8), 16, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        write("samples/" + name + ".vykr", row.data);
        write("samples/" + name + ".vyks", metaText(name + ".vykr", 16, 1, row.bits));
        alerts->clear();
        const std::string path = "samples/" + name + ".vyks";
        SampleMetaData* m = SampleMetaData::lookupMetaData(&expansion(), path, true);
        ASSERT_NE(m, nullptr);
        // Audio rows have to load without an alert and end up registered, which rules out a quiet
        // failure.
        if (!row.why) {
            EXPECT_EQ(alerts->count(), 0u);
            EXPECT_EQ(SampleMetaData::lookupMetaData(path), m);
            continue;
        }
        EXPECT_EQ(m->numFrames, 0u) << "plays as silence";
        EXPECT_EQ(SampleMetaData::lookupMetaData(path), nullptr);
        ASSERT_EQ(alerts->count(), 1u);
        // Searching from position 0 and expecting 0 tests for a prefix, so the message may go on
        // after the reason.
        EXPECT_EQ(alerts->last().message.rfind("Sample " + path + " has data that is not audio: samples/" + name +
                                                   ".vykr " + row.why,
                                               0),
                  0u)
            << alerts->last().message;
    }
}

// A SampleNamedBy object gives lookups made during its lifetime a word for the sample and the
// place that names it. The innermost one counts, so the place given by the second object appears
// although the first has none. Once both are gone the alert says "sample" again and names no
// place.
TEST_F(SampleMetaDataFiles, TheAlertCallsTheSampleWhatItIsAndNamesWhoNamesIt) {
    // The colon is missing after "f" on the third line, which is the line the alert has to give.
    write("samples/broken.vyks", "{\n  \"k\": 60,\n  \"f\" 3\n}\n");
    {
        Vyk::SampleNamedBy impulse("impulse", "");
        Vyk::SampleNamedBy named("impulse", "presets/Room.vykp line 30");
        SampleMetaData::lookupMetaData(&expansion(), "samples/gone.vyks", true);
        SampleMetaData::lookupMetaData(&expansion(), "samples/broken.vyks", true);
    }
    SampleMetaData::lookupMetaData(&expansion(), "samples/gone2.vyks", true);
    ASSERT_EQ(alerts->count(), 3u);
    // The kind is written in lower case within a sentence and capitalised where it opens one, as
    // in the next message.
    EXPECT_EQ(alerts->alerts()[0].message, "Missing impulse: samples/gone.vyks (named by presets/Room.vykp line 30)");
    EXPECT_EQ(alerts->alerts()[1].message.rfind("Impulse samples/broken.vyks (named by presets/Room.vykp line 30) "
                                                "cannot be read: syntax error at line 3",
                                                0),
              0u)
        << alerts->alerts()[1].message;
    EXPECT_EQ(alerts->alerts()[2].message, "Missing sample: samples/gone2.vyks") << "the scopes are gone";

    // Lines count from 1 and 0 means not found. The whole JSON string has to match, so a/bc.vyks
    // is no hit for a/b.vyks, while a slash written with its escape still matches.
    EXPECT_EQ(Vyk::SampleNamedBy::lineOfString("{\n\"p\": \"a/b.vyks\"\n}", "a/b.vyks"), 2);
    EXPECT_EQ(Vyk::SampleNamedBy::lineOfString("{\n\n\"p\": \"a\\/b.vyks\"}", "a/b.vyks"), 3);
    EXPECT_EQ(Vyk::SampleNamedBy::lineOfString("{\"p\": \"a/bc.vyks\"}", "a/b.vyks"), 0);
}

// A loop file has the metadata's path with a 2 added. If it parses, both lists come from it alone,
// so one that names no loops leaves the record with none, even if the .vyks text has some.
TEST_F(SampleMetaDataFiles, TheLoopFileReplacesBothLoopLists) {
    const std::string loops = R"(,"l":[{"s":1,"l":2,"x":0}],"sl":[{"i":0,"n":1,"x":0}])";
    writeRamp("plain", 100, 1, loops);
    writeRamp("replaced", 100, 1, loops);
    write("samples/replaced.vyks2", R"({"l":40,"L":20,"sl":[1,2]})");
    writeRamp("emptied", 100, 1, loops);
    write("samples/emptied.vyks2", R"({"x":1})");
    writeRamp("broken", 100, 1, loops);
    // The array is left open, so this file does not parse.
    write("samples/broken.vyks2", R"({"l":[)");

    // The first call for a name loads the record, and repeated calls return the registered one, so
    // the checks below see the same object.
    auto lookup = [&](const std::string& name) {
        return SampleMetaData::lookupMetaData(&expansion(), "samples/" + name + ".vyks", true);
    };
    EXPECT_EQ(loopsOf(*lookup("plain")), (std::vector<Loop>{Loop{1, 2, 0, 0}}));
    EXPECT_EQ(loopsOf(*lookup("replaced")), (std::vector<Loop>{Loop{40, 20, 0, 0}}));
    EXPECT_EQ(slicedOf(*lookup("replaced")), (std::vector<Sliced>{Sliced{1, 2, 0, 0}}));
    EXPECT_TRUE(lookup("emptied")->loops.empty());
    EXPECT_TRUE(lookup("emptied")->slicedLoops.empty());
    // A loop file that does not parse leaves the loops of the record; the
    // record itself loads.
    SampleMetaData* broken = lookup("broken");
    EXPECT_EQ(loopsOf(*broken), (std::vector<Loop>{Loop{1, 2, 0, 0}}));
    // The parser's message is kept on the record and no alert is raised, because the sample is
    // still usable with its own loops.
    EXPECT_EQ(broken->lastParseError().rfind("syntax error at line 1", 0), 0u) << broken->lastParseError();
    EXPECT_EQ(alerts->count(), 0u);
}

// The description's "addPathToVykr": a data path without a folder lies in
// the metadata file's folder below "samples/".
class SampleMetaDataOfContent : public EngineTest::ContentTest {
protected:
    // Returns the data path that a record ends up with after a lookup in fresh content whose
    // plugin description carries the extra members. No data file is written, so just the path is
    // being tested.
    std::string dataPathOf(const std::string& extraDescription, const std::string& metaPath,
                           const std::string& dataPath) {
        Corvane::Housekeeper::cleanup();  // the registry and the description go
        // The description is written after the cleanup and before getInstancePtr below, so the new
        // instance reads this content and not that of the previous call.
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2")" + extraDescription + "}"},
                     {metaPath, metaText(dataPath, 10)}});
        Vyk::EngineVst::Description::getInstancePtr();
        Vyk::VykProject project(nullptr);
        Vyk::VykExpansion expansion(&project, mainContent() + "/");
        // The path is returned as a copy, so it stays valid after the project and the expansion
        // are destroyed and after the next call's cleanup.
        return SampleMetaData::lookupMetaData(&expansion, metaPath, true)->dataPath;
    }
};

// The folder is taken relative to samples/: for samples/a/b/kick.vyks the prefix is a/b, and
// metadata lying directly in samples/ adds nothing. A data path that already names a folder is
// left alone.
TEST_F(SampleMetaDataOfContent, AddPathToVykrPutsTheDataBesideItsMetadata) {
    const std::string on = R"(,"addPathToVykr":true)";
    EXPECT_EQ(dataPathOf(on, "samples/a/b/kick.vyks", "kick.vykr"), "a/b/kick.vykr");
    EXPECT_EQ(dataPathOf(on, "samples/drums/kick.vyks", "kick.vykr"), "drums/kick.vykr");
    EXPECT_EQ(dataPathOf(on, "samples/kick.vyks", "kick.vykr"), "kick.vykr");
    EXPECT_EQ(dataPathOf(on, "samples/a/b/kick.vyks", "x/kick.vykr"), "x/kick.vykr");
    EXPECT_EQ(dataPathOf("", "samples/a/b/kick.vyks", "kick.vykr"), "kick.vykr");
    // The option has to be a JSON true. The number 1 does not switch it on, so the path stays as
    // it is without the option.
    EXPECT_EQ(dataPathOf(R"(,"addPathToVykr":1)", "samples/a/b/kick.vyks", "kick.vykr"), "kick.vykr");
    EXPECT_TRUE(alertMessages().empty());
}
