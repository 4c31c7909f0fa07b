// End to end through vst-render: the VST layer carries MIDI, sample rate,
// block size, parameters, chunks and audio between a host and plug-ins built
// on it (TestInstrument, HostProbe), and the host side plays a plug-in
// written elsewhere (amsynth). Also vst-render's errors.
#include "platform/vst2/aeffectx.h"
#include "support/AudioAnalysis.h"
#include "support/MidiFile.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

int64_t sampleAt(double seconds, int rate) { return int64_t(std::llround(seconds * rate)); }

// Renders and reads the result; fails the test with vst-render's message
// when it does not succeed.
Wav render(const TempDir& dir, const std::string& plugin, std::vector<std::string> args,
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Each call writes the same out.wav inside dir, so a second render in one folder replaces the
    // first. The result is read back before returning, which lets a test render twice in a row.
    const std::string out = dir.file("out.wav");
    std::vector<std::string> all{plugin, "--out", out, "--settle", "0"};
    // The caller's options go last, after the plug-in, the output and the settle time that all
    // renders share.
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = runVstRender(all, env);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and a default Wav is returned below instead of reading a file that may not exist.
    // Callers still need their own ASSERT on the format before indexing samples.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return Wav{};
    return readWav(out);
}

// ---------------------------------------------------------------------------
// The test instrument through the layer
// ---------------------------------------------------------------------------

struct Note {
    // Start and length are in seconds, key and velocity are MIDI numbers.
    double start;
    int key;
    int velocity;
    double length;
    // Builds the START_S:KEY:VELOCITY:LENGTH_S form that --note takes. std::to_string prints six
    // decimals, so 0.1234 becomes 0.123400; a time finer than a microsecond would be rounded.
    std::string arg() const {
        return std::to_string(start) + ":" + std::to_string(key) + ":" + std::to_string(velocity) + ":" +
               std::to_string(length);
    }
    // Equal temperament around key 69 at 440 Hz: twelve keys double the frequency, so key 81 gives
    // 880 Hz and key 57 gives 220 Hz.
    double hz() const { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }
};

constexpr double kReleaseSeconds = 0.010;  // the test instrument's release
constexpr float kVoiceGain = 0.2f;         // its level at velocity 127
// Level that counts as sound when looking for an onset, 1/2000 of a full-velocity voice, so the
// start is found within a few samples.
constexpr float kThreshold = 1e-4f;

// Checks one isolated note of the test instrument: silent before it, onset
// on its start sample, its pitch and level, and silence once released.
void expectNote(const std::vector<float>& x, int rate, const Note& n, int64_t nextStart, const std::string& what) {
    const int64_t on = sampleAt(n.start, rate);
    // Start and length are added before rounding, so the end is off by at most half a sample. For
    // a note at 0.1234 s lasting 0.5 s at 48 kHz, on is 5923 and off is 29923.
    const int64_t off = sampleAt(n.start + n.length, rate);
    // Limits the searches below to the stretch before the next note, clamped to the end of the
    // render. Otherwise lastAbove would find the later note and report a missing release.
    const auto end = size_t(std::min<int64_t>(nextStart, int64_t(x.size())));
    const size_t onset = firstAbove(x.data(), end, kThreshold);
    // Leaves expectNote only; the calling test carries on. Without it, npos would be converted and
    // compared as if it were a sample index.
    ASSERT_NE(onset, npos) << what << ": no sound";
    EXPECT_GE(int64_t(onset), on) << what << ": sound before the note";
    // Three samples of slack, because a waveform that starts from zero may need a moment to pass
    // the threshold.
    EXPECT_LE(int64_t(onset), on + 3) << what << ": late onset";
    // Leaves out 20 ms at either end, so attack and release do not disturb pitch and level. At 48
    // kHz a note of 24000 samples gives 22080 to measure. The note must last longer than 40 ms, or
    // the count would turn negative and wrap around as a size_t.
    const auto steady = slice(x, size_t(on + rate / 50), size_t(off - on - rate / 25));
    EXPECT_NEAR(zeroCrossingFrequency(steady, rate), n.hz(), n.hz() * 0.001) << what;
    // The level scales linearly with velocity: 64 gives 0.2 * 64 / 127, about 0.101.
    EXPECT_NEAR(peak(steady), kVoiceGain * float(n.velocity) / 127.f, 0.002f) << what;
    // A threshold of zero demands true digital silence after the release. With off at 29923 and 10
    // ms of release at 48 kHz, the last non-zero sample must lie from 29923 to 30404.
    const size_t last = lastAbove(x.data(), end, 0.f);
    EXPECT_GE(int64_t(last), off) << what << ": released too early";
    EXPECT_LE(int64_t(last), off + sampleAt(kReleaseSeconds, rate) + 1) << what << ": not silent after release";
}

