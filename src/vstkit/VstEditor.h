#pragma once
// The plug-in's editor: the VST 2.4 editor calls on a frame of the toolkit.
//
// It gives the host the editor's size (the description's editor width and
// height), opens a new frame on the host's window at every open and releases
// it at close, runs the frame's idle work, carries size changes between the
// frame and the host, polls the plug-in's keyboard, mod wheel and pitch bend
// for the controls (hub events keyboardStateChanged, modWheelChanged,
// pitchWheelChanged) at each host idle and, while open, on every tick of the
// UI timer (hosts that never idle included), and keeps a JSON state that controls save and restore
// each time the editor closes and opens again (hub events saveEditorState
// and applyEditorState); the state is not part of the host's chunk.
//
// Its frame, VstEditor::VstEditorFrame, adds a stack of modal views over a
// dimming obscurer, right clicks made with the control key, and resizing the
// host is told about. The GUI library above this one installs the frame the
// editors make (setFrameFactory): one whose children are laid out by
// constraints, so that views placed against the frame follow its resizes
// (getFrameLayoutStrategy), with the skinned obscurer.
//
// Threads: the UI context only (host editor calls take the UI lock). The
// hub's setWaitCursorRequested may be raised on any thread that holds the
// UI lock; views marked dirty from other threads are redrawn on the next
// idle pass.

#include "platform/vstgui/aeffguieditor.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cfont.h"
#include "platform/vstgui/cframe.h"
#include "src/vstkit/Delegate.h"

#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Corvane {

class ConstraintLayoutStrategy;
class VstPlugin;

class VstEditor : public VSTGUI::CBaseObject, public AEffGUIEditor, public VSTGUI::CControlListener {
public:
    class VstEditorFrame;
    class AlertBanner;

    // What the editor needs of the skin store, which belongs to the GUI
    // library above this one; that library installs it. Without it the
    // editor has no skin: no home folder is set and the frame has no
    // background bitmap.
    struct SkinAccess {
        // Makes the folder the skin's home (before the store is first used).
        std::function<void(const std::string& folder)> setHomePath;
        // The bitmap of prefix.key (owned by the store), or null.
        std::function<VSTGUI::CBitmap*(const std::string& prefix, const std::string& key)> bitmap;
    };
    // UI thread, before editors are made.
    static void setSkinAccess(SkinAccess access);
    static const SkinAccess& getSkinAccess();

    // Makes the frame of every editor that opens (createMainFrame); without
    // one, editors make a plain VstEditorFrame. UI thread, before editors
    // open.
    using FrameFactory = std::function<VstEditorFrame*(const VSTGUI::CRect& rect, VstPlugin* plugin)>;
    static void setFrameFactory(FrameFactory factory);

    // Editors open in the process.
    static int _ninstances;

    // Registers itself as the plug-in's editor; the install directory's
    // "skin" folder, when there is one, becomes the skin's home. UI thread.
    explicit VstEditor(VstPlugin* plugin);
    // Unsubscribes from the hub and closes the editor when open.
    ~VstEditor() override;

    // ---- Operations added, in slot order ---------------------------------------------
    // A new frame on the host window; false (and closed again) when no frame
    // can be made or shown.
    bool open(void* window) override;
    void close() override;
    // With the editor's own state.
    virtual void saveState();
    virtual void restoreState();
    // Raises the hub's saveEditorState (listeners write into v), respectively
    // applyEditorState with v.
    virtual void saveState(picojson::value& v);
    virtual void restoreState(const picojson::value& v);
    bool getRect(ERect** rect) override;
    // The frame's idle, a pending resize, then the keyboard and wheels.
    void idle() override;
    void valueChanged(VSTGUI::CControl* control) override;
    // Asks a host that can size its window to take the new size; true.
    bool beforeSizeChange(const VSTGUI::CRect& newRect, const VSTGUI::CRect& oldRect) override;
    // The installed frame factory's frame, else a plain VstEditorFrame.
    virtual VSTGUI::CFrame* createMainFrame(const VSTGUI::CRect& rect, VstPlugin* plugin);

    // ---- Other operations ---------------------------------------------------------------
    // The editor rectangle becomes (0, 0, width, height) of rect; the frame and
    // the host follow on the next idle.
    void scheduleNewSize(const VSTGUI::CRect& rect);
    // The frame shows the wait cursor while `wait` is true.
    void onSetWaitCursorRequested(const void* sender, const bool& wait);
    // The plug-in's keyboard, mod wheel and pitch bend: the hub hears of
    // each change since the last poll.
    void pollKeyboardAndWheels();
    VstPlugin* getPlugin() const { return plugin; }
    const picojson::value& getState() const { return state; }
    // Alerts reach the musician in the editor: those of this instance and
    // of the whole process (never another instance's) raised since this
    // editor was made and not dismissed yet (also those raised while it was
    // closed) show in a banner over the top of the frame, until a click on
    // it dismisses them. Called at every idle and UI timer tick while open.
    void showPendingAlerts();
    // The banner on the open frame, or null when no alert waits.
    AlertBanner* getAlertBanner() const { return alertBanner; }
    // What a click on the banner does: its alerts count as seen, and the
    // banner goes at the next idle or tick.
    void dismissAlerts();
    // The layout strategy of the open frame's children; null without a frame
    // or on a frame that lays nothing out.
    ConstraintLayoutStrategy* getFrameLayoutStrategy() const;
    // Between a successful open and the close.
    bool isOpen() override { return opened; }

protected:
    VstPlugin* plugin;
    // The window type frames open with (tests use offscreen frames).
    VSTGUI::PlatformType platformType = VSTGUI::PlatformType::kDefaultNative;
    // Start with no value, so that the first idle reports both.
    float lastModWheel;
    float lastPitchBend;
    bool resizePending = false;
    picojson::value state;

private:
    // The UI timer's call while open: the keyboard and wheels.
    bool onUiTimer(void*& data);

