// The VST 2.4 editor over a frame. See aeffguieditor.h.
#include "platform/vstgui/aeffguieditor.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/runloop.h"

// Links the host's editor calls to a toolkit frame and sends the frame's edit gestures back to the
// effect. Idle, key and wheel calls do nothing until a derived editor has set the frame. A claim
// for host idling is taken at most once per opening and given back by close() or, failing that, by
// the destructor. The knob mode is static, so one host call sets it for every editor in the
// process.
int32_t AEffGUIEditor::knobMode = 0;

// The void pointer must have been made from an AudioEffect*, because the cast back cannot adjust
// the address.
AEffGUIEditor::AEffGUIEditor(void* effect) : AEffEditor(static_cast<AudioEffect*>(effect)) {
    if (this->effect)
        this->effect->setEditor(this);
}

AEffGUIEditor::~AEffGUIEditor() {
    if (claimedForHost)
        VSTGUI::RunLoop::releaseWindowsFromHost();
}

bool AEffGUIEditor::getRect(ERect** ppRect) {
    if (!ppRect)
        return false;
    *ppRect = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr) {
    AEffEditor::open(ptr);
    return true;
}

void AEffGUIEditor::close() {
    if (claimedForHost) {
        // Cleared before the release, so the destructor does not release the same claim again.
        claimedForHost = false;
        VSTGUI::RunLoop::releaseWindowsFromHost();
    }
    AEffEditor::close();
}

void AEffGUIEditor::claimForHostIdle() {
    if (claimedForHost || !frame)
        return;
    claimedForHost = true;
    VSTGUI::RunLoop::claimWindowsForHost();
}

void AEffGUIEditor::idle() {
    if (inIdleStuff || !frame)
        return;
    // While this is set, a nested call, for example through doIdleStuff(), returns at the check
    // above.
    inIdleStuff = true;
    frame->idle();
    inIdleStuff = false;
}

void AEffGUIEditor::doIdleStuff() { idle(); }

bool AEffGUIEditor::onKeyDown(VstKeyCode& keyCode) { return frame && frame->platformOnKeyDown(keyCode); }

bool AEffGUIEditor::onKeyUp(VstKeyCode& keyCode) { return frame && frame->platformOnKeyUp(keyCode); }

bool AEffGUIEditor::onWheel(float distance) {
    if (!frame)
        return false;
    return frame->platformOnMouseWheel(frame->getCurrentMouseLocation(), distance, frame->getCurrentMouseButtons());
}

bool AEffGUIEditor::setKnobMode(VstInt32 mode) {
    knobMode = mode;
    return true;
}

void AEffGUIEditor::beginEdit(int32_t index) {
    // The gesture calls exist only in AudioEffectX; for a null or plain AudioEffect the cast gives
    // null and the gesture is dropped.
    if (auto* x = dynamic_cast<AudioEffectX*>(effect))
        x->beginEdit(index);
}

void AEffGUIEditor::endEdit(int32_t index) {
    if (auto* x = dynamic_cast<AudioEffectX*>(effect))
        x->endEdit(index);
}