// The parameter is the block size in frames.
class RenderTestInstrument : public ::testing::TestWithParam<int> {};

// The starts fall on samples 5923 (92 * 64 + 35) and 33653 (525 * 64 + 53). Being no multiples of
// 64, they are none of 256 or 1024 either, so each note has to arrive with an offset inside its
// block.
TEST_P(RenderTestInstrument, NotesArriveOnTheirSampleWithTheirPitchAndLevel) {
    const int block = GetParam();
    TempDir dir;
    // Starts between block boundaries for every block size tried.
    const Note a{0.1234, 69, 127, 0.5}, b{0.7011, 81, 64, 0.3};
    Wav w = render(dir, pluginPath("TestInstrument"), {"--block", std::to_string(block), "--note", a.arg(),
                                                        "--note", b.arg()});
    // No --rate is passed, so this also fixes the default rate of vst-render.
    ASSERT_EQ(w.sampleRate, 48000);
    ASSERT_EQ(w.channels, 2);
    EXPECT_EQ(int64_t(w.frames()), sampleAt(b.start + b.length + 2.0, 48000)) << "last note end + 2 s";
    const auto left = w.channel(0), right = w.channel(1);
    // With both channels equal, checking the left one is enough for the rest of the test.
    EXPECT_EQ(left, right);
    expectNote(left, 48000, a, sampleAt(b.start, 48000), "A4");
    // expectNote searches from the first sample and would find A4 again, so the second note gets a
    // slice of its own in which it starts at 0. A4 has faded by sample 30404 at the latest, well
    // before the cut at 33653.
    const auto fromB = slice(left, size_t(sampleAt(b.start, 48000)), left.size() - size_t(sampleAt(b.start, 48000)));
    expectNote(fromB, 48000, Note{0.0, b.key, b.velocity, b.length}, int64_t(fromB.size()), "A5");
    EXPECT_TRUE(allFinite(left));
}

INSTANTIATE_TEST_SUITE_P(RenderBlockSizes, RenderTestInstrument, ::testing::Values(64, 256, 1024));

// The second and third notes start on sample 14400, which is exactly a boundary for blocks of 64
// (225 * 64) but lies inside a block for 256, 1024 and 1000. The size 1000 also covers a block
// that is no power of two.
TEST(RenderTestInstrumentAcrossBlocks, BlockSizeDoesNotChangeTheSound) {
    TempDir dir;
    std::vector<std::vector<float>> renders;
    for (int block : {64, 256, 1024, 1000}) {
        Wav w = render(dir, pluginPath("TestInstrument"),
                       {"--block", std::to_string(block), "--note", "0.05:60:100:0.4", "--note", "0.3:67:90:0.4",
                        "--note", "0.3:64:80:0.2", "--seconds", "1"});
        renders.push_back(w.channel(0));
    }
    // The render with blocks of 64 is the reference for the others. Sizes are compared first so
    // that the inner loop stays in range, and ASSERT stops at the first differing sample instead
    // of reporting thousands.
    for (size_t i = 1; i < renders.size(); ++i) {
        ASSERT_EQ(renders[i].size(), renders[0].size());
        for (size_t k = 0; k < renders[0].size(); ++k)
            ASSERT_NEAR(renders[i][k], renders[0][k], 1e-6f) << "render " << i << " sample " << k;
    }
}

