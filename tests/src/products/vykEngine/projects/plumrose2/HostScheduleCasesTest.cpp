// Host schedules written out: each case is a schedule as the generated
// schedule test prints it (one act a line, "thread: act"), played act by
// act on the threads it names, every act waiting for the one before. After
// it, every parameter reads and shows what a serial replay of the acts
// that count gives (the last load, then the values set since, in order).
//
// PLUMROSE_SCHEDULE_FILE names a schedule file (a failing schedule as the
// generated test prints it) to play and reduce as well: the acts are left
// out one at a time while the outcome still differs from the replay, and
// what is left is printed (a case for the table).

#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "EngineFixture.h"
#include "PresetContent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace HostScheduleCasesTest {

constexpr int kPresets = 4;

std::string presetName(int k) { return "Preset " + std::to_string(k) + ".vykp"; }

// The generated schedule test's presets: a synth preset that sets the
// instrument's own parameters too.
std::string preset(double cutoff, double envAmount, double oscLevel, double level) {
    std::string text = synthPreset(cutoff, envAmount, oscLevel);
    const std::string uid = "\"uid\":\"Instrument\"";
    text.replace(text.find(uid), uid.size(), uid + ",\"parameters\":[" + std::to_string(level) + ",0.5,0.5,0,0,0,1]");
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// What a schedule leaves: the host's reads, and those of the replay.
struct Reads {
    std::vector<float> values;
    std::vector<std::string> displays;
    bool operator==(const Reads& o) const { return values == o.values && displays == o.displays; }
};

class HostScheduleCases : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        removeContentPresets();
        Files files;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < kPresets; ++k)
            files["presets/" + presetName(k)] =
                preset(unit(random), unit(random), 0.2 + 0.6 * unit(random), unit(random));
        writeMain(files);
    }

    static Reads read(AEffect* e) {
        Reads r;
        for (int i = 0; i < e->numParams; ++i) {
            r.values.push_back(e->getParameter(e, i));
            char text[256] = {}, unit[256] = {};
            dispatch(e, effGetParamDisplay, i, 0, text);
            dispatch(e, effGetParamLabel, i, 0, unit);
            r.displays.push_back(std::string(text) + "|" + unit);
        }
        return r;
    }

    // Plays the schedule; `played` gets what the host reads at its end,
    // `replayed` what the serial replay of the acts that count reads.
    void play(const std::vector<std::string>& schedule, Reads& played, Reads& replayed);
};

void HostScheduleCases::play(const std::vector<std::string>& schedule, Reads& played, Reads& replayed) {
    AEffect* e = create();
    Vyk::EngineVst* engine = engineOf(e);
    HostGuiThread ui, audio, host;
    float rate = 48000.0f;
    int frames = 512;
    // The replay's model: the last load (-1: the initial preset) and the
    // values set since.
    int load = -1;
    std::vector<std::pair<int, float>> setSince;
    bool handed = false;
    for (const std::string& line : schedule) {
        const size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string who = line.substr(0, colon);
        const std::string act = line.substr(colon + 2);
        HostGuiThread& thread = who == "ui" ? ui : who == "audio" ? audio : host;
        // "set 3 to 0.5" and "XX d1 d2 @frame" pieces after the first comma.
        std::vector<std::pair<int, float>> sets;
        MidiBatch batch;
        bool anyEvents = false;
        std::istringstream pieces(act.find(", ") == std::string::npos ? std::string() : act.substr(act.find(", ") + 2));
        std::string piece;
        while (std::getline(pieces, piece, ',')) {
            while (!piece.empty() && piece[0] == ' ') piece.erase(0, 1);
            int index = 0, frame = 0;
            float value = 0.0f;
            unsigned status = 0, d1 = 0, d2 = 0;
            if (std::sscanf(piece.c_str(), "set %d to %f", &index, &value) == 2) {
                sets.emplace_back(index, value);
            } else if (std::sscanf(piece.c_str(), "%x %u %u @%d", &status, &d1, &d2, &frame) == 4) {
                batch.add(static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                          static_cast<unsigned char>(d2), frame);
                anyEvents = true;
            }
        }
        int k = 0, ms = 0, n = 0, size = 0;
        float v = 0.0f;
        std::function<void()> run;
        if (act == "effOpen") {
            run = [&] { dispatch(e, effOpen); };
        } else if (act == "rate, block size, resume") {
            run = [&] {
                dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
                dispatch(e, effSetBlockSize, 0, frames);
                dispatch(e, effMainsChanged, 0, 1);
            };
        } else if (act == "suspend" || act == "resume") {
            run = [&, on = act == "resume"] { dispatch(e, effMainsChanged, 0, on ? 1 : 0); };
        } else if (std::sscanf(act.c_str(), "set %d to %f", &k, &v) == 2) {
            run = [&, k, v] { e->setParameter(e, k, v); };
            setSince.emplace_back(k, v);
        } else if (std::sscanf(act.c_str(), "rate %d", &n) == 1) {
            rate = float(n);
            run = [&, r = rate] { dispatch(e, effSetSampleRate, 0, 0, nullptr, r); };
        } else if (std::sscanf(act.c_str(), "block size %d", &size) == 1) {
            frames = size;
            run = [&, size] { dispatch(e, effSetBlockSize, 0, size); };
        } else if (std::sscanf(act.c_str(), "tick %d ms", &ms) == 1) {
            run = [&, ms] { clock.advance(ms); };
        } else if (std::sscanf(act.c_str(), "preset %d", &k) == 1) {
            run = [&, k] { requestPreset(engine, presetName(k)); };
            load = k;
            setSince.clear();
        } else if (act == "effSetProgram 0") {
            // The one program selected: nothing changes.
            run = [&] { dispatch(e, effSetProgram, 0, 0); };
        } else if (act == "effGetChunk") {
            run = [&] { (void)chunkOf(e); };
        } else if (act.rfind("events handed", 0) == 0) {
            run = [&] { batch.send(e); };
            handed = true;
        } else if (std::sscanf(act.c_str(), "%d block(s) of %d", &n, &size) == 2) {
            const bool sendHere = anyEvents && !handed;
            run = [&, n, size, sendHere] {
                for (const auto& s : sets) e->setParameter(e, s.first, s.second);
                if (sendHere) batch.send(e);
                std::vector<float> left(static_cast<size_t>(size)), right(static_cast<size_t>(size));
                float* outputs[2] = {left.data(), right.data()};
                for (int b = 0; b < n; ++b) e->processReplacing(e, nullptr, outputs, size);
            };
            for (const auto& s : sets) setSince.push_back(s);
            handed = false;
        } else {
            // The end of a printed schedule (reads, saves, the tail).
            break;
        }
        thread.call([&] {
            run();
            return 0;
        });
    }
    played = ui.call([&] { return read(e); });
    ui.call([&] {
        dispatch(e, effMainsChanged, 0, 0);
        dispatch(e, effClose);
        return 0;
    });

    AEffect* r = create();
    dispatch(r, effOpen);
    if (load < 0)
        clock.advance(1100);
    else
        requestPreset(engineOf(r), presetName(load));
    for (const auto& s : setSince) r->setParameter(r, s.first, s.second);
    replayed = read(r);
    dispatch(r, effClose);
}

