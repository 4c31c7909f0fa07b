/*
 * Implements a plug-in whose output can be worked out by hand, and the factory that makes it. The
 * constructor copies settings() into `shape`, so a later change reaches only instances made after
 * it. Calls, parameter changes, events and bypass requests are noted in public members for a test
 * to read, and `last` leads to the newest probe. Sound and program values follow fixed formulas,
 * while the state is plain text passed through getChunk and setChunk. An optional thread runs
 * between open and close and asks for display updates.
 */
#include "AaxWrapper/ProbePlugin.h"

#include <cstdio>
#include <cstring>

namespace AaxProbe {

Settings& settings() {
    static Settings s;
    return s;
}

Probe* Probe::last = nullptr;

// The base class is built before `shape`, so its arguments have to come from settings() directly.
Probe::Probe(audioMasterCallback master)
    : AudioEffectX(master, VstInt32(settings().programNames.size()), VstInt32(settings().parameterNames.size())),
      shape(settings()) {
    setUniqueID(shape.uniqueID);
    setNumInputs(shape.inputs);
    setNumOutputs(shape.outputs);
    programsAreChunks(shape.programChunks);
    if (shape.isSynth) isSynth();
    if (shape.canMono) cEffect.flags |= 1 << 3;
    if (shape.hasEditor) setEditor(new ProbeEditor(this));
    values.assign(shape.parameterNames.size(), 0.0f);
    // Values of 0.1, 0.2, 0.3 and so on differ from each other, so a mixed-up index shows.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.1f * float(i + 1);
    masterVersion = getMasterVersion();
    getHostVendorString(hostVendor);
    last = this;
}

Probe::~Probe() {
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // here even if no close came before.
    close();
    // A newer probe may have taken the pointer, which must then stay.
    if (last == this) last = nullptr;
}

void Probe::open() {
    // A second open must not assign over a running thread, as that would end the program too.
    if (!shape.displayThread || displayer.joinable()) return;
    displayer = std::thread([this] {
        while (!stopDisplayer.load()) {
            updateDisplay();
            ++displayUpdates;
            std::this_thread::yield();
        }
    });
}

void Probe::close() {
    stopDisplayer.store(true);
    if (displayer.joinable()) displayer.join();
}

VstIntPtr Probe::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (shape.recording) calls.push_back({opcode, index, value, opt});
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

// An input of 0.25 on both channels gives 0.375 and 0.5; without inputs the outputs are the
// constants 0.125 and 0.25.
void Probe::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    ++processCalls;
    // Output c carries input c (when there is one) plus (c + 1) / 8.
    for (int c = 0; c < shape.outputs; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[c][i] = (c < shape.inputs ? inputs[c][i] : 0.0f) + float(c + 1) / 8.0f;
    if (!shape.sends.empty()) {
        std::vector<VstEvent*> pointers;
        // Room for the header and one pointer per event. The buffer is freed on return, so the
        // list is valid only during the call to the host.
        std::vector<char> memory(sizeof(VstEvents) + sizeof(VstEvent*) * shape.sends.size());
        auto* list = reinterpret_cast<VstEvents*>(memory.data());
        list->numEvents = VstInt32(shape.sends.size());
        for (size_t i = 0; i < shape.sends.size(); ++i) vstEventAt(list, i) = reinterpret_cast<VstEvent*>(&shape.sends[i]);
        sendVstEventsToHost(list);
    }
}

VstInt32 Probe::processEvents(VstEvents* events) {
    // Counted even with recording off, when nothing may be allocated.
    lastEventCount = events->numEvents;
    if (!shape.recording) return 1;
    std::vector<VstMidiEvent> block;
    for (VstInt32 i = 0; i < events->numEvents; ++i)
        block.push_back(*reinterpret_cast<VstMidiEvent*>(vstEventAt(events, i)));
    eventBlocks.push_back(block);
    return 1;
}

void Probe::setParameter(VstInt32 index, float value) {
    // Noted before the range check, so a test also sees an index that `values` ignores.
    parameterSets.emplace_back(index, value);
    if (index >= 0 && size_t(index) < values.size()) values[size_t(index)] = value;
}

float Probe::getParameter(VstInt32 index) {
    return index >= 0 && size_t(index) < values.size() ? values[size_t(index)] : 0.0f;
}

void Probe::getParameterName(VstInt32 index, char* text) {
    std::strcpy(text, shape.parameterNames[size_t(index)].c_str());
}

bool Probe::getParameterProperties(VstInt32 index, VstParameterProperties* properties) {
    if (!properties || index < 0 || size_t(index) >= shape.parameterNames.size()) return false;
    std::snprintf(properties->label, sizeof properties->label, "%s", shape.parameterNames[size_t(index)].c_str());
    return true;
}

void Probe::getParameterDisplay(VstInt32 index, char* text) {
    std::snprintf(text, 32, "%.3f", double(getParameter(index)));
}

VstInt32 Probe::getChunk(void** data, bool) {
    // The host gets a pointer into this member, which stays good until the next getChunk replaces
    // the text.
    chunkText = state;
    *data = &chunkText[0];
    return VstInt32(chunkText.size());
}

// Takes states that start with "probe-state"; refuses others (-1).
VstInt32 Probe::setChunk(void* data, VstInt32 size, bool) {
    const std::string text(static_cast<const char*>(data), size_t(size));
    // Searching backwards from position 0 can match only at the start. A refused text leaves the
    // old state in place.
    if (text.rfind("probe-state", 0) != 0) return -1;
    state = text;
    return 0;
}

void Probe::setProgram(VstInt32 program) {
    AudioEffectX::setProgram(program);
    // Program 1 gives 2/4, 2/5, 2/6: each program and parameter can be told apart by its value.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(program + 1) / float(i + 4);
}

void Probe::getProgramName(char* name) {
    std::strcpy(name, shape.programNames[size_t(curProgram)].c_str());
}

bool Probe::getProductString(char* text) {
    std::strcpy(text, shape.product.c_str());
    return true;
}

bool Probe::getVendorString(char* text) {
    std::strcpy(text, shape.vendor.c_str());
    return true;
}

VstInt32 Probe::canDo(const char* text) {
    const std::string what(text);
    if (what == "bypass") return shape.canBypass ? 1 : -1;
    if (what == "receiveVstEvents" || what == "receiveVstMidiEvent") return shape.receivesMidi ? 1 : -1;
    return 0;
}

bool Probe::setBypass(bool on) {
    bypassCalls.push_back(on);
    return shape.canBypass;
}

ProbeEditor::ProbeEditor(AudioEffect* effect) : AEffEditor(effect) {}

bool ProbeEditor::getRect(ERect** rect) {
    *rect = &area;
    return true;
}

bool ProbeEditor::open(void* window) {
    AEffEditor::open(window);
    openedOn = window;
    ++opens;
    return true;
}

void ProbeEditor::close() {
    ++closes;
    AEffEditor::close();
}

}  // namespace AaxProbe

AudioEffect* createEffectInstance(audioMasterCallback master) { return new AaxProbe::Probe(master); }
