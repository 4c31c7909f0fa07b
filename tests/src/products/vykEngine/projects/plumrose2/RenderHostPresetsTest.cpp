// A sound of one's own kept as a preset of the host: the host asks for the
// plug-in's state with the preset flag (effGetChunk, index 1) and gives it
// back the same way (effSetChunk, index 1) when the preset is chosen, in
// another instance or session. Whatever was changed (every host parameter
// moved), the state comes back as it was saved, to the byte, and plays the
// same. So does a session that the host opened while the content could not
// be read, once the content is mended and the session opened again.

#include "patterns/Singleton.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "support/TempDir.h"

#include "EngineFixture.h"
#include "PhraseRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace EngineProductTest;

class RenderHostPresets : public PhraseRenderTest {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 256;
    static constexpr double kPhraseSeconds = 2.5;

    // The state as a host keeps its own presets.
    static std::string presetChunkOf(AEffect* e) {
        void* data = nullptr;
        const VstIntPtr size = dispatch(e, effGetChunk, 1, 0, &data);
        return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                : std::string();
    }
    static VstIntPtr setPresetChunk(AEffect* e, std::string text) {
        return dispatch(e, effSetChunk, 1, VstIntPtr(text.size()), &text[0]);
    }
    static std::vector<float> parametersOf(AEffect* e) {
        std::vector<float> values;
        for (int i = 0; i < e->numParams; ++i) values.push_back(e->getParameter(e, i));
        return values;
    }
    // Notes and a chord, with the pedal and a controller on the way.
    static Phrase playing(const std::string& preset) {
        const bool drums = preset == "Drum Kit";
        Phrase p;
        p.note(0.01, drums ? 36 : 60, 100, 0.5);
        p.controller(0.2, 74, 90);
        p.controller(0.3, 64, 127);
        for (const int key : drums ? std::vector<int>{38, 42, 49} : std::vector<int>{57, 64, 69})
            p.note(0.4, static_cast<unsigned char>(key), 120, 0.6);
        p.controller(1.2, 64, 0);
        return p;
    }
};

TEST_F(RenderHostPresets, AHostPresetOfAnEditedSoundComesBackExactly) {
    const std::vector<std::string> presets = contentPresetNames();
    ASSERT_EQ(presets.size(), 17u);
    std::mt19937 random(20261);
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        // The sound as the user made it: the preset, every host parameter
        // moved (none so far down that the phrase would be silent), heard
        // after the moves have settled.
        AEffect* edited = open(kRate, kBlock);
        RandomGenerator::randseed.store(568731u);
        requestPreset(engineOf(edited), preset + ".vykp");
        for (int i = 0; i < edited->numParams; ++i)
            edited->setParameter(edited, i, std::uniform_real_distribution<float>(0.3f, 1.0f)(random));
        renderPhrase(edited, Phrase(), kRate, kBlock, kSettleSeconds);
        const std::string saved = presetChunkOf(edited);
        ASSERT_GT(saved.size(), 2u);
        RandomGenerator::randseed.store(4242u);
        const Stereo expected = renderPhrase(edited, playing(preset), kRate, kBlock, kPhraseSeconds);
        ASSERT_GT(peakOf(expected), 1e-3f) << "the phrase sounds";

        // The preset chosen in a new instance.
        AEffect* restored = open(kRate, kBlock);
        RandomGenerator::randseed.store(568731u);
        ASSERT_EQ(0, setPresetChunk(restored, saved)) << ::testing::PrintToString(alertMessages());
        EXPECT_EQ(presetChunkOf(restored), saved) << "the state as it was saved";
        EXPECT_EQ(parametersOf(restored), parametersOf(edited));
        renderPhrase(restored, Phrase(), kRate, kBlock, kSettleSeconds);
        RandomGenerator::randseed.store(4242u);
        const Stereo heard = renderPhrase(restored, playing(preset), kRate, kBlock, kPhraseSeconds);
        ASSERT_EQ(heard.frames(), expected.frames());
        float difference = 0.0f;
        for (size_t i = 0; i < expected.frames(); ++i)
            difference = std::max({difference, std::fabs(heard.left[i] - expected.left[i]),
                                   std::fabs(heard.right[i] - expected.right[i])});
        EXPECT_EQ(difference, 0.0f) << dbOf(difference) - dbOf(peakOf(expected)) << " dB under the peak";
        shut(restored);
        shut(edited);
        EXPECT_TRUE(alertMessages().empty()) << ::testing::PrintToString(alertMessages());
    }
}

// The editor's advice when the content cannot be read: mend it, then reopen
// the session. The host opens a session with an edited sound while the
// content is broken (its description emptied): the instance stays silent
// and hands back the state it was given, to the byte, at every save. The
// content mended, the session opened again (its instances made anew) plays
// that state exactly as a session opened with the content readable all
// along.
TEST_F(RenderHostPresets, AStateGivenWhileTheContentCannotBeReadIsKeptAndPlaysOnceItIsMended) {
    std::mt19937 random(9061);
    AEffect* edited = open(kRate, kBlock);
    requestPreset(engineOf(edited), "Sampled Keys.vykp");
    for (int i = 0; i < edited->numParams; ++i)
        edited->setParameter(edited, i, std::uniform_real_distribution<float>(0.3f, 1.0f)(random));
    renderPhrase(edited, Phrase(), kRate, kBlock, kSettleSeconds);
    const std::string saved = chunkOf(edited);
    shut(edited);
    const auto session = [&](const std::string& state) {
        AEffect* e = open(kRate, kBlock);
        RandomGenerator::randseed.store(568731u);
        setChunk(e, state);
        renderPhrase(e, Phrase(), kRate, kBlock, kSettleSeconds);
        RandomGenerator::randseed.store(4242u);
        const Stereo heard = renderPhrase(e, playing("Sampled Keys"), kRate, kBlock, kPhraseSeconds);
        const std::string kept = chunkOf(e);
        shut(e);
        return std::make_pair(heard, kept);
    };
    const Stereo expected = session(saved).first;
    ASSERT_GT(peakOf(expected), 1e-3f) << "the phrase sounds";

    const std::string description = mainContent() + "/pluginDescription.json";
    const std::string readable = TestSupport::readFile(description);
    writeMain({{"pluginDescription.json", ""}});
    Corvane::Housekeeper::cleanup();
    {
        AEffect* broken = open(kRate, kBlock);
        ASSERT_TRUE(engineOf(broken)->isInert());
        shut(broken);
    }
    const auto [silent, handedBack] = session(saved);
    EXPECT_EQ(peakOf(silent), 0.0f) << "no content, no sound";
    EXPECT_EQ(handedBack, saved) << "the state given, to the byte";

    writeMain({{"pluginDescription.json", readable}});
    Corvane::Housekeeper::cleanup();
    const Stereo heard = session(handedBack).first;
    ASSERT_EQ(heard.frames(), expected.frames());
    float difference = 0.0f;
    for (size_t i = 0; i < expected.frames(); ++i)
        difference = std::max({difference, std::fabs(heard.left[i] - expected.left[i]),
                               std::fabs(heard.right[i] - expected.right[i])});
    EXPECT_EQ(difference, 0.0f) << dbOf(difference) - dbOf(peakOf(expected)) << " dB under the peak";
}
