#pragma once
// The VST 2.4 editor of a plug-in whose user interface is a frame of this
// toolkit: it answers the host's editor calls and is the frame's editor.
//
// A derived editor makes its frame in open() (and keeps it in `frame`) and
// releases it in close(). idle() runs the frame's idle pass once at a time.

#include "platform/vst2/aeffeditor.h"
#include "platform/vstgui/cframe.h"

class AEffGUIEditor : public AEffEditor, public VSTGUI::VSTGUIEditorInterface {
public:
    explicit AEffGUIEditor(void* effect);
    ~AEffGUIEditor() override;

    // The editor rectangle (rect); true.
    bool getRect(ERect** ppRect) override;
    // Remembers the host window; true.
    bool open(void* ptr) override;
    void close() override;
    // The frame's idle pass, unless one runs already.
    void idle() override;
    // A host idles this open editor (effEditIdle): from now until close() its
    // windows are driven by the host's idle calls only, never by the message
    // thread (RunLoop::claimWindowsForHost). Once per opening; nothing while
    // the editor has no frame. UI context.
    void claimForHostIdle();
    bool isClaimedForHostIdle() const { return claimedForHost; }
    // Keys and the wheel go to the frame (at the last mouse position).
    bool onKeyDown(VstKeyCode& keyCode) override;
    bool onKeyUp(VstKeyCode& keyCode) override;
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 mode) override;

    // ---- VSTGUIEditorInterface ----------------------------------------------------
    void doIdleStuff() override;
    void beginEdit(int32_t index) override;
    void endEdit(int32_t index) override;
    VSTGUI::CFrame* getFrame() const override { return frame; }
    int32_t getKnobMode() const override { return knobMode; }

protected:
    ERect rect{};
    VSTGUI::CFrame* frame = nullptr;
    bool inIdleStuff = false;
    bool claimedForHost = false;
    static int32_t knobMode;
};
