// The VST-to-effect wrapper: the parameter map, events handed over per
// block, in-place audio, the host callback, the chunk in the module entry,
// and attaching; then a plug-in library hosted through it (played, and
// refused cleanly when missing or broken).

#include "src/products/vykEngine/VykVstToEffectWrapper.h"

#include "platform/vst2/audioeffectx.h"

#include "EffectFixture.h"
#include "LibraryVstEffect.h"
#include "support/AudioAnalysis.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using EngineTest::Channels;
using EngineTest::EffectTest;
using Vyk::VykVstToEffectWrapper;

namespace {

// What happened to one recording effect, kept beyond its deletion.
struct Tracker {
    bool closed = false;
    bool deleted = false;
    // Starts as a non-null value that close() cannot leave by accident, so a null found here later
    // proves that close() ran and saw an empty user field.
    void* userAtClose = reinterpret_cast<void*>(1);
    std::vector<std::vector<VstMidiEvent>> blocks;  // the events of every processEvents
    std::vector<std::string> chunksSet;
    // A gain outside the parameter range, which shows that no chunk has been set yet.
    float gainWhenChunkSet = -1.0f;
    int processCalls = 0;
    bool inPlace = false;
    int lastFrames = 0;
};

// An in-program VST effect: three parameters "Gain" (the output is the input
// times twice the value; default 0.5), "Tone" and "Mode"; its preset chunk is
// `chunk`; a chunk "g" + byte sets the gain to byte / 255.
class RecordingEffect : public AudioEffectX {
public:
    // By default requests to the host go to the wrapper's static callback, so an effect created on
    // its own and one attached to a wrapper take the same route. The base class is told of one
    // program and three parameters.
    explicit RecordingEffect(Tracker& tracker, audioMasterCallback host = &VykVstToEffectWrapper::masterCallback)
        : AudioEffectX(host, 1, 3), tracker(tracker) {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        // Raises the VST flag that tells a host to save and restore this effect through getChunk
        // and setChunk instead of separate parameter values.
        programsAreChunks();
    }
    // Writes to the tracker, which therefore has to be declared before the wrapper that owns the
    // effect.
    ~RecordingEffect() override { tracker.deleted = true; }

