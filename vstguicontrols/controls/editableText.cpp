/*
 * Runs a text field that floats in the frame over the view being edited. Typed text passes the
 * owner's filter, goes back into the field and is reported as provisional; closing the field
 * reports it once more as final if Return was pressed. The ways of closing (lost focus, a new
 * edit, a destroyed owner) meet in removed(). Owner and editor point at each other, and callbacks
 * may destroy the owner, so each side clears the other's pointer and the editor tests its own
 * again after such a callback.
 */
#include "vstguicontrols/controls/editableText.h"

#include "platform/vstgui/cframe.h"

#include <algorithm>

namespace Corvane {

using namespace VSTGUI;

bool EditableText::MyTextEdit::flagForRecursiveLooseFocusInReaper = false;

EditableText::MyTextEdit::MyTextEdit(EditableText* owner_, const CRect& rect, CControlListener* listener, int tag,
                                     const char* text, CBitmap* background, int style)
    : CTextEdit(rect, listener, tag, text, background, style), owner(owner_) {
    setHoriAlign(kLeftText);
    setMouseEnabled(false);
    setWantsFocus(true);
}

bool EditableText::MyTextEdit::attached(CView* parent) {
    const bool result = CTextEdit::attached(parent);
    // Focus comes first, so the owner hears onEditorAdded with the field already focused.
    if (CFrame* frame = getFrame())
        if (frame->getFocusView() != this)
            frame->setFocusView(this);
    if (owner)
        owner->onEditorAdded();
    return result;
}

void EditableText::MyTextEdit::takeFocus() { CTextEdit::takeFocus(); }

// Removing the view takes the focus away again and would re-enter here; the flag, shared by all
// editors, stops that second call.
void EditableText::MyTextEdit::looseFocus() {
    if (flagForRecursiveLooseFocusInReaper)
        return;
    flagForRecursiveLooseFocusInReaper = true;
    remember();  // the frame may hold the last reference
    // Losing the focus ends editing: the editor leaves its parent, unless it
    // is already leaving (its removal is what took the focus).
    if (!inRemoval)
        if (auto* parent = dynamic_cast<CViewContainer*>(getParentView()))
            parent->removeView(this, true);
    CTextEdit::looseFocus();
    flagForRecursiveLooseFocusInReaper = false;
    forget();
}

void EditableText::MyTextEdit::platformTextDidChange() {
    IPlatformTextEdit* field = getPlatformTextEdit();
    if (!field)
        return;
    std::string t = field->getText();
    if (!owner)
        return;
    const bool changed = owner->filterInputText(t);
    // The owner's filter may have destroyed the owner (a script callback),
    // which closed this editor: the change goes nowhere.
    if (!owner)
        return;
    setText(t);
    // The caret moves only after the filter changed something, so typing in the middle of accepted
    // text keeps its place.
    if (changed)
        if (IPlatformTextEdit* f = getPlatformTextEdit())
            f->moveCaretToEnd();
    owner->onNewTextEntered(t, false);
}

bool EditableText::MyTextEdit::removed(CView* parent) {
    // Set before the focus is dropped, so that looseFocus does not remove the view a second time.
    inRemoval = true;
    if (CFrame* frame = getFrame())
        if (frame->getFocusView() == this)
            frame->setFocusView(nullptr);
    if (owner) {
        if (bWasReturnPressed) {
            owner->onNewTextEntered(getText(), true);
            // The commit may have destroyed the owner, whose destructor nulls this pointer.
            if (owner)
                owner->onEditorRemoved();
        } else {
            owner->onEditorRemoved();
        }
    }
    invalid();
    const bool result = CTextEdit::removed(parent);
    bWasReturnPressed = false;
    inRemoval = false;
    return result;
}

void EditableText::MyTextEdit::handlerDeleted() {
    // The owner hears no callback, but must not keep pointing at an editor
    // that is about to go.
    if (owner && owner->editor == this)
        owner->editor = nullptr;
    // Cleared before the removal, so that removed() calls nobody back.
    owner = nullptr;
    if (auto* parent = dynamic_cast<CViewContainer*>(getParentView()))
        parent->removeView(this, true);
}

EditableText::~EditableText() {
    if (!editor)
        return;
    MyTextEdit* open = editor;
    editor = nullptr;
    open->owner = nullptr;
    // An editor whose removal is under way (its commit destroyed the owner)
    // is left to finish it.
    if (open->isBeingRemoved())
        return;
    if (auto* parent = dynamic_cast<CViewContainer*>(open->getParentView()))
        parent->removeView(open, true);
}

void EditableText::editText(CView* view, const std::string& text) {
    if (!view)
        return;
    // The rectangle starts in the view's coordinates and is shifted into the frame's: if (5, 5)
    // maps to (105, 45), then (5, 5, 85, 25) becomes (105, 45, 185, 65).
    CRect r = getEditorRect();
    const CPoint p0 = r.getTopLeft();
    CPoint p1 = p0;
    view->localToFrame(p1);
    r.offset(p1.x - p0.x, p1.y - p0.y);
    CFrame* frame = view->getFrame();
    if (!frame)
        return;
    if (editor) {
        MyTextEdit* old = editor;
        // Without a pending Return the old editor closes without committing its text.
        old->clearReturnPressed();
        if (auto* parent = dynamic_cast<CViewContainer*>(old->getParentView()))
            parent->removeView(old, true);
        editor = nullptr;
    }
    // Stored before addView, because attaching already calls onEditorAdded.
    editor = new MyTextEdit(this, r, nullptr, 0, text.c_str(), nullptr, 0);
    initEditorColors(editor);
    editor->setHoriAlign(getEditorTextAlign());
    frame->addView(editor);
}

namespace {

bool removeBytes(std::string& text, const char* unwanted) {
    const size_t before = text.size();
    // strchr also finds the terminator, so a zero byte needs its own test to be kept.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [&](char c) { return c != '\0' && std::strchr(unwanted, c) != nullptr; }),
               text.end());
    return text.size() != before;
}

}  // namespace

// Keeps '/', which the file name filter drops: "a/b*" becomes "a/b" here and "ab" there.
bool EditableText::pathNameSanitizeFilter(std::string& text) { return removeBytes(text, "\\:*?\"<>"); }

bool EditableText::fileNameSanitizeFilter(std::string& text) { return removeBytes(text, "\\:*?\"<>/"); }

// Signs and points go too: "-1.5" becomes "15".
bool EditableText::integerEntrySanitizeFilter(std::string& text) {
    if (text.empty())
        return false;
    const size_t before = text.size();
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }), text.end());
    return text.size() != before;
}

// The first point stays and later ones are dropped, as are signs: "-1.2.3" becomes "1.23". A lone
// "." passes, so the result need not be a number.
bool EditableText::floatEntrySanitizeFilter(std::string& text) {
    if (text.empty())
        return false;
    const size_t before = text.size();
    bool point = false;
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            kept += c;
        } else if (c == '.' && !point) {
            point = true;
            kept += c;
        }
    }
    text.swap(kept);
    return text.size() != before;
}

}  // namespace Corvane
