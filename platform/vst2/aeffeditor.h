#pragma once
// Base of a VST 2.4 plug-in editor: the object behind the effEdit* opcodes.
// The plug-in owns it (AudioEffect::setEditor); the toolkit's editor classes
// derive from it.

#include "aeffectx.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect), systemWindow(nullptr) {}
    virtual ~AEffEditor() = default;

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual AudioEffect* getEffect() { return effect; }

    // effEditGetRect: stores a pointer to the editor rectangle (owned by the
    // editor, valid until the next call) and answers true; the base has none.
    virtual bool getRect(ERect** rect) {
        if (rect) *rect = nullptr;
        return false;
    }
    // effEditOpen: opens the editor inside the host's native window
    // (an X11 window id on Linux). The base only remembers the window.
    virtual bool open(void* ptr) {
        systemWindow = ptr;
        return false;
    }
    // effEditClose.
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    // effEditIdle: optional; hosts may never send it.
    virtual void idle() {}

    // effEditKeyDown / effEditKeyUp: true when the key was used.
    virtual bool onKeyDown(VstKeyCode& keyCode) {
        (void)keyCode;
        return false;
    }
    virtual bool onKeyUp(VstKeyCode& keyCode) {
        (void)keyCode;
        return false;
    }
    virtual bool onWheel(float distance) {
        (void)distance;
        return false;
    }
    // effSetEditKnobMode: 0 circular, 1 circular relative, 2 linear.
    virtual bool setKnobMode(VstInt32 mode) {
        (void)mode;
        return false;
    }

protected:
    AudioEffect* effect;
    void* systemWindow;
};
