#pragma once
// A started layer whose oscillator is a real sampler, over a copy of the
// repository's content with the generated samples (tools/sample-gen) in a
// temporary Application Support folder. Notes go through the layer as MIDI;
// the layer renders in control-tick slices (LayerFixture.h).
//
//     SamplerTest: loadMultisample("Pluck Keys"); noteOn(60); auto out = render(4800);

#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/SamplerEngine.h"
#include "src/products/vykEngine/sampler/SamplerVoice.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"
#include "src/products/vykEngine/sampler/sampleStreamer.h"

#include "src/products/vykEngine/LayerFixture.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace SamplerEngineTest {

class SamplerTest : public LayerTests::LayerTest {
protected:
    static constexpr const char* kMain = "/Ostreline/Plumrose 2/Plumrose 2.vykz/";

    void SetUp() override {
        Vyk::SampleMetaData::clearRegistry();
        TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
        ASSERT_EQ(TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", dir.path() + kMain}).exitCode,
                  0);
        LayerTest::SetUp();
        // What a note plays must not depend on how fast the disk is: the
        // render waits for the reads, as in an offline host.
        host.setRenderingOffline(true);
        project.loadProject();
        Vyk::PluginFactory::registerModule<Vyk::VykOsc, Vyk::Sampler::Engine>();
        sampler = static_cast<Vyk::Sampler::Engine*>(layer->addOsc("@Sampler", "sampler"));
        ASSERT_NE(sampler, nullptr);
        // Full level: the players' own levels reach the output unscaled but
        // for the centre pan.
        sampler->setParameter(Vyk::VykOsc::kLevelParameter, 1.0f);
    }
    void TearDown() override {
        sampler = nullptr;
        // The players go back to their pool from the streaming thread: let
        // them arrive before the pools and the thread are destroyed.
        layers.clear();
        layer = nullptr;
        settle();
        LayerTest::TearDown();
        Vyk::SampleMetaData::clearRegistry();
    }

    // The program state with these members (text of an object's members).
    bool setState(const std::string& members) {
        picojson::value state;
        std::string error;
        if (!Corvane::Json::parse(state, "{" + members + "}", error)) return false;
        return sampler->setProgramState(state, false);
    }
    bool loadMultisample(const std::string& name) { return setState("\"multisample\":\"" + name + "\""); }
    picojson::value programState() const {
        picojson::value state = Corvane::Json::emptyObject();
        sampler->getProgramState(state, false);
        return state;
    }

    // Every voice fades out (128 frames) and ends.
    void silence() {
        layer->fadeoutAllVoices();
        render(1024);
    }
    // Waits until the streaming thread has served what was asked of it so
    // far: the reads, and the hand-backs of the players that ended.
    static void settle() { Vyk::SampleStreamerThread::instance().drain(); }
    static size_t freePlayers() { return Vyk::SamplerVoicePool::instance().size(); }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    Vyk::Sampler::Engine* sampler = nullptr;
};

}  // namespace SamplerEngineTest
