// What a drawn value costs a ladder's voices, counted in work rather than
// time: while a host draws Resonance, one value per block or one every 32
// frames (the block cut there), on the presets whose filters work
// their coefficients out dearly (the driven ladder's Driven Bass and Macro
// Morph, the diode ladder's Diode Lead), each voice renders its glide in
// runs of 16 of its frames: no more runs than a sixteenth of its frames and
// one more per render call. A voice that fell back to one frame at a time
// renders a run a frame.

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/filters/DiodeFilterEffect.h"
#include "src/products/vykEngine/filters/VykBobFilter.h"
#include "src/products/vykEngine/filters/VykSvf.h"

#include "EngineFixture.h"
#include "PhraseRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace GlideWorkTest {
namespace {

using Work = Vyk::Filter::VoiceGlide::Work;

// What the ladders of the instance's layers rendered while gliding.
Work glideWork(AEffect* e) {
    Work work;
    Vyk::VykInstrument* instrument = engineOf(e)->getCurrentInstrument();
    if (!instrument) return work;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        for (Vyk::EffectsStack* stack :
             {&layer->getVoiceEffects(), &layer->getPreFaderEffects(), &layer->getPostFaderEffects()})
            stack->applyToAllPlugins([&](Vyk::VykEffect* effect) {
                if (auto* ladder = dynamic_cast<Vyk::Filter::VykBobFilter*>(effect)) work += ladder->getGlideWork();
                if (auto* diode = dynamic_cast<Vyk::DiodeFilterEffect*>(effect)) work += diode->getGlideWork();
            });
    });
    return work;
}

// The frames the two-pole filters' voices of the instance's layers ran
// as one of eight moving voices side by side, summed over every voice.
std::uint64_t eightLaneFrames(AEffect* e) {
    std::uint64_t frames = 0;
    Vyk::VykInstrument* instrument = engineOf(e)->getCurrentInstrument();
    if (!instrument) return frames;
    using SvfVoice = Vyk::Filter::VykSvf::Voice<Corvane::Dsp::CytomicMixSVF<float>>;
    instrument->getLayers().applyToAllPlugins([&](Vyk::VykLayer* layer) {
        layer->getVoiceEffects().applyToAllPlugins([&](Vyk::VykEffect* effect) {
            auto* svf = dynamic_cast<Vyk::Filter::VykSvf12*>(effect);
            Corvane::IVoiceManager* manager = svf ? svf->getVoiceManager() : nullptr;
            if (!manager) return;
            for (std::size_t i = 0; i < manager->getCapacity(); ++i)
                if (auto* voice = dynamic_cast<SvfVoice*>(manager->getPoolVoice(i)))
                    frames += voice->getBlock().eightLaneFrames;
        });
    });
    return frames;
}

// Whether the processor runs the filters' 256-bit roads.
bool wideRoads() {
    const float cutoff[4][4] = {}, rez[4][4] = {};
    float coefficients[4][6][4];
    return Vyk::Filter::svfCoefficientsWide(cutoff, rez, coefficients);
}

using RenderGlideWork = PhraseRenderTest;

}  // namespace

TEST_F(RenderGlideWork, AGlidingValueRendersInRunsOfSixteenFramesNotOneAtATime) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    constexpr int kRun = Vyk::Filter::VoiceGlide::kCoarseStepFrames;
    constexpr int kResonance = 2;
    constexpr double kDrawFrom = 0.1, kDrawTo = 0.6, kSeconds = 0.7;
    AEffect* e = open(kRate, kBlock);
    for (const std::string preset : {"Driven Bass", "Macro Morph", "Diode Lead"})
        for (const int every : {kBlock, 32}) {
            const int index = kResonance;
            SCOPED_TRACE(preset + ", Resonance every " + std::to_string(every) + " frames");
            Phrase p;
            for (int k = 0; k < 8; ++k) p.note(0.02, static_cast<unsigned char>(40 + 3 * k), 100, kSeconds);
            const int first = static_cast<int>(kDrawFrom * kRate) / every;
            const int last = static_cast<int>(kDrawTo * kRate) / every;
            for (int n = first; n <= last; ++n) {
                const double t = double(n) * every / kRate;
                p.parameter(t, index, static_cast<float>(0.5 + 0.3 * std::sin(2.0 * 3.14159265 * 2.0 * t)));
            }
            const Stereo out = play(e, preset, p, kRate, blocksOf(kBlock), kSeconds, true);
            ASSERT_GT(peakOf(out), 0.01f);
            const Work work = glideWork(e);
            // The drawing glided: at least one voice through most of it.
            EXPECT_GT(work.frames, static_cast<std::uint64_t>(0.8 * (kDrawTo - kDrawFrom) * kRate));
            // A run of 16 frames, and at most one more per render call
            // (each `every` frames long, the voice's runs counted from
            // its own start).
            EXPECT_LE(work.runs, work.frames / kRun + work.frames / static_cast<std::uint64_t>(every) + 8)
                << work.runs << " runs over " << work.frames << " frames";
            std::printf("%s, Resonance every %d frames: %llu runs over %llu frames\n", preset.c_str(), every,
                        static_cast<unsigned long long>(work.runs), static_cast<unsigned long long>(work.frames));
        }
}

// A chord of eight on the sampler presets, whose two-pole filter's cutoff
// a host draws (once a block, every 32 frames): the layer hands the eight
// voices' filters over together and, where AVX is, they run eight to a
// register (mono voices, Sampled Keys; stereo ones, Sampled Pad) for as
// long as the drawing moves them.
TEST_F(RenderGlideWork, EightVoicesWhoseCutoffMovesRunSideBySide) {
    if (!wideRoads()) GTEST_SKIP() << "no AVX on this processor: eight voices go as two fours";
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    constexpr int kCutoff = 1;
    constexpr double kDrawFrom = 0.1, kDrawTo = 0.6, kSeconds = 0.7;
    AEffect* e = open(kRate, kBlock);
    for (const std::string preset : {"Sampled Keys", "Sampled Pad"})
        for (const int every : {kBlock, 32}) {
            SCOPED_TRACE(preset + ", Cutoff every " + std::to_string(every) + " frames");
            Phrase p;
            for (int k = 0; k < 8; ++k) p.note(0.02, static_cast<unsigned char>(48 + 3 * k), 100, kSeconds);
            const int first = static_cast<int>(kDrawFrom * kRate) / every;
            const int last = static_cast<int>(kDrawTo * kRate) / every;
            for (int n = first; n <= last; ++n) {
                const double t = double(n) * every / kRate;
                p.parameter(t, kCutoff, static_cast<float>(0.5 + 0.3 * std::sin(2.0 * 3.14159265 * 2.0 * t)));
            }
            const Stereo out = play(e, preset, p, kRate, blocksOf(kBlock), kSeconds, true);
            ASSERT_GT(peakOf(out), 0.01f);
            // (A load builds the instrument anew: its counts start at 0.)
            const std::uint64_t ran = eightLaneFrames(e);
            // All eight voices through most of the drawing.
            const auto drawn = static_cast<std::uint64_t>(8 * 0.8 * (kDrawTo - kDrawFrom) * kRate);
            EXPECT_GT(ran, drawn) << ran << " frames of eight voices side by side";
            std::printf("%s, Cutoff every %d frames: %llu frames of eight voices side by side\n", preset.c_str(),
                        every, static_cast<unsigned long long>(ran));
        }
}

}  // namespace GlideWorkTest
