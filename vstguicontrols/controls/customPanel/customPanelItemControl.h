#pragma once
// A panel item joined to one toolkit control or container T: one object that
// is both a script-visible item and a view drawing itself from its skin. It
// adds no data; it wires the view's life events, its idle calls and its
// drag-and-drop entry points to the item's script callbacks, and lets a
// script choose the skin variant the control draws with.
//
//   "whenAttached"   after the view joined a view tree (T's attach first)
//   "whenRemoved"    while the view is still in the tree, before T's removal
//   "whenIdle"       each idle call (only while "wantIdle" is true)
//   "whenDragEnter", "whenDragLeave", "whenItemDropped"
//                    with the owner UI's item being dragged, or null (also
//                    for drags that do not come from a script)
//
// Each of these holds the item while it runs, so a callback that releases
// its own item ends the handling instead of leaving it on freed memory.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItem.h"
#include "vstguicontrols/controls/customPanel/panelItemOwner.h"
#include "vstguicontrols/namedObject.h"

#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cview.h"
#include "platform/vstgui/idatapackage.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace Corvane {

// The variant constant whose text is `text`; null when none has it.
const char* knownVariant(const std::string& text);

template <class T>
class CustomPanelItemControl : public CustomPanelItem, public T {
    static_assert(std::is_base_of_v<VSTGUI::CView, T>, "an item control is a toolkit view");

public:
    // The item's name and parameter, then T's own constructor arguments.
    template <class... A>
    CustomPanelItemControl(const std::string& name, int32_t parameter, A&&... args)
        : CustomPanelItem(name, parameter), T(std::forward<A>(args)...) {}

    // Leaves the owner UI while the control half still exists.
    ~CustomPanelItemControl() override { releaseFromOwner(itemControl()); }

    VSTGUI::CView* itemView() override { return static_cast<T*>(this); }
    VSTGUI::CControl* itemControl() override {
        if constexpr (std::is_base_of_v<VSTGUI::CControl, T>)
            return static_cast<T*>(this);
        else
            return nullptr;
    }

    // The script's variant when it set one, else the one T would use. A
    // variant the toolkit knows by name gives its constant; any other text
    // gives the item's own text, which the item classes' records (read by
    // the item's name) take as the variant's name.
    const char* getCurrentVariant() const override {
        if (variant.empty()) return T::getCurrentVariant();
        if (const char* constant = knownVariant(variant)) return constant;
        return variant.c_str();
    }

    void onIdle() override {
        Hold hold(this);
        dispatchIdleAction();
    }

    bool attached(VSTGUI::CView* parent) override {
        Hold hold(this);
        const bool result = T::attached(parent);
        callScriptCallback("whenAttached");
        return result;
    }

    bool removed(VSTGUI::CView* parent) override {
        Hold hold(this);
        callScriptCallback("whenRemoved");
        return T::removed(parent);
    }

    // The drop entry points of the toolkit's drags. The point is not used:
    // the callbacks get the item the owner UI finds for the drag's data (the
    // item being dragged for its own script drag, null for others).
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        (void)where;
        Hold hold(this);
        callScriptCallback("whenItemDropped", draggedItem(drag));
        return true;
    }
    // As onDrop answers: taken.
    VSTGUI::CView::DropAnswer onDropQuery(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        (void)drag;
        (void)where;
        return VSTGUI::CView::DropAnswer::kTaken;
    }
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        (void)where;
        Hold hold(this);
        callScriptCallback("whenDragEnter", draggedItem(drag));
    }
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        (void)where;
        Hold hold(this);
        callScriptCallback("whenDragLeave", draggedItem(drag));
    }
    void onDragMove(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override {
        (void)drag;
        (void)where;
    }

protected:
    // Keeps the item alive while native code that may run its callbacks
    // goes on using it.
    class Hold {
    public:
        explicit Hold(CustomPanelItemControl* item) : view(static_cast<T*>(item)) { view->remember(); }
        ~Hold() { view->forget(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        VSTGUI::CView* view;
    };

private:
    CustomPanelItem* draggedItem(const VSTGUI::IDataPackage* drag) const {
        return ownerUI ? ownerUI->itemOfDragPackage(drag) : nullptr;
    }
};

}  // namespace Corvane
