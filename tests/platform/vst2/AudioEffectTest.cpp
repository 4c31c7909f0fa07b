// AudioEffect / AudioEffectX: the host's opcodes reach the right virtual
// methods with the right arguments, texts reach the host bounded and
// terminated, and the host calls send the right opcodes.
#include "platform/vst2/aeffeditor.h"
#include "platform/vst2/audioeffectx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Longer than every size of the interface (and inside kTextBufferSize).
const std::string kLongText(100, 'n');

// A plug-in that writes each call of interest to a log as text and gives fixed, recognisable
// answers. Its text getters copy 100 characters, more than the interface sizes, and its property
// getters fill labels without a terminating zero, so the code between it and the host has to do
// the cutting.
class Recorder : public AudioEffectX {
public:
    // The 3 and 4 are the program and parameter counts. Tests rely on them: programs 0 to 2 exist,
    // and 3 is the first that does not.
    explicit Recorder(audioMasterCallback host = nullptr, bool* destroyed = nullptr)
        : AudioEffectX(host, 3, 4), destroyed(destroyed) {}
    ~Recorder() override {
        if (destroyed) *destroyed = true;
    }

    std::vector<std::string> calls;
    bool* destroyed;
    // getChunk hands out a pointer into this string, so the pointer is good only while the
    // recorder lives and the string is unchanged.
    std::string chunk = "chunk-bytes";

    void log(const std::string& s) { calls.push_back(s); }
    // Gives "" for an empty log, which the routing table uses to mean that no logged method was
    // called.
    std::string last() const { return calls.empty() ? "" : calls.back(); }

    void open() override { log("open"); }
    void close() override { log("close"); }
    void suspend() override { log("suspend"); }
    void resume() override { log("resume"); }
    // Logs, then passes the rate on to the base, which stores it for getSampleRate. Without the
    // base call the rate set by the host would be lost. The log drops any fraction.
    void setSampleRate(float rate) override {
        log("setSampleRate " + std::to_string(int(rate)));
        AudioEffectX::setSampleRate(rate);
    }
    // Like setSampleRate, it must reach the base for getBlockSize to report the new size.
    void setBlockSize(VstInt32 size) override {
        log("setBlockSize " + std::to_string(size));
        AudioEffectX::setBlockSize(size);
    }
    // Writes one sample, the first of channel 0, which is enough to see that the host's own
    // buffers arrived. It needs at least one output channel and one frame.
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        log("processReplacing " + std::to_string(frames));
        outputs[0][0] = 0.5f;
    }
    // std::to_string prints six decimals, so 0.5 is logged as "0.500000".
    void setParameter(VstInt32 index, float value) override {
        log("setParameter " + std::to_string(index) + " " + std::to_string(value));
    }
    // The answer depends on the index, so a wrong index gives a wrong value: index 2 gives 0.5.
    float getParameter(VstInt32 index) override { return 0.25f * float(index); }
    void setProgram(VstInt32 program) override { log("setProgram " + std::to_string(program)); }
    VstInt32 getProgram() override { return 2; }
    void setProgramName(char* name) override { log(std::string("setProgramName ") + name); }
    // Copies 101 bytes with the terminating zero, whatever the interface size. The caller must
    // lend a buffer with that much room.
    void getProgramName(char* name) override { std::strcpy(name, kLongText.c_str()); }
    void getParameterLabel(VstInt32, char* text) override { std::strcpy(text, kLongText.c_str()); }
    void getParameterDisplay(VstInt32, char* text) override { std::strcpy(text, kLongText.c_str()); }
    void getParameterName(VstInt32, char* text) override { std::strcpy(text, kLongText.c_str()); }
    // Returns the size and leaves the address in *data; nothing is copied, and the recorder keeps
    // ownership.
    VstInt32 getChunk(void** data, bool isPreset) override {
        log(std::string("getChunk ") + (isPreset ? "preset" : "bank"));
        *data = chunk.data();
        return VstInt32(chunk.size());
    }
    // The bytes need not end in a zero, so the text is built from exactly `size` of them.
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override {
        log("setChunk " + std::string(static_cast<char*>(data), size_t(size)) + (isPreset ? " preset" : " bank"));
        return 1;
    }
    VstInt32 processEvents(VstEvents* events) override {
        log("processEvents " + std::to_string(events->numEvents));
        return 1;
    }
    // Refuses index 1 alone, so both answers can be tested.
    bool canParameterBeAutomated(VstInt32 index) override { return index != 1; }
    // A null text is logged as "null", since adding a null pointer to a string is undefined.
    bool string2parameter(VstInt32 index, const char* text) override {
        log("string2parameter " + std::to_string(index) + " " + (text ? text : "null"));
        return true;
    }
    // Writes the text even when it answers false, which it does for each index but 0.
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override {
        log("getProgramNameIndexed " + std::to_string(category) + " " + std::to_string(index));
        std::strcpy(text, kLongText.c_str());
        return index == 0;
    }
    // Accepts index 0 alone. It sets the labels and flags and leaves the other fields as they
    // came, so a test can see what the caller had put there.
    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override {
        if (index != 0) return false;
        std::memset(p->label, 'L', sizeof(p->label));  // no terminating zero
        std::memset(p->shortLabel, 'S', sizeof(p->shortLabel));
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }
    // Same pattern as the pin properties: each label is filled to its last byte, and other indexes
    // are refused before the record is touched.
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override {
        if (index != 0) return false;
        std::memset(p->label, 'L', sizeof(p->label));
        std::memset(p->shortLabel, 'S', sizeof(p->shortLabel));
        std::memset(p->categoryLabel, 'C', sizeof(p->categoryLabel));
        p->flags = kVstParameterUsesFloatStep;
        p->stepFloat = 0.1f;
        return true;
    }
    bool setBypass(bool on) override {
        log(std::string("setBypass ") + (on ? "on" : "off"));
        return true;
    }
    bool getEffectName(char* name) override {
        std::strcpy(name, kLongText.c_str());
        return true;
    }
    bool getVendorString(char* text) override {
        std::strcpy(text, kLongText.c_str());
        return true;
    }
    bool getProductString(char* text) override {
        std::strcpy(text, kLongText.c_str());
        return true;
    }
    VstInt32 getVendorVersion() override { return 1234; }
    VstIntPtr vendorSpecific(VstInt32 a, VstIntPtr b, void*, float f) override {
        log("vendorSpecific " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(int(f)));
        return 77;
    }
    // Answers 1 or -1, never 0, so a 0 seen by the host cannot have come from here.
    VstInt32 canDo(const char* text) override { return std::strcmp(text, "receiveVstEvents") == 0 ? 1 : -1; }
    VstInt32 getGetTailSize() override { return 5; }
    VstInt32 startProcess() override {
        log("startProcess");
        return 1;
    }
    VstInt32 stopProcess() override {
        log("stopProcess");
        return 1;
    }
    VstInt32 getNumMidiInputChannels() override { return 16; }
};

