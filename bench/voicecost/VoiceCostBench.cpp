// The cost of a voice of each content preset against a peer VST 2.4 synth
// (amsynth, from Debian) rendered side by side in one run.
//
// For each content preset and for 32 and 96 voices, one iteration renders
// the same thing through both: that many notes (keys spread over the
// keyboard, velocity 100) held for VOICECOST_SECONDS seconds (default 10)
// (the sampled keys, which end by themselves, played again every second;
// the drum kit, its kick and a drum-loop slice in turn, every 0.4 s; the
// peer always holds keys spread over the keyboard)
// at 48 kHz in blocks of 256 frames (VOICECOST_BLOCKS, a comma-separated
// list such as "256,32", runs every case at each of those block sizes, the
// size the last part of the case's name), on an audio thread of its own, with
// only the processReplacing calls timed, by the CPU time of that thread.
// The product plays from the build's content root (build/content, with the
// generated samples and impulses) and loads the preset as its host state
// chunk, a copy of it whose layers allow at least the case's voices (the
// presets allow from 8 to 48, and a note past them would take over the
// oldest). Its host says it renders offline, as the
// blocks come far faster than real time: a sampler then waits for its disk
// reads (off the audio thread's CPU time) rather than playing silence. The
// peer plays its default sound with unlimited polyphony (its configuration
// under a temporary HOME).
//
// Reported per case:
// - "product_ns": ns per voice and sample of the product's audio thread;
// - "peer_ns": the same for the peer;
// - "ratio": product_ns / peer_ns (1 means as cheap per voice as the peer);
// - "other_ns": the CPU time of the product's other threads while it
//   played (the streaming thread of a sampler, the tail threads of a
//   convolution reverb), per voice and sample;
// - "product_rms", "peer_rms": both must sound (a silent render is an error);
// - "voices": the layer voices the product had sounding, on average over
//   the blocks (its cost is per such voice); a held phrase whose voices at
//   the end are fewer than the notes is an error.
//
// The peer's path is /usr/lib/vst/amsynth_vst.so unless VOICECOST_PEER
// names another; without it the benchmark reports an error per case.

#include "bench/support/BenchClock.h"
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchHost.h"
#include "bench/support/BenchRun.h"
#include "platform/vst2/aeffectx.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "tools/vst-render/Options.h"
#include "tools/vst-render/PluginHost.h"
#include "tools/vst-render/Timeline.h"

#include "support/TempDir.h"
#include "support/VstEventList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace {

constexpr int kRate = 48000;
// The host's largest block: every buffer is this long, and the block of a
// case (256 unless VOICECOST_BLOCKS says otherwise) at most this.
constexpr int kMaxFrames = 4096;
// The block size the current case plays in (set before each case renders).
int blockFrames = 256;

// The block sizes of VOICECOST_BLOCKS (1 to kMaxFrames each), 256 without it.
std::vector<int> blockSizes() {
    std::vector<int> sizes;
    if (const char* text = std::getenv("VOICECOST_BLOCKS")) {
        for (const char* at = text; *at;) {
            char* end = nullptr;
            const long n = std::strtol(at, &end, 10);
            if (end == at) break;
            if (n >= 1 && n <= kMaxFrames) sizes.push_back(int(n));
            at = *end == ',' ? end + 1 : end;
        }
    }
    if (sizes.empty()) sizes.push_back(256);
    return sizes;
}

double seconds() { return BenchRun::setting("VOICECOST_SECONDS", 10.0); }

std::string peerPath() {
    const char* text = std::getenv("VOICECOST_PEER");
    return text && *text ? text : "/usr/lib/vst/amsynth_vst.so";
}

// The content's copy, the peer's configuration, and the preset texts.
struct Setup {
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv support{"CORVANE_APPLICATION_SUPPORT", TestSupport::binaryDir() + "/content"};
    TestSupport::ScopedEnv home{"HOME", dir.path() + "/home"};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", dir.path() + "/home/.config"};
    std::vector<std::string> names;

    Setup() {
        dir.write("home/.config/amsynth/config", "polyphony 0\n");
        dir.write("home/.local/share/amsynth/.keep", "");
        dir.write("home/.amSynthrc", "polyphony 0\n");
        for (const auto& entry : std::filesystem::directory_iterator(presetFolder()))
            if (entry.path().extension() == ".vykp") names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    std::string presetFolder() const {
        return TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets";
    }
    // The preset's text, every layer's polyphony below `voices` raised to it.
    std::string preset(const std::string& name, int voices) const {
        std::string text = TestSupport::readFile(presetFolder() + "/" + name + ".vykp");
        const std::string key = "\"polyphony\":";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t end = at + key.size();
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ' '))
                ++end;
            const std::string count = text.substr(at + key.size(), end - at - key.size());
            if (std::atoi(count.c_str()) < voices)
                text.replace(at + key.size(), count.size(), std::to_string(voices));
        }
        return text;
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