TEST(RenderTestInstrumentRates, OtherSampleRatesKeepPitchAndTiming) {
    // The same note starts on sample 8820 at 44100 Hz and on 19200 at 96000 Hz. A plug-in that was
    // not told the rate would miss both the pitch and the release time.
    for (int rate : {44100, 96000}) {
        TempDir dir;
        const Note n{0.2, 57, 127, 0.4};
        Wav w = render(dir, pluginPath("TestInstrument"), {"--rate", std::to_string(rate), "--note", n.arg()});
        ASSERT_EQ(w.sampleRate, rate);
        expectNote(w.channel(0), rate, n, int64_t(w.frames()), "rate " + std::to_string(rate));
    }
}

TEST(RenderTestInstrumentChord, EachNoteOfAChordSounds) {
    TempDir dir;
    Wav w = render(dir, pluginPath("TestInstrument"),
                   {"--note", "0:60:100:1", "--note", "0:64:100:1", "--note", "0:67:100:1", "--seconds", "1.2"});
    // Takes 0.1 s to 0.9 s, clear of the attack and of the release at 1 s. A stretch of 0.8 s
    // separates partials about 1.25 Hz apart, fine enough for the 2 Hz margins below.
    const auto x = slice(w.channel(0), 4800, 38400);
    const Spectrum s = spectrum(x, 48000);
    // One voice at velocity 100: about 0.157. The voices add up, so each partial keeps this level
    // within the chord.
    const double expected = kVoiceGain * 100.0 / 127.0;
    for (int key : {60, 64, 67}) {
        const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        EXPECT_NEAR(s.peakBetween(hz - 2, hz + 2), expected, expected * 0.1) << "key " << key;
    }
    // The keys sound at about 261.6, 329.6 and 392 Hz. This band lies between the lower two, and
    // the next one starts above the highest.
    EXPECT_LT(s.peakBetween(280, 310), expected * 0.02) << "nothing between the notes";
    EXPECT_LT(s.peakBetween(450, 20000), expected * 0.02) << "nothing above them";
}

TEST(RenderTestInstrumentState, AutomationAndChunksReachThePlugin) {
    TempDir dir;
    // Level 1 until 1 s, then 0.5 from the frame of 1 s.
    const std::string saved = dir.file("saved.chunk");
    Wav w = render(dir, pluginPath("TestInstrument"),
                   {"--note", "0:69:127:2", "--param", "0=0.5@1.0", "--seconds", "2", "--save-chunk", saved});
    const auto x = w.channel(0);
    // The windows cover 0.5 s to 0.9 s and 1.1 s to 1.5 s, leaving 0.1 s on either side of the
    // change. Each holds 176 whole periods of 440 Hz, so the RMS does not depend on the phase, and
    // the ratio does not depend on the absolute level.
    const double before = rms(slice(x, 24000, 19200)), after = rms(slice(x, 52800, 19200));
    EXPECT_NEAR(after / before, 0.5, 0.005);
    // The state is saved after playing: it holds the automated 0.5, not the level the render began
    // with.
    EXPECT_EQ(readFile(saved), "level=0.500000");

    // The chunk file sets the state before playing.
    const std::string chunk = dir.write("quiet.chunk", "level=0.25");
    Wav q = render(dir, pluginPath("TestInstrument"), {"--note", "0:69:127:1", "--chunk", chunk});
    // A level of 0.25 on a full-velocity voice gives a peak of 0.05, measured from 0.1 s to 0.6 s
    // of a note lasting 1 s.
    EXPECT_NEAR(peak(slice(q.channel(0), 4800, 24000)), 0.25f * kVoiceGain, 0.001f);
}