    void close() override {
        tracker.closed = true;
        // Reads the user field at the moment of closing, because the effect is gone by the time a
        // test can look.
        tracker.userAtClose = cEffect.user;
    }
    void processReplacing(float** in, float** out, VstInt32 frames) override {
        ++tracker.processCalls;
        // Compares the channel pointers, not the samples: in-place processing means that both
        // channels are read from and written to the same memory.
        tracker.inPlace = in[0] == out[0] && in[1] == out[1];
        tracker.lastFrames = frames;
        // A value of 0.5 gives a factor of 1 and leaves the sound as it was; 0.25 halves it. Each
        // sample is read before it is overwritten, so the loop also works in place.
        for (int ch = 0; ch < 2; ++ch)
            for (VstInt32 i = 0; i < frames; ++i) out[ch][i] = in[ch][i] * 2.0f * values[0];
    }
    VstInt32 processEvents(VstEvents* events) override {
        // Copies the events, since the list belongs to the caller and is only lent for this call.
        // A call with no events still adds an empty entry, so the size of blocks counts the calls.
        std::vector<VstMidiEvent> block;
        for (VstInt32 i = 0; i < events->numEvents; ++i)
            block.push_back(*reinterpret_cast<VstMidiEvent*>(vstEventAt(events, i)));
        tracker.blocks.push_back(block);
        return 1;
    }
    // The index is used unchecked and has to be 0 to 2, counted within the effect and without the
    // wrapper's own parameters.
    void setParameter(VstInt32 index, float value) override { values[index] = value; }
    float getParameter(VstInt32 index) override { return values[index]; }
    void getParameterName(VstInt32 index, char* text) override {
        static const char* const names[] = {"Gain", "Tone", "Mode"};
        vstCopyString(text, names[index], kTextBufferSize);
    }
    void getParameterDisplay(VstInt32 index, char* text) override {
        std::snprintf(text, kTextBufferSize, "%.2f", static_cast<double>(values[index]));
    }
    // Hands out a pointer into the chunk string itself, so the bytes stay valid only until that
    // string changes. An empty chunk is reported as null with size 0.
    VstInt32 getChunk(void** data, bool isPreset) override {
        chunkWasPreset = isPreset;
        *data = chunk.empty() ? nullptr : &chunk[0];
        return static_cast<VstInt32>(chunk.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override {
        chunkWasPreset = isPreset;
        std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
        tracker.chunksSet.push_back(bytes);
        // The byte goes through unsigned char because plain char may be signed: 0xe5 has to count
        // as 229, giving about 0.898, and not as a negative number.
        if (bytes.size() == 2 && bytes[0] == 'g') values[0] = static_cast<unsigned char>(bytes[1]) / 255.0f;
        // Noted for every chunk, whatever its content, so a test can tell the gain at this moment
        // from the one that parameters set afterwards.
        tracker.gainWhenChunkSet = values[0];
        return 1;
    }
    // A request to the host, as the effect would make it.
    VstIntPtr ask(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return callHost(opcode, index, value, ptr, opt);
    }

    // A reference, not a copy: the tracker has to outlive the effect, whose destructor still
    // writes to it.
    Tracker& tracker;
    float values[3] = {0.5f, 0.0f, 0.0f};
    std::string chunk;
    bool chunkWasPreset = false;
};

// Adds only the plug-in identity to the wrapper. The two capacities are passed through so that
// tests can make either one the tighter limit.
class TestWrapper : public VykVstToEffectWrapper {
public:
    static inline const Vyk::VykPluginInfo _pluginInfo{"@TestVstFx", "Wrapped effect", "Tests", 0x18};
    TestWrapper(Corvane::InternalPluginRegistry* registry, const std::string& uid, int events = 16,
                unsigned records = 16)
        : VykVstToEffectWrapper(registry, uid, events, records) {}
    const Vyk::VykPluginInfo& getPluginInfo() const override { return _pluginInfo; }
    std::string getPath() const override { return _pluginInfo.tag; }
    std::string getName() const override { return _pluginInfo.name; }
};

// The real host behind the plug-in object: records what reaches it.
struct HostCall {
    AEffect* effect;
    VstInt32 opcode, index;
    VstIntPtr value;
    void* ptr;
    float opt;
};
// Global because the callback is a plain function and gets no pointer to the running test. The
// fixture empties it before each test.
std::vector<HostCall> hostCalls;
VstIntPtr VSTCALLBACK recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt) {
    hostCalls.push_back({effect, opcode, index, value, ptr, opt});
    // Differs from the answers the tests expect of the wrapper itself, so a 7 shows that the
    // request came through to this host.
    return 7;
}

::testing::AssertionResult samplesNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    // Runs over the frames of the actual signal, so the expected one needs at least as many. The
    // tolerance absorbs float rounding.
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (std::fabs(actual[i] - expected[i]) > 1e-6f)
            return ::testing::AssertionFailure() << "frame " << i << ": " << actual[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

class VstWrapper : public EffectTest {
protected:
    // Clears the calls left by an earlier test before installing the recorder, so each test counts
    // from zero.
    VstWrapper() {
        hostCalls.clear();
        host.setHostCallback(&recordingHost);
    }

    // A wrapper with a recording effect attached, not started.
    std::unique_ptr<TestWrapper> wrapped(Tracker& tracker, RecordingEffect** effect = nullptr, int events = 16,
                                         unsigned records = 16) {
        auto wrapper = std::make_unique<TestWrapper>(&registry, "vst", events, records);
        auto* fx = new RecordingEffect(tracker);
        // The wrapper owns the effect from here on and deletes it; the pointer handed back through
        // the out parameter is only borrowed.
        wrapper->setVst(fx);
        if (effect) *effect = fx;
        return wrapper;
    }
    // The cast holds only while a RecordingEffect is attached; it must not be used on an empty
    // wrapper or one with a loaded library.
    RecordingEffect& effectOf(TestWrapper& wrapper) { return *static_cast<RecordingEffect*>(wrapper.getVst()); }

    static void send(VykVstToEffectWrapper& wrapper, unsigned char status, unsigned char data1, unsigned char data2) {
        // A short MIDI message takes three bytes; the fourth is zero and is expected to arrive as
        // zero in the effect's event too.
        char midi[4] = {static_cast<char>(status), static_cast<char>(data1), static_cast<char>(data2), 0};
        wrapper.handleEvent(midi);
    }
};

}  // namespace

TEST_F(VstWrapper, WrappedParametersFollowTheFiveCommonOnes) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    // Five common parameters plus the effect's three. Wrapper index i from 5 on stands for effect
    // index i - 5.
    ASSERT_EQ(wrapper->getNumParameters(), 8);
    const char* names[] = {"Bypass", "Tempo sync", "Unused", "Dry/Wet", "unused", "Gain", "Tone", "Mode"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(wrapper->getParameterName(i), names[i]) << i;
    // Nothing stored before the first start.
    EXPECT_EQ(wrapper->getParameter(3), 0.0f);

    wrapper->setParameter(6, 0.3f);
    // Wrapper index 6 is effect index 1, "Tone". The value is checked on both sides, in the effect
    // and as read back through the wrapper.
    EXPECT_FLOAT_EQ(effectOf(*wrapper).values[1], 0.3f);
    EXPECT_FLOAT_EQ(wrapper->getParameter(6), 0.3f);
    // The display shows the effect's own value, whatever value is passed.
    EXPECT_EQ(wrapper->getParameterDisplay(6, 0.9f), "0.30");
    EXPECT_EQ(wrapper->getParameterDisplay(0, 1.0f), "OFF");
    // Past the end: nothing.
    EXPECT_EQ(wrapper->getParameterName(8), "");
    EXPECT_EQ(wrapper->getParameter(8), 0.0f);
}

TEST_F(VstWrapper, StartingKeepsTheEffectsOwnValues) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    // Set directly on the effect, so the wrapper has not been told. Starting must take this value
    // over; pushing stored values down instead would wipe out the 0.7.
    effectOf(*wrapper).values[0] = 0.7f;
    wrapper->start(&hub);
    EXPECT_FLOAT_EQ(effectOf(*wrapper).values[0], 0.7f);
    EXPECT_FLOAT_EQ(wrapper->getParameter(5), 0.7f);
    // Dry/Wet read 0 before the first start and is fully wet after it, so the common defaults
    // arrive with start().
    EXPECT_EQ(wrapper->getParameter(3), 1.0f);
    EXPECT_EQ(wrapper->getVoiceManager(), nullptr);
}

TEST_F(VstWrapper, TheEffectProcessesTheOutputBuffersInPlace) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    wrapper->start(&hub);
    wrapper->setParameter(5, 0.25f);  // gain 0.5
    auto input = sine(512);
    // The output starts with a different sine from the input, so the result shows which of the two
    // buffers the effect worked on.
    auto output = sine(512, 300.0);
    const auto inputBefore = input;
    const auto outputBefore = output;