VstIntPtr VSTCALLBACK productHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return BenchHost::answer(opcode, kRate, blockFrames, kVstProcessLevelOffline);
}

using BenchClock::processSeconds;
using BenchClock::threadSeconds;

struct Render {
    double nsPerVoiceSample = 0.0;
    double otherNsPerVoiceSample = 0.0;
    double rms = 0.0;
    int voices = -1;
    // The voices sounding, on average over the blocks (the notes asked for
    // when they are not counted).
    double averageVoices = 0.0;
};

// What a case plays: the keys of its notes and, for sounds that end by
// themselves while held (the sampler's one-shots), how often every note is
// played again (0: held to the end).
struct Phrase {
    std::vector<int> keys;
    double again = 0.0;
};

// `voices` keys from key 24 up in steps that fit them under key 120, held;
// the sampled keys played again every second; the drum kit's kick and
// drum-loop slice, taken in turn, played again every 0.4 s.
Phrase phraseFor(const std::string& preset, int voices) {
    Phrase phrase;
    for (int i = 0; i < voices; ++i)
        phrase.keys.push_back(preset == "Drum Kit" ? (i % 2 ? 38 : 36) : 24 + (i * 96) / voices);
    if (preset == "Sampled Keys") phrase.again = 1.0;
    if (preset == "Drum Kit") phrase.again = 0.4;
    return phrase;
}

using EventList = TestSupport::VstEventList;

// The same host loop for both: the phrase's notes on in the first block
// (velocity 100), and off and on again as often as the phrase says. The
// cost is per voice sounding: `countVoices`, after every block (not timed),
// or the notes asked for.
Render play(AEffect* e, const Phrase& phrase, double length, const std::function<int()>& countVoices) {
    const int voices = int(phrase.keys.size());
    EventList on, again;
    for (int key : phrase.keys) {
        on.add(0x90, key, 100);
        again.add(0x80, key, 0);
    }
    for (int key : phrase.keys) again.add(0x90, key, 100);
    const int frames = blockFrames;
    const long againBlocks = phrase.again > 0.0 ? std::max(1L, std::lround(phrase.again * kRate / frames)) : 0;
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {left.data(), right.data()};
    const long blocks = std::lround(length * kRate / frames);
    double sum = 0.0;
    long measured = 0;
    double ns = 0.0;
    int held = -1;
    double sounding = 0.0;
    const double processBefore = processSeconds();
    // The blocks run on an audio thread of their own, as in a host.
    std::thread audio([&] {
        on.send(e);
        for (long b = 0; b < blocks; ++b) {
            if (againBlocks && b > 0 && b % againBlocks == 0) again.send(e);
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const double start = threadSeconds();
            e->processReplacing(e, inputs, outputs, frames);
            ns += 1e9 * (threadSeconds() - start);
            sounding += countVoices ? double(countVoices()) : double(voices);
            if (b >= blocks / 2) {
                for (int i = 0; i < frames; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
                measured += 2 * frames;
            }
        }
        held = countVoices ? countVoices() : -1;
    });
    audio.join();
    // Everything the process did meanwhile that the audio thread did not
    // (the summing and the counting aside: they are small).
    const double others = 1e9 * (processSeconds() - processBefore) - ns;
    Render r;
    r.averageVoices = blocks ? sounding / double(blocks) : 0.0;
    const double voiceSamples = double(blocks) * frames * std::max(1.0, r.averageVoices);
    r.nsPerVoiceSample = ns / voiceSamples;
    r.otherNsPerVoiceSample = std::max(0.0, others) / voiceSamples;
    r.rms = measured ? std::sqrt(sum / double(measured)) : 0.0;
    r.voices = held;
    return r;
}

// One instance for the whole run, as in a host session: each case loads its
// preset as the state chunk into a silent instrument.
struct ProductInstance {
    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
    ProductInstance() {
        e = VSTPluginMain(&productHost);
        if (!e) return;
        BenchHost::openAndResume(e, kRate, blockFrames);
        blockSize = blockFrames;
        engine = BenchEngine::engineOf(e);
    }
    ~ProductInstance() {
        if (e) BenchHost::suspendAndClose(e);
    }
    // The host's block size: the instance is told while it is suspended.
    void setBlockSize(int frames) {
        if (!e || frames == blockSize) return;
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effSetBlockSize, 0, frames, nullptr, 0.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        blockSize = frames;
    }
    int blockSize = 256;
    int playingVoices() const {
        int count = 0;
        if (Vyk::VykInstrument* instrument = engine->getCurrentInstrument())
            instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
                if (Corvane::IVoiceManager* manager = layer->getVoiceManager())
                    count += manager->getNumPlayingVoices();
            });
        return count;
    }
    // Every note off, then blocks until the instrument is silent (at most 10 s).
    void silence() {
        VstMidiEvent off{};
        off.type = kVstMidiType;
        off.byteSize = sizeof(VstMidiEvent);
        off.midiData[0] = char(0xB0);
        off.midiData[1] = 123;  // all notes off
        std::vector<char> list(sizeof(VstEvents) + sizeof(VstEvent*), 0);
        auto* events = reinterpret_cast<VstEvents*>(list.data());
        events->numEvents = 1;
        vstEventAt(events, 0) = reinterpret_cast<VstEvent*>(&off);
        std::thread audio([&] {
            const int frames = blockSize;
            e->dispatcher(e, effProcessEvents, 0, 0, events, 0.0f);
            std::vector<float> left(frames), right(frames);
            float* outputs[2] = {left.data(), right.data()};
            for (int b = 0; b < 10 * kRate / frames; ++b) {
                e->processReplacing(e, nullptr, outputs, frames);
                Vyk::VykInstrument* instrument = engine->getCurrentInstrument();
                if (b > 8 && playingVoices() == 0 && (!instrument || instrument->isSilent())) break;
            }
        });
        audio.join();
    }
};