TEST(RenderTestInstrumentMidiFile, PlaysAStandardMidiFileOnTime) {
    TempDir dir;
    // 100 BPM, 480 ticks per quarter: the note starts at beat 2 (0.6 s) and
    // lasts one beat; the file ends with it.
    const std::string mid = dir.write(
        "phrase.mid", midiFile(480, {{0, tempo(600000)}, {480, {0x90, 69, 127}}, {960, {0x80, 69, 0}}}, 960));
    // The note-on falls on sample 28800, which is 128 frames into its block of 1024, so the MIDI
    // time has to survive as an offset within the block.
    Wav w = render(dir, pluginPath("TestInstrument"), {"--midi", mid, "--block", "1024"});
    EXPECT_EQ(int64_t(w.frames()), sampleAt(1.2 + 2.0, 48000)) << "MIDI length + 2 s";
    expectNote(w.channel(0), 48000, Note{0.6, 69, 127, 0.6}, int64_t(w.frames()), "MIDI note");
}

// ---------------------------------------------------------------------------
// The host side, as a plug-in sees it (HostProbe writes it into its outputs)
// ---------------------------------------------------------------------------

class RenderHostProbe : public ::testing::Test {
protected:
    // Not passed to vst-render, so it must equal the default rate there; all expected sample
    // positions below are derived from it.
    static constexpr int kRate = 48000;
    // The parameter change at sample 48000 is 187.5 blocks of 256 in, and the split test needs it
    // inside a block.
    static constexpr int kBlock = 256;

    // The render runs once for the whole suite and the tests only read it. MIDI file and --note
    // are given together, so events from both sources have to be merged in time. Event times are
    // absolute ticks: 1440 is three quarters, or 1.5 s, and 1920 lies one quarter later at 60 BPM,
    // at 2.5 s.
    static void SetUpTestSuite() {
        dir = new TempDir;
        // 3/4 at 120 BPM, then 60 BPM from bar 2 (1.5 s); notes on beat 2
        // and on the second beat of bar 2.
        const std::string mid = dir->write(
            "probe.mid",
            midiFile(480,
                     {{0, tempo(500000)},
                      {0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}},
                      {480, {0x90, 60, 100}},
                      {960, {0x80, 60, 0}},
                      {1440, tempo(1000000)},
                      {1920, {0x90, 62, 100}},
                      {1920, {0xF0, 0x03, 0x7D, 0x01, 0xF7}},
                      {2400, {0x80, 62, 0}}},
                     2400));
        wav = new Wav(render(*dir, pluginPath("HostProbe"),
                             {"--block", std::to_string(kBlock), "--midi", mid, "--note", "0.01:64:90:0.02", "--param",
                              "0=0.75@1.0"}));
    }
    static void TearDownTestSuite() {
        delete wav;
        delete dir;
    }

    // Seconds → quarter notes under the file's tempo map.
    static double ppqAt(double t) { return t < 1.5 ? t * 2.0 : 3.0 + (t - 1.5); }

    // Static because GoogleTest creates a new fixture object for each test. SetUpTestSuite
    // allocates both objects and TearDownTestSuite deletes them.
    static TempDir* dir;
    static Wav* wav;
};
TempDir* RenderHostProbe::dir = nullptr;
Wav* RenderHostProbe::wav = nullptr;