// Calls through the function pointer in the effect record, the way a host does, so the tests cover
// the dispatcher as well as the virtual method behind it.
VstIntPtr dispatch(AudioEffect& effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.f) {
    AEffect* e = effect.getAeffect();
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// Checks that the setters write through to the record the host reads, then that the record's other
// function entries reach the same object.
TEST(AudioEffect, EffectRecordDescribesTheInstance) {
    Recorder r;
    r.setUniqueID(CCONST('T', 'e', 's', 't'));
    r.setNumInputs(0);
    r.setNumOutputs(2);
    r.isSynth();
    r.programsAreChunks();
    AEffect* e = r.getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, &r);
    // CCONST packs the first character into the highest byte: 'T' 0x54, 'e' 0x65, 's' 0x73, 't'
    // 0x74.
    EXPECT_EQ(e->uniqueID, 0x54657374);
    EXPECT_EQ(e->numPrograms, 3);
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    // An equality, not a bit test: it also shows that replacing is on without being asked for and
    // that no editor flag is set.
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks);
    r.programsAreChunks(false);
    EXPECT_EQ(e->flags & effFlagsProgramChunks, 0);
    // The rate and block size an instance reports before a host has set any.
    EXPECT_EQ(r.getSampleRate(), 44100.f);
    EXPECT_EQ(r.getBlockSize(), 1024);
    EXPECT_EQ(dispatch(r, effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(dispatch(r, effGetVstVersion), 2400);

    // Entries other than the dispatcher.
    e->setParameter(e, 3, 0.5f);
    EXPECT_EQ(r.last(), "setParameter 3 0.500000");
    // The recorder answers a quarter of the index, so index 2 gives 0.5.
    EXPECT_EQ(e->getParameter(e, 2), 0.5f);
    float left[4] = {}, right[4] = {};
    float* outs[] = {left, right};
    // Null inputs are fine here: the effect declared 0 inputs and the recorder ignores that
    // argument.
    e->processReplacing(e, nullptr, outs, 4);
    EXPECT_EQ(r.last(), "processReplacing 4");
    EXPECT_EQ(left[0], 0.5f);
}

// Sends one opcode per row to a single shared recorder and compares both the answer and the last
// logged call. Methods that do not log are recognised by their answer alone.
TEST(AudioEffect, DispatcherRoutesOpcodesToMethods) {
    Recorder r;
    // These are modifiable arrays and not literals because the host interface passes them as plain
    // void pointers.
    char programName[] = "Warm pad";
    char text[] = "0.5";
    VstEvents events{};
    events.numEvents = 2;
    std::string chunkIn = "state";
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        void* ptr;
        float opt;
        std::string call;   // last call expected ("" = none)
        VstIntPtr result;
    };
    // The index of effSetChunk picks preset (1) or bank (0), and the value of effMainsChanged
    // picks resume or suspend. A null text for effCanDo must give 0, an answer the recorder's
    // canDo cannot produce, so it has to be settled before the method is called.
    const Case cases[] = {
        {effOpen, 0, 0, nullptr, 0, "open", 0},
        {effSetSampleRate, 0, 0, nullptr, 48000.f, "setSampleRate 48000", 0},
        {effSetBlockSize, 0, 512, nullptr, 0, "setBlockSize 512", 0},
        {effMainsChanged, 0, 1, nullptr, 0, "resume", 0},
        {effMainsChanged, 0, 0, nullptr, 0, "suspend", 0},
        {effSetProgram, 0, 1, nullptr, 0, "setProgram 1", 0},
        {effGetProgram, 0, 0, nullptr, 0, "", 2},
        {effSetProgramName, 0, 0, programName, 0, "setProgramName Warm pad", 0},
        {effSetChunk, 1, VstIntPtr(chunkIn.size()), chunkIn.data(), 0, "setChunk state preset", 1},
        {effSetChunk, 0, VstIntPtr(chunkIn.size()), chunkIn.data(), 0, "setChunk state bank", 1},
        {effProcessEvents, 0, 0, &events, 0, "processEvents 2", 1},
        {effCanBeAutomated, 0, 0, nullptr, 0, "", 1},
        {effCanBeAutomated, 1, 0, nullptr, 0, "", 0},
        {effString2Parameter, 2, 0, text, 0, "string2parameter 2 0.5", 1},
        {effSetBypass, 0, 1, nullptr, 0, "setBypass on", 1},
        {effGetVendorVersion, 0, 0, nullptr, 0, "", 1234},
        {effVendorSpecific, 7, 8, nullptr, 9.f, "vendorSpecific 7 8 9", 77},
        {effCanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0, "", 1},
        {effCanDo, 0, 0, const_cast<char*>("sendVstEvents"), 0, "", -1},
        {effCanDo, 0, 0, nullptr, 0, "", 0},
        {effGetTailSize, 0, 0, nullptr, 0, "", 5},
        {effStartProcess, 0, 0, nullptr, 0, "startProcess", 1},
        {effStopProcess, 0, 0, nullptr, 0, "stopProcess", 1},
        {effGetNumMidiInputChannels, 0, 0, nullptr, 0, "", 16},
        {effGetNumMidiOutputChannels, 0, 0, nullptr, 0, "", 0},
        {effSetProcessPrecision, 0, kVstProcessPrecision32, nullptr, 0, "", 1},
        {effSetProcessPrecision, 0, kVstProcessPrecision64, nullptr, 0, "", 0},
        {effEditOpen, 0, 0, nullptr, 0, "", 0},  // no editor
        {12345, 0, 0, nullptr, 0, "", 0},        // unknown opcode
    };
    for (const Case& c : cases) {
        // Clearing before each row keeps an earlier call from passing for this one, and makes "" a
        // real proof of no logged call.
        r.calls.clear();
        EXPECT_EQ(dispatch(r, c.opcode, c.index, c.value, c.ptr, c.opt), c.result) << "opcode " << c.opcode;
        EXPECT_EQ(r.last(), c.call) << "opcode " << c.opcode;
    }
    // The recorder is shared by the rows, so the rate and size sent in the table are still stored.
    EXPECT_EQ(r.getSampleRate(), 48000.f);
    EXPECT_EQ(r.getBlockSize(), 512);

    // A program number the plug-in does not have is not passed on.
    r.calls.clear();
    // The recorder has programs 0 to 2, so 3 is just past the end and -1 just before the start.
    dispatch(r, effSetProgram, 0, 3);
    dispatch(r, effSetProgram, 0, -1);
    EXPECT_TRUE(r.calls.empty());

    // The chunk the plug-in gives.
    void* data = nullptr;
    EXPECT_EQ(dispatch(r, effGetChunk, 1, 0, &data), VstIntPtr(r.chunk.size()));
    // The same address, not equal bytes: the host gets the plug-in's own buffer.
    EXPECT_EQ(data, r.chunk.data());
    EXPECT_EQ(r.last(), "getChunk preset");
}