    wrapper->render(Channels(input), Channels(output), 64, 128);
    EXPECT_TRUE(tracker.inPlace);
    EXPECT_EQ(tracker.lastFrames, 128);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float> expected = outputBefore[ch];
        // Offset 64 and length 128 cover frames 64 to 191. Those are halved, and the frames on
        // either side have to stay exactly as they were.
        for (int i = 64; i < 192; ++i) expected[i] *= 0.5f;
        EXPECT_TRUE(samplesNear(output[ch], expected)) << ch;
        // The input buffer is not touched, even though the effect writes over the buffer it reads.
        EXPECT_EQ(input[ch], inputBefore[ch]);
    }
}

TEST_F(VstWrapper, EventsReachTheEffectWithTheNextBlock) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    wrapper->start(&hub);
    auto buffer = sine(64);
    // A note on, a controller on the second channel and a note off: different status bytes and
    // channels show that order and content survive the queue.
    send(*wrapper, 0x90, 60, 100);
    send(*wrapper, 0xB1, 1, 64);
    send(*wrapper, 0x80, 60, 0);
    EXPECT_EQ(wrapper->getNumQueuedEvents(), 3);
    wrapper->render(Channels(buffer), Channels(buffer), 0, 64);
    // A second block without new events, to show that the first one emptied the queue.
    wrapper->render(Channels(buffer), Channels(buffer), 0, 64);

    ASSERT_EQ(tracker.blocks.size(), 2u);
    ASSERT_EQ(tracker.blocks[0].size(), 3u);
    const unsigned char expected[3][3] = {{0x90, 60, 100}, {0xB1, 1, 64}, {0x80, 60, 0}};
    for (int e = 0; e < 3; ++e) {
        const VstMidiEvent& m = tracker.blocks[0][e];
        EXPECT_EQ(m.type, kVstMidiType);
        // The size of the whole VstMidiEvent: six 32-bit fields make 24 bytes, and the MIDI data
        // with the trailing single bytes adds 8.
        EXPECT_EQ(m.byteSize, 32);
        // Queued events carry no time within the block; each one is placed at its first frame.
        EXPECT_EQ(m.deltaFrames, 0);
        EXPECT_EQ(m.flags, kVstMidiEventIsRealtime);
        EXPECT_EQ(m.noteLength, 0);
        EXPECT_EQ(m.noteOffset, 0);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(static_cast<unsigned char>(m.midiData[b]), expected[e][b]) << e;
        EXPECT_EQ(m.midiData[3], 0);
        EXPECT_EQ(m.detune, 0);
        EXPECT_EQ(m.noteOffVelocity, 0);
    }
    // The effect is called for a block without events too, with an empty list.
    EXPECT_TRUE(tracker.blocks[1].empty());
}

