#pragma once
// A started layer on an engine hub (48 kHz, a project: control rate 128)
// inside a stand-in instrument, with small modules registered in the
// factories:
//   "@TestSine"     oscillator: a sine at the voice's tuned frequency
//                   (key-tracked note x fine tune x pitch shift x glide x
//                   bend), times its output gains; it sounds until released,
//                   then fades over `releaseFrames` (-1: never ends)
//   "@TestRelease"  oscillator that starts a voice at note-off: a 480-frame
//                   burst of the same sine, then it ends
//   "@TestModVoice" modulator, default level 0: outputs its "Value" (7)
//   "@TestModLayer" modulator, default level 1: the same
//   "@TestModPostFader" modulator, default level 2: the same
//   "@TestVoiceScale" effect, default level 0: multiplies by 4 x "Amount"
//   "@TestScale", "@TestOffset" effects, default level 1 (TestEffects.h)
//   "@SAnlg", "@ADSR": the real simple analog oscillator and envelope
//
//     LayerTest: layer->addOsc("@TestSine", "osc1"); noteOn(69); auto out = render(4800);

#include "src/products/vykEngine/EffectsStack.h"
#include "src/products/vykEngine/LayerInstrument.h"
#include "src/products/vykEngine/ModulatorsStack.h"
#include "src/products/vykEngine/OscsStack.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykLayer.h"
#include "src/products/vykEngine/VykLayerVoice.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/modulators/VykADSR.h"
#include "src/products/vykEngine/oscs/SimpleAnalogOsc.h"

#include "InstantUidClock.h"
#include "TestEffects.h"
#include "support/RecordingAlertSink.h"
#include "support/TestPluginHost.h"
#include "support/UiThreadFixture.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LayerTests {

// --- Oscillators ----------------------------------------------------------------------

template <class Derived>
class SineOscBase : public Vyk::VykOsc {
public:
    // The fade state is held in two counters: `left` is -1 while the note is held, then counts
    // down from `total`, and the voice ends once it is found at 0.
    class Voice : public Vyk::VykOsc::OscVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : OscVoice(module) {}
        void noteOn(char channel, unsigned char note, unsigned char velocity) override {
            OscVoice::noteOn(channel, note, velocity);
            // A voice object can play more than one note, so the phase and any fade left from the
            // previous note are cleared; otherwise an old countdown would cut the new note short.
            phase = 0.0;
            left = -1;
        }
        void noteOff(char channel, unsigned char note, unsigned char velocity) override {
            OscVoice::noteOff(channel, note, velocity);
            // Read from the module at the moment of release, so a test may change releaseFrames
            // between notes; a fade already running keeps its own length.
            const int frames = static_cast<const SineOscBase&>(*getOscModule()).releaseFrames;
            // A second note-off finds `left` at 0 or above and does not restart the fade. With
            // releaseFrames at -1 the condition fails and the voice keeps sounding.
            if (left < 0 && frames >= 0) {
                left = frames;
                total = frames;
            }
        }
        // Equal temperament around note 69 = 440 Hz: a corrected note of 81 gives 440 x 2^(12/12)
        // = 880 Hz, before the four ratios are applied. The note number may be fractional because
        // of key tracking.
        double frequency() const {
            const float n = getKeyTrackCorrectedNoteNum(note);
            return 440.0 * std::pow(2.0, (n - 69.0) / 12.0) * getFineTuneRatio() * getPitchShiftRatio() *
                   getPortamentoRatio() * getLayerBend();
        }
        bool renderMix(float**, float** out, int offset, int frames) override {
            float gl = 0.0f, gr = 0.0f;
            getOutputLevels(gl, gr);
            // Pitch and output levels are taken once per call, so a change is heard from the next
            // slice on. The phase carries over between calls, which keeps the wave continuous when
            // the pitch moves.
            const double inc = 2.0 * M_PI * frequency() / getOscModule()->getSampleRate();
            for (int i = offset; i < offset + frames; ++i) {
                float g = 1.0f;
                if (left >= 0) {
                    // Returning false ends the voice. Frames written earlier in this call stay in
                    // the mix and the rest are left untouched. If the fade runs out exactly at the
                    // end of a slice, this happens on the first frame of the next call; with
                    // releaseFrames at 0 the released voice adds nothing more.
                    if (left == 0) return false;
                    // The gain is taken before the countdown moves: a 480-frame fade runs 480/480,
                    // 479/480 and so on down to 1/480, so its first frame is still at full level.
                    g = total > 0 ? static_cast<float>(left) / static_cast<float>(total) : 0.0f;
                    --left;
                }
                const float s = static_cast<float>(std::sin(phase)) * g;
                phase += inc;
                // Adds to the buffer instead of overwriting it, because several voices share the
                // same output.
                out[0][i] += s * gl;
                out[1][i] += s * gr;
            }
            return true;
        }
        double phase = 0.0;
        int left = -1;
        int total = 0;
    };

    using VykOsc::VykOsc;
    // Derived must define the static members _pluginInfo and kReleaseTriggered. They are named
    // only inside member function bodies, which are compiled when Derived is complete, although it
    // is still incomplete while this base is instantiated.
    const Vyk::VykPluginInfo& getPluginInfo() const override { return Derived::_pluginInfo; }
    std::string getPath() const override { return Derived::_pluginInfo.tag; }
    std::string getName() const override { return Derived::_pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    bool canStartVoicesOnNoteOff() const override { return Derived::kReleaseTriggered; }

    int releaseFrames = -1;
};