// The recorder writes 100 characters for each of these opcodes. The host buffer must receive no
// more than its interface size, counting the terminating zero.
TEST(AudioEffect, TextAnswersAreCutToTheInterfaceSizesAndTerminated) {
    Recorder r;
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        // Counts the terminating zero, so a size of n leaves room for n - 1 characters.
        size_t size;
        // 0 for opcodes whose method returns nothing, 1 for those whose method returns true.
        VstIntPtr result;
    };
    const Case cases[] = {
        {effGetProgramName, 0, kVstMaxProgNameLen, 0},
        {effGetParamLabel, 0, kVstMaxParamStrLen, 0},
        {effGetParamDisplay, 0, AudioEffect::kParamTextSize, 0},
        {effGetParamName, 0, kVstMaxParamStrLen, 0},
        {effGetProgramNameIndexed, 0, kVstMaxProgNameLen, 1},
        {effGetEffectName, 0, kVstMaxEffectNameLen, 1},
        {effGetVendorString, 0, kVstMaxVendorStrLen, 1},
        {effGetProductString, 0, kVstMaxProductStrLen, 1},
    };
    for (const Case& c : cases) {
        char host[300];
        // The filler makes stray writes visible, and 300 bytes leave room for a full uncut text,
        // so a failure shows up in the checks instead of overrunning the buffer.
        std::memset(host, '#', sizeof(host));
        EXPECT_EQ(dispatch(r, c.opcode, c.index, 0, host), c.result) << "opcode " << c.opcode;
        // The text is cut as late as possible: it fills the size but for the zero.
        EXPECT_EQ(std::strlen(host), c.size - 1) << "opcode " << c.opcode;
        EXPECT_EQ(host[c.size], '#') << "opcode " << c.opcode << " wrote beyond the interface size";
    }

    // A program name from the host without its terminating zero.
    char unterminated[kVstMaxProgNameLen];
    std::memset(unterminated, 'p', sizeof(unterminated));
    dispatch(r, effSetProgramName, 0, 0, unterminated);
    EXPECT_EQ(r.last(), "setProgramName " + std::string(kVstMaxProgNameLen - 1, 'p'));
}

