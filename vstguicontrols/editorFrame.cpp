#include "vstguicontrols/editorFrame.h"

namespace Corvane {

LaidOutEditorFrame::LaidOutEditorFrame(const VSTGUI::CRect& rect, VstPlugin* plugin)
    : StrategyContainer<ConstraintLayoutStrategy, VstEditor::VstEditorFrame>(rect, plugin) {
    // The veil under modal views covers the whole frame at any size.
    if (VSTGUI::CView* veil = getObscurer()) {
        strategy.addConstraint(veil, this, ConstraintLayoutStrategy::STRETCH_RIGHT, "obscurer", 0);
        strategy.addConstraint(veil, this, ConstraintLayoutStrategy::STRETCH_BOTTOM, "obscurer", 0);
    }
}

}  // namespace Corvane
