/*
 * Lists a folder, draws it as rows with two buttons, and turns mouse and key input into a list of
 * chosen paths. Input handlers change the folder, selection, name or scroll offset, then ask for a
 * redraw; confirm() and cancel() set the state that ends the dialog. Drawing and hit testing share
 * the same rectangle functions, so a row or button is hit where it is drawn. At the end, a modal
 * loop puts the view into a frame, pumps platform events until the state leaves kOpen, and takes
 * the view out again.
 */
#include "platform/vstgui/filedialogview.h"

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"
#include "platform/vstgui/cframe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace VSTGUI {

namespace fs = std::filesystem;

namespace {
std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for the negative values a signed char gives for
    // bytes above 127.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Guarantees a trailing slash, so callers can append an entry name directly. An empty path becomes
// "/".
std::string asFolder(std::string p) {
    if (p.empty() || p.back() != '/')
        p += '/';
    return p;
}
const CColor kPanel(236, 236, 236);
const CColor kList(255, 255, 255);
const CColor kSelected(60, 110, 200);
const CColor kInk(20, 20, 20);
const CColor kBorderInk(120, 120, 120);
}  // namespace

FileDialogView::FileDialogView(const CRect& size, const CNewFileSelector& selector)
    : CViewContainer(size),
      style(selector.getStyle()),
      title(selector.getTitle()),
      multiple(selector.getAllowMultiFileSelection()),
      name(selector.getDefaultSaveName()) {
    setBackgroundColor(kPanel);
    if (const CFileExtension* e = selector.getDefaultExtension())
        extensions.push_back(lower(e->getExtension()));
    for (const CFileExtension& e : selector.getFileExtensions())
        extensions.push_back(lower(e.getExtension()));
    // Empty extensions are dropped because listed() takes an empty list to mean no filter; a
    // leftover one would hide every file except names ending in a dot.
    extensions.erase(std::remove(extensions.begin(), extensions.end(), std::string()), extensions.end());
    std::error_code ec;
    std::string start = selector.getInitialDirectory();
    // The error_code overload makes an unreadable or missing start folder fall back to HOME, or to
    // "/", instead of throwing.
    if (start.empty() || !fs::is_directory(start, ec)) {
        const char* home = std::getenv("HOME");
        start = home && *home ? home : "/";
    }
    // Normalising removes "." and ".." parts, which matters because going up a level later just
    // cuts off the last path component. The extensions must be complete by now, since listing
    // filters with them.
    showFolder(fs::absolute(start, ec).lexically_normal().string());
}

// Compares what follows the last dot, so "a.tar.GZ" is tested as "gz". A name without a dot fails
// as soon as there is a filter.
bool FileDialogView::listed(const std::string& fileName) const {
    if (extensions.empty())
        return true;
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return false;
    return std::find(extensions.begin(), extensions.end(), lower(fileName.substr(dot + 1))) != extensions.end();
}

void FileDialogView::showFolder(const std::string& f) {
    folder = asFolder(f);
    entries.clear();
    // The selection and scroll offset are indices into entries, so they must be reset together
    // with it.
    selection.clear();
    scroll = 0;
    if (folder != "/")
        entries.push_back({"..", true});
    std::vector<Entry> folders, files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty loop, and an error midway ends it; entries
    // read so far are still listed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.empty() || n[0] == '.')
            continue;
        // A separate error code keeps one unreadable entry from ending the loop, which tests ec.
        // Such an entry counts as a file.
        std::error_code typeError;
        if (it->is_directory(typeError))
            folders.push_back({n, true});
        else if (style != CNewFileSelector::kSelectDirectory && listed(n))
            files.push_back({n, false});
    }
    // Names compare by byte value, so "B" sorts before "a".
    auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries.insert(entries.end(), folders.begin(), folders.end());
    entries.insert(entries.end(), files.begin(), files.end());
    invalid();
}

CRect FileDialogView::listArea() const {
    const CCoord w = getViewSize().getWidth(), h = getViewSize().getHeight();
    return CRect(8, kTitleHeight, w - 8, std::max(kTitleHeight, h - kFooterHeight));
}

// Counts whole rows only: a view 320 high has a list of 320 - 24 - 56 = 240, and 240 / 18 gives 13
// rows.
size_t FileDialogView::visibleRows() const {
    return size_t(std::max(0.0, listArea().getHeight() / kRowHeight));
}

