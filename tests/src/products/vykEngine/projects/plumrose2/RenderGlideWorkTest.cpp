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

}  // namespace GlideWorkTest
