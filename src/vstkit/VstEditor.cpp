// The plug-in's editor and its frame. See VstEditor.h.
#include "src/vstkit/VstEditor.h"

#include "patterns/CaughtFailure.h"
#include "platform/vstgui/cdrawcontext.h"
#include "src/vstkit/LocalEvents.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/PluginDescription.h"
#include "src/vstkit/VstPlugin.h"
#include "vsthost/KeyboardState.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cmath>
#include <limits>

namespace Corvane {

using namespace VSTGUI;

namespace {

// The default obscurer: the frame dimmed with translucent black. It takes no
// clicks of its own (the modal view takes every click anyway).
class DimmingView : public CView {
public:
    explicit DimmingView(const CRect& size) : CView(size) { setMouseEnabled(false); }
    void draw(CDrawContext* context) override {
        context->setFillColor(CColor(0, 0, 0, 128));
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
};

// Held in a function's static, which is built at first use, so a factory can be set from another
// file's static initializer whatever the order.
VstEditor::VstEditorFrame::ObscurerFactory& obscurerFactory() {
    static VstEditor::VstEditorFrame::ObscurerFactory factory;
    return factory;
}

VstEditor::SkinAccess& skinAccess() {
    static VstEditor::SkinAccess access;
    return access;
}

VstEditor::FrameFactory& frameFactory() {
    static VstEditor::FrameFactory factory;
    return factory;
}

}  // namespace

// Counts open editors, not constructed ones: open() adds one and close() takes it off.
int VstEditor::_ninstances = 0;

// Editors and frames read the access while they are constructed, so it has to be set before the
// first editor is made.
void VstEditor::setSkinAccess(SkinAccess access) { skinAccess() = std::move(access); }

const VstEditor::SkinAccess& VstEditor::getSkinAccess() { return skinAccess(); }

// Read at each open(); an editor that is already open keeps its frame.
void VstEditor::setFrameFactory(FrameFactory factory) { frameFactory() = std::move(factory); }

// ---- VstEditor --------------------------------------------------------------------------

VstEditor::VstEditor(VstPlugin* plugin)
    : AEffGUIEditor(plugin),
      plugin(plugin),
      lastModWheel(std::numeric_limits<float>::quiet_NaN()),
      lastPitchBend(std::numeric_limits<float>::quiet_NaN()),
      state(picojson::object()),
      uiTimerCall(this, &VstEditor::onUiTimer),
      alertsSeenUpTo(CrossPlatformLastAlertSequence()) {
    CView::kDirtyCallAlwaysOnMainThread = true;
    // Done before this editor makes a frame, since the frame's constructor already asks the skin
    // for its background.
    if (plugin && skinAccess().setHomePath) {
        const Poco::File skin(plugin->getInstallDirectory("skin"));
        try {
            if (skin.exists() && skin.isDirectory())
                skinAccess().setHomePath(skin.path());
        } catch (const Poco::Exception&) {
            // An unreadable install folder: no skin.
            logCaughtFailure("Reading the skin folder");
        }
    }
    PluginDescription* description = plugin ? plugin->getPluginDescription() : nullptr;
    // Without a plug-in or a description the editor is 0 by 0; negative sizes count as 0.
    rect.top = 0;
    rect.left = 0;
    rect.bottom = VstInt16(description ? std::max(0, description->getEditorHeight()) : 0);
    rect.right = VstInt16(description ? std::max(0, description->getEditorWidth()) : 0);
    if (plugin && plugin->getEvents())
        plugin->getEvents()->setWaitCursorRequested += Poco::delegate(this, &VstEditor::onSetWaitCursorRequested);
}

VstEditor::~VstEditor() {
    if (plugin && plugin->getEvents())
        plugin->getEvents()->setWaitCursorRequested -= Poco::delegate(this, &VstEditor::onSetWaitCursorRequested);
    if (isOpen())
        close();
}

bool VstEditor::open(void* window) {
    if (opened)
        close();
    AEffGUIEditor::open(window);
    // Set, with the count, before the frame is made: close() returns at once unless opened is
    // true, and the failure path below relies on it to undo both.
    opened = true;
    ++_ninstances;
    CFrame* made = createMainFrame(CRect(0, 0, rect.right - rect.left, rect.bottom - rect.top), plugin);
    auto* editorFrame = dynamic_cast<VstEditorFrame*>(made);
    // A frame that cannot be shown on this window counts as no frame.
    if (!made || (editorFrame ? !editorFrame->init(window, this, platformType) : !made->open(window, platformType))) {
        // The member frame is not set yet, so close() cannot release this one; its reference is
        // dropped here.
        if (made)
            made->forget();
        close();
        return false;
    }
    made->setEditor(this);
    frame = made;
    // Every tick, whether the host idles or not.
    MainTimer& timer = MainTimer::instance();
    // Withdrawn before it is scheduled, so that an entry left from earlier does not make the poll
    // run twice per tick.
    timer.removeCall(uiTimerCall, false);
    timer.scheduleCall(uiTimerCall, 0, "editor", nullptr);
    showPendingAlerts();
    return true;
}

CFrame* VstEditor::createMainFrame(const CRect& r, VstPlugin* p) {
    // A factory may return a plain CFrame, which is why other methods test for VstEditorFrame with
    // dynamic_cast before they use its extras.
    if (frameFactory())
        return frameFactory()(r, p);
    return new VstEditorFrame(r, p);
}

ConstraintLayoutStrategy* VstEditor::getFrameLayoutStrategy() const {
    auto* editorFrame = dynamic_cast<VstEditorFrame*>(frame);
    return editorFrame ? editorFrame->getLayoutStrategy() : nullptr;
}

void VstEditor::close() {
    if (!opened)
        return;
    // Cleared first, so that a close() reached again during the teardown returns at once and does
    // not lower the count twice.
    opened = false;
    // The frame takes its children with it; what the banner showed and was
    // not dismissed shows again at the next open.
    alertBanner = nullptr;
    alertsShownUpTo = 0;
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(uiTimerCall, false);
    AEffGUIEditor::close();
    if (frame) {
        // The member is null before the frame goes, so code called during the teardown finds no
        // frame to work on.
        CFrame* f = frame;
        frame = nullptr;
        if (auto* editorFrame = dynamic_cast<VstEditorFrame*>(f)) {
            editorFrame->abortAnimations();
            // Each call takes the top modal view off without releasing it and shows the one below.
            // The loop empties the stack, so the frame does not take views with it that belong to
            // whoever pushed them.
            while (editorFrame->getModalView())
                editorFrame->setModalView(nullptr);
        }
        f->close();
    }
    --_ninstances;
}

void VstEditor::saveState() { saveState(state); }
void VstEditor::restoreState() { restoreState(state); }

void VstEditor::saveState(picojson::value& v) {
    if (plugin && plugin->getEvents())
        plugin->getEvents()->saveEditorState.notify(this, v);
}

void VstEditor::restoreState(const picojson::value& v) {
    if (plugin && plugin->getEvents())
        plugin->getEvents()->applyEditorState.notify(this, v);
}

// Hands out the address of the member, which stays the editor's. After scheduleNewSize() it
// already holds the new size, before idle() has applied it.
bool VstEditor::getRect(ERect** r) {
    if (!r)
        return false;
    *r = &rect;
    return true;
}

void VstEditor::idle() {
    AEffGUIEditor::idle();
    if (resizePending) {
        // Cleared before the size is applied, so a further size scheduled meanwhile stays pending
        // for the next idle().
        resizePending = false;
        const int width = rect.right - rect.left, height = rect.bottom - rect.top;
        if (frame) {
            const CRect size(0, 0, width, height);
            // A plain setViewSize() on this frame would schedule the same size again, and each
            // idle() would then resize once more.
            if (auto* editorFrame = dynamic_cast<VstEditorFrame*>(frame))
                editorFrame->takeEditorSize(size);
            else
                frame->CFrame::setViewSize(size, true);
            frame->invalid();
        }
        if (plugin)
            plugin->sizeWindow(width, height);
    }
    // The UI timer does the same two steps. Whichever comes second finds the wheel values already
    // stored and raises nothing for them.
    pollKeyboardAndWheels();
    showPendingAlerts();
}

bool VstEditor::onUiTimer(void*&) {
    if (!opened)
        return false;
    pollKeyboardAndWheels();
    showPendingAlerts();
    return true;
}

// Brings the banner in line with the alerts not yet dismissed. It runs on each timer tick and
// idle(), so it returns early when nothing has changed; otherwise it wraps the newest alerts into
// rows, newest first until the room is used up, adds the hint and sizes the banner to fit.
void VstEditor::showPendingAlerts() {
    if (!opened || !frame)
        return;
    // This instance's alerts and the whole process's, never another
    // instance's.
    std::vector<CrossPlatformKeptAlert> alerts = CrossPlatformAlertsAfter(alertsSeenUpTo);
    // The cast to void gives the address of the complete object, whichever base class the pointer
    // is typed as, so it can be compared with the address kept as an alert's source. Without a
    // plug-in it is null, and only alerts with no source remain.
    const void* own = dynamic_cast<const void*>(plugin);
    alerts.erase(std::remove_if(alerts.begin(), alerts.end(),
                                [own](const CrossPlatformKeptAlert& a) { return a.source && a.source != own; }),
                 alerts.end());
    if (alerts.empty()) {
        // A click only hides the banner. It is removed here, on a later call, and not inside its
        // own mouse handler.
        if (alertBanner) {
            frame->removeView(alertBanner);
            alertBanner = nullptr;
            alertsShownUpTo = 0;
        }
        return;
    }
    // The last child is drawn last, so the banner is on top only when it is the frame's last view.
    const bool onTop = alertBanner && frame->getNbViews() > 0 && frame->getView(frame->getNbViews() - 1) == alertBanner;
    if (alertBanner && onTop && alerts.back().sequence == alertsShownUpTo)
        return;
    std::vector<std::string> lines;
    // Only the newest kMaxLines alerts are taken: with kMaxLines + 2 of them, first is 2 and the
    // two oldest are left out.
    const size_t first = alerts.size() > size_t(AlertBanner::kMaxLines) ? alerts.size() - AlertBanner::kMaxLines : 0;
    for (size_t i = first; i < alerts.size(); ++i) {
        std::string line = alerts[i].title.empty() ? alerts[i].message : alerts[i].title + ": " + alerts[i].message;
        // wrap() breaks at blanks only, so a newline left in the text would end up inside a row.
        std::replace(line.begin(), line.end(), '\n', ' ');
        lines.push_back(line);
    }
    const std::string log = CrossPlatformLogFile();
    lines.push_back("Click here to dismiss." + (log.empty() ? std::string() : " Every message is kept in " + log));
    // Each text wrapped to the banner's width; the newest alerts and the
    // hint fit within half the frame.
    const CCoord width = frame->getViewSize().getWidth();
    IPlatformFont* font = AlertBanner::font()->getPlatformFont();
    // Without a platform font each text measures 0, so it counts as fitting and stays on one row.
    auto measure = [font](const std::string& text) { return font ? double(font->getStringWidth(text)) : 0.0; };
    const double textWidth = std::max(1.0, double(width) - 2 * AlertBanner::kTextInset);
    // Half the frame's height, less the 6 for the margins above and below the rows: a frame 600
    // high leaves 294, divided by the line height. There are at least 2 rows, however low the
    // frame is.
    const size_t maxRows =
        std::max<size_t>(2, size_t((frame->getViewSize().getHeight() / 2 - 6) / AlertBanner::kLineHeight));
    const std::vector<std::string> hint = AlertBanner::wrap(lines.back(), textWidth, measure);
    std::vector<std::string> rows;
    // Starts at the newest alert and goes back, skipping the hint in the last place: with three
    // alerts lines has 4 entries and i takes 2, 1, 0.
    for (size_t i = lines.size() - 1; i-- > 0;) {
        std::vector<std::string> alert = AlertBanner::wrap(lines[i], textWidth, measure);
        // With maxRows 10, a hint of 2 rows and 5 rows filled, 3 are left. The comparison comes
        // first because the unsigned subtraction would wrap round when the hint alone needs more
        // than maxRows.
        const size_t room = maxRows > rows.size() + hint.size() ? maxRows - rows.size() - hint.size() : 0;
        if (room == 0) break;
        if (alert.size() > room) {
            alert.resize(room);
            std::string& last = alert.back();
            while (!last.empty() && measure(last + "...") > textWidth) last.pop_back();
            // Not into the middle of a character.
            while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) last.pop_back();
            // Removes the lead byte whose followers went in the loop above: a row ending in é
            // (bytes C3 A9) loses A9 there and C3 here, so no half character stands before the
            // dots.
            if (!last.empty() && static_cast<unsigned char>(last.back()) >= 0xC0) last.pop_back();
            last += "...";
        }
        // Put in front, because the loop meets newer alerts first: the rows end up oldest at the
        // top.
        rows.insert(rows.begin(), alert.begin(), alert.end());
    }
    rows.insert(rows.end(), hint.begin(), hint.end());
    // The 6 is the margin of 3 that draw() leaves above the first row, and the same below the
    // last.
    const CRect size(0, 0, width, 6 + AlertBanner::kLineHeight * CCoord(rows.size()));
    if (alertBanner && !onTop) {
        // Views added after the banner (the editor's own panels) would
        // cover it: it goes back on top.
        frame->removeView(alertBanner, false);
        frame->addView(alertBanner);  // takes back the reference removeView handed over
    }
    if (!alertBanner) {
        // The frame owns the banner once it is added; alertBanner only points to it, so close()
        // sets it to null without a forget().
        alertBanner = new AlertBanner(size, this);
        frame->addView(alertBanner);
    }
    alertBanner->setViewSize(size);
    alertBanner->setLines(std::move(lines), std::move(rows), hint.size());
    // Remembers the newest alert the banner was built from, both to skip needless rebuilding and
    // to tell dismissAlerts() how far to mark.
    alertsShownUpTo = alerts.back().sequence;
}

void VstEditor::dismissAlerts() {
    // Marks as seen only what the banner was built from: with 7 shown and 8 arrived since, the
    // mark goes to 7 and 8 is still fetched later. The comparison keeps the mark from moving back,
    // as when alertsShownUpTo is 0.
    if (alertsShownUpTo > alertsSeenUpTo)
        alertsSeenUpTo = alertsShownUpTo;
    if (alertBanner) {
        alertBanner->setVisible(false);
        alertBanner->invalid();
    }
}

// ---- VstEditor::AlertBanner ---------------------------------------------------------------

VstEditor::AlertBanner::AlertBanner(const CRect& size, VstEditor* editor) : CView(size), editor(editor) {}

void VstEditor::AlertBanner::setLines(std::vector<std::string> newLines, std::vector<std::string> newRows,
                                      size_t newHintRowCount) {
    lines = std::move(newLines);
    rows = std::move(newRows);
    hintRowCount = newHintRowCount;
    invalid();
}

// Used for measuring as well as for drawing, so rows wrapped to a width also fit it on screen.
CFontDesc* VstEditor::AlertBanner::font() { return kNormalFontSmall; }

// Fills each row with as many words as fit. If each character measures 1 and the width is 10, "one
// two three" gives "one two" and "three". Runs of blanks become one, and an empty text still gives
// one empty row, so callers can rely on at least one.
std::vector<std::string> VstEditor::AlertBanner::wrap(const std::string& text, double width,
                                                      const std::function<double(const std::string&)>& measure) {
    std::vector<std::string> out;
    std::string row;
    // The longest start of `word` that fits a row alone, cut between
    // characters (at least one character, so that every row moves on).
    auto fittingStart = [&](const std::string& word) {
        size_t end = 0;
        for (size_t next = 1; next <= word.size(); ++next) {
            // A byte of the form 10xxxxxx continues a UTF-8 character, so there is no cut before
            // it: in é (C3 A9) position 1 is passed over and 2 is the first possible end.
            if (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) continue;
            if (end != 0 && measure(word.substr(0, next)) > width) break;
            end = next;
        }
        return end;
    };
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t blank = text.find(' ', at);
        std::string word = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? text.size() : blank;
        const std::string joined = row.empty() ? word : row + " " + word;
        if (measure(joined) <= width) {
            row = joined;
            continue;
        }
        if (!row.empty()) out.push_back(row);
        row.clear();
        // A word too wide for a row is cut into full rows, and its rest begins the next row, where
        // further words can join it. With a width of 4 characters, "abcdefghij" gives "abcd" and
        // "efgh", and "ij" stays in row.
        while (!word.empty() && measure(word) > width) {
            const size_t cut = fittingStart(word);
            out.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        row = word;
    }
    if (!row.empty() || out.empty()) out.push_back(row);
    return out;
}

void VstEditor::AlertBanner::draw(CDrawContext* context) {
    const CRect size = getViewSize();
    context->setFillColor(CColor(46, 22, 48, 255));
    context->drawRect(size, kDrawFilled);
    context->setFrameColor(CColor(224, 112, 160, 255));
    context->setLineWidth(2);
    context->drawRect(size, kDrawStroked);
    context->setFont(font());
    // The hint's rows, the last, are dimmer than the alerts.
    for (size_t i = 0; i < rows.size(); ++i) {
        // With 5 rows and a hint of 2, rows 3 and 4 are the hint's. Adding instead of subtracting
        // keeps the unsigned values from wrapping.
        const bool hint = i + hintRowCount >= rows.size();
        context->setFontColor(hint ? CColor(250, 170, 200, 255) : CColor(255, 255, 255, 255));
        const CCoord top = size.top + 3 + CCoord(i) * kLineHeight;
        context->drawString(rows[i], CRect(size.left + kTextInset, top, size.right - kTextInset, top + kLineHeight),
                            kLeftText);
    }
    setDirty(false);
}

CMouseEventResult VstEditor::AlertBanner::onMouseDown(CPoint&, const CButtonState&) {
    if (editor)
        editor->dismissAlerts();
    // Reported as handled, so the click does not go on to the views under the banner.
    return kMouseEventHandled;
}

void VstEditor::pollKeyboardAndWheels() {
    if (!plugin)
        return;
    LocalEvents* events = plugin->getEvents();
    if (::KeyboardState* keyboard = plugin->getKeyboardState()) {
        if (keyboard->takeChanged() && events) {
            const ::KeyboardState* k = keyboard;
            events->keyboardStateChanged.notify(this, k);
        }
    }
    const float modWheel = plugin->getModWheel();
    // Written as a negated equality because the last value starts as NaN, which equals nothing:
    // the first poll after construction raises the event whatever the wheel's position. The pitch
    // bend below works the same way.
    if (!(modWheel == lastModWheel)) {
        lastModWheel = modWheel;
        if (events)
            events->modWheelChanged.notify(this, modWheel);
    }
    const float pitchBend = plugin->getPitchBend();
    if (!(pitchBend == lastPitchBend)) {
        lastPitchBend = pitchBend;
        if (events)
            events->pitchWheelChanged.notify(this, pitchBend);
    }
}

void VstEditor::valueChanged(CControl*) {}

bool VstEditor::beforeSizeChange(const CRect& newRect, const CRect&) {
    if (plugin && plugin->canHostDo("sizeWindow") != 0)
        plugin->sizeWindow(VstInt32(newRect.getWidth()), VstInt32(newRect.getHeight()));
    return true;
}

// Only notes the size; the frame and the host's window follow at the next idle(). Several sizes
// scheduled before that collapse into the last one.
void VstEditor::scheduleNewSize(const CRect& r) {
    rect.top = 0;
    rect.left = 0;
    rect.right = VstInt16(r.getWidth());
    rect.bottom = VstInt16(r.getHeight());
    resizePending = true;
}

void VstEditor::onSetWaitCursorRequested(const void*, const bool& wait) {
    if (!isOpen() || !frame)
        return;
    frame->setCursor(kCursorDefault);
    if (wait)
        frame->setCursor(kCursorWait);
}

// ---- VstEditorFrame ---------------------------------------------------------------------------

const char* const VstEditor::VstEditorFrame::kClassName = "Frame";

void VstEditor::VstEditorFrame::setObscurerFactory(ObscurerFactory factory) { obscurerFactory() = std::move(factory); }

VstEditor::VstEditorFrame::VstEditorFrame(const CRect& r, VstPlugin* plugin)
    : CFrame(r, nullptr), obscurer(nullptr), plugin(plugin) {
    const CRect all(0, 0, r.getWidth(), r.getHeight());
    if (obscurerFactory())
        obscurer = obscurerFactory()(all);
    // From here on obscurer is never null, which show(), setModalView() and the destructor rely
    // on.
    if (!obscurer)
        obscurer = new DimmingView(all);
    if (skinAccess().bitmap) {
        if (CBitmap* background = skinAccess().bitmap(kClassName, "background"))
            setBackground(background);
    }
}

VstEditor::VstEditorFrame::~VstEditorFrame() {
    // Views of the stack that are not shown belong to whoever pushed them.
    removeAll(true);
    // The frame's own reference. The second one, taken in show() while the obscurer is a child, is
    // released by removeAll(true) above.
    obscurer->forget();
}

bool VstEditor::VstEditorFrame::init(void* window, VstEditor* editor, PlatformType type) {
    // Set before the window opens, so that a setViewSize() during open() already finds the editor.
    setEditor(editor);
    return open(window, type);
}

bool VstEditor::VstEditorFrame::show(CView* view) {
    // CFrame holds a single modal view, so the previous one is let go before the new one is set.
    // The stack itself is kept in modalViews.
    CFrame::setModalView(nullptr);
    CFrame::setModalView(view);
    const CRect all(0, 0, getViewSize().getWidth(), getViewSize().getHeight());
    CRect centred = view->getViewSize();
    // Centred in the frame's own coordinates, which start at 0: a view of 200 by 100 in a frame of
    // 800 by 600 lands at 300, 250.
    centred.centerInside(all);
    view->setViewSize(centred);
    view->setMouseableArea(centred);
    // One obscurer serves the whole stack: it is added with the first modal view and stays until
    // the last one is gone.
    if (!obscurer->getParentView()) {
        obscurer->remember();  // the frame keeps its own reference
        addView(obscurer);
    }
    // The base class may have added the view in setModalView() above; it is added here only if it
    // has not.
    const bool added = view->getParentView() == this || addView(view);
    if (added) {
        clearMouseViews(getCurrentMouseLocation(), getCurrentMouseButtons(), true);
        // The keyboard focus moves into the modal view: to a container's first view that takes it,
        // or to the view itself if it wants it. Otherwise it is cleared, so that no view behind
        // keeps receiving keys.
        CView* focus = nullptr;
        if (auto* container = dynamic_cast<CViewContainer*>(view))
            focus = container->firstFocusView();
        else if (view->wantsFocus())
            focus = view;
        setFocusView(focus);
    }
    return added;
}

// Works as a stack: a view is pushed and shown, null takes the current one off and shows the one
// below. The frame does not release a view taken off, so whoever pushed it still has to. A view
// that already has a parent is refused.
bool VstEditor::VstEditorFrame::setModalView(CView* view) {
    if (view) {
        if (view->getParentView())
            return false;
        // A view pushed again while it waits lower in the stack moves to the top and is not listed
        // twice.
        modalViews.erase(std::remove(modalViews.begin(), modalViews.end(), view), modalViews.end());
        modalViews.push_back(view);
        return show(view);
    }
    CView* current = getModalView();
    if (!current)
        return true;
    CFrame::setModalView(nullptr);
    removeView(current, false);
    modalViews.erase(std::remove(modalViews.begin(), modalViews.end(), current), modalViews.end());
    if (!modalViews.empty()) {
        show(modalViews.back());
    } else {
        if (obscurer->getParentView() == this) {
            removeView(obscurer, false);  // the frame keeps it for the next modal view
            obscurer->forget();           // the reference taken when it was added
        }
        checkMouseViews(getCurrentMouseLocation(), getCurrentMouseButtons());
    }
    return true;
}

void VstEditor::VstEditorFrame::setViewSize(const CRect& r, bool invalidate) {
    CFrame::setViewSize(r, invalidate);
    // The size came from the editor in this case. Sending it back would set resizePending again
    // and repeat the resize at each idle().
    if (takingEditorSize)
        return;
    if (auto* editor = dynamic_cast<VstEditor*>(getEditor()))
        editor->scheduleNewSize(r);
}

void VstEditor::VstEditorFrame::takeEditorSize(const CRect& r) {
    takingEditorSize = true;
    setViewSize(r, true);
    takingEditorSize = false;
}

CMouseEventResult VstEditor::VstEditorFrame::platformOnMouseDown(CPoint& where, const CButtonState& buttons) {
    // The secondary click of a one-button mouse: the key the toolkit names
    // kApple. The Control key of X11 is the toolkit's kControl, which the
    // value controls read as "back to the default" and must reach them.
    CButtonState b = buttons;
    // Only the two bits are exchanged, and other modifiers stay: left button with kApple and Shift
    // becomes right button with Shift.
    if ((b & kLButton) && (b & kApple))
        b = (b() & ~(kLButton | kApple)) | kRButton;
    // A click can close the editor, and with it release this frame. The extra reference keeps the
    // object alive until the base class has returned; after forget() it may be gone, so the result
    // is held in a local.
    remember();
    const CMouseEventResult result = CFrame::platformOnMouseDown(where, b);
    forget();
    return result;
}

CMouseEventResult VstEditor::VstEditorFrame::onMouseDown(CPoint& where, const CButtonState& buttons) {
    // While one view holds the mouse from an earlier press, a second button's press is swallowed,
    // so that view's drag is not interrupted by another view taking over.
    if (getMouseDownView())
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return CFrame::onMouseDown(where, buttons);
}

void VstEditor::VstEditorFrame::platformOnActivate(bool active) {
    if (getParentView())
        CFrame::platformOnActivate(active);
}

}  // namespace Corvane