// Covers the records a host lends: labels cut and terminated, fields the plug-in leaves alone set
// to zero, and a record left as it was when the plug-in refuses.
TEST(AudioEffect, PropertyRecordsReachTheHostTerminated) {
    Recorder r;
    VstPinProperties pin;
    // With '#' in each byte, a zero found later must have been written by the dispatch.
    std::memset(&pin, '#', sizeof(pin));
    ASSERT_EQ(dispatch(r, effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_EQ(std::string(pin.label), std::string(kVstMaxLabelLen - 1, 'L'));
    EXPECT_EQ(std::string(pin.shortLabel), std::string(kVstMaxShortLabelLen - 1, 'S'));
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    // The recorder does not set this field, so the zero comes from the code that called it.
    EXPECT_EQ(pin.future[0], 0);

    VstPinProperties untouched;
    std::memset(&untouched, '#', sizeof(untouched));
    // Index 1 is refused, and the host's record must keep its old bytes.
    EXPECT_EQ(dispatch(r, effGetOutputProperties, 1, 0, &untouched), 0);
    EXPECT_EQ(untouched.label[0], '#');
    // The recorder does not override the input version, so this is the base's refusal.
    EXPECT_EQ(dispatch(r, effGetInputProperties, 0, 0, &untouched), 0);

    VstParameterProperties p;
    std::memset(&p, '#', sizeof(p));
    ASSERT_EQ(dispatch(r, effGetParameterProperties, 0, 0, &p), 1);
    EXPECT_EQ(std::strlen(p.label), size_t(kVstMaxLabelLen - 1));
    EXPECT_EQ(std::strlen(p.shortLabel), size_t(kVstMaxShortLabelLen - 1));
    EXPECT_EQ(std::strlen(p.categoryLabel), size_t(kVstMaxCategLabelLen - 1));
    EXPECT_EQ(p.flags, kVstParameterUsesFloatStep);
    EXPECT_FLOAT_EQ(p.stepFloat, 0.1f);
    // Also not set by the recorder; the '#' filler must be gone.
    EXPECT_EQ(p.displayIndex, 0);
    EXPECT_EQ(dispatch(r, effGetParameterProperties, 1, 0, &p), 0);
    // Index 0 is one the recorder accepts, so the 0 here is due to the missing record.
    EXPECT_EQ(dispatch(r, effGetParameterProperties, 0, 0, nullptr), 0);
}

// An editor that logs its calls and reports its own destruction through a flag. The flag must
// outlive the editor, as it is written from the destructor.
class RecordingEditor : public AEffEditor {
public:
    explicit RecordingEditor(AudioEffect* effect, bool* destroyed) : AEffEditor(effect), destroyed(destroyed) {
        // The order is top, left, bottom, right: 300 high and 400 wide.
        rect = ERect{0, 0, 300, 400};
    }
    ~RecordingEditor() override { *destroyed = true; }
    // Hands out the address of a member, valid as long as the editor lives.
    bool getRect(ERect** r) override {
        *r = &rect;
        return true;
    }
    // The base call comes with the open state that isOpen() reports; the log entry alone would not
    // change it.
    bool open(void* window) override {
        AEffEditor::open(window);
        calls.push_back("open");
        return true;
    }
    void close() override {
        AEffEditor::close();
        calls.push_back("close");
    }
    void idle() override { calls.push_back("idle"); }
    // Logs the three parts of the key as numbers, so one entry shows whether the dispatcher put
    // each in its place.
    bool onKeyDown(VstKeyCode& key) override {
        calls.push_back("keyDown " + std::to_string(key.character) + " " + std::to_string(key.virt) + " " +
                        std::to_string(key.modifier));
        return true;
    }
    ERect rect;
    std::vector<std::string> calls;
    bool* destroyed;
};

// Runs the editor opcodes first without and then with an editor, and checks that destroying the
// effect destroys the editor as well.
TEST(AudioEffect, EditorOpcodesReachTheEditorWhichTheEffectOwns) {
    // Declared outside the inner block because it is written when that block ends.
    bool editorDestroyed = false;
    {
        Recorder r;
        // A non-null start value that is not dereferenced: the null found below can then come only
        // from the dispatcher.
        ERect* rect = reinterpret_cast<ERect*>(0x1);
        EXPECT_EQ(dispatch(r, effEditGetRect, 0, 0, &rect), 0);
        EXPECT_EQ(rect, nullptr);

        auto* editor = new RecordingEditor(&r, &editorDestroyed);
        // From here the effect owns the editor. Deleting it in the test as well would free it
        // twice.
        r.setEditor(editor);
        EXPECT_TRUE(r.getAeffect()->flags & effFlagsHasEditor);
        EXPECT_EQ(dispatch(r, effEditGetRect, 0, 0, &rect), 1);
        // Stops the test on failure, since the pointer is read next.
        ASSERT_EQ(rect, &editor->rect);
        EXPECT_EQ(rect->right, 400);
        // Any address will do as a window handle here, because the recording editor just passes it
        // on to the base.
        int window = 0;
        EXPECT_EQ(dispatch(r, effEditOpen, 0, 0, &window), 1);
        EXPECT_TRUE(editor->isOpen());
        dispatch(r, effEditIdle);
        // The character travels as the index, the virtual key as the value and the modifiers as
        // the float. 'a' is 97, VKEY_LEFT 11 and shift 1, which gives "keyDown 97 11 1" below.
        EXPECT_EQ(dispatch(r, effEditKeyDown, 'a', VKEY_LEFT, nullptr, float(MODIFIER_SHIFT)), 1);
        EXPECT_EQ(dispatch(r, effEditKeyUp, 'a', 0, nullptr, 0), 0);  // the base ignores key releases
        dispatch(r, effEditClose);
        EXPECT_FALSE(editor->isOpen());
        // Compares the whole log, so an extra, missing or reordered call fails too. The key
        // release leaves no entry.
        EXPECT_EQ(editor->calls, (std::vector<std::string>{"open", "idle", "keyDown 97 11 1", "close"}));
    }
    EXPECT_TRUE(editorDestroyed);
}

// effClose ends the life of the instance: close() runs while the object is still whole, and the
// deletion follows.
TEST(AudioEffect, CloseRunsCloseThenDeletesTheInstance) {
    // Logs to a vector owned by the test, because the object's own log is gone by the time it is
    // checked.
    struct Closing : Recorder {
        explicit Closing(std::vector<std::string>* order) : order(order) {}
        ~Closing() override { order->push_back("deleted"); }
        void close() override { order->push_back("close"); }
        std::vector<std::string>* order;
    };
    std::vector<std::string> order;
    // Must be made with new, as effClose deletes it. After the next line neither the object nor
    // its record may be used.
    AEffect* e = (new Closing(&order))->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.f), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"close", "deleted"}));
}

