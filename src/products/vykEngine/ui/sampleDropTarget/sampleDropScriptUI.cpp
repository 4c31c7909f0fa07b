#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropScriptUI.h"

#include "platform/vstgui/cframe.h"

using namespace VSTGUI;

namespace Vyk {

bool SampleDropScriptUI::onDrop(IDataPackage* drag, const CPoint& where) {
    CPoint local = where;
    frameToLocal(local);
    CView* view = getViewAt(local, true, true);
    dropTarget = dynamic_cast<Corvane::CustomPanelItem*>(view);
    entryTaken = false;
    const bool sorted = SampleDropTarget<Corvane::CustomPluginUI>::onDrop(drag, where);
    dropTarget = nullptr;
    // A drop sorted here is this UI's to answer: none of its items is
    // offered it again, and when no callback took an entry (each refusal
    // has told the user why) the dragging application hears it was refused.
    if (sorted && !entryTaken)
        if (VSTGUI::CFrame* frame = getFrame()) frame->refuseDrop();
    return sorted;
}

bool SampleDropScriptUI::attached(CView* parent) {
    dropTarget = nullptr;
    return SampleDropTarget<Corvane::CustomPluginUI>::attached(parent);
}

void SampleDropScriptUI::itemDestroyed(Corvane::CustomPanelItem* item, CControl* control) {
    if (item == dropTarget) dropTarget = nullptr;
    SampleDropTarget<Corvane::CustomPluginUI>::itemDestroyed(item, control);
}

bool SampleDropScriptUI::isInside(const CView* view) const {
    for (const CView* p = view ? view->getParentView() : nullptr; p; p = p->getParentView())
        if (p == this) return true;
    return false;
}

void SampleDropScriptUI::callDropTarget(const std::string& method, const std::string& text) {
    // An item that an earlier callback destroyed was forgotten
    // (itemDestroyed); one it took out of this UI (and that something still
    // holds) is forgotten here: the next entries reach no item.
    if (dropTarget && !isInside(dropTarget->itemView())) dropTarget = nullptr;
    if (dropTarget && dropTarget->dispatchCustomAction(method, text)) entryTaken = true;
}

void SampleDropScriptUI::onDropFolder(const std::string& path, const CPoint&) {
    callDropTarget("whenDropFolder", path);
}
void SampleDropScriptUI::onDropFile(const std::string& path, const CPoint&) { callDropTarget("whenDropFile", path); }
void SampleDropScriptUI::onDropSampleFile(const std::string& path, const CPoint&) {
    callDropTarget("whenDropSampleFile", path);
}
void SampleDropScriptUI::onDropProjectSample(const std::string& name, const CPoint&) {
    callDropTarget("whenDropProjectSample", name);
}
void SampleDropScriptUI::onDropMultiSample(const std::string& name, const CPoint&) {
    callDropTarget("whenDropProjectMultiSample", name);
}
void SampleDropScriptUI::onDropRegion(const std::string& name, const CPoint&) {
    callDropTarget("whenDropRegion", name);
}

}  // namespace Vyk