    bool opened = false;
    Delegate<VstEditor, void*> uiTimerCall;
    // The newest alert dismissed (or older than this editor).
    std::uint64_t alertsSeenUpTo;
    // The newest alert the banner shows.
    std::uint64_t alertsShownUpTo = 0;
    AlertBanner* alertBanner = nullptr;  // owned by the frame
};

// The banner of alerts: the newest alerts over the top of the frame, each
// wrapped at blanks into rows as wide as the banner, and how to dismiss
// them and where the log file is. Opaque: what lies under it does not show
// through. The rows take at most half the frame's height: the oldest
// alerts give way first, and an alert too long even alone ends its last row
// with "...".
class VstEditor::AlertBanner : public VSTGUI::CView {
public:
    static constexpr int kLineHeight = 16;
    static constexpr int kMaxLines = 4;
    // Between the banner's sides and its text.
    static constexpr int kTextInset = 8;

    AlertBanner(const VSTGUI::CRect& size, VstEditor* editor);
    // The alerts shown ("title: message", newest last), then the hint line,
    // each text as one line; the rows drawn, the hint's `hintRowCount` last.
    void setLines(std::vector<std::string> lines, std::vector<std::string> rows, size_t hintRowCount);
    const std::vector<std::string>& getLines() const { return lines; }
    // What is drawn: one text per row, top to bottom.
    const std::vector<std::string>& getRows() const { return rows; }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // `text` cut at blanks into rows no wider than `width` as `measure`
    // gives widths (a word wider than that alone is cut between its
    // characters); one row at least.
    static std::vector<std::string> wrap(const std::string& text, double width,
                                         const std::function<double(const std::string&)>& measure);
    // The banner's font.
    static VSTGUI::CFontDesc* font();

private:
    VstEditor* editor;
    std::vector<std::string> lines;
    std::vector<std::string> rows;
    size_t hintRowCount = 0;
};

// The editor's frame: a modal stack over an obscurer, a secondary click
// (kApple) as right click, resizes that reach the editor and the host.
class VstEditor::VstEditorFrame : public VSTGUI::CFrame {
public:
    static const char* const kClassName;  // "Frame"

    // Makes the view that dims the frame under modal views. The default
    // paints it with translucent black; the controls library installs its
    // skinned obscurer here.
    using ObscurerFactory = std::function<VSTGUI::CView*(const VSTGUI::CRect&)>;
    static void setObscurerFactory(ObscurerFactory factory);

    VstEditorFrame(const VSTGUI::CRect& rect, VstPlugin* plugin);
    ~VstEditorFrame() override;

    // Gives the frame the editor and opens it on the window.
    bool init(void* window, VstEditor* editor, VSTGUI::PlatformType type = VSTGUI::PlatformType::kDefaultNative);

    // Pushes `view` (not in any container) on the modal stack, centred over
    // the obscurer, and moves the focus into it; false when it already has a
    // parent. Null pops the current one: the previous one comes back, or the
    // obscurer goes when none is left. Popped views are handed back to the
    // caller, not released.
    bool setModalView(VSTGUI::CView* view) override;
    const std::vector<VSTGUI::CView*>& getModalViews() const { return modalViews; }
    VSTGUI::CView* getObscurer() const { return obscurer; }

    // The frame's size changes (the editor and host are asked), then the
    // editor schedules the new size.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    // The size the editor scheduled: taken as setViewSize takes any (children
    // laid out again), without scheduling it once more.
    void takeEditorSize(const VSTGUI::CRect& rect);
    // The strategy that lays the children out; none in this frame.
    virtual ConstraintLayoutStrategy* getLayoutStrategy() { return nullptr; }
    // A left press with the secondary-click key (kApple, the Mac's Control
    // key) becomes a right press; a Control-click under X11 (kControl) stays
    // a left press with Control, the value controls' reset to the default.
    VSTGUI::CMouseEventResult platformOnMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // A press while a child still tracks an earlier one is swallowed.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void platformOnActivate(bool active) override;
    // Nothing animates in this toolkit yet; kept for the close sequence.
    void abortAnimations() {}

    VstPlugin* getPlugin() const { return plugin; }

private:
    bool show(VSTGUI::CView* view);

    std::vector<VSTGUI::CView*> modalViews;
    VSTGUI::CView* obscurer;
    VstPlugin* plugin;
    bool takingEditorSize = false;
};

}  // namespace Corvane