// Throws from one method behind each of three entries of the effect record: the audio entry, the
// dispatcher and the parameter setter. Two outputs are declared so that both channels count as its
// own when a block fails.
class Throwing : public AudioEffectX {
public:
    Throwing() : AudioEffectX(nullptr, 1, 1) { setNumOutputs(2); }
    void processReplacing(float**, float**, VstInt32) override { throw std::runtime_error("render failed"); }
    void getParameterName(VstInt32, char*) override { throw std::runtime_error("no name"); }
    void setParameter(VstInt32, float) override { throw std::runtime_error("no parameter"); }
};

// A host calls through plain function pointers and cannot be expected to handle C++ exceptions, so
// each entry has to stop them and still leave a usable result.
TEST(AudioEffect, ExceptionsNeverReachTheHost) {
    Throwing t;
    AEffect* e = t.getAeffect();
    // Starting from ones, silence can be seen only if the failed call cleared the buffers.
    float left[3] = {1, 1, 1}, right[3] = {1, 1, 1};
    float* outs[] = {left, right};
    EXPECT_NO_THROW(e->processReplacing(e, nullptr, outs, 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(left[i] + right[i], 0.f) << "the failed block must be silent";
    char name[kVstMaxParamStrLen] = "old";
    // With the exception stopped, the host simply gets 0 as its answer.
    EXPECT_NO_THROW(EXPECT_EQ(e->dispatcher(e, effGetParamName, 0, 0, name, 0.f), 0));
    EXPECT_NO_THROW(e->setParameter(e, 0, 0.5f));
}

// ---------------------------------------------------------------------------
// Host calls
// ---------------------------------------------------------------------------

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    // Only the address is kept. What it points to belongs to the caller and may be gone once the
    // call returns.
    void* ptr;
    float opt;
};

// Keeps the calls a plug-in makes and answers them through a function that each test can replace.
// The default answer of 0 stands for a host that does not know the opcode.
struct FakeHost {
    std::vector<HostCall> calls;
    std::function<VstIntPtr(const HostCall&)> answer = [](const HostCall&) { return VstIntPtr(0); };
    AEffect* effect = nullptr;
};
// The callback is a plain function without a slot for user data, so it finds its host through this
// pointer. It is set only while a HostCalls test runs.
FakeHost* host = nullptr;

// Records first and answers second, so the call is in the log even while `answer` is running. It
// dereferences `host`, so an effect built with this callback must not call it outside a HostCalls
// test.
VstIntPtr VSTCALLBACK fakeHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) {
    host->effect = effect;
    HostCall call{opcode, index, value, ptr, opt};
    host->calls.push_back(call);
    return host->answer(call);
}

