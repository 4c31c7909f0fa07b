#pragma once
// The small floating box that follows the pointer while a view is dragged,
// showing what is dragged. It is a text box of the tag "DragBox": colours,
// border, font and text placement come from the skin keys of that tag
// ("DragBox.backgroundColor", "DragBox.align", ...).

#include "vstguicontrols/controls/editableText.h"

#include <string>

namespace Corvane {

class DragBox : public TextVectorBox<DragBoxName> {
public:
    DragBox(const VSTGUI::CRect& size, const std::string& text);
    ~DragBox() override;

    bool isTypeOf(const char* name) const override;
    VSTGUI::CView* newCopy() const override;
};

}  // namespace Corvane
