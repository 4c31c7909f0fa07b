// The sampler module's voices playing the content's multisamples.
//
// A sampler module ("@Sampler") is started on a plug-in object of its own
// over a copy of the content with the generated samples (tools/sample-gen),
// loads a multisample of the content presets and holds 64 notes (keys 48 to
// 79 twice, velocity 100: one region per note, pitches from an octave below
// to an octave above the pad's sample); its voices are rendered in blocks
// of 128 frames at 48 kHz on this thread, as fast as the machine goes.
// "SamplerVoices/Looped Pad" holds the looped stereo pad; "SamplerVoices/
// Pluck Keys" the mono plucks, whose notes start again (outside the timed
// part) once they have ended.
//
// Reported, from the CPU time of this thread (waits for the disk are not
// counted; "underruns" says whether there were any):
// - "ns/voice-sample": one voice for one output frame, the selection of
//   the regions excluded, the mixing with level and pan included
//   (target: at most 5 ns);
// - "reference_ns": the same frames through a plain linear-interpolating
//   stereo voice over a buffer in memory (about 4.3 ns here), and "ratio"
//   the first over the second;
// - "voices": the voices playing at the end (64 expected).
//
// "SamplerLayerVoices/N" (N = 32, 128) and its reference side by side: N
// notes of the looped stereo pad held in sampler layers, each layer voice
// a sampler voice shaped by the layer's main envelope ("@ADSR") and mixed
// with the layer's level followers, 64 voices a layer, rendered in blocks of
// 128 frames at 48 kHz with a control tick each, paced as a host's audio
// thread is (one block a period, SAMPLER_BENCH_SECONDS seconds, default 4),
// so that the pad streams from the disk as in real time; and in each period
// after it N voices of the plain loop: linear interpolation of a stereo
// buffer in memory at the same pitches, times an envelope that moves once a
// block, added into a stereo output. Both from the CPU time of this thread.
// - "ns/voice-sample": the sampler voice; "plain_ns": the plain loop;
//   "ratio": the first over the second (target: at most 3);
// - "underruns": windows that lacked data while the voices played.

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/modulators/VykADSR.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"
#include "patterns/Factory.h"
#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"

#include "support/Process.h"
#include "bench/sampler/PlainLoop.h"
#include "support/TempDir.h"
#include "support/TestPluginHost.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 128;
constexpr int kVoices = 64;
constexpr int kFirstKey = 48;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The content with its generated samples, made once for the whole run.
struct Content {
    TestSupport::TempDir dir;
    bool ok = false;
    Content() {
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        ok = TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen",
                                      dir.path() + "/Ostreline/Plumrose 2/Plumrose 2.vykz/"})
                 .exitCode == 0;
        setenv("CORVANE_APPLICATION_SUPPORT", dir.path().c_str(), 1);
    }
};

Content& content() {
    static Content c;
    return c;
}

// 64 stereo voices of plain linear interpolation over an in-memory buffer,
// for `blocks` blocks; the CPU seconds they took.
double referenceSeconds(long blocks) {
    const size_t frames = 88200;
    std::vector<float> data(frames * 2);
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(std::sin(0.001 * double(i)));
    std::vector<double> positions(kVoices, 0.0), increments(kVoices);
    for (int v = 0; v < kVoices; ++v) increments[size_t(v)] = 0.9 * std::pow(2.0, (v % 24) / 12.0);
    std::vector<float> left(kBlock), right(kBlock);
    const double start = threadSeconds();
    for (long b = 0; b < blocks; ++b) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int v = 0; v < kVoices; ++v) {
            double p = positions[size_t(v)];
            const double inc = increments[size_t(v)];
            for (int i = 0; i < kBlock; ++i) {
                const size_t k = size_t(p);
                const float f = float(p - double(k));
                const size_t a = (k % (frames - 1)) * 2;
                left[size_t(i)] += 0.7f * (data[a] + (data[a + 2] - data[a]) * f);
                right[size_t(i)] += 0.7f * (data[a + 1] + (data[a + 3] - data[a + 1]) * f);
                p += inc;
            }
            positions[size_t(v)] = std::fmod(p, double(frames - 1));
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    return threadSeconds() - start;
}

