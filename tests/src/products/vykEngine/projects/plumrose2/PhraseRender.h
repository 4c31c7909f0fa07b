#pragma once
// A phrase played through an instance of the product as a host plays it:
// MIDI messages at frames of the whole render, cut into blocks of the host's
// size (one size throughout, or sizes that change from block to block; the
// last block shorter when the render ends inside one), each block's
// messages handed over just before it, on a thread of its own as a host's
// audio thread. The instance answers the host's process level as offline,
// so that what waits for the disk waits and renders repeat exactly.
//
//     Phrase p;
//     p.note(0.01, 60, 100, 0.5);                 // seconds, key, velocity, length
//     Stereo out = renderPhrase(e, p, 48000.0, 64, 1.0);

#include "platform/vst2/aeffectx.h"

#include "EngineFixture.h"
#include "PresetContent.h"
#include "support/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace EngineProductTest {

// A MIDI message at a time of the render, in seconds.
struct TimedMidi {
    double seconds;
    unsigned char status, data1, data2;
};

// A host parameter the host sets before the block that holds its time.
struct TimedParameter {
    double seconds;
    int index;
    float value;
};

struct Phrase {
    std::vector<TimedMidi> messages;
    std::vector<TimedParameter> parameters;

    Phrase& note(double start, unsigned char key, unsigned char velocity, double length) {
        messages.push_back({start, 0x90, key, velocity});
        messages.push_back({start + length, 0x80, key, 0});
        return *this;
    }
    Phrase& controller(double at, unsigned char number, unsigned char value) {
        messages.push_back({at, 0xB0, number, value});
        return *this;
    }
    Phrase& parameter(double at, int index, float value) {
        parameters.push_back({at, index, value});
        return *this;
    }
    // The time of the last note-off (or of the last message when none).
    double lastNoteOff() const {
        double last = 0.0;
        for (const TimedMidi& m : messages)
            if ((m.status & 0xF0) == 0x80 || (m.status & 0xF0) == 0xB0) last = std::max(last, m.seconds);
        return last;
    }
};

// Two channels of a render.
struct Stereo {
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

// The sizes of a host's blocks, one after another: the same size every
// time, or a size that changes at every block.
using BlockSizes = std::function<int()>;

inline BlockSizes blocksOf(int frames) {
    return [frames] { return frames; };
}

// The blocks of one render drawn from `random`: one size throughout, or a
// new size at every block; sizes from 1 to 4096, the small ones as likely
// as the large.
struct BlockPlan {
    std::string name;
    BlockSizes sizes;
};

inline BlockPlan randomBlockPlan(std::mt19937& random) {
    auto size = [](std::mt19937& r) {
        return static_cast<int>(
            std::lround(std::exp(std::uniform_real_distribution<double>(0.0, std::log(4096.0))(r))));
    };
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
        const int frames = size(random);
        return {"blocks of " + std::to_string(frames), blocksOf(frames)};
    }
    auto own = std::make_shared<std::mt19937>(random());
    return {"blocks of changing sizes", [own, size] { return size(*own); }};
}

// The seeds of a run of generated cases: `count` from `first`, or those the
// environment variable `variable` names ("FIRST:COUNT").
inline std::vector<unsigned> seedsOfRun(const char* variable, unsigned first, unsigned count) {
    if (const char* named = std::getenv(variable)) {
        unsigned f = 0, c = 0;
        if (std::sscanf(named, "%u:%u", &f, &c) == 2 && c > 0) {
            first = f;
            count = c;
        }
    }
    std::vector<unsigned> seeds;
    for (unsigned i = 0; i < count; ++i) seeds.push_back(first + i);
    return seeds;
}