// Gives an empty rectangle for a row scrolled out of sight or past the end. With scroll 3, row 5
// starts at 24 + 2 * 18 = 60.
CRect FileDialogView::rowRect(size_t index) const {
    if (index < scroll || index >= scroll + visibleRows() || index >= entries.size())
        return CRect();
    const CRect area = listArea();
    const CCoord top = area.top + CCoord(index - scroll) * kRowHeight;
    return CRect(area.left, top, area.right, top + kRowHeight);
}

CRect FileDialogView::okButton() const {
    const CCoord w = getViewSize().getWidth(), h = getViewSize().getHeight();
    return CRect(w - 8 - kButtonWidth, h - 28, w - 8, h - 6);
}

CRect FileDialogView::cancelButton() const {
    const CRect ok = okButton();
    return CRect(ok.left - 8 - kButtonWidth, ok.top, ok.left - 8, ok.bottom);
}

// Returning early leaves the state at kOpen, so the dialog stays up when the name is unusable or
// nothing is selected.
void FileDialogView::confirm() {
    chosen.clear();
    if (style == CNewFileSelector::kSelectDirectory) {
        chosen.push_back(folder);
    } else if (style == CNewFileSelector::kSelectSaveFile) {
        // A name is one entry of the listed folder: no separators, no "..".
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return;
        chosen.push_back(folder + name);
    } else {
        // The set iterates in ascending order, so paths come out in list order, not in the order
        // they were clicked.
        for (size_t i : selection)
            chosen.push_back(folder + entries[i].name);
        if (chosen.empty())
            return;
    }
    state = State::kConfirmed;
}

void FileDialogView::cancel() {
    chosen.clear();
    state = State::kCancelled;
}

void FileDialogView::drawBackgroundRect(CDrawContext* context, const CRect& updateRect) {
    CViewContainer::drawBackgroundRect(context, updateRect);
    const CRect all(0, 0, getViewSize().getWidth(), getViewSize().getHeight());
    context->setDrawMode(kAliasing);
    context->setFont(kSystemFont);
    context->setFontColor(kInk);
    context->drawString(title.empty() ? folder : title + "  " + folder, CRect(8, 0, all.right - 8, kTitleHeight),
                        kLeftText);
    const CRect area = listArea();
    context->setFillColor(kList);
    context->drawRect(area, kDrawFilled);
    for (size_t i = scroll; i < entries.size() && i < scroll + visibleRows(); ++i) {
        const CRect r = rowRect(i);
        const bool lit = selection.count(i) != 0;
        if (lit) {
            context->setFillColor(kSelected);
            context->drawRect(r, kDrawFilled);
        }
        context->setFontColor(lit ? kList : kInk);
        const Entry& e = entries[i];
        context->drawString(e.folder ? e.name + "/" : e.name, CRect(r.left + 6, r.top, r.right - 6, r.bottom),
                            kLeftText);
    }
    context->setFrameColor(kBorderInk);
    context->setLineWidth(1);
    context->drawRect(CRect(area.left - 0.5, area.top - 0.5, area.right + 0.5, area.bottom + 0.5));
    if (style == CNewFileSelector::kSelectSaveFile) {
        // The name field lies in the footer between list and buttons: at height 320 it spans 270
        // to 288, with the list ending at 264 and the buttons starting at 292.
        const CRect field(8, all.bottom - 50, all.right - 8, all.bottom - 32);
        context->setFillColor(kList);
        context->drawRect(field, kDrawFilled);
        context->drawRect(field, kDrawStroked);
        context->setFontColor(kInk);
        context->drawString(name + "|", CRect(field.left + 4, field.top, field.right - 4, field.bottom), kLeftText);
    }
    const char* okText = style == CNewFileSelector::kSelectSaveFile    ? "Save"
                         : style == CNewFileSelector::kSelectDirectory ? "Choose"
                                                                       : "Open";
    for (const auto& button : {std::make_pair(cancelButton(), "Cancel"), std::make_pair(okButton(), okText)}) {
        context->setFillColor(kList);
        context->drawRect(button.first, kDrawFilled);
        context->drawRect(button.first, kDrawStroked);
        context->setFontColor(kInk);
        context->drawString(button.second, button.first, kCenterText);
    }
    context->drawRect(CRect(0.5, 0.5, all.right - 0.5, all.bottom - 0.5));
}