// Blocks of kBlock frames, but the one that holds the parameter change's
// frame (1 s, half way into a block), which is split there.
TEST_F(RenderHostProbe, BlocksAndSamplePositions) {
    // The probe tests read channels 0 to 10 by index.
    ASSERT_EQ(wav->channels, 11);
    EXPECT_EQ(int64_t(wav->frames()), sampleAt(3.5 + 2.0, kRate));
    const int64_t change = sampleAt(1.0, kRate);
    // Integer division rounds down to the block start: 48000 / 256 is 187, so the split block runs
    // from 47872 to 48128 and falls into two pieces of 128 frames.
    const int64_t splitStart = change / kBlock * kBlock, splitEnd = splitStart + kBlock;
    // If rate or block size were changed so that the change met a boundary, nothing would be split
    // and the test would prove nothing.
    ASSERT_NE(change, splitStart) << "the change falls inside a block";
    const auto position = wav->channel(0), frames = wav->channel(4);
    for (size_t i = 0; i < position.size(); ++i) {
        // A float holds whole numbers exactly up to 16777216, far above the 264000 samples of this
        // render, so exact comparison works.
        ASSERT_EQ(position[i], float(i)) << "sample " << i;
        const int64_t at = int64_t(i);
        // Only the parameter change splits a block; notes and the tempo change do not. The last
        // block also counts as 256 frames, although the file ends 64 frames into it.
        const int64_t expected = at < splitStart || at >= splitEnd ? kBlock
                                 : at < change                    ? change - splitStart
                                                                  : splitEnd - change;
        ASSERT_EQ(frames[i], float(expected)) << "sample " << i;
    }
}

TEST_F(RenderHostProbe, TimeInfoFollowsTheTempoMap) {
    const auto tempoOut = wav->channel(1), ppq = wav->channel(2), flags = wav->channel(3), bar = wav->channel(8),
               signature = wav->channel(9);
    const int always = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    // Looks at the regular block starts only. The tempo change at sample 72000 falls inside the
    // block that starts at 71936, which must therefore still report 120 BPM; the one at 72192 is
    // the first to report 60.
    for (size_t start = 0; start < wav->frames(); start += kBlock) {
        const double t = double(start) / kRate;
        const double expectedPpq = ppqAt(t);
        ASSERT_EQ(tempoOut[start], t < 1.5 ? 120.f : 60.f) << "block at " << t << " s";
        ASSERT_NEAR(ppq[start], expectedPpq, 1e-4) << "block at " << t << " s";
        // Bars are three quarters long: a position of 3.004 gives floor(1.0013) * 3 = 3. The small
        // term keeps a position on a bar line from being rounded down into the previous bar.
        ASSERT_NEAR(bar[start], std::floor(expectedPpq / 3.0 + 1e-9) * 3.0, 1e-4) << "block at " << t << " s";
        // 3 * 100 + 4, for the 3/4 set in the MIDI file.
        ASSERT_EQ(signature[start], 304.f);
        const int f = int(flags[start]);
        ASSERT_EQ(f & always, always) << "block at " << t << " s";
        // The flag must be set on the first block and clear on the others, even after the tempo
        // change.
        ASSERT_EQ((f & kVstTransportChanged) != 0, start == 0) << "block at " << t << " s";
    }
}

