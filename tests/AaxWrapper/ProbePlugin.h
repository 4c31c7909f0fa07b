#pragma once
// A small VST 2.4 plug-in for the wrapper tests: its shape (channels,
// parameters, flags, capabilities, editor) comes from settings() when an
// instance is made, and it records what the wrapper does to it. The test
// executable's createEffectInstance makes probes, so the wrapper linked
// into the tests wraps a probe.

#include "platform/vst2/aeffeditor.h"
#include "platform/vst2/audioeffectx.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace AaxProbe {

struct Settings {
    int inputs = 2;
    int outputs = 2;
    std::vector<std::string> parameterNames{"Cutoff", "Resonance", "Drive"};
    std::vector<std::string> programNames{"Init"};
    bool programChunks = true;
    bool canBypass = false;
    bool receivesMidi = true;
    bool hasEditor = false;
    bool isSynth = false;
    bool canMono = false;
    VstInt32 uniqueID = CCONST('P', 'r', 'b', 'A');
    std::string product = "Probe";
    std::string vendor = "Tester";
    VstInt32 vendorVersion = 1234;
    // Events sent to the host in every processReplacing.
    std::vector<VstMidiEvent> sends;
    // Whether calls and events are logged (logging allocates).
    bool recording = true;
    // From effOpen to effClose a thread of the plug-in asks the host to
    // update its display over and over (as a plug-in's UI timer may).
    bool displayThread = false;
};

// The shape of the next instance (reset by each test's fixture).
Settings& settings();

struct DispatchCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

class Probe : public AudioEffectX {
public:
    explicit Probe(audioMasterCallback master);
    ~Probe() override;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    VstInt32 processEvents(VstEvents* events) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    // The whole name as the label, as the instrument gives it: the VST name
    // keeps to the interface's eight bytes.
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;
    void setProgram(VstInt32 program) override;
    void getProgramName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    VstInt32 getVendorVersion() override { return shape.vendorVersion; }
    VstInt32 canDo(const char* text) override;
    bool setBypass(bool on) override;
    void open() override;
    void close() override;

    // What happened, in order.
    Settings shape;
    std::vector<DispatchCall> calls;
    std::vector<std::pair<VstInt32, float>> parameterSets;
    std::vector<std::vector<VstMidiEvent>> eventBlocks;  // each effProcessEvents
    std::vector<bool> bypassCalls;
    int processCalls = 0;
    VstInt32 lastEventCount = 0;
    std::vector<float> values;
    std::string state = "probe-state";
    // Host callback answers seen at creation.
    VstIntPtr masterVersion = 0;
    char hostVendor[kVstMaxVendorStrLen] = {};

    // The last probe made; null after it closed.
    static Probe* last;

    std::atomic<int> displayUpdates{0};

private:
    std::string chunkText;
    std::thread displayer;
    std::atomic<bool> stopDisplayer{false};
};

// An editor of 200 x 100 that opens on any window and counts idles.
class ProbeEditor : public AEffEditor {
public:
    explicit ProbeEditor(AudioEffect* effect);
    bool getRect(ERect** rect) override;
    bool open(void* window) override;
    void close() override;
    void idle() override { ++idles; }
    ERect area{0, 0, 100, 200};
    void* openedOn = nullptr;
    int opens = 0, closes = 0, idles = 0;
};

}  // namespace AaxProbe
