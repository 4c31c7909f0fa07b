// End to end: an offline bounce by vst-render through Plumrose2.so whose
// host slows its tempo down while a tempo-synced delay plays. The modules
// hear the new tempo at the block where the host reports it, and a delay
// line that must grow for it grows before that block plays on, so that two
// bounces of the same session are the same, sample for sample, and the echo
// comes at the new tempo's time.
#include "patterns/Json.h"
#include "support/AudioAnalysis.h"
#include "support/MidiFile.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace TestSupport;

namespace TempoChangesTest {

constexpr double kRate = 48000.0;
const std::string kMainContent = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

size_t at(double seconds) { return static_cast<size_t>(std::lround(seconds * kRate)); }

// A Standard MIDI File (format 0, 480 ticks per quarter) that holds only a
// tempo map: `bpm` from the start, `later` from `changeSeconds` on.
std::string tempoMap(double bpm, double later, double changeSeconds) {
    const int change = int(std::lround(changeSeconds * bpm / 60.0 * 480.0));
    auto micros = [](double beatsPerMinute) { return int(std::lround(60e6 / beatsPerMinute)); };
    return midiFile(480, {{0, tempo(micros(bpm))}, {change, tempo(micros(later))}}, change);
}

class RenderTempoChanges : public ::testing::Test {
protected:
    void SetUp() override { copyTree(sourceDir() + "/content", support()); }

    std::string support() const { return dir.file("support"); }

    // Renders `preset` of the copied content with further arguments and
    // gives the left channel.
    std::vector<float> render(const std::string& preset, const std::string& name, double seconds,
                              std::vector<std::string> args) {
        const std::string out = dir.file(name + ".wav");
        const std::string chunk = support() + kMainContent + "presets/" + preset;
        const std::string rate = std::to_string(int(kRate)), length = std::to_string(seconds);
        std::vector<std::string> all{pluginPath("Plumrose2"), "--out", out, "--chunk", chunk, "--rate", rate};
        all.insert(all.end(), {"--seconds", length});
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult r = runVstRender(all, {{"CORVANE_APPLICATION_SUPPORT", support()}});
        EXPECT_EQ(0, r.exitCode) << r.err;
        if (r.exitCode != 0) return {};
        return readWav(out).channel(0);
    }

    TempDir dir;
};

// Ping-Pong Lead made almost wet only (the layer's own level at 0: its
// send to the delay's bus comes before that level) with one repeat
// (feedback 0.5), both lines at the longest division, eight beats: 4 s at
// 120 BPM, 12 s at 40. The host goes from 120 to 40 BPM at 1 s and the note
// comes at 2 s, so the echo needs lines longer than the ones made for
// 120 BPM.
TEST_F(RenderTempoChanges, ASyncedDelaysEchoFollowsATempoChangeTheSameInEveryOfflineBounce) {
    picojson::value preset;
    std::string error;
    ASSERT_TRUE(Corvane::Json::parse(preset, readFile(support() + kMainContent + "presets/Ping-Pong Lead.vykp"), error))
        << error;
    picojson::value& pingPong = preset.get("fxBuses").get<picojson::array>()[0].get("a").get<picojson::array>()[1];
    ASSERT_EQ(pingPong.get("path").to_str(), "@Delay");
    picojson::array& delay = pingPong.get("parameters").get<picojson::array>();
    delay[5] = picojson::value(1.0);
    delay[6] = picojson::value(1.0);
    delay[7] = picojson::value(0.5);
    preset.get("layers").get<picojson::array>()[0].get("parameters").get<picojson::array>()[3] = picojson::value(0.0);
    dir.write("support" + kMainContent + "presets/Echo.vykp", Corvane::Json::serialize(preset));
    const std::string midi = dir.write("tempo.mid", tempoMap(120.0, 40.0, 1.0));

    const double noteOn = 2.0, seconds = 15.0;
    const std::vector<std::string> args{"--midi", midi, "--note", "2.0:69:100:0.2"};
    const std::vector<float> first = render("Echo.vykp", "first", seconds, args);
    const std::vector<float> second = render("Echo.vykp", "second", seconds, args);
    ASSERT_EQ(first.size(), at(seconds));
    ASSERT_EQ(second.size(), first.size());
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
    EXPECT_EQ(differing, 0u) << "two bounces of one session differ";

    // Past the note (what little of it the layer's level lets through),
    // nothing sounds at the old tempo's time (4 s) nor at the old lines'
    // length (5 s): the echo comes 12 s after the note.
    const double quietFrom = noteOn + 1.0;
    EXPECT_LT(peak(slice(first, at(quietFrom), at(noteOn + 11.9 - quietFrom))), 1e-4f)
        << "something sounded before the echo";
    size_t onset = first.size();
    for (size_t i = at(quietFrom); i < first.size(); ++i)
        if (std::fabs(first[i]) > 1e-3f) {
            onset = i;
            break;
        }
    ASSERT_LT(onset, first.size()) << "no echo";
    EXPECT_NEAR(double(onset) / kRate - noteOn, 12.0, 0.02) << "the echo came at the wrong time";
    EXPECT_GT(peak(slice(first, onset, at(0.2))), 0.01f);
}

}  // namespace TempoChangesTest