ProductInstance& product() {
    static ProductInstance instance;
    return instance;
}

Render renderProduct(const std::string& preset, const Phrase& phrase, double length) {
    ProductInstance& instance = product();
    if (!instance.e) return {};
    instance.setBlockSize(blockFrames);
    instance.silence();
    std::string chunk = preset;
    instance.e->dispatcher(instance.e, effSetChunk, 0, VstIntPtr(chunk.size()), &chunk[0], 0.0f);
    return play(instance.e, phrase, length, [&instance] { return instance.playingVoices(); });
}

Render renderPeer(const Phrase& phrase, double length) {
    VstRender::Options options;
    options.seconds = length;
    VstRender::Timeline timeline(options, kRate);
    VstRender::PluginHost host(peerPath(), kRate, blockFrames, timeline);
    host.load();
    host.openAndResume();
    host.effect()->dispatcher(host.effect(), effStartProcess, 0, 0, nullptr, 0.0f);
    const Render r = play(host.effect(), phrase, length, nullptr);
    host.effect()->dispatcher(host.effect(), effStopProcess, 0, 0, nullptr, 0.0f);
    return r;
}

void VoiceCost(benchmark::State& state, const std::string& name, int voices, int block) {
    blockFrames = block;
    const std::string preset = setup().preset(name, voices);
    const Phrase phrase = phraseFor(name, voices);
    const double length = seconds();
    Render product, peer;
    for (auto _ : state) {
        try {
            peer = renderPeer(phraseFor("", voices), length);
        } catch (const std::exception& error) {
            state.SkipWithError((std::string("the peer cannot play: ") + error.what()).c_str());
            return;
        }
        product = renderProduct(preset, phrase, length);
    }
    state.counters["product_ns"] = product.nsPerVoiceSample;
    state.counters["other_ns"] = product.otherNsPerVoiceSample;
    state.counters["peer_ns"] = peer.nsPerVoiceSample;
    state.counters["ratio"] = peer.nsPerVoiceSample > 0.0 ? product.nsPerVoiceSample / peer.nsPerVoiceSample : 0.0;
    state.counters["product_rms"] = product.rms;
    state.counters["peer_rms"] = peer.rms;
    state.counters["voices"] = product.averageVoices;
    const std::string facts = " (product rms " + std::to_string(product.rms) + ", peer rms " +
                              std::to_string(peer.rms) + ", product voices " + std::to_string(product.voices) + ")";
    if (product.rms < 1e-4) state.SkipWithError(("the product is silent" + facts).c_str());
    else if (peer.rms < 1e-4) state.SkipWithError(("the peer is silent" + facts).c_str());
    else if (phrase.again == 0.0 && product.voices < voices)
        state.SkipWithError(("the product dropped voices" + facts).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> blocks = blockSizes();
    for (const std::string& name : setup().names)
        for (int voices : {32, 96})
            for (int block : blocks) {
                std::string label = "VoiceCost/" + name + "/" + std::to_string(voices);
                // One size keeps the names as they were; several name theirs.
                if (blocks.size() > 1 || block != 256) label += "/block:" + std::to_string(block);
                benchmark::RegisterBenchmark(label.c_str(), [name, voices, block](benchmark::State& state) {
                    VoiceCost(state, name, voices, block);
                })->Iterations(1)->Unit(benchmark::kMillisecond);
            }
    return BenchRun::runRegistered(argc, argv) ? 0 : 1;
}