// Renders `seconds` of the phrase at `rate` in blocks whose sizes `sizes`
// gives (the last block shorter when the render ends inside one); the
// instance renders at `rate` already (opened at it). With
// `cutAtParameters` the host ends a block where a parameter change lands,
// as hosts that automate to the sample do, so that each change is set just
// before the block that starts at its frame; without, a change is set
// before the block that holds its time.
inline Stereo renderPhraseInBlocks(AEffect* e, const Phrase& phrase, double rate, const BlockSizes& sizes,
                                   double seconds, bool cutAtParameters = false) {
    const size_t total = static_cast<size_t>(std::lround(seconds * rate));
    std::vector<std::pair<size_t, TimedMidi>> timed;
    for (const TimedMidi& m : phrase.messages) timed.push_back({static_cast<size_t>(std::lround(m.seconds * rate)), m});
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> cuts;
    if (cutAtParameters)
        for (const TimedParameter& p : phrase.parameters)
            cuts.push_back(static_cast<size_t>(std::lround(p.seconds * rate)));
    std::sort(cuts.begin(), cuts.end());

    Stereo out;
    out.left.resize(total);
    out.right.resize(total);
    std::thread audio([&] {
        std::vector<float> left, right;
        std::vector<VstMidiEvent> events;
        std::vector<char> list;
        size_t next = 0;
        for (size_t from = 0; from < total;) {
            size_t frames = std::min<size_t>(static_cast<size_t>(std::max(1, sizes())), total - from);
            const auto cut = std::upper_bound(cuts.begin(), cuts.end(), from);
            if (cut != cuts.end()) frames = std::min(frames, *cut - from);
            if (left.size() < frames) {
                left.resize(frames);
                right.resize(frames);
            }
            float* channels[2] = {left.data(), right.data()};
            events.clear();
            while (next < timed.size() && timed[next].first < from + frames) {
                VstMidiEvent m{};
                m.type = kVstMidiType;
                m.byteSize = sizeof(VstMidiEvent);
                m.deltaFrames = static_cast<VstInt32>(timed[next].first - std::min(timed[next].first, from));
                m.midiData[0] = static_cast<char>(timed[next].second.status);
                m.midiData[1] = static_cast<char>(timed[next].second.data1);
                m.midiData[2] = static_cast<char>(timed[next].second.data2);
                events.push_back(m);
                ++next;
            }
            if (!events.empty()) {
                list.assign(sizeof(VstEvents) + events.size() * sizeof(VstEvent*), 0);
                auto* vstEvents = reinterpret_cast<VstEvents*>(list.data());
                vstEvents->numEvents = static_cast<VstInt32>(events.size());
                for (size_t i = 0; i < events.size(); ++i)
                    vstEventAt(vstEvents, i) = reinterpret_cast<VstEvent*>(&events[i]);
                dispatch(e, effProcessEvents, 0, 0, vstEvents);
            }
            for (const TimedParameter& p : phrase.parameters) {
                const size_t at = static_cast<size_t>(std::lround(p.seconds * rate));
                if (at >= from && at < from + frames) e->setParameter(e, p.index, p.value);
            }
            std::fill(left.begin(), left.begin() + static_cast<long>(frames), 0.0f);
            std::fill(right.begin(), right.begin() + static_cast<long>(frames), 0.0f);
            e->processReplacing(e, nullptr, channels, static_cast<VstInt32>(frames));
            std::copy(left.begin(), left.begin() + static_cast<long>(frames),
                      out.left.begin() + static_cast<long>(from));
            std::copy(right.begin(), right.begin() + static_cast<long>(frames),
                      out.right.begin() + static_cast<long>(from));
            from += frames;
        }
    });
    audio.join();
    return out;
}

// Renders `seconds` of the phrase at `rate` in blocks of `blockFrames`.
inline Stereo renderPhrase(AEffect* e, const Phrase& phrase, double rate, int blockFrames, double seconds) {
    return renderPhraseInBlocks(e, phrase, rate, blocksOf(blockFrames), seconds);
}

// Instances of the product on a copy of the content with its generated
// samples and impulses, answering the host's process level as offline.
class PhraseRenderTest : public EngineTest {
protected:
    // Silence before each phrase: the instrument that the preset load
    // swapped out fades out meanwhile.
    static constexpr double kSettleSeconds = 1.1;

    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode, 0);
        host.processLevel = kVstProcessLevelOffline;
    }
    void TearDown() override {
        for (AEffect* e : instances) close(e);
        EngineTest::TearDown();
    }

    // An instance opened at the rate and block size, closed by shut() or at
    // the end of the test.
    AEffect* open(double rate, int blockFrames) {
        host.sampleRate = static_cast<VstIntPtr>(rate);
        host.blockSize = blockFrames;
        AEffect* e = create();
        dispatch(e, effOpen);
        dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(e, effSetBlockSize, 0, blockFrames);
        dispatch(e, effMainsChanged, 0, 1);
        instances.push_back(e);
        return e;
    }
    void shut(AEffect* e) {
        close(e);
        instances.erase(std::find(instances.begin(), instances.end(), e));
    }

    // Loads the preset, lets the swapped-out instrument fade, then plays.
    Stereo play(AEffect* e, const std::string& preset, const Phrase& phrase, double rate, int blockFrames,
                double seconds) {
        return play(e, preset, phrase, rate, blocksOf(blockFrames), seconds);
    }
    // The same in blocks of the sizes given, cut at the phrase's parameter
    // changes when asked (renderPhraseInBlocks).
    Stereo play(AEffect* e, const std::string& preset, const Phrase& phrase, double rate, const BlockSizes& sizes,
                double seconds, bool cutAtParameters = false) {
        requestPreset(engineOf(e), preset + ".vykp");
        renderPhraseInBlocks(e, Phrase(), rate, sizes, kSettleSeconds);
        return renderPhraseInBlocks(e, phrase, rate, sizes, seconds, cutAtParameters);
    }

    std::vector<AEffect*> instances;
};

// The content's presets, by name without extension, in name order.
inline std::vector<std::string> contentPresetNames() {
    std::vector<std::string> names;
    const std::string folder = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline double dbOf(double linear) { return 20.0 * std::log10(std::max(linear, 1e-30)); }

inline float peakOf(const Stereo& s, size_t from = 0, size_t to = static_cast<size_t>(-1)) {
    float p = 0.0f;
    to = std::min(to, s.frames());
    for (size_t i = from; i < to; ++i) p = std::max({p, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return p;
}

}  // namespace EngineProductTest