// Gives each test a fresh fake host and points the callback at it. An effect using the callback
// has to be created inside the test body, after SetUp.
class HostCalls : public ::testing::Test {
protected:
    void SetUp() override { host = &fake; }
    void TearDown() override { host = nullptr; }
    FakeHost fake;
};

// Each row calls one helper and checks the single host call it makes, field by field, and then how
// the host's answer is turned into the helper's result.
TEST_F(HostCalls, EachHelperSendsItsOpcode) {
    Recorder r(fakeHost);
    VstTimeInfo info{};
    VstEvents events{};
    struct Case {
        const char* name;
        // Wraps helpers of different return types in one signature. Those that return nothing give
        // 0.
        std::function<VstIntPtr()> call;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        float opt;
        // Kept apart from the result because helpers may translate it: a -1 to canHostDo becomes
        // 0, and a version of 0 becomes 1.
        VstIntPtr hostAnswer;
        VstIntPtr result;
    };
    // Arguments do not always travel in the field one would expect: sizeWindow(640, 480) sends the
    // width as index and the height as value, and wantEvents() sends 1 as value.
    const Case cases[] = {
        {"getTimeInfo", [&] { return VstIntPtr(r.getTimeInfo(kVstTempoValid)); }, audioMasterGetTime, 0,
         kVstTempoValid, 0, VstIntPtr(&info), VstIntPtr(&info)},
        {"sendVstEventsToHost", [&] { return VstIntPtr(r.sendVstEventsToHost(&events)); }, audioMasterProcessEvents,
         0, 0, 0, 1, 1},
        {"wantEvents", [&] { r.wantEvents(); return VstIntPtr(0); }, audioMasterWantMidi, 0, 1, 0, 1, 0},
        {"setParameterAutomated", [&] { r.setParameterAutomated(2, 0.75f); return VstIntPtr(0); },
         audioMasterAutomate, 2, 0, 0.75f, 0, 0},
        {"beginEdit", [&] { return VstIntPtr(r.beginEdit(3)); }, audioMasterBeginEdit, 3, 0, 0, 1, 1},
        {"endEdit", [&] { return VstIntPtr(r.endEdit(3)); }, audioMasterEndEdit, 3, 0, 0, 1, 1},
        {"endEdit refused", [&] { return VstIntPtr(r.endEdit(4)); }, audioMasterEndEdit, 4, 0, 0, 0, 0},
        {"ioChanged", [&] { return VstIntPtr(r.ioChanged()); }, audioMasterIOChanged, 0, 0, 0, 1, 1},
        {"sizeWindow", [&] { return VstIntPtr(r.sizeWindow(640, 480)); }, audioMasterSizeWindow, 640, 480, 0, 1, 1},
        {"updateDisplay", [&] { return VstIntPtr(r.updateDisplay()); }, audioMasterUpdateDisplay, 0, 0, 0, 1, 1},
        {"getMasterVersion", [&] { return VstIntPtr(r.getMasterVersion()); }, audioMasterVersion, 0, 0, 0, 2400, 2400},
        {"getMasterVersion unknown", [&] { return VstIntPtr(r.getMasterVersion()); }, audioMasterVersion, 0, 0, 0, 0,
         1},
        {"getHostVendorVersion", [&] { return VstIntPtr(r.getHostVendorVersion()); }, audioMasterGetVendorVersion, 0,
         0, 0, 1000, 1000},
        {"getCurrentProcessLevel", [&] { return VstIntPtr(r.getCurrentProcessLevel()); },
         audioMasterGetCurrentProcessLevel, 0, 0, 0, kVstProcessLevelRealtime, kVstProcessLevelRealtime},
        {"hostVendorSpecific", [&] { return r.hostVendorSpecific(CCONST('V', 'Y', 'K', '?'), 5, nullptr, 2.f); },
         audioMasterVendorSpecific, CCONST('V', 'Y', 'K', '?'), 5, 2.f, 99, 99},
        {"canHostDo yes", [&] { return VstIntPtr(r.canHostDo("sendVstTimeInfo")); }, audioMasterCanDo, 0, 0, 0, 1, 1},
        {"canHostDo no", [&] { return VstIntPtr(r.canHostDo("sendVstTimeInfo")); }, audioMasterCanDo, 0, 0, 0, -1, 0},
        {"canHostDo unknown", [&] { return VstIntPtr(r.canHostDo("isVykHost")); }, audioMasterCanDo, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Drops what earlier rows sent, so the count below belongs to this helper alone.
        fake.calls.clear();
        const VstIntPtr answer = c.hostAnswer;
        fake.answer = [answer](const HostCall&) { return answer; };
        EXPECT_EQ(c.call(), c.result) << c.name;
        // Stops the test on failure, since the first entry is read next. It also rules out a
        // second, unexpected call.
        ASSERT_EQ(fake.calls.size(), 1u) << c.name;
        const HostCall& sent = fake.calls[0];
        EXPECT_EQ(sent.opcode, c.opcode) << c.name;
        EXPECT_EQ(sent.index, c.index) << c.name;
        EXPECT_EQ(sent.value, c.value) << c.name;
        EXPECT_EQ(sent.opt, c.opt) << c.name;
        // The host tells plug-ins apart by this record, so each call must carry the sender's own.
        EXPECT_EQ(fake.effect, r.getAeffect()) << c.name;
    }
    EXPECT_EQ(r.last(), "setParameter 2 0.750000");  // setParameterAutomated sets the value too
}

// A useful answer replaces the stored rate and size, and an answer of 0 leaves them as they were.
TEST_F(HostCalls, RateAndBlockSizeFromTheHostAreStored) {
    Recorder r(fakeHost);
    fake.answer = [](const HostCall& c) -> VstIntPtr {
        return c.opcode == audioMasterGetSampleRate ? 96000 : c.opcode == audioMasterGetBlockSize ? 128 : 0;
    };
    EXPECT_EQ(r.updateSampleRate(), 96000.0);
    EXPECT_EQ(r.updateBlockSize(), 128);
    EXPECT_EQ(r.getSampleRate(), 96000.f);
    EXPECT_EQ(r.getBlockSize(), 128);
    // The recorder logs both setters, so an empty log shows that the values were stored directly.
    // A plug-in that reacts in setSampleRate gets no notice this way.
    EXPECT_TRUE(r.calls.empty()) << "the setters are not called";
    fake.answer = [](const HostCall&) { return VstIntPtr(0); };  // a host that does not know
    // Still the 96000 from the first answer, not 0 and not the initial default.
    EXPECT_EQ(r.updateSampleRate(), 96000.0);
    EXPECT_EQ(r.updateBlockSize(), 128);
}

// The host writes 201 bytes through the pointer it is given. That is more than the arrays below
// hold, so the helpers must lend it a larger buffer of their own and copy a cut text out.
TEST_F(HostCalls, HostStringsAreBoundedAndTerminated) {
    Recorder r(fakeHost);
    fake.answer = [](const HostCall& c) -> VstIntPtr {
        if (c.opcode == audioMasterGetVendorString || c.opcode == audioMasterGetProductString) {
            std::memset(c.ptr, 'v', 200);  // a host that writes far too much
            static_cast<char*>(c.ptr)[200] = 0;
            return 1;
        }
        return 0;
    };
    // The extra 8 bytes keep their '#' filler and show whether the copy went past the interface
    // size.
    char vendor[kVstMaxVendorStrLen + 8];
    std::memset(vendor, '#', sizeof(vendor));
    EXPECT_TRUE(r.getHostVendorString(vendor));
    EXPECT_EQ(std::strlen(vendor), size_t(kVstMaxVendorStrLen - 1));
    EXPECT_EQ(vendor[kVstMaxVendorStrLen], '#');
    char product[kVstMaxProductStrLen];
    EXPECT_TRUE(r.getHostProductString(product));
    EXPECT_EQ(std::strlen(product), size_t(kVstMaxProductStrLen - 1));

    fake.answer = [](const HostCall&) { return VstIntPtr(0); };
    EXPECT_FALSE(r.getHostVendorString(vendor));
    // On refusal the text is emptied, so a caller that ignores the result does not read the
    // previous vendor.
    EXPECT_STREQ(vendor, "");
}

// Without a callback each helper must answer by itself, without calling through the null pointer.
TEST(AudioEffectWithoutHost, HostCallsAnswerDefaults) {
    Recorder r(nullptr);
    char text[kVstMaxVendorStrLen] = "old";
    EXPECT_EQ(r.getTimeInfo(0), nullptr);
    EXPECT_FALSE(r.sendVstEventsToHost(nullptr));
    EXPECT_FALSE(r.beginEdit(0));
    EXPECT_FALSE(r.endEdit(0));
    EXPECT_FALSE(r.getHostVendorString(text));
    // The old content is replaced here too, as with a host that refuses.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(r.canHostDo("sendVstTimeInfo"), 0);
    // The same answer as for a host that returns 0 as its version.
    EXPECT_EQ(r.getMasterVersion(), 1);
    EXPECT_EQ(r.getHostLanguage(), kVstLangEnglish);
    // With nobody to ask, the initial rate stays.
    EXPECT_EQ(r.updateSampleRate(), 44100.0);
    EXPECT_FALSE(r.sizeWindow(10, 10));
    r.setParameterAutomated(0, 0.5f);
    // No host can be told about the change, but the plug-in's own parameter is still set.
    EXPECT_EQ(r.last(), "setParameter 0 0.500000");
}

}  // namespace