TEST_F(VstWrapper, EventsBeyondTheCapacitiesWaitForNothing) {
    // The smaller of the two capacities decides: 4 and 8 deliver 4 events, 8 and 2 deliver 2, and
    // 6 and 6 deliver 6.
    const struct {
        int bufferCapacity;
        unsigned records;
        int delivered;
    } cases[] = {{4, 8, 4}, {8, 2, 2}, {6, 6, 6}};
    for (const auto& c : cases) {
        Tracker tracker;
        auto wrapper = wrapped(tracker, nullptr, c.bufferCapacity, c.records);
        wrapper->start(&hub);
        auto buffer = sine(32);
        // Ten notes, 60 to 69, exceed both capacities in each case, so some have to be dropped.
        for (int i = 0; i < 10; ++i) send(*wrapper, 0x90, static_cast<unsigned char>(60 + i), 100);
        wrapper->render(Channels(buffer), Channels(buffer), 0, 32);
        // The next block starts empty and takes events again.
        send(*wrapper, 0x80, 60, 0);
        wrapper->render(Channels(buffer), Channels(buffer), 0, 32);

        ASSERT_EQ(tracker.blocks.size(), 2u);
        ASSERT_EQ(static_cast<int>(tracker.blocks[0].size()), c.delivered) << c.bufferCapacity << "/" << c.records;
        // The first events are the ones kept.
        for (int i = 0; i < c.delivered; ++i) EXPECT_EQ(tracker.blocks[0][i].midiData[1], 60 + i);
        // Exactly one event: those that did not fit in the first block were dropped, not held back
        // for this one.
        EXPECT_EQ(tracker.blocks[1].size(), 1u);
    }
}

