// End to end: offline bounces by vst-render through Plumrose2.so whose
// host changes its tempo while a tempo-synced delay plays. The modules
// hear each new tempo at the block where the host reports it, and a delay
// line that must grow for it grows before that block plays on, so that
// bounces of the same session are the same, sample for sample, however
// many run at once, and the echo comes at the new tempo's time.
#include "patterns/Json.h"
#include "support/AudioAnalysis.h"
#include "support/MidiFile.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

// A random session: a tempo map of 2 to 8 changes (40 to 220 BPM, at
// least 0.1 s apart, within the first 6.5 s; slower and faster by turns,
// so that the lines must grow) and six short notes, drawn from `seed`.
struct Session {
    std::string midi;
    std::vector<std::string> notes;
    std::string description;
};

Session randomSession(uint32_t seed) {
    auto draw = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<double> times;
    const int changes = 2 + int(draw() * 7.0);
    while (int(times.size()) < changes) {
        const double t = 0.3 + 6.2 * draw();
        if (std::none_of(times.begin(), times.end(), [t](double u) { return std::fabs(u - t) < 0.1; }))
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    Session s;
    double bpm = 40.0 + 180.0 * draw();
    char text[64];
    std::snprintf(text, sizeof text, "%.1f BPM", bpm);
    s.description = text;
    auto micros = [](double beatsPerMinute) { return int(std::lround(60e6 / beatsPerMinute)); };
    // 480 ticks a quarter: a tick lasts 60 / (480 bpm) seconds until the
    // next change.
    std::vector<std::pair<int, std::vector<uint8_t>>> events{{0, tempo(micros(bpm))}};
    double tick = 0.0, previous = 0.0;
    bool slower = true;
    for (const double t : times) {
        tick += (t - previous) * bpm / 60.0 * 480.0;
        previous = t;
        bpm = slower ? 40.0 + (bpm - 40.0) * draw() : bpm + (220.0 - bpm) * draw();
        slower = !slower;
        events.push_back({int(std::lround(tick)), tempo(micros(bpm))});
        std::snprintf(text, sizeof text, ", %.1f BPM at %.4f s", bpm, t);
        s.description += text;
    }
    s.midi = midiFile(480, events, events.back().first);
    for (int i = 0; i < 6; ++i) {
        const double start = 0.1 + 6.0 * draw();
        const int key = 57 + int(draw() * 20.0);
        const int velocity = 90 + int(draw() * 30.0);
        std::snprintf(text, sizeof text, "%.4f:%d:%d:%.3f", start, key, velocity, 0.1 + 0.3 * draw());
        s.notes.push_back(text);
    }
    return s;
}

class RenderTempoChanges : public ::testing::Test {
protected:
    void SetUp() override { copyTree(sourceDir() + "/content", support()); }

    std::string support() const { return dir.file("support"); }

    // Renders `preset` of the copied content with further arguments and
    // gives the left channel.
    std::vector<float> render(const std::string& preset, const std::string& name, double seconds,
                              std::vector<std::string> args) {
        return renderWav(preset, name, seconds, std::move(args)).channel(0);
    }

    // The same, both channels.
    Wav renderWav(const std::string& preset, const std::string& name, double seconds, std::vector<std::string> args) {
        StartedProcess render = start(preset, name, seconds, std::move(args));
        return finish(render, name);
    }

    // vst-render started on `preset`, writing `name`.wav; finish() waits for
    // it and reads what it wrote.
    StartedProcess start(const std::string& preset, const std::string& name, double seconds,
                         std::vector<std::string> args) {
        const std::string chunk = support() + kMainContent + "presets/" + preset;
        const std::string rate = std::to_string(int(kRate)), length = std::to_string(seconds);
        std::vector<std::string> all{pluginPath("Plumrose2"), "--out", dir.file(name + ".wav"), "--chunk", chunk,
                                     "--rate", rate};
        all.insert(all.end(), {"--seconds", length});
        all.insert(all.end(), args.begin(), args.end());
        return startVstRender(all, {{"CORVANE_APPLICATION_SUPPORT", support()}});
    }
    Wav finish(StartedProcess& render, const std::string& name) {
        const ProcessResult r = render.finish();
        EXPECT_EQ(0, r.exitCode) << r.err;
        if (r.exitCode != 0) return {};
        return readWav(dir.file(name + ".wav"));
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

// Ping-Pong Lead's synced delay through random tempo maps of 2 to 8
// changes: a bounce run alone and twenty of the same session run at once,
// while the machine is busy with them, are all the same, sample for
// sample. Whenever each instance's UI thread comes to make longer lines for
// a slower tempo, the echoes under way go on as they were.
TEST_F(RenderTempoChanges, EveryBounceOfARandomTempoMapIsTheSameHoweverManyRunAtOnce) {
    constexpr int kAtOnce = 20;
    constexpr double kSeconds = 8.0;
    for (const uint32_t seed : {105u, 3061u, 77003u, 90210u}) {
        const Session session = randomSession(seed);
        std::printf("seed %u: %s\n", seed, session.description.c_str());
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string midi = dir.write("map" + std::to_string(seed) + ".mid", session.midi);
        std::vector<std::string> args{"--midi", midi};
        for (const std::string& note : session.notes) args.insert(args.end(), {"--note", note});

        const std::vector<float> alone = renderWav("Ping-Pong Lead.vykp", "alone", kSeconds, args).interleaved;
        ASSERT_EQ(alone.size(), 2 * at(kSeconds));
        ASSERT_GT(peak(alone), 0.01f);
        std::vector<StartedProcess> hosts;
        for (int i = 0; i < kAtOnce; ++i)
            hosts.push_back(start("Ping-Pong Lead.vykp", "at once " + std::to_string(i), kSeconds, args));
        for (int i = 0; i < kAtOnce; ++i) {
            const std::vector<float> x = finish(hosts[size_t(i)], "at once " + std::to_string(i)).interleaved;
            ASSERT_EQ(x.size(), alone.size()) << "render " << i;
            size_t first = x.size();
            for (size_t k = 0; k < x.size() && first == x.size(); ++k)
                if (x[k] != alone[k]) first = k;
            EXPECT_EQ(first, x.size()) << "render " << i << " differs from the one alone from "
                                       << double(first / 2) / kRate << " s on";
        }
    }
}

}  // namespace TempoChangesTest