CMouseEventResult FileDialogView::onMouseDown(CPoint& where, const CButtonState& buttons) {
    // The press arrives in the parent's coordinates, while the rectangles here start at the view's
    // own top left.
    CPoint p(where.x - getViewSize().left, where.y - getViewSize().top);
    if (okButton().pointInside(p)) {
        confirm();
        return kMouseEventHandled;
    }
    if (cancelButton().pointInside(p)) {
        cancel();
        return kMouseEventHandled;
    }
    for (size_t i = scroll; i < entries.size() && i < scroll + visibleRows(); ++i) {
        if (!rowRect(i).pointInside(p))
            continue;
        // This has to be a copy, because showFolder() clears entries while the name is still
        // needed.
        const Entry e = entries[i];
        if (e.folder) {
            if (e.name == "..")
                showFolder(fs::path(folder).parent_path().parent_path().string());
            else
                showFolder(folder + e.name);
        } else if (multiple && (buttons.getModifierState() & kControl)) {
            // erase() returns 0 when the row was not selected, which makes this a toggle.
            if (!selection.erase(i))
                selection.insert(i);
        } else {
            selection = {i};
            if (style == CNewFileSelector::kSelectSaveFile)
                name = e.name;
            // The selection and name are set above, so confirm() already sees the double-clicked
            // file.
            if (buttons.isDoubleClick())
                confirm();
        }
        invalid();
        break;
    }
    return kMouseEventHandled;
}

bool FileDialogView::onWheel(const CPoint&, const float& distance, const CButtonState&) {
    const size_t rows = visibleRows();
    const size_t maxScroll = entries.size() > rows ? entries.size() - rows : 0;
    // The offset is unsigned, so it is compared before subtracting. Scrolling down stops with the
    // last row at the bottom: 20 entries and 13 rows allow at most 7, so 6 goes to 7, not 9.
    if (distance > 0)
        scroll = scroll > 3 ? scroll - 3 : 0;
    else if (distance < 0)
        scroll = std::min(maxScroll, scroll + 3);
    invalid();
    return true;
}

int32_t FileDialogView::onKeyDown(VstKeyCode& key) {
    if (key.virt == VKEY_ESCAPE) {
        cancel();
        return 1;
    }
    if (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER) {
        confirm();
        return 1;
    }
    // Outside the save style there is no name to edit, so other keys are reported as not handled.
    if (style != CNewFileSelector::kSelectSaveFile)
        return -1;
    if (key.virt == VKEY_BACK) {
        if (!name.empty())
            name.pop_back();
    } else if (key.virt == 0 && key.character >= 32 && key.character < 127 && name.size() < 255) {
        name += char(key.character);
    } else {
        return -1;
    }
    invalid();
    return 1;
}

// Blocks until the dialog closes. It refuses a frame that already has a modal view, and chosen is
// written only on confirmation.
bool runFileDialogInFrame(CNewFileSelector& selector, std::vector<std::string>& chosen) {
    CFrame* frame = selector.getFrame();
    if (!frame || !frame->getPlatformFrame() || frame->getPlatformFrame()->nativeWindow() == 0 ||
        frame->getModalView())
        return false;
    const CRect f = frame->getViewSize();
    const CCoord w = std::min(f.getWidth(), CCoord(420)), h = std::min(f.getHeight(), CCoord(320));
    // Rounding down keeps the dialog on whole pixels: a frame 801 wide gives 190, not 190.5.
    const CCoord left = std::floor((f.getWidth() - w) / 2), top = std::floor((f.getHeight() - h) / 2);
    auto* dialog = new FileDialogView(CRect(left, top, left + w, top + h), selector);
    // The frame takes over the creator's reference in addView(). This second one keeps the dialog
    // readable after the loop, even if the frame has dropped it meanwhile.
    dialog->remember();
    frame->setModalView(dialog);
    frame->addView(dialog);
    frame->setFocusView(dialog);
    // The frame's own events and drawing go on while the dialog is open.
    while (dialog->getState() == FileDialogView::State::kOpen && dialog->getFrame() == frame &&
           frame->getPlatformFrame()) {
        // Not frame->idle(): the dialog is usually opened from inside it.
        frame->getPlatformFrame()->processEvents();
        // The pause keeps the wait from using a full processor core.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const bool ok = dialog->getState() == FileDialogView::State::kConfirmed;
    if (ok)
        chosen = dialog->getChosen();
    // Focus and modal view are reset only if they still point to this dialog, and before it is
    // removed, so the frame keeps no pointer to a deleted view.
    if (frame->getFocusView() == dialog)
        frame->setFocusView(nullptr);
    if (frame->getModalView() == dialog)
        frame->setModalView(nullptr);
    frame->removeView(dialog, true);
    dialog->forget();
    return ok;
}

}  // namespace VSTGUI
