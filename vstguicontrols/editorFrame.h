#pragma once
// The frame of the plug-in's editor as the GUI library makes it: the
// framework's editor frame (modal stack over the skinned obscurer,
// control-click as right click, resizes told to the host) whose children are
// laid out by constraints, with its look under the class tag "Frame".
//
// Views placed against the frame follow every resize of it, the host's
// included (the editor's idle applies a scheduled size through the frame):
//
//     ConstraintLayoutStrategy* layout = editor->getFrameLayoutStrategy();
//     layout->addConstraint(footer, frame, ConstraintLayoutStrategy::ALIGN_BOTTOM, "footer", 0);
//     layout->addConstraint(footer, frame, ConstraintLayoutStrategy::STRETCH_RIGHT, "footer", 0);
//     frame->addView(footer);   // at the bottom, as wide as the frame, now and after resizes
//
// The obscurer is kept the size of the frame the same way. installSkinServices
// makes every editor open frames of this kind.
//
// Threads: the UI context only.

#include "src/vstkit/VstEditor.h"
#include "vstguicontrols/controls/strategyContainer.h"
#include "vstguicontrols/namedObject.h"

namespace Corvane {

class LaidOutEditorFrame : public StrategyContainer<ConstraintLayoutStrategy, VstEditor::VstEditorFrame>,
                           public NamedObject<VstEditorFrameClassName> {
public:
    LaidOutEditorFrame(const VSTGUI::CRect& rect, VstPlugin* plugin);

    ConstraintLayoutStrategy* getLayoutStrategy() override { return &strategy; }
};

}  // namespace Corvane
