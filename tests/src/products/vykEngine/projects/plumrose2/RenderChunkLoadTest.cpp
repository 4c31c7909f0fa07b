// A host restoring a state chunk while notes sound (a session switch, an
// undo in the host) must not click: the sounding notes fade instead of
// stopping dead. Measured on the rendered output as the level of short
// windows around the load.

#include "src/products/vykEngine/EngineVst.h"

#include "EngineFixture.h"
#include "PresetContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

constexpr int kFrames = 256;
constexpr int kWindow = 768;  // 16 ms at 48 kHz, three blocks

std::string contentPreset(const std::string& name) {
    return TestSupport::readFile(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/presets/" +
                                 name + ".vykp");
}

// RMS of each window of kWindow samples of both channels.
std::vector<double> windowLevels(const std::vector<std::vector<float>>& out) {
    std::vector<double> levels;
    for (size_t start = 0; start + kWindow <= out[0].size(); start += kWindow) {
        double sum = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = start; i < start + kWindow; ++i) sum += double(out[c][i]) * out[c][i];
        levels.push_back(std::sqrt(sum / (2.0 * kWindow)));
    }
    return levels;
}

class RenderChunkLoad : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        e = create();
        start(e);
        engine = engineOf(e);
    }
    void TearDown() override {
        close(e);
        EngineTest::TearDown();
    }
    AEffect* e = nullptr;
    Vyk::EngineVst* engine = nullptr;
};

}  // namespace

TEST_F(RenderChunkLoad, NotesSoundingWhenAChunkLoadsFadeInsteadOfStopping) {
    struct Case {
        const char* playing;
        const char* loaded;
    };
    const Case cases[] = {{"Poly Pad", "Driven Bass"}, {"Diode Lead", "Diode Lead"}, {"Macro Morph", "Poly Pad"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.playing) + " then a chunk of " + c.loaded);
        requestPreset(engine, std::string(c.playing) + ".vykp");
        MidiBatch chord;
        for (unsigned char note : {60, 64, 67, 72}) chord.add(0x90, note, 100);
        chord.send(e);
        render(e, 150, kFrames);  // 0.8 s: past every attack
        const auto before = render(e, 12, kFrames);
        setChunk(e, contentPreset(c.loaded));
        const auto after = render(e, 30, kFrames);  // 160 ms

        const std::vector<double> held = windowLevels(before);
        const std::vector<double> faded = windowLevels(after);
        double heldLevel = 0.0;
        for (double l : held) heldLevel = std::max(heldLevel, l);
        ASSERT_GT(heldLevel, 1e-3) << "the chord sounds before the load";
        // A cut would leave nothing in the first window after the load; a
        // fade takes the level down a little per window.
        double previous = held.back();
        for (size_t w = 0; w < faded.size(); ++w) {
            EXPECT_GT(faded[w], 0.5 * previous) << "window " << w << " after the load";
            EXPECT_LT(faded[w], 2.0 * std::max(previous, 1e-6)) << "window " << w << " after the load";
            previous = faded[w];
        }
        for (const auto& channel : after)
            for (float v : channel) ASSERT_TRUE(std::isfinite(v));
        // Let the old instrument finish before the next case.
        MidiBatch off;
        for (unsigned char note : {60, 64, 67, 72}) off.add(0x80, note, 0);
        off.send(e);
        render(e, 600, kFrames);
    }
}