class TestSine : public SineOscBase<TestSine> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestSine", "Test sine", "Tests", 0x0a};
    static constexpr bool kReleaseTriggered = false;
    using SineOscBase::SineOscBase;
};

class TestRelease : public SineOscBase<TestRelease> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestRelease", "Test release", "Tests", 0x0a};
    static constexpr bool kReleaseTriggered = true;
    // Written out, unlike TestSine's inherited constructor, because the fade length has to differ
    // from the base's -1. The fade itself still starts only when noteOff reaches the voice.
    TestRelease(Corvane::InternalPluginRegistry* registry, const std::string& uid) : SineOscBase(registry, uid) {
        releaseFrames = 480;
    }
};

// --- Modulators -------------------------------------------------------------------------

template <std::uint64_t Flags, const char* Tag>
class ValueModulator : public Vyk::VykModulator {
public:
    static constexpr int kValue = 7;
    static inline const Vyk::VykPluginInfo _pluginInfo{Tag, "Value modulator", "Tests",
                                                       Flags | Vyk::VykPluginInfo::kReceivesLayerMidi};

    class Voice : public Vyk::VykModulator::ModulatorVoice {
    public:
        explicit Voice(Corvane::InternalSynth* module) : ModulatorVoice(module) {}
        // The output index is ignored, so every output gives the same number. It is the modulated
        // value of the parameter, so links that act on "Value" show up here too.
        float getModulationValue(int) override { return getModulatedParameterValue(kValue); }
        void tick() override { ++ticks; }
        int ticks = 0;
    };

    using VykModulator::VykModulator;
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
    Corvane::IVoiceManager* createVoiceManager() override { return newVoiceManager<Voice>(); }
    int getNumParameters() const override { return kNumModulatorParameters + 1; }
    // Only the added parameter is answered here; other indexes go to the base, which keeps the
    // standard modulator parameters working. The default value below follows the same split.
    std::string getParameterName(int index) const override {
        return index == kValue ? "Value" : VykModulator::getParameterName(index);
    }
    float getDefaultParameterValue(int index) const override {
        return index == kValue ? 0.5f : VykModulator::getDefaultParameterValue(index);
    }
    // Records that layer MIDI arrived: the count goes up for each controller message whatever its
    // number or value, and lastBend stays at -1 until the first bend call.
    void midiCC(char, unsigned char, unsigned char) override { ++controllers; }
    void bend(char, float value) override { lastBend = value; }
    int controllers = 0;
    float lastBend = -1.0f;
};

// A string literal cannot be a template argument, so each tag is a named array. Being inline, it
// is one object across all translation units, and the modulator type built on it is the same type
// everywhere.
inline constexpr char kModVoiceTag[] = "@TestModVoice";
inline constexpr char kModLayerTag[] = "@TestModLayer";
using TestModVoice = ValueModulator<Vyk::VykPluginInfo::kAllowsLevelVoice, kModVoiceTag>;
using TestModLayer =
    ValueModulator<Vyk::VykPluginInfo::kAllowsLevelVoice | Vyk::VykPluginInfo::kAllowsLevelLayer, kModLayerTag>;

