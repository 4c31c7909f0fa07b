#pragma once
// A scripted editor root whose drops reach the scripts: the panel item under
// the drop point hears one callback per sorted entry, with the entry's text
// (a full path, or the name an internal drag carries):
//
//   folder            "whenDropFolder"
//   other file        "whenDropFile"
//   sample file       "whenDropSampleFile"
//   project sample    "whenDropProjectSample"
//   multisample       "whenDropProjectMultiSample"
//   region            "whenDropRegion"
//
// A drop where no panel item lies calls nothing. A callback the item lacks
// or one that throws is passed over; the remaining entries still come. An
// item that a callback destroys or takes out of the UI hears no later entry
// of the drop. The drop counts as taken (and the dragging application is
// told so) only when a callback took an entry: one that answers false has
// refused it (and told the user why); the frame then hears the drop was
// refused (CFrame::refuseDrop).
//
// While files are dragged over the editor, before any drop, the item under
// the pointer answers whether it would take them, so the dragging
// application shows the refusal then: for each entry, its script's
// "canDrop..." of the entry's kind ("canDropFolder", "canDropFile",
// "canDropSampleFile", "canDropProjectSample", "canDropProjectMultiSample",
// "canDropRegion") with the entry's text, which takes it unless it answers
// false; without that function, the item takes what it has a "whenDrop..."
// callback for.
//
//     view.canDropSampleFile = function (path) { return sampler() !== null; };
//
// UI thread only.

#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropTarget.h"

#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include <string>

namespace Vyk {

class SampleDropScriptUI : public SampleDropTarget<Corvane::CustomPluginUI> {
public:
    using SampleDropTarget<Corvane::CustomPluginUI>::SampleDropTarget;

    // Finds the item under the point (the deepest view there that takes the
    // mouse, when it is a panel item), then sorts the drop.
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    // The same item, asked whether it would take the drop.
    VSTGUI::CView::DropAnswer onDropQuery(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    bool wouldTakeEntry(DropEntryKind kind, const std::string& text, const VSTGUI::CPoint& where) override;
    bool attached(VSTGUI::CView* parent) override;
    void itemDestroyed(Corvane::CustomPanelItem* item, VSTGUI::CControl* control) override;

    void onDropFolder(const std::string& path, const VSTGUI::CPoint& where) override;
    void onDropFile(const std::string& path, const VSTGUI::CPoint& where) override;
    void onDropSampleFile(const std::string& path, const VSTGUI::CPoint& where) override;
    void onDropProjectSample(const std::string& name, const VSTGUI::CPoint& where) override;
    void onDropMultiSample(const std::string& name, const VSTGUI::CPoint& where) override;
    void onDropRegion(const std::string& name, const VSTGUI::CPoint& where) override;

    // The item the drop in progress goes to, or null.
    Corvane::CustomPanelItem* getDropTarget() const { return dropTarget; }

private:
    void callDropTarget(const std::string& method, const std::string& text);
    // The panel item under the point, or null.
    Corvane::CustomPanelItem* itemAt(const VSTGUI::CPoint& where);
    bool isInside(const VSTGUI::CView* view) const;

    Corvane::CustomPanelItem* dropTarget = nullptr;
    // Whether a callback of the drop in progress took an entry.
    bool entryTaken = false;
};

}  // namespace Vyk
