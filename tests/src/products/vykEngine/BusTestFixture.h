#pragma once
// A bus list of a stand-in instrument started on a hub whose block size is
// 256 frames, a "layer" effect stack (no owner) on the same registry and
// hub, and the steps of the instrument's render road that involve buses:
// clear the bus inputs, let the layer's effects (sends among them) process a
// buffer in place, then render the buses into the output.

#include "src/products/vykEngine/EffectsBusList.h"
#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/effects/BusSendEffect.h"
#include "InstantUidClock.h"
#include "TestEffects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace EngineTest {

// Two channels of samples.
struct Stereo {
    Stereo(int frames, float value)
        : left(static_cast<std::size_t>(frames), value), right(static_cast<std::size_t>(frames), value) {}
    float** channels() {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
    std::vector<float> left, right;
    float* pointers[2] = {nullptr, nullptr};
};

class BusTestFixture : public ::testing::Test {
protected:
    static constexpr unsigned kBlockSize = 256;

    void SetUp() override {
        registerTestEffects();
        Vyk::PluginFactory::registerModule<Vyk::VykEffect, Vyk::BusSendEffect>();
        buses.start(&hub);
        layer.start(&hub);
    }
    void TearDown() override {
        layer.stop();
        layer.clearPlugins(true, 0);
        buses.stop();
        buses.clear();
    }

    // A new bus whose input is sized at once, as the plug-in object's block
    // size would size it when the bus attaches to the hub.
    Vyk::EffectsBus* addBus() {
        Vyk::EffectsBus* bus = buses.addBus();
        const unsigned size = kBlockSize;
        hub.blockSizeChanged.notify(this, size);
        return bus;
    }

    // A send in the layer stack, for the instrument, on bus `number` with
    // Amount `amount`.
    Vyk::BusSendEffect* addSend(int number, float amount) {
        auto* send = static_cast<Vyk::BusSendEffect*>(layer.addPlugin("@BusSend", ""));
        EXPECT_NE(send, nullptr);
        if (!send) return nullptr;
        send->setCurrentInstrument(instrument.get());
        send->setBusNumber(number);
        send->setParameter(Vyk::BusSendEffect::kAmountParameter, amount);
        return send;
    }

    // One piece: the bus inputs are cleared, the layer's effects process
    // `layerSignal` in place, the buses render into `output` at `offset`.
    void renderPiece(Stereo& layerSignal, Stereo& output, int offset, int frames, bool outputSilent = false) {
        buses.beginPiece(frames);
        layer.renderInPlace(layerSignal.channels(), 0, frames);
        buses.renderInto(output.channels(), offset, frames, outputSilent);
    }

    // Sample i of a bus input, left channel.
    float busInput(Vyk::EffectsBus* bus, int i, int channel = 0) {
        return bus->getBuffers().channels[channel][i];
    }

    InstantUidClock clock;
    Corvane::InternalPluginRegistry registry;
    Vyk::PluginEvents hub{nullptr};
    InstrumentKey instrument;
    Vyk::EffectsBusList buses{instrument.get(), &registry};
    Vyk::EffectsStack layer{&registry, nullptr};
};

}  // namespace EngineTest