// A modulator kind that starts at level 2, the level a preset may also give.
inline constexpr char kModPostFaderTag[] = "@TestModPostFader";
class TestModPostFader : public ValueModulator<Vyk::VykPluginInfo::kAllowsLevelLayer, kModPostFaderTag> {
public:
    using ValueModulator::ValueModulator;
    Vyk::ProcessingLevel getDefaultProcessingLevel() const override { return Vyk::kPostFaderLevel; }
};

// --- Effects ----------------------------------------------------------------------------

class TestVoiceScale : public EngineTest::TestEffect<TestVoiceScale> {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{
        "@TestVoiceScale", "Test voice scale", "Tests",
        Vyk::VykPluginInfo::kAllowsLevelVoice | Vyk::VykPluginInfo::kAllowsLevelLayer};
    static constexpr float kDefaultAmount = 0.5f;
    // The default amount of 0.5 doubles the signal (4 x 0.5 = 2), and 0.25 leaves it unchanged.
    static float apply(float x, float amount) { return x * 4.0f * amount; }
    using TestEffect::TestEffect;
    Vyk::ProcessingLevel getDefaultProcessingLevel() const override { return Vyk::kPerVoiceLevel; }
};

// Each module is registered under its base type: oscillator, modulator or effect. This has to run
// before a test adds modules to a layer by tag.
inline void registerLayerTestModules() {
    using Vyk::PluginFactory;
    PluginFactory::registerModule<Vyk::VykOsc, TestSine>();
    PluginFactory::registerModule<Vyk::VykOsc, TestRelease>();
    PluginFactory::registerModule<Vyk::VykOsc, Vyk::Osc::SimpleAnalogOsc>();
    PluginFactory::registerModule<Vyk::VykModulator, TestModVoice>();
    PluginFactory::registerModule<Vyk::VykModulator, TestModLayer>();
    PluginFactory::registerModule<Vyk::VykModulator, TestModPostFader>();
    PluginFactory::registerModule<Vyk::VykModulator, Vyk::VykADSR>();
    PluginFactory::registerModule<Vyk::VykEffect, TestVoiceScale>();
    EngineTest::registerTestEffects();
}

// --- The instrument ---------------------------------------------------------------------

class TestInstrument : public Vyk::LayerInstrument {
public:
    int getPitchBendRangeUp() const override { return bendUp; }
    int getPitchBendRangeDown() const override { return bendDown; }
    float getTranspose() const override { return transpose; }
    Vyk::ModulatorsStack* getGlobalModulatorsStack() override { return globalModulators; }
    // The calling layer is skipped, so its own voices go on. No zone number is special here: a
    // call with zone 0 fades every other layer whose zone is 0.
    void fadeoutExclusiveZone(const Vyk::VykLayer* from, std::uint32_t zone) override {
        for (Vyk::VykLayer* layer : layers)
            if (layer != from && layer->getExclusiveZone() == zone) layer->fadeoutAllVoices();
    }
    // Every "uid" and "mainEnv" string and every link row's target gets the
    // prefix "_copy_".
    void updateUids(picojson::value& state) override {
        // Counted here and not in renew(), which calls itself, so the number is that of the
        // updateUids calls and not of the values visited.
        ++uidRenewals;
        renew(state);
    }

    int bendUp = 2;
    int bendDown = 2;
    float transpose = 0.0f;
    Vyk::ModulatorsStack* globalModulators = nullptr;
    // Not owned: LayerTest keeps the layers alive, and makeLayer() adds each one to this list.
    std::vector<Vyk::VykLayer*> layers;
    int uidRenewals = 0;

private:
    // Walks the whole tree in place. Under the two keys "osc1" becomes "_copy_osc1", while an
    // empty string stays empty. A second pass would add the prefix again. Only values are
    // replaced, never keys, so the loop over the map stays valid.
    static void renew(picojson::value& v) {
        if (v.is<picojson::array>()) {
            for (auto& e : v.get<picojson::array>()) renew(e);
        } else if (v.is<picojson::object>()) {
            for (auto& m : v.get<picojson::object>()) {
                if ((m.first == "uid" || m.first == "mainEnv") && m.second.is<std::string>() &&
                    !m.second.get<std::string>().empty())
                    m.second = picojson::value("_copy_" + m.second.get<std::string>());
                else
                    renew(m.second);
            }
        }
    }
};

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// --- The fixture ---------------------------------------------------------------------------

class LayerTest : public TestSupport::UiThreadTest {
protected:
    static constexpr float kRate = 48000.0f;
    static constexpr int kTick = 128;

