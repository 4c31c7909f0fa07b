#include "src/products/vykEngine/ui/sampleDropTarget/sampleDropScriptUI.h"

#include "platform/vstgui/cframe.h"

using namespace VSTGUI;

namespace Vyk {

namespace {

// The name a script callback of the kind ends with.
const char* scriptNameOf(DropEntryKind kind) {
    switch (kind) {
        case DropEntryKind::kFolder: return "Folder";
        case DropEntryKind::kFile: return "File";
        case DropEntryKind::kSampleFile: return "SampleFile";
        case DropEntryKind::kProjectSample: return "ProjectSample";
        case DropEntryKind::kMultiSample: return "ProjectMultiSample";
        default: return "Region";
    }
}

}  // namespace

Corvane::CustomPanelItem* SampleDropScriptUI::itemAt(const CPoint& where) {
    CPoint local = where;
    frameToLocal(local);
    return dynamic_cast<Corvane::CustomPanelItem*>(getViewAt(local, true, true));
}

bool SampleDropScriptUI::onDrop(IDataPackage* drag, const CPoint& where) {
    dropTarget = itemAt(where);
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

CView::DropAnswer SampleDropScriptUI::onDropQuery(IDataPackage* drag, const CPoint& where) {
    dropTarget = itemAt(where);
    const CView::DropAnswer answer = SampleDropTarget<Corvane::CustomPluginUI>::onDropQuery(drag, where);
    dropTarget = nullptr;
    return answer;
}

bool SampleDropScriptUI::wouldTakeEntry(DropEntryKind kind, const std::string& text, const CPoint&) {
    if (dropTarget && !isInside(dropTarget->itemView())) dropTarget = nullptr;
    if (!dropTarget) return false;
    const std::string query = std::string("canDrop") + scriptNameOf(kind);
    if (dropTarget->hasScriptFunction(query)) return dropTarget->dispatchCustomAction(query, text);
    return dropTarget->hasScriptFunction(std::string("whenDrop") + scriptNameOf(kind));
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