// Schedules reduced from generated ones, each to the acts without which
// the host reads what the replay reads.
const char* const kCases[] = {
    // A preset chosen after the open, before the initial preset came by
    // itself: the initial preset sits at the open and never loads over it.
    "ui: effOpen\n"
    "ui: preset 2\n"
    "ui: tick 1100 ms\n",
    // The same, with a block in real time before the load asking for the
    // initial preset at the next tick.
    "ui: effOpen\n"
    "audio: 1 block(s) of 512, set 3 to 0.586814, B0 123 0 @45, 80 52 0 @223, B0 64 0 @2\n"
    "ui: preset 2\n"
    "ui: tick 100 ms\n",
    // Events handed by a host thread between the blocks.
    "ui: effOpen\n"
    "ui: rate, block size, resume\n"
    "host: events handed, 90 63 43 @61, 90 60 51 @58\n"
    "audio: 4 block(s) of 512, 90 63 43 @61, 90 60 51 @58\n"
    "ui: preset 1\n"
    "host: events handed, 80 63 0 @2, 80 60 0 @3\n"
    "audio: 3 block(s) of 512, 80 63 0 @2, 80 60 0 @3\n"
    "ui: tick 1100 ms\n",
};

// Each case, then (with PLUMROSE_SCHEDULE_FILE) the file's schedule
// reduced.
TEST_F(HostScheduleCases, TheLaterActWinsInEveryReducedSchedule) {
    for (const char* text : kCases) {
        SCOPED_TRACE(text);
        Reads played, replayed;
        play(linesOf(text), played, replayed);
        EXPECT_EQ(played.values, replayed.values);
        EXPECT_EQ(played.displays, replayed.displays);
    }
    const char* file = std::getenv("PLUMROSE_SCHEDULE_FILE");
    if (!file) return;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> schedule = linesOf(text.str());
    Reads played, replayed;
    play(schedule, played, replayed);
    ASSERT_FALSE(played == replayed) << "the schedule reads what its replay reads";
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 1; i < schedule.size(); ++i) {
            std::vector<std::string> shorter = schedule;
            shorter.erase(shorter.begin() + long(i));
            play(shorter, played, replayed);
            if (played == replayed) continue;
            schedule = shorter;
            removed = true;
            --i;
        }
    }
    play(schedule, played, replayed);
    std::printf("reduced to %zu acts:\n", schedule.size());
    for (const auto& line : schedule) std::printf("%s\n", line.c_str());
    for (size_t i = 0; i < played.values.size(); ++i)
        if (played.values[i] != replayed.values[i] || played.displays[i] != replayed.displays[i])
            std::printf("parameter %zu reads %g (%s), the replay %g (%s)\n", i, double(played.values[i]),
                        played.displays[i].c_str(), double(replayed.values[i]), replayed.displays[i].c_str());
}

}  // namespace HostScheduleCasesTest
