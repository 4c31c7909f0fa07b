#pragma once
// "Pad": a scripted panel standing for one drum pad of the instrument. It
// lights while the instrument holds its note (at an opacity that follows the
// note's velocity, or fully) and while the left button presses it; it tells
// its script of presses and of the engine's notes, and plays nothing itself:
//
//     var pad = new Pad("pad1");
//     pad.note = 36;                       // -1 (none): lit only while pressed
//     pad.activeBackground = "lit";        // skin key pad1.lit
//     pad.useAlphaVelocity = true;
//     pad.whenSet = function () { ... };   // left press; whenUnset at the release
//     pad.whenTriggered = function () { ... };  // the note became held
//     pad.whenReleased = function () { ... };   // ... and no longer is
//     pad.internalPad = "kick";
//     pad.whenPadLearned = function () { ... }; // the engine learned a note for "kick"
//
// The mouse and the engine's states share one active flag: a state that
// shows the note released ends a press too. A note outside 0 .. 127 counts
// as none.
//
// Threads: the UI context only.

#include "src/products/vykEngine/ui/frontEndEditor/CustomVykItem.h"
#include "vstguicontrols/controls/customPanel/customContainer.h"

#include <cstdint>
#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

class KeyboardState;

namespace Vyk {

class CustomPad : public CustomVykItemWithStateWatch<Corvane::CustomContainer> {
public:
    explicit CustomPad(const std::string& className);
    ~CustomPad() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;

    void onKeyboardStateChanged(const void* sender, const ::KeyboardState*& state);
    void onMidiPadLearnedNoteChanged(const void* sender, const std::string& name);
    void onInstrumentStateLoaded(const void* sender, void*& argument) override;

    const char* getCurrentVariant() const override;
    VSTGUI::CBitmap* getBackgroundBitmap() override;
    void drawBackgroundBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    bool swallowEvents() const override { return false; }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    int getNote() const { return note; }
    // Any value outside 0 .. 127 stores -1 (none).
    void setNote(int value);
    bool isActive() const { return active; }
    float getAlpha() const { return alpha; }
    VSTGUI::CBitmap* getActiveBackground() const { return activeBackground; }

    // ---- Script members ------------------------------------------------------------------
    int scriptGetNote() { return note; }
    void scriptSetNote(int value) { setNote(value); }
    std::string scriptGetInternalPad() { return internalPad; }
    void scriptSetInternalPad(const std::string& value) { internalPad = value; }
    std::string scriptGetActiveBackground() { return activeBackgroundKey; }
    void scriptSetActiveBackground(const std::string& key);
    bool scriptGetUseAlphaVelocity() { return useAlphaVelocity; }
    void scriptSetUseAlphaVelocity(bool value);

    static void registerScripts(duk_context* heap);

private:
    static bool leftButtonOnly(const VSTGUI::CButtonState& buttons);
    void leaveHub();

    int8_t note = -1;
    bool active = false;
    bool useAlphaVelocity = true;
    float alpha = 0.f;
    std::string activeBackgroundKey;
    VSTGUI::CBitmap* activeBackground = nullptr;
    std::string internalPad;
    PluginEvents* padHub = nullptr;
};

}  // namespace Vyk