TEST_F(RenderHostProbe, EventsArriveOnTheirSamples) {
    const auto marks = wav->channel(5);
    // Collects every non-zero mark, so the comparison below fails on an extra event as well as on
    // a missing or shifted one.
    std::map<int64_t, float> seen;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i] != 0.f) seen[int64_t(i)] = marks[i];
    // Notes read as status * 1000 + key: 144064 is note-on 0x90 for key 64, 128060 note-off 0x80
    // for key 60. The SysEx gives 240 * 1000 plus its 4 bytes. It shares sample 2.5 s with the
    // note-on of key 62, and since a sample holds one value, 144062 does not show up.
    const std::map<int64_t, float> expected{
        {sampleAt(0.01, kRate), 144064.f},  {sampleAt(0.03, kRate), 128064.f},  // --note
        {sampleAt(0.5, kRate), 144060.f},   {sampleAt(1.0, kRate), 128060.f},   // MIDI, 120 BPM
        {sampleAt(2.5, kRate), 240004.f},                                       // SysEx F0 7D 01 F7, after the note-on
        {sampleAt(3.5, kRate), 128062.f},                                       // MIDI, 60 BPM
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(RenderHostProbe, ParametersChangeOnTheFrameOfTheirTime) {
    const auto value = wav->channel(6);
    const size_t change = size_t(sampleAt(1.0, kRate));
    // The block would start at 47872. A host that applied the change to the whole block would
    // already show 0.75 here, 128 frames early.
    EXPECT_EQ(value[change / kBlock * kBlock], 0.f) << "the start of the block that holds it";
    EXPECT_EQ(value[change - 1], 0.f);
    EXPECT_EQ(value[change], 0.75f);
    EXPECT_EQ(value.back(), 0.75f);
}

TEST_F(RenderHostProbe, HostAnswersVersionCapabilitiesAndNames) {
    const auto info = wav->channel(7), names = wav->channel(10);
    // Among the answers are the VST version, the sample rate, the block size and the offline
    // process level, one per sample from the start of the channel.
    const std::vector<float> expected{2400, 1, 1, 0, float(kRate), float(kBlock), 4 /* offline */, 1000};
    EXPECT_EQ(std::vector<float>(info.begin(), info.begin() + 8), expected);
    // Reads a string stored as one character per sample and ended by a zero sample. The two names
    // start 64 samples apart.
    auto text = [&](size_t from) {
        std::string s;
        for (size_t i = from; names[i] != 0.f; ++i) s.push_back(char(names[i]));
        return s;
    };
    EXPECT_EQ(text(0), "Plumrose");
    EXPECT_EQ(text(64), "vst-render");
}

// ---------------------------------------------------------------------------
// A plug-in written elsewhere: amsynth (Debian's VST 2.4 build)
// ---------------------------------------------------------------------------

const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// One render setting, covering rate, block size and pitch together.
struct AmsynthCase {
    int rate;
    int block;
    int key;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AmsynthCase; without it, failures would print the raw bytes of the parameter.
void PrintTo(const AmsynthCase& c, std::ostream* os) {
    *os << c.rate << " Hz, block " << c.block << ", key " << c.key;
}

class RenderAmsynth : public ::testing::TestWithParam<AmsynthCase> {};

TEST_P(RenderAmsynth, NoteSoundsWithItsFundamental) {
    const AmsynthCase c = GetParam();
    struct stat st {};
    // A missing plug-in fails the test instead of skipping it.
    ASSERT_EQ(stat(kAmsynth, &st), 0) << kAmsynth << " is missing: scripts/setup installs amsynth";
    TempDir dir;
    const double hz = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
    // amsynth keeps its settings below HOME: give it a folder of its own.
    Wav w = render(dir, kAmsynth,
                   {"--rate", std::to_string(c.rate), "--block", std::to_string(c.block), "--note",
                    "0.1:" + std::to_string(c.key) + ":100:1.0"},
                   {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.file("config")}, {"XDG_DATA_HOME", dir.file("data")}});
    ASSERT_GE(w.channels, 1);
    ASSERT_EQ(w.sampleRate, c.rate);
    const auto x = w.channel(0);
    EXPECT_TRUE(allFinite(x));
    // Stops 10 ms short of the note at 0.1 s.
    EXPECT_LT(peak(slice(x, 0, size_t(sampleAt(0.09, c.rate)))), 1e-4f) << "silent before the note";
    // Runs from 0.4 s to 1.0 s, past the attack and before the release at 1.1 s.
    const auto held = slice(x, size_t(sampleAt(0.4, c.rate)), size_t(sampleAt(0.6, c.rate)));
    EXPECT_GT(rms(held), 0.01) << "sounds while the note is held";
    // Its default patch is rich in harmonics, the fundamental being the
    // strongest partial; nothing sounds below it.
    const Spectrum s = spectrum(held, c.rate);
    EXPECT_NEAR(dominantFrequency(held, c.rate), hz, hz * 0.005);
    // Compares the strongest partial below the note with the fundamental itself. For key 45 at 110
    // Hz the bands are 20 to 99 Hz and about 107 to 113 Hz.
    EXPECT_LT(s.peakBetween(20, hz * 0.9), 0.05 * s.peakBetween(hz * 0.97, hz * 1.03)) << "nothing below it";
}

INSTANTIATE_TEST_SUITE_P(RenderSettings, RenderAmsynth,
                         ::testing::Values(AmsynthCase{48000, 256, 57}, AmsynthCase{44100, 64, 69},
                                           AmsynthCase{48000, 1024, 45}),
                         [](const ::testing::TestParamInfo<AmsynthCase>& info) {
                             // GoogleTest accepts only unique names of letters and digits here,
                             // hence forms like Rate48000Block256Key57.
                             return "Rate" + std::to_string(info.param.rate) + "Block" +
                                    std::to_string(info.param.block) + "Key" + std::to_string(info.param.key);
                         });

// ---------------------------------------------------------------------------
// Errors: exit status, one-line message, nothing left behind
// ---------------------------------------------------------------------------

TEST(RenderErrors, BadInputGivesAOneLineMessage) {
    TempDir dir;
    const std::string out = dir.file("out.wav");
    const std::string text = dir.write("text.so", "not a library\n");
    const std::string notMidi = dir.write("notes.mid", "not a MIDI file");
    const std::string instrument = pluginPath("TestInstrument");
    // A MIDI file cut at places the library would trust, and a FIFO that
    // must not be replaced by the output.
    const std::string whole = midiFile(96, {{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}, 192);
    // Drops the last two bytes of the end-of-track event while the track still declares its full
    // length.
    const std::string cutInTrack = dir.write("cut-track.mid", whole.substr(0, whole.size() - 2));
    // Replaces the three bytes of the end-of-track event with a note-on of equal size. The
    // declared track length stays right, so only the missing end event is wrong.
    const std::string noEnd =
        dir.write("no-end.mid", whole.substr(0, whole.size() - 3) + std::string("\x90\x3C\x64", 3));
    // The file header takes 14 bytes, so a cut at 20 falls inside the 8-byte header of the track
    // chunk.
    const std::string cutInHeader = dir.write("cut-header.mid", whole.substr(0, 20));
    std::string lying = whole;
    // Bytes 18 to 21 hold the track length, most significant byte first; changing the last one
    // makes it 127.
    lying[21] = char(0x7F);  // the track's length runs far past the file
    const std::string longTrack = dir.write("long-track.mid", lying);
    std::string twoNamed = whole;
    twoNamed[11] = 2;  // names two tracks, holds one
    const std::string missingTrack = dir.write("missing-track.mid", twoNamed);
    const std::string fifo = dir.file("pipe.wav");
    // Opening a FIFO for writing normally blocks until a reader appears, so the program has to
    // reject it before opening it that way.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a command line that is wrong in itself, 1 for a failure met while working.
        // An out-of-range parameter index gives 1, since only the loaded plug-in knows how many
        // parameters it has.
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{dir.file("missing.so"), "--out", out}, 1, "missing.so: No such file"},
        {{text, "--out", out}, 1, "cannot load"},
        {{pluginPath("NoEntryPlugin"), "--out", out}, 1, "is not a VST 2.4 plug-in: it has no VSTPluginMain"},
        {{pluginPath("NullPlugin"), "--out", out}, 1, "refused to create an instance"},
        {{instrument, "--out", out, "--settle", "0", "--param", "1=0.5@0"}, 1, "--param index 1 is out of range"},
        // Notes played as pure silence (the level at 0 from the start).
        {{instrument, "--out", out, "--settle", "0", "--seconds", "0.5", "--note", "0:60:100:0.2", "--param", "0=0@0"},
         1, "the plug-in played nothing"},
        {{pluginPath("HostProbe"), "--out", out, "--chunk", text}, 1, "does not take state chunks"},
        {{instrument, "--out", out, "--midi", dir.file("missing.mid")}, 1, "MIDI file"},
        {{instrument, "--out", out, "--midi", notMidi}, 1, "cannot read MIDI file"},
        {{instrument, "--out", out, "--chunk", dir.file("missing.chunk")}, 1, "chunk file"},
        {{instrument, "--out", out, "--chunk", dir.path()}, 1, "is not a file"},
        {{instrument, "--out", out, "--midi", cutInTrack}, 1, "runs past the end of the file"},
        {{instrument, "--out", out, "--midi", noEnd}, 1, "does not end with its end-of-track event"},
        {{instrument, "--out", out, "--midi", cutInHeader}, 1, "cannot read MIDI file"},
        {{instrument, "--out", out, "--midi", longTrack}, 1, "runs past the end of the file"},
        {{instrument, "--out", out, "--midi", missingTrack}, 1, "names 2 tracks and holds 1"},
        {{instrument, "--out", fifo, "--settle", "0"}, 1, "is not a regular file"},
        {{instrument, "--out", "/dev/null", "--settle", "0"}, 1, "is not a regular file"},
        {{instrument, "--out", dir.path(), "--settle", "0"}, 1, "is not a regular file"},
        {{instrument, "--out", dir.file("no/such/folder/out.wav")}, 1, "cannot write"},
        {{instrument}, 2, "no output file given"},
        {{"--out", out}, 2, "no plug-in given"},
        {{instrument, "--out", out, "--rate", "0"}, 2, "--rate must lie in"},
        {{instrument, "--out", out, "--block", "64x"}, 2, "--block: not an integer"},
        {{instrument, "--out", out, "--note", "0:60:100"}, 2, "--note wants START_S:KEY:VELOCITY:LENGTH_S"},
        {{instrument, "--out", out, "--note", "0:128:100:1"}, 2, "--note key must lie in 0 to 127"},
        {{instrument, "--out", out, "--note", "0:60:0:1"}, 2, "--note velocity"},
        {{instrument, "--out", out, "--param", "0=1.5@0"}, 2, "--param value must lie in 0 to 1"},
        {{instrument, "--out", out, "--seconds", "nan"}, 2, "--seconds"},
        {{instrument, "--out", out, "--frobnicate", "1"}, 2, "unknown option --frobnicate"},
        {{instrument, "--out", out, "--rate"}, 2, "--rate needs a value"},
    };
    // Runs each case even after failures. The label shows just the first argument, which the
    // printed error output completes.
    for (const Case& c : cases) {
        ProcessResult r = runVstRender(c.args);
        std::string line = "vst-render " + (c.args.empty() ? std::string() : c.args[0]);
        EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.err;
        // rfind with position 0 can match only at the beginning, so this tests for the prefix.
        EXPECT_EQ(r.err.rfind("vst-render: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
    // Checked after all cases, since a program that renamed a finished file over its target would
    // have turned the FIFO or the device into a regular file.
    struct stat st {};
    ASSERT_EQ(0, stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
    ASSERT_EQ(0, stat("/dev/null", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(RenderErrors, AFailedRenderKeepsTheExistingFileAndLeavesNothingBehind) {
    TempDir dir;
    // The earlier content serves as a marker: truncating the output before the plug-in has loaded
    // would lose it.
    const std::string out = dir.write("out.wav", "previous render");
    ProcessResult r = runVstRender({pluginPath("NullPlugin"), "--out", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(out), "previous render");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The one file is out.wav itself, so anything else in the folder was left by the failed
    // render.
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

TEST(RenderErrors, HelpShowsTheCommandLine) {
    // Help that was asked for is no error: it goes to standard output with status 0, without a
    // plug-in or an output file being given.
    ProcessResult r = runVstRender({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("vst-render PLUGIN.so --out OUT.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at the frame of START_S"), std::string::npos) << "where a --param lands: " << r.out;
}

}  // namespace