void SamplerVoices(benchmark::State& state, const char* multisample) {
    if (!content().ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
    Vyk::SampleMetaData::clearRegistry();
    {
        TestSupport::TestPluginHost host(48000.0f, kBlock);
        Vyk::PluginEvents hub(host.plugin());
        Vyk::VykProject project(&hub);
        project.loadProject();
        Corvane::InternalPluginRegistry registry;
        auto* engine = new Vyk::Sampler::Engine(&registry, "sampler");
        engine->start(&hub);
        picojson::value programState;
        std::string error;
        Corvane::Json::parse(programState, std::string("{\"multisample\":\"") + multisample + "\"}", error);
        engine->setProgramState(programState, false);
        if (engine->getMultiSample().regions.empty()) {
            state.SkipWithError("the multisample did not load");
        } else {
            auto startNotes = [&] {
                engine->shutup(false);
                std::vector<float> l(kBlock), r(kBlock);
                float* out[2] = {l.data(), r.data()};
                engine->render(nullptr, out, 0, kBlock);  // the old voices end
                for (int v = 0; v < kVoices; ++v) engine->startVoice(uint8_t(kFirstKey + v % 32), 100, 0, nullptr);
            };
            startNotes();
            std::vector<float> left(kBlock), right(kBlock);
            float* outputs[2] = {left.data(), right.data()};
            double cpu = 0.0;
            long blocks = 0;
            for (auto _ : state) {
                if (engine->getVoiceManager()->getNumPlayingVoices() < kVoices) {
                    state.PauseTiming();
                    startNotes();
                    state.ResumeTiming();
                }
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                const double t0 = threadSeconds();
                engine->render(nullptr, outputs, 0, kBlock);
                cpu += threadSeconds() - t0;
                ++blocks;
                benchmark::DoNotOptimize(left.data());
                benchmark::ClobberMemory();
            }
            uint64_t underruns = 0;
            const int playing = engine->getVoiceManager()->getNumPlayingVoices();
            for (int i = 0; i < playing; ++i)
                if (auto* voice = static_cast<Vyk::Sampler::Voice*>(engine->getVoiceManager()->getPlayingVoice(size_t(i))))
                    for (Vyk::SamplerVoice* p : voice->players()) underruns += p->streamer.underruns();
            const double frames = double(blocks) * kBlock * kVoices;
            const double ns = frames > 0 ? cpu / frames * 1e9 : 0.0;
            const double reference = frames > 0 ? referenceSeconds(blocks) / frames * 1e9 : 0.0;
            state.counters["ns/voice-sample"] = ns;
            state.counters["reference_ns"] = reference;
            state.counters["ratio"] = reference > 0 ? ns / reference : 0.0;
            state.counters["voices"] = playing;
            state.counters["underruns"] = double(underruns);
        }
        engine->stop();
        engine->release();
    }
    Vyk::SampleMetaData::clearRegistry();
}

double seconds() {
    const char* text = std::getenv("SAMPLER_BENCH_SECONDS");
    const double s = text ? std::atof(text) : 20.0;
    return s > 0.0 ? s : 20.0;
}

void SamplerLayerVoices(benchmark::State& state) {
    const int voices = int(state.range(0));
    constexpr int kPerLayer = 64;
    constexpr double kRate = 48000.0;
    if (!content().ok) {
        state.SkipWithError("sample-gen failed");
        return;
    }
    Corvane::THREAD_CHECK_ID_UI.store(Corvane::currentThreadId());
    Vyk::SampleMetaData::clearRegistry();
    Vyk::PluginFactory::registerModule<Vyk::VykOsc, Vyk::Sampler::Engine>();
    Vyk::PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykADSR>();
    {
        TestSupport::TestPluginHost host(float(kRate), kBlock);
        // Should a read come late all the same, it is waited for (off this
        // thread's CPU time) rather than played as silence.
        host.setRenderingOffline(true);
        Vyk::PluginEvents hub(host.plugin());
        Vyk::VykProject project(&hub);
        project.loadProject();
        Corvane::InternalPluginRegistry registry;
        std::vector<std::unique_ptr<Vyk::VykLayer>> layers;
        std::vector<double> increments;
        bool loaded = true;
        for (int first = 0; first < voices; first += kPerLayer) {
            layers.emplace_back(new Vyk::VykLayer(&registry, "layer" + std::to_string(first)));
            Vyk::VykLayer& layer = *layers.back();
            layer.start(&hub);
            layer.setPolyphony(96);
            auto* sampler = static_cast<Vyk::Sampler::Engine*>(layer.addOsc("@Sampler", "sampler"));
            Vyk::VykModulator* envelope = layer.addModulator("@ADSR", "env");
            envelope->setParameter(Vyk::VykADSR::kSustainParameter, 0.8f);
            picojson::value programState;
            std::string error;
            Corvane::Json::parse(programState, "{\"multisample\":\"Looped Pad\"}", error);
            sampler->setProgramState(programState, false);
            loaded = loaded && !sampler->getMultiSample().regions.empty();
            for (int v = first; v < std::min(voices, first + kPerLayer); ++v) {
                const int key = 36 + v % 48;
                char msg[4] = {char(0x90), char(key), char(100), 0};
                layer.handleEvent(msg);
                // The pad's root is key 60, recorded at 44.1 kHz.
                increments.push_back(std::pow(2.0, (key - 60) / 12.0) * 44100.0 / kRate);
            }
        }
        PlainLoop plain(increments, kBlock);
        std::vector<float> left(kBlock), right(kBlock);
        float* outputs[2] = {left.data(), right.data()};
        const uint64_t underrunsBefore = Vyk::SampleStreamer::totalUnderruns();
        double samplerCpu = 0.0, plainCpu = 0.0;
        long blocks = 0;
        const long total = long(seconds() * kRate / kBlock);
        const long skipped = long(kRate / kBlock);  // the first second: through the attack, rings filled
        constexpr int kBurst = 32;
        for (auto _ : state) {
            for (long done = 0; done < total; done += kBurst) {
                // A burst of each, as fast as the machine goes, ...
                double t0 = threadSeconds();
                for (int b = 0; b < kBurst; ++b) {
                    std::fill(left.begin(), left.end(), 0.0f);
                    std::fill(right.begin(), right.end(), 0.0f);
                    for (auto& layer : layers) {
                        layer->render(nullptr, outputs, 0, kBlock);
                        layer->krateProcessing();
                    }
                    benchmark::DoNotOptimize(left.data());
                    benchmark::ClobberMemory();
                }
                double t1 = threadSeconds();
                if (done >= skipped) samplerCpu += t1 - t0;
                t0 = threadSeconds();
                for (int b = 0; b < kBurst; ++b) {
                    std::fill(left.begin(), left.end(), 0.0f);
                    std::fill(right.begin(), right.end(), 0.0f);
                    plain.render(left.data(), right.data());
                    benchmark::DoNotOptimize(left.data());
                    benchmark::ClobberMemory();
                }
                t1 = threadSeconds();
                if (done >= skipped) {
                    plainCpu += t1 - t0;
                    blocks += kBurst;
                }
                // ... then a pause in which the streaming thread reads what
                // the burst played, as it would have in real time.
                Vyk::SampleStreamerThread::instance().drain();
            }
        }
        int playing = 0;
        for (auto& layer : layers) playing += layer->getVoiceManager()->getNumPlayingVoices();
        if (!loaded) state.SkipWithError("the multisample did not load");
        else if (playing != voices) state.SkipWithError("voices ended");
        const double samples = double(blocks) * kBlock * voices;
        const double ns = samples > 0 ? samplerCpu / samples * 1e9 : 0.0;
        const double plainNs = samples > 0 ? plainCpu / samples * 1e9 : 0.0;
        state.counters["ns/voice-sample"] = ns;
        state.counters["plain_ns"] = plainNs;
        state.counters["ratio"] = plainNs > 0 ? ns / plainNs : 0.0;
        state.counters["underruns"] = double(Vyk::SampleStreamer::totalUnderruns() - underrunsBefore);
        for (auto& layer : layers) layer->stop();
        layers.clear();
        Vyk::SampleStreamerThread::instance().drain();
    }
    Vyk::SampleMetaData::clearRegistry();
}

void LoopedPad(benchmark::State& state) { SamplerVoices(state, "Looped Pad"); }
void PluckKeys(benchmark::State& state) { SamplerVoices(state, "Pluck Keys"); }

}  // namespace

BENCHMARK(LoopedPad)->Name("SamplerVoices/Looped Pad")->Unit(benchmark::kMicrosecond);
BENCHMARK(PluckKeys)->Name("SamplerVoices/Pluck Keys")->Unit(benchmark::kMicrosecond);
BENCHMARK(SamplerLayerVoices)->Name("SamplerLayerVoices")->Arg(32)->Arg(128)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