TEST_F(VstWrapper, HostCallbackAnswersForTheWrapperAndPassesTheRestOn) {
    // An effect not wrapped (created with the callback, user empty).
    Tracker loneTracker;
    // Goes through the wrapper's callback without belonging to a wrapper, so the answers are fixed
    // fallbacks: 44100 Hz, blocks of 128, and 1 for the other questions asked here.
    RecordingEffect lone(loneTracker);
    EXPECT_EQ(lone.ask(audioMasterVersion), 2400);
    EXPECT_EQ(lone.ask(audioMasterGetSampleRate), 44100);
    EXPECT_EQ(lone.ask(audioMasterGetBlockSize), 128);
    EXPECT_EQ(lone.ask(audioMasterCanDo, 0, 0, const_cast<char*>("anything")), 1);
    EXPECT_EQ(lone.ask(audioMasterGetTime), 1);
    // A null effect is a valid caller and gets the same fallback.
    EXPECT_EQ(VykVstToEffectWrapper::masterCallback(nullptr, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f), 128);

    Tracker tracker;
    auto wrapper = wrapped(tracker);
    RecordingEffect& fx = effectOf(*wrapper);
    // Not started: no hub, the wrapper's own rate and block size, nothing
    // passed on.
    EXPECT_EQ(fx.ask(audioMasterGetSampleRate), 44100);
    // 1024 instead of the fallback's 128 shows that the callback found the wrapper through the
    // effect.
    EXPECT_EQ(fx.ask(audioMasterGetBlockSize), 1024);
    EXPECT_EQ(fx.ask(audioMasterGetTime), 1);

    host.setOversampling(2);
    wrapper->start(&hub);
    // With twofold oversampling the effect is told the rate it really runs at, 96000 rather than
    // 48000.
    EXPECT_EQ(fx.ask(audioMasterGetSampleRate), 96000);
    EXPECT_EQ(fx.ask(audioMasterGetBlockSize), 512);
    for (const char* own : {"sizeWindow", "receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                            "sendVstMidiEvent"})
        EXPECT_EQ(fx.ask(audioMasterCanDo, 0, 0, const_cast<char*>(own)), 1) << own;
    // The five capabilities above, the rate and the block size were all answered by the wrapper
    // without asking the real host.
    EXPECT_TRUE(hostCalls.empty());

    char other[] = "somethingElse";
    // The 7 comes from recordingHost: a capability the wrapper does not claim itself is the host's
    // to answer. Before the start the time request gave 1, and now it is passed on as well.
    EXPECT_EQ(fx.ask(audioMasterCanDo, 0, 0, other), 7);
    EXPECT_EQ(fx.ask(audioMasterGetTime, 3, 99, nullptr, 0.5f), 7);
    ASSERT_EQ(hostCalls.size(), 2u);
    EXPECT_EQ(hostCalls[0].opcode, audioMasterCanDo);
    EXPECT_EQ(hostCalls[0].ptr, other);
    // The host sees the wrapped effect as the caller, with index, value and option unchanged.
    EXPECT_EQ(hostCalls[1].effect, fx.getAeffect());
    EXPECT_EQ(hostCalls[1].opcode, audioMasterGetTime);
    EXPECT_EQ(hostCalls[1].index, 3);
    EXPECT_EQ(hostCalls[1].value, 99);
    EXPECT_EQ(hostCalls[1].opt, 0.5f);

    // Stopped again: the rate the module last ran at.
    wrapper->stop();
    EXPECT_EQ(fx.ask(audioMasterGetSampleRate), 96000);
    EXPECT_EQ(fx.ask(audioMasterGetTime), 1);
    // Still two calls: once stopped, the wrapper answers the time request itself again.
    EXPECT_EQ(hostCalls.size(), 2u);
}

TEST_F(VstWrapper, ThePresetChunkTravelsInTheModuleEntryBeforeTheParameters) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    wrapper->start(&hub);
    // The length is given because the first byte is zero and would otherwise end the string. The
    // literal is split because "abc" are hex digits and would be read as part of the \xff escape.
    effectOf(*wrapper).chunk = std::string("\x00\x01\xfe\xff" "abc", 7);
    wrapper->setParameter(3, 0.4f);
    picojson::value state;
    wrapper->getState(state);
    ASSERT_TRUE(state.get("chunk").is<std::string>());
    // Base64 of the seven bytes: 00 01 fe gives "AAH+", ff 61 62 gives "/2Fi", and the single 63
    // left over gives "Yw==".
    EXPECT_EQ(state.get("chunk").get<std::string>(), "AAH+/2FiYw==");
    EXPECT_TRUE(effectOf(*wrapper).chunkWasPreset);

    // The copy lives in a registry of its own, so nothing but the saved state links it to the
    // first wrapper.
    Corvane::InternalPluginRegistry other;
    Tracker copyTracker;
    TestWrapper copy(&other, "");
    copy.setVst(new RecordingEffect(copyTracker));
    copy.start(&hub);
    ASSERT_TRUE(copy.setState(state));
    ASSERT_EQ(copyTracker.chunksSet.size(), 1u);
    EXPECT_EQ(copyTracker.chunksSet[0], std::string("\x00\x01\xfe\xff" "abc", 7));
    EXPECT_TRUE(effectOf(copy).chunkWasPreset);
    EXPECT_FLOAT_EQ(copy.getParameter(3), 0.4f);

    // The chunk goes first; the entry's parameters have the last word.
    picojson::value entry;
    wrapper->setParameter(5, 0.4f);
    // Changes only what getChunk returns, not the gain, so the entry holds two conflicting gains:
    // 0.4 as a parameter and about 0.898 in the chunk.
    effectOf(*wrapper).chunk = "g\xe5";  // gain 229 / 255
    wrapper->getProgramState(entry, false);
    ASSERT_TRUE(copy.setProgramState(entry, false));
    // The gain seen while the chunk was being set is the chunk's own, so the parameters had not
    // been applied before it.
    EXPECT_NEAR(copyTracker.gainWhenChunkSet, 229.0f / 255.0f, 1e-6f);
    // The parameter value, applied after the chunk, is the one that stays.
    EXPECT_FLOAT_EQ(effectOf(copy).values[0], 0.4f);
}

TEST_F(VstWrapper, NoChunkWithoutBytesAndNoneSetWithoutTheKey) {
    Tracker tracker;
    auto wrapper = wrapped(tracker);
    wrapper->start(&hub);
    picojson::value state;
    wrapper->getState(state);
    // An effect that reports no bytes leaves the key out altogether instead of storing an empty
    // string.
    EXPECT_FALSE(state.contains("chunk"));

    ASSERT_TRUE(wrapper->setProgramState(state, false));
    EXPECT_TRUE(tracker.chunksSet.empty());

    // A chunk that is not base64 sets nothing; the rest of the entry loads.
    for (const char* bad : {"not base64!", "abc", "=abc", "ab=c"}) {
        // Each case starts from a copy of the good entry. The four strings break base64
        // differently: foreign characters, a length that is not a multiple of four, padding at the
        // front, and padding in the middle.
        picojson::value broken = state;
        broken.get<picojson::object>()["chunk"] = picojson::value(std::string(bad));
        // The array is copied out, changed and put back. Index 3 is Dry/Wet, which shows whether
        // the rest of the entry was still read.
        picojson::array parameters = broken.get("parameters").get<picojson::array>();
        parameters[3] = picojson::value(0.2);
        broken.get<picojson::object>()["parameters"] = picojson::value(parameters);
        EXPECT_TRUE(wrapper->setProgramState(broken, false)) << bad;
        EXPECT_TRUE(tracker.chunksSet.empty()) << bad;
        EXPECT_FLOAT_EQ(wrapper->getParameter(3), 0.2f) << bad;
    }
}

TEST_F(VstWrapper, AttachingClosesThePreviousEffect) {
    Tracker first, second;
    auto wrapper = wrapped(first);
    AEffect* secondEffect = nullptr;
    {
        auto* fx = new RecordingEffect(second);
        // Keeps the raw structure so that its user field can be read once the wrapper has taken
        // the effect.
        secondEffect = fx->getAeffect();
        wrapper->setVst(fx);
    }
    EXPECT_TRUE(first.closed);
    EXPECT_TRUE(first.deleted);
    // The link to the wrapper is cut before close() is called, so a request made while closing is
    // no longer tied to this wrapper.
    EXPECT_EQ(first.userAtClose, nullptr);
    // The user field holds the wrapper; this is how the static callback gets from an effect to its
    // owner.
    EXPECT_EQ(secondEffect->user, wrapper.get());
    EXPECT_FALSE(second.closed);

    // Destroying the wrapper closes and deletes the attached effect, just as replacing it does.
    wrapper.reset();
    EXPECT_TRUE(second.closed);
    EXPECT_TRUE(second.deleted);
}

TEST_F(VstWrapper, WithoutAnEffectTheSoundPassesUnchanged) {
    TestWrapper wrapper(&registry, "empty");
    wrapper.start(&hub);
    EXPECT_EQ(wrapper.getNumParameters(), 5);
    // An event with no effect to receive it must neither fail nor alter the sound.
    send(wrapper, 0x90, 60, 100);
    auto buffer = sine(128);
    const auto before = buffer;
    wrapper.render(Channels(buffer), Channels(buffer), 0, 128);
    EXPECT_EQ(buffer, before);
    picojson::value state;
    wrapper.getState(state);
    EXPECT_FALSE(state.contains("chunk"));
    EXPECT_EQ(wrapper.getParameterName(5), "");
}

// --- A plug-in library hosted through the wrapper -----------------------------------

namespace {

// The directory macro comes from the build, and the test plug-ins are expected in its "plugins"
// folder.
std::string pluginPath(const std::string& name) { return std::string(PLUMROSE_BINARY_DIR) + "/plugins/" + name; }

// Adds nothing to the fixture; it only groups the library tests under their own suite name.
class WrappedLibrary : public VstWrapper {};

}  // namespace

TEST_F(WrappedLibrary, PlaysTheLibrarysInstrumentThroughTheWrapper) {
    EngineTest::LibraryEffectWrapper wrapper(&registry, "lib");
    // Started before loading, because a wrapper that is not started passes no requests on and the
    // effect's MIDI request would miss the recording host.
    wrapper.start(&hub);
    std::string error;
    ASSERT_TRUE(wrapper.load(pluginPath("TestInstrument.so"), error)) << error;
    // Its resume asked the real host for MIDI, with its own instance.
    ASSERT_FALSE(hostCalls.empty());
    EXPECT_EQ(hostCalls.back().opcode, audioMasterWantMidi);
    EXPECT_EQ(hostCalls.back().effect, wrapper.getVst()->getAeffect());

    // The five common parameters plus the library's single one, "Level", at index 5.
    ASSERT_EQ(wrapper.getNumParameters(), 6);
    EXPECT_EQ(wrapper.getParameterName(5), "Level");
    // The display comes from the plug-in's own level, not from the 0 passed in.
    EXPECT_EQ(wrapper.getParameterDisplay(5, 0.0f), "100");

    send(wrapper, 0x90, 69, 127);
    // Filled with ones, so frames the instrument failed to overwrite would show up in the peak far
    // above 0.2.
    std::vector<std::vector<float>> out(2, std::vector<float>(9600, 1.0f));
    // Blocks of 256 do not divide 9600 evenly: 37 full ones reach frame 9472, and the last renders
    // the remaining 128.
    for (int at = 0; at < 9600; at += 256) wrapper.render(Channels(out), Channels(out), at, std::min(256, 9600 - at));
    // A4 at the module's rate, both channels alike, at the plug-in's level.
    const auto steady = TestSupport::slice(out[0], 4800, 4800);
    EXPECT_NEAR(TestSupport::zeroCrossingFrequency(steady, 48000.0), 440.0, 2.0);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NEAR(TestSupport::peak(steady), 0.2f, 0.005f);
    EXPECT_TRUE(TestSupport::allFinite(out[0]));

    // Its parameter and its chunk through the module.
    wrapper.setParameter(5, 0.5f);
    for (int at = 0; at < 4800; at += 256) wrapper.render(Channels(out), Channels(out), at, std::min(256, 4800 - at));
    // Half the level gives half the peak, 0.1 instead of 0.2, while the same note keeps sounding.
    EXPECT_NEAR(TestSupport::peak(TestSupport::slice(out[0], 0, 4800)), 0.1f, 0.003f);
    picojson::value entry;
    wrapper.getProgramState(entry, false);
    ASSERT_TRUE(entry.get("chunk").is<std::string>());
    EXPECT_EQ(entry.get("chunk").get<std::string>(), "bGV2ZWw9MC41MDAwMDA=");  // "level=0.500000"

    send(wrapper, 0x80, 69, 0);
    for (int at = 0; at < 4800; at += 256) wrapper.render(Channels(out), Channels(out), at, std::min(256, 4800 - at));
    // Exact silence from frame 2400 on: the note has died away completely within the first 50 ms
    // after its release.
    EXPECT_EQ(TestSupport::peak(TestSupport::slice(out[0], 2400, 2400)), 0.0f);
}

TEST_F(WrappedLibrary, MissingOrBrokenLibrariesAreRefusedCleanly) {
    TestSupport::TempDir dir;
    // A file that exists but holds plain text, so opening it fails for another reason than a
    // missing path.
    const std::string text = dir.write("text.so", "not a library\n");
    // The cases fail at successive stages: the file cannot be opened as a library, the entry point
    // is absent, or the entry point returns no effect.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{dir.file("missing.so"), "cannot be loaded"},
                 {text, "cannot be loaded"},
                 {pluginPath("NoEntryPlugin.so"), "no VSTPluginMain"},
                 {pluginPath("NullPlugin.so"), "created no instance"}};

    // One wrapper goes through all the failures and then the good load, so anything a failed
    // attempt left behind would show in a later step.
    EngineTest::LibraryEffectWrapper wrapper(&registry, "lib");
    wrapper.start(&hub);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(wrapper.load(c.path, error)) << c.path;
        // The message has to name both the file and the reason.
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // After a refusal the wrapper is as empty as before: no effect, only the common
        // parameters, and sound that passes unchanged.
        EXPECT_EQ(wrapper.getVst(), nullptr);
        EXPECT_EQ(wrapper.getNumParameters(), 5);
        auto buffer = sine(256);
        const auto before = buffer;
        wrapper.render(Channels(buffer), Channels(buffer), 0, 256);
        EXPECT_EQ(buffer, before);
    }
    // A good library loads after the failures.
    std::string error;
    EXPECT_TRUE(wrapper.load(pluginPath("TestInstrument.so"), error)) << error;
}
