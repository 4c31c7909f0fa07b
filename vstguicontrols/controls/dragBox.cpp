// The drag box. See dragBox.h.
#include "vstguicontrols/controls/dragBox.h"

#include <cstring>

namespace Corvane {

// The parameter hides the inherited member, hence this->; the dirty mark gets the new text drawn.
DragBox::DragBox(const VSTGUI::CRect& size, const std::string& text) : TextVectorBox<DragBoxName>(size, nullptr, 0) {
    this->text = text;
    setDirty(true);
}

DragBox::~DragBox() = default;

// Answers to its own name first, then to whatever its base answers to.
bool DragBox::isTypeOf(const char* name) const {
    return std::strcmp(name, "DragBox") == 0 || TextVectorBox<DragBoxName>::isTypeOf(name);
}

VSTGUI::CView* DragBox::newCopy() const {
    auto* copy = new DragBox(getViewSize(), text);
    copyStateTo(copy);
    return copy;
}

}  // namespace Corvane
