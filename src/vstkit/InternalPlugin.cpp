/*
 * Runs one processing unit: it takes rate and block size from an event hub, keeps normalised
 * parameter values, renders audio in pieces between MIDI events and control ticks, and reads and
 * writes its state as JSON. start must come before parameter values can be set, because they are
 * sized there, or earlier when a state is read apart. After that, defaults, hosts and saved states
 * all go through setParameter, which stores the value and hands it to applyParameter. Both block
 * entry points share one loop, whose control tick countdown lasts across blocks. The editor view
 * belongs to its parent container, so the unit keeps just a pointer and listens for the view's
 * deletion.
 */
#include "src/vstkit/InternalPlugin.h"

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cviewcontainer.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/VstPluginAccess.h"

#include <Poco/Delegate.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Corvane {

namespace {

// getTempo and getInvTempo fall back to this pair separately, so the two must stay inverses of
// each other.
constexpr float kDefaultTempo = 120.0f;
constexpr float kDefaultInvTempo = 1.0f / 120.0f;

// A JSON number narrowed to float; values beyond the float range stop at its
// largest finite value instead of overflowing.
float narrowToFloat(double value) {
    // Casting a double beyond the float range is undefined or gives infinity, which setParameter
    // would ignore as non-finite. Stopping at FLT_MAX keeps the number usable: 1e300 becomes
    // FLT_MAX, and setParameter then holds it to 1.
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace

InternalPlugin::InternalPlugin(InternalPluginRegistry* registry, const std::string& uid)
    : ObjectWithUID<InternalPlugin>(registry, uid), ThrottledRefresh(102, true) {
    // Read back through getUID, since the uid argument may be empty and the registered one is then
    // new.
    instanceName = getUID();
}

InternalPlugin::~InternalPlugin() {
    // By now the subclass part is gone, so a subclass's own stop would not run from here. The
    // qualified name makes that plain; this call just takes the delegates off the hub, which would
    // otherwise keep calling a deleted unit.
    if (events)
        InternalPlugin::stop();
}

bool InternalPlugin::isSilent() const { return false; }

void InternalPlugin::saveData(SaveFlags flags) { (void)flags; }

// The unit must have been made with new, and the caller must not touch it afterwards.
void InternalPlugin::release() { delete this; }

void InternalPlugin::start(LocalEvents* hub) {
    if (!hub)
        return;
    if (hub->mainVst) {
        sampleRate = VstPluginAccess::processingSampleRate(*hub->mainVst);
        blockSize = VstPluginAccess::processingBlockSize(*hub->mainVst);
    }
    // The control rate is read once per start; block processing uses this copy, so a different
    // answer from getControlRate takes effect at the next start. A full countdown puts the first
    // tick one whole period after the start.
    controlRate = getControlRate();
    tickCountdown = controlRate;
    // Rate and block size go out before makeParameters, so applyParameter already works with the
    // final values. On a first start the parameters may not be sized yet, and an override that
    // reads getParameter here then gets 0.
    updateSampleRate(sampleRate);
    updateBlockSize(static_cast<int>(blockSize));
    // A restart must leave the old hub first, or its events would go on reaching this unit, and a
    // restart on the same hub would add the delegates a second time.
    if (events)
        stop();
    // Set before makeParameters, so an applyParameter that asks for the tempo or the main plug-in
    // during the first defaults already finds the hub.
    events = hub;
    events->sampleRateChanged += Poco::delegate(this, &InternalPlugin::onSampleRateChanged);
    events->blockSizeChanged += Poco::delegate(this, &InternalPlugin::onBlockSizeChanged);
    makeParameters();
}

namespace {

// Plain data: a thread-local with a destructor would keep the library loaded
// until its thread ends.
thread_local bool readingApart = false;

}  // namespace

// Saving the previous flag is what lets scopes nest: the outer one saves false and the inner one
// saves true, so ending the inner one leaves the flag true and ending the outer one clears it.
// Scopes must therefore end in reverse order, on the thread that made them.
InternalPlugin::ReadApart::ReadApart() : outer(readingApart) { readingApart = true; }

InternalPlugin::ReadApart::~ReadApart() { readingApart = outer; }

bool InternalPlugin::ReadApart::active() { return readingApart; }

void InternalPlugin::makeParameters() {
    // Sized values are kept, so a restart, or a start after a state was read apart, does not put
    // the defaults back.
    if (!parameters.empty())
        return;
    const int count = getNumParameters();
    if (count <= 0)
        return;
    // The store is sized before the loop because setParameter ignores an index outside it. Going
    // through setParameter also quantises each default and applies it to the sound.
    parameters.assign(static_cast<std::size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i)
        setParameter(i, getDefaultParameterValue(i));
}

void InternalPlugin::stop() {
    if (!events)
        return;
    // Poco finds the delegate to remove by comparing target and method, so a freshly built equal
    // one does the job.
    events->sampleRateChanged -= Poco::delegate(this, &InternalPlugin::onSampleRateChanged);
    events->blockSizeChanged -= Poco::delegate(this, &InternalPlugin::onBlockSizeChanged);
    events = nullptr;
}

void InternalPlugin::notify(const char* message, void* data) {
    (void)message;
    (void)data;
}

int InternalPlugin::getControlRate() const { return 0; }

float InternalPlugin::getInvControlRate() const {
    const int rate = getControlRate();
    return rate == 0 ? 1.0f : 1.0f / static_cast<float>(rate);
}

void InternalPlugin::setProgramName(const std::string& name) {
    programName = name;
    if (events)
        events->programNameChanged.notify(this, LocalEvents::ProgramName(getUID(), name));
}

std::string InternalPlugin::getProgramName() const { return programName; }

void InternalPlugin::processReplacing(IMidiEventsSource& source, float** inputs, float** outputs, int frames) {
    process<false>(source, inputs, outputs, frames);
}

void InternalPlugin::processMix(IMidiEventsSource& source, float** inputs, float** outputs, int frames) {
    process<true>(source, inputs, outputs, frames);
}

// With 64 frames, a control rate of 32, a countdown of 10 and a note at frame 20, the pieces are
// 0-10 (tick), 10-20, then the note is decoded, 20-42 (tick) and 42-64, which leaves a countdown
// of 10 for the next block. When a tick and an event meet at one frame, the tick runs first.
template <bool Mix>
void InternalPlugin::process(IMidiEventsSource& source, float** inputs, float** outputs, int frames) {
    source.start();
    VstEvent* next = source.getNext();
    // An event stamped at or past the block's end is played at its last
    // frame: a late note-off still ends its note.
    const int lastFrame = frames > 0 ? frames - 1 : 0;
    auto due = [lastFrame](const VstEvent* event) {
        return event->deltaFrames < lastFrame ? event->deltaFrames : lastFrame;
    };
    // Whether a message cuts the render hangs on its status byte and on what
    // the plug-in holds: asked once per status byte a block, however many
    // messages of it the host sends (0 not asked yet, 1 cuts, -1 does not).
    signed char cuts[256];
    std::memset(cuts, 0, sizeof cuts);
    auto cutsNothing = [this, &cuts](const VstEvent* event) {
        if (event->type != kVstMidiType) return false;
        const char* midiData = reinterpret_cast<const VstMidiEvent*>(event)->midiData;
        // The cast to unsigned matters: status bytes are 0x80 and above, and would be negative
        // indices where char is signed.
        signed char& verdict = cuts[static_cast<unsigned char>(midiData[0])];
        if (verdict == 0) {
            verdict = messageCutsRender(midiData) ? 1 : -1;
            // Relaxed order is enough, as this is a plain count that no other data depends on.
            messageVerdicts.fetch_add(1, std::memory_order_relaxed);
        }
        return verdict < 0;
    };
    int position = 0;
    while (position < frames) {
        // Events due at or before this frame go to the decoder first, and so
        // do the messages after them that change no sound. Only MIDI
        // messages carry MIDI bytes; other kinds of event are passed over.
        while (next && (due(next) <= position || cutsNothing(next))) {
            if (next->type == kVstMidiType)
                handleEvent(reinterpret_cast<VstMidiEvent*>(next)->midiData);
            next = source.getNext();
        }
        const int end = next ? due(next) : frames;
        if (controlRate <= 0) {
            if (Mix)
                renderMix(inputs, outputs, position, end - position);
            else
                render(inputs, outputs, position, end - position);
            position = end;
            continue;
        }
        if (tickCountdown <= 0)  // never split into empty pieces
            tickCountdown = controlRate;
        while (position < end) {
            // The piece ends at whichever comes first, the next tick or the next event. The
            // remaining countdown is kept, so an event in the middle of a period does not shift
            // the tick.
            const int n = tickCountdown < end - position ? tickCountdown : end - position;
            if (Mix)
                renderMix(inputs, outputs, position, n);
            else
                render(inputs, outputs, position, n);
            tickCountdown -= n;
            if (tickCountdown <= 0) {
                tickCountdown = controlRate;
                krateProcessing();
            }
            position += n;
        }
    }
}

bool InternalPlugin::messageCutsRender(const char*) { return true; }

float InternalPlugin::getDefaultParameterValue(int index) const { return isParameterBipolar(index) ? 0.5f : 0.0f; }

bool InternalPlugin::isParameterBipolar(int index) const {
    (void)index;
    return false;
}

bool InternalPlugin::setBypass(bool bypass) {
    bypassed = bypass;
    return true;
}

float InternalPlugin::getParameter(int index) const {
    // The cast turns a negative index into a huge one, so a single comparison covers both ends.
    return static_cast<std::size_t>(index) < parameters.size() ? parameters[static_cast<std::size_t>(index)] : 0.0f;
}

void InternalPlugin::setParameter(int index, float value) {
    if (static_cast<std::size_t>(index) >= parameters.size())
        return;
    // A non-finite value changes nothing: one NaN would poison every later
    // sample of the module. A value is normalised: one outside 0..1 (a
    // preset's, a host's, a script's) is held to the nearer end, which is
    // how the modules always sounded it, and so the state keeps it in range.
    if (!std::isfinite(value))
        return;
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    // Quantising comes after the range check and its result is stored as it stands, so an override
    // has to keep the value within 0..1 itself.
    quantizeParameterValue(index, value);
    parameters.set(static_cast<std::size_t>(index), value);
    // Runs after the store, so what it changes reaches the sound but not getParameter or a saved
    // state.
    modifyParameterValue(index, value);
    applyParameter(index, value);
    if (editorView)
        markDirty();
}

void InternalPlugin::quantizeParameterValue(int index, float& value) {
    (void)index;
    (void)value;
}

void InternalPlugin::modifyParameterValue(int index, float& value) {
    (void)index;
    (void)value;
}

bool InternalPlugin::isParameterInEffect(int) const {
    return true;
}

bool InternalPlugin::isParameterInEffectHolding(int index, const HeldValues&) const {
    return isParameterInEffect(index);
}

std::string InternalPlugin::getParameterDisplay(int index, float value) const {
    // Maps 0..1 to -1..1: a bipolar 0.25 becomes -0.5 and shows "-50", and 0.5 shows "0".
    if (isParameterBipolar(index))
        value = 2.0f * value - 1.0f;
    const float scaled = value * 100.0f;
    // Truncation toward zero; what no int can hold stops at the int range.
    int shown = 0;
    // INT_MAX as a float rounds up to 2147483648, one more than an int holds, so the comparison
    // has to include equality. NaN fails all the tests on the range and shows 0.
    if (scaled >= static_cast<float>(INT_MAX))
        shown = INT_MAX;
    else if (scaled <= static_cast<float>(INT_MIN))
        shown = INT_MIN;
    else if (!std::isnan(scaled))
        shown = static_cast<int>(std::lround(scaled));
    // The longest text, "-2147483648", takes 12 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", shown);
    return text;
}

void InternalPlugin::closeEditor() {
    if (!editorView)
        return;
    VSTGUI::CView* view = editorView;
    // The unit stops listening and clears its pointer before the view is removed, so the deletion
    // does not come back into viewWillDelete and nothing reaches a dying view through editorView.
    view->unregisterViewListener(this);
    editorView = nullptr;
    if (auto* parent = static_cast<VSTGUI::CViewContainer*>(view->getParentView()))
        parent->removeView(view, true);
}

std::string InternalPlugin::getShortName() const { return getName(); }

int InternalPlugin::canDo(char* text) {
    (void)text;
    return 0;
}

int InternalPlugin::processEvents(VstEvents* vstEvents) {
    (void)vstEvents;
    return 0;
}

void* InternalPlugin::getCreator() const { return nullptr; }

VSTGUI::CView* InternalPlugin::createEditor() { return nullptr; }

void InternalPlugin::getState(picojson::value& state) const {
    getProgramState(state, true);
    // getProgramState is virtual, and get on a value that is not an object would fail, so the type
    // is checked before the uid and parameters are added.
    if (state.is<picojson::object>()) {
        Json::set(state, "uid", getUID());
        if (saveParametersWithPluginState())
            saveParametersInState(state.get<picojson::object>());
    }
}

bool InternalPlugin::setState(const picojson::value& state) {
    std::string uid;
    // The uid is read before anything changes, so a refused state leaves the unit as it was.
    if (!state.is<picojson::object>() || !Json::read(state, "uid", uid))
        return false;
    // Done before setProgramState, because a state without an instance name falls back to getUID,
    // which must already be the new uid.
    if (uid != getUID())
        setUID(uid);
    return setProgramState(state, true);
}

bool InternalPlugin::setProgramState(const picojson::value& state, bool wholeState) {
    (void)wholeState;
    if (!state.is<picojson::object>())
        return false;
    markDirty();
    if (ReadApart::active())
        makeParameters();

    // Keys of another JSON type count as missing.
    std::string name = kDefaultProgramName;
    Json::read(state, "programName", name);
    // A started unit announces the new name here, before the parameters below are set, so a
    // listener that reads values during the event still sees the old ones.
    setProgramName(name);

    const picojson::value* values = Json::find(state, "parameters");
    if (values && values->is<picojson::array>())
        setParametersFromState(values->get<picojson::array>(), state);

    bool bypass = false;
    Json::read(state, "bypassed", bypass);
    setBypass(bypass);

    std::string instance = getUID();
    Json::read(state, "instanceName", instance);
    instanceName = instance;
    return true;
}

bool InternalPlugin::setProgramState(const std::string& text) {
    if (text.empty())
        return false;
    picojson::value state;
    std::string error;
    if (!Json::parse(state, text, error)) {
        jsonParseError(error);
        return false;
    }
    return setProgramState(state, false);
}

void InternalPlugin::getProgramState(picojson::value& state, bool wholeState) const {
    (void)wholeState;
    Json::set(state, "pluginName", getName());
    Json::set(state, "path", getPath());
    Json::set(state, "bypassed", bypassed);
    Json::set(state, "instanceName", instanceName);
    Json::set(state, "programName", programName);
    if (saveParametersWithProgramState())
        saveParametersInState(state.get<picojson::object>());
}

void InternalPlugin::krateProcessing() {}

bool InternalPlugin::saveParametersWithProgramState() const { return true; }

bool InternalPlugin::saveParametersWithPluginState() const { return false; }

void InternalPlugin::setParametersFromState(const std::vector<picojson::value>& values, const picojson::value& state) {
    (void)state;
    // Does nothing when setProgramState has already sized the parameters; it serves a direct call
    // to this method.
    if (ReadApart::active())
        makeParameters();
    // For ["-", 2.5, 0.25], parameter 0 takes its default, parameter 1 is held to 1 and parameter
    // 2 becomes 0.25. A list shorter than the parameters leaves the rest as they are.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const picojson::value& value = values[i];
        // A position no int can hold becomes -1, which setParameter ignores, instead of wrapping
        // round to a valid index.
        const int index = i > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(i);
        if (value.is<std::string>()) {
            if (value.get<std::string>() == kUseDefaultParameterValue)
                setParameter(index, getDefaultParameterValue(index));
        } else if (double number = 0.0; Json::numberOf(value, number)) {
            // 1 is the value 1.0, however it is spelt.
            setParameter(index, narrowToFloat(number));
        }
    }
}

void InternalPlugin::onBlockSizeChanged(const void* sender, const unsigned int& size) {
    (void)sender;
    // Stored before the update call, so an override that reads getBlockSize sees the new size; the
    // rate handler below keeps the same order.
    blockSize = size;
    updateBlockSize(static_cast<int>(size));
}

void InternalPlugin::onSampleRateChanged(const void* sender, const float& rate) {
    (void)sender;
    sampleRate = rate;
    updateSampleRate(rate);
}

void InternalPlugin::refreshEditor() {}

void InternalPlugin::beginFadeOut() {}

void InternalPlugin::takeEventsBetweenBlocks(IMidiEventsSource& source) {
    // No frames are rendered here, so the events' frame stamps play no part and just their order
    // counts.
    source.start();
    while (VstEvent* event = source.getNext())
        if (event->type == kVstMidiType) handleEvent(reinterpret_cast<VstMidiEvent*>(event)->midiData);
}

void InternalPlugin::viewSizeChanged(VSTGUI::CView* view, const VSTGUI::CRect& oldSize) {
    (void)view;
    (void)oldSize;
}

void InternalPlugin::viewAttached(VSTGUI::CView* view) { (void)view; }

void InternalPlugin::viewRemoved(VSTGUI::CView* view) { (void)view; }

void InternalPlugin::viewLostFocus(VSTGUI::CView* view) { (void)view; }

void InternalPlugin::viewTookFocus(VSTGUI::CView* view) { (void)view; }

void InternalPlugin::viewWillDelete(VSTGUI::CView* view) {
    // The check also protects forgetEditorView, which uses the pointer without testing it.
    if (view && view == editorView)
        forgetEditorView();
}

void InternalPlugin::throttledRefresh() { refreshEditor(); }

bool InternalPlugin::attachEditor(VSTGUI::CViewContainer* container) {
    if (!container)
        return false;  // nowhere to put it: nothing is made or moved
    if (!editorView)
        editorView = createEditor();
    if (!editorView)
        return false;
    // A view attached before is already registered. Taking the unit off first leaves one
    // registration after the move, and the unit hears nothing of the removal from the old parent.
    editorView->unregisterViewListener(this);
    if (auto* parent = static_cast<VSTGUI::CViewContainer*>(editorView->getParentView()))
        parent->removeView(editorView, false);
    editorView->registerViewListener(this);
    return container->addView(editorView);
}

void InternalPlugin::removeEditor() { closeEditor(); }

void InternalPlugin::saveParametersInState(std::map<std::string, picojson::value>& object) const {
    const int count = getNumParameters();
    picojson::array values;
    values.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    // Goes by getNumParameters and not by the stored size, so the array has its full length even
    // before the parameters are sized; getParameter gives 0 for each of them then.
    for (int i = 0; i < count; ++i)
        values.push_back(Json::number(static_cast<double>(getParameter(i))));
    object["parameters"] = picojson::value(std::move(values));
}

VstPlugin* InternalPlugin::getMainVst() { return events ? events->mainVst : nullptr; }

const VstPlugin* InternalPlugin::getMainVst() const { return events ? events->mainVst : nullptr; }

float InternalPlugin::getOversampledSampleRate() const {
    // Asks the plug-in object on each call, while sampleRate holds what the last start or rate
    // event brought.
    if (events && events->mainVst)
        return VstPluginAccess::processingSampleRate(*events->mainVst);
    return sampleRate;
}

float InternalPlugin::getTempo() const {
    if (events && events->mainVst)
        return VstPluginAccess::tempo(*events->mainVst);
    return kDefaultTempo;
}

float InternalPlugin::getInvTempo() const {
    if (events && events->mainVst)
        return VstPluginAccess::invTempo(*events->mainVst);
    return kDefaultInvTempo;
}

bool InternalPlugin::isRenderingOffline() const {
    return events && events->mainVst && VstPluginAccess::renderingOffline(*events->mainVst);
}

void InternalPlugin::forgetEditorView() {
    // The caller must have checked that editorView is not null.
    editorView->unregisterViewListener(this);
    editorView = nullptr;
}

}  // namespace Corvane