    void SetUp() override {
        TestSupport::UiThreadTest::SetUp();
        registerLayerTestModules();
        layer = makeLayer("layer1");
    }
    // The layers go first, while the hub, registry and instrument they were given still exist and
    // the base fixture is still set up.
    void TearDown() override {
        layers.clear();
        layer = nullptr;
        TestSupport::UiThreadTest::TearDown();
    }

    // A started layer in the instrument.
    Vyk::VykLayer* makeLayer(const std::string& uid) {
        layers.push_back(std::make_unique<Vyk::VykLayer>(&registry, uid));
        Vyk::VykLayer* l = layers.back().get();
        // The instrument is set and the layer listed in it before start(), so both are in place
        // for anything the layer does while starting.
        l->setLayerInstrument(&instrument);
        instrument.layers.push_back(l);
        l->start(&hub);
        return l;
    }

    void noteOn(unsigned char note, unsigned char velocity = 100, Vyk::VykLayer* l = nullptr) {
        // Status byte 0x90 is a note-on for the first MIDI channel. Messages carry no frame
        // position, so to place a note inside a stretch of sound, split the render() call around
        // it.
        char msg[4] = {char(0x90), char(note), char(velocity), 0};
        (l ? l : layer)->handleEvent(msg);
    }
    void noteOff(unsigned char note, Vyk::VykLayer* l = nullptr) {
        char msg[4] = {char(0x80), char(note), 0, 0};
        (l ? l : layer)->handleEvent(msg);
    }
    void cc(unsigned char controller, unsigned char value, Vyk::VykLayer* l = nullptr) {
        char msg[4] = {char(0xB0), char(controller), char(value), 0};
        (l ? l : layer)->handleEvent(msg);
    }

    // Renders the layer in slices of at most 128 frames with a control tick
    // after every 128 frames, into buffers the caller made.
    void renderInto(Stereo& out, Vyk::VykLayer* l = nullptr) {
        Vyk::VykLayer* target = l ? l : layer;
        const int frames = static_cast<int>(out.left.size());
        float* outputs[2] = {out.left.data(), out.right.data()};
        int done = 0;
        while (done < frames) {
            // Stops at the next tick boundary even across calls. Two render(100) calls give slices
            // of 100, 28 and 72 frames, with one tick after the 28. Since tickPhase stays below
            // 128 here, the slice has at least one frame.
            const int n = std::min(frames - done, kTick - tickPhase);
            target->render(nullptr, outputs, done, n);
            done += n;
            tickPhase += n;
            if (tickPhase == kTick) {
                // Only the rendered layer gets the tick, yet all layers share tickPhase. When
                // rendering several layers in turn, use multiples of 128 frames so that each gets
                // its own full ticks.
                target->krateProcessing();
                tickPhase = 0;
            }
        }
    }
    // Starts from silent buffers, which matters because the test oscillators add to what they
    // find.
    Stereo render(int frames, Vyk::VykLayer* l = nullptr) {
        Stereo out;
        out.left.assign(static_cast<std::size_t>(frames), 0.0f);
        out.right.assign(static_cast<std::size_t>(frames), 0.0f);
        renderInto(out, l);
        return out;
    }
    int playing(Vyk::VykLayer* l = nullptr) const {
        return (l ? l : layer)->getVoiceManager()->getNumPlayingVoices();
    }
    // The index counts playing voices only and must be below playing(); a voice that ends may
    // change which one an index finds.
    Vyk::Voice& voice(std::size_t i = 0, Vyk::VykLayer* l = nullptr) const {
        return *static_cast<Vyk::Voice*>((l ? l : layer)->getVoiceManager()->getPlayingVoice(i));
    }

    TestSupport::ScopedAlertRecorder alerts;
    EngineTest::InstantUidClock uidClock;
    TestSupport::TestPluginHost host{kRate, 256};
    // Declaration order matters from here on: the hub is built on the host's plug-in and the
    // project on the hub, and members are destroyed in reverse, the layers before all of these.
    Vyk::PluginEvents hub{host.plugin()};
    Vyk::VykProject project{&hub};
    Corvane::InternalPluginRegistry registry;
    TestInstrument instrument;
    std::vector<std::unique_ptr<Vyk::VykLayer>> layers;
    Vyk::VykLayer* layer = nullptr;
    int tickPhase = 0;
};

}  // namespace LayerTests
