#pragma once
// Panel items without the scripted UI: an owner UI that records what items
// ask of it, and two small item classes on the real item template, with
// script constructors "TestBox" (a control) and "TestPanel" (a container,
// no control). Scripts hand items to the current owner with adopt(item)
// (as a panel's addView does) and take them out again with release(item)
// (the panel's removeView: the item is destroyed).
//
// Only for test executables that link the GUI library.

#include "vstguicontrols/box.h"
#include "vstguicontrols/controls/customPanel/customPanelItem.h"
#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/customPanel/panelItemOwner.h"
#include "vstguicontrols/controls/namedContainer.h"

#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/ccontrol.h"
#include "platform/vstgui/cviewcontainer.h"

#include <picojson.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace PanelItemTesting {

using Corvane::CustomClassName;
using Corvane::CustomPanelItem;

// Counts the value changes it hears.
class RecordingListener : public VSTGUI::CControlListener {
public:
    void valueChanged(VSTGUI::CControl* control) override { changes.push_back({control, control->getValue()}); }
    struct Change {
        VSTGUI::CControl* control;
        float value;
    };
    std::vector<Change> changes;
};

class TestOwnerUI : public VSTGUI::CViewContainer, public Corvane::PanelItemOwner {
public:
    explicit TestOwnerUI(duk_context* heap, const VSTGUI::CRect& size = VSTGUI::CRect(0, 0, 200, 100))
        : VSTGUI::CViewContainer(size), heap(heap) {
        current() = this;
    }
    // The children go while the records they report to still exist.
    ~TestOwnerUI() override {
        removeAll(true);
        if (current() == this) current() = nullptr;
    }

    // The owner that adopt() and release() reach.
    static TestOwnerUI*& current() {
        static TestOwnerUI* owner = nullptr;
        return owner;
    }

    duk_context* getScriptHeap() const override { return heap; }
    int getVstParameterFromDescription(const picojson::value& description) override {
        if (description.is<picojson::object>() && description.contains("parameter") &&
            description.get("parameter").is<int64_t>())
            return static_cast<int>(description.get("parameter").get<int64_t>());
        return -1;
    }
    void registerControl(const std::string& name, CustomPanelItem* item) override { registry.emplace(name, item); }
    void changeCustomControlVstParam(VSTGUI::CControl* control, int oldIndex, int newIndex) override {
        rebinds.push_back({oldIndex, newIndex});
        if (oldIndex >= 0) {
            auto range = bindings.equal_range(oldIndex);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == control) {
                    bindings.erase(it);
                    break;
                }
        }
        if (newIndex < 0) return;
        bindings.emplace(newIndex, control);
        control->setValue(parameterValues[newIndex]);
        control->setListener(&listener);
    }
    float getDefaultParameterValue(int32_t index) override {
        auto found = parameterDefaults.find(index);
        return found == parameterDefaults.end() ? 0.f : found->second;
    }
    void itemDestroyed(CustomPanelItem* item, VSTGUI::CControl* control) override {
        destroyed.push_back(item);
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second == item ? registry.erase(it) : std::next(it);
        for (auto it = bindings.begin(); it != bindings.end();)
            it = control && it->second == control ? bindings.erase(it) : std::next(it);
        if (dragged == item) {
            dragged = nullptr;
            dragView = nullptr;
        }
    }
    CustomPanelItem* getItemBeingDragged() const override { return dragged; }
    void startItemDrag(CustomPanelItem* item, VSTGUI::CView* view) override {
        dragged = item;
        dragView = view;
    }
    bool isItemDragUnderWay() const override { return dragView != nullptr; }
    void trackItemDrag(const VSTGUI::CPoint& where) override { tracked.push_back(where); }
    void dropDraggedItem(const VSTGUI::CPoint& where) override {
        drops.push_back(where);
        dragged = nullptr;
        dragView = nullptr;
    }
    VSTGUI::CView* getOwnerView() override { return this; }
    AudioEffectX* getEffect() const override { return effect; }

    // Hands an item over as a panel does: init, then its view joins.
    void adopt(CustomPanelItem* item, const picojson::value& description = picojson::value()) {
        item->init(description, "", item->getName(), this);
        addView(item->itemView());
    }

    size_t entriesOf(const CustomPanelItem* item) const {
        size_t n = 0;
        for (const auto& entry : registry) n += entry.second == item ? 1 : 0;
        return n;
    }
    std::vector<VSTGUI::CControl*> boundTo(int index) const {
        std::vector<VSTGUI::CControl*> controls;
        auto range = bindings.equal_range(index);
        for (auto it = range.first; it != range.second; ++it) controls.push_back(it->second);
        return controls;
    }

    duk_context* heap;
    RecordingListener listener;
    std::multimap<std::string, CustomPanelItem*> registry;
    std::multimap<int, VSTGUI::CControl*> bindings;
    std::map<int, float> parameterValues;
    std::map<int, float> parameterDefaults;
    std::vector<std::pair<int, int>> rebinds;
    std::vector<CustomPanelItem*> destroyed;
    CustomPanelItem* dragged = nullptr;
    VSTGUI::CView* dragView = nullptr;
    std::vector<VSTGUI::CPoint> tracked;
    std::vector<VSTGUI::CPoint> drops;
    AudioEffectX* effect = nullptr;
};

// A control item on a vector box, 20 x 10 at (0, 0), that hands every mouse
// event to the item's dispatchers and draws the default, hover, selected
// and selected-hover records of the class tag.
class TestBoxItem : public Corvane::CustomPanelItemControl<Corvane::VectorBox<CustomClassName>> {
public:
    using Box = Corvane::VectorBox<CustomClassName>;
    TestBoxItem(const std::string& name, int parameter)
        : CustomPanelItemControl(name, parameter, VSTGUI::CRect(0, 0, 20, 10), nullptr, parameter) {
        ++alive();
    }
    ~TestBoxItem() override { --alive(); }
    // As the item classes do: the item's part, then the toolkit tag, and the
    // view for the container.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override {
        CustomPanelItem::init(description, path, name, ui);
        setTag(getItemTag());
        return this;
    }
    // How many exist.
    static int& alive() {
        static int count = 0;
        return count;
    }

    IProperties* getProperties(const char* variant) const override {
        using Corvane::VARIANT_HOVER;
        using Corvane::VARIANT_NONE;
        using Corvane::VARIANT_SELECTED;
        using Corvane::VARIANT_SELECTED_HOVER;
        if (variant == VARIANT_HOVER) return &Box::Properties<VARIANT_HOVER>::instance();
        if (variant == VARIANT_SELECTED) return &Box::Properties<VARIANT_SELECTED>::instance();
        if (variant == VARIANT_SELECTED_HOVER) return &Box::Properties<VARIANT_SELECTED_HOVER>::instance();
        return &Box::Properties<VARIANT_NONE>::instance();
    }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        ++presses;
        return dispatchMouseDownAction(buttons, where) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        return dispatchMouseMovedAction(buttons, where) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override {
        ++releases;
        return dispatchMouseUpAction(buttons, where) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
    }
    int presses = 0;
    int releases = 0;
};

// An item without a control: a named container, 40 x 40 at (0, 0).
class TestPanelItem : public Corvane::CustomPanelItemControl<Corvane::NamedContainer<CustomClassName>> {
public:
    explicit TestPanelItem(const std::string& name)
        : CustomPanelItemControl(name, -1, VSTGUI::CRect(0, 0, 40, 40)) {}
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override {
        CustomPanelItem::init(description, path, name, ui);
        return this;
    }
};

inline void adoptItem(CustomPanelItem* item) {
    if (!TestOwnerUI::current() || !item) throw std::runtime_error("adopt: no owner or no item");
    TestOwnerUI::current()->adopt(item);
}

inline void releaseItem(CustomPanelItem* item) {
    if (!TestOwnerUI::current() || !item) throw std::runtime_error("release: no owner or no item");
    TestOwnerUI::current()->removeView(item->itemView(), true);
}

// The test classes and adopt/release in a heap whose panel item members are
// registered already.
inline void registerTestItems(duk_context* heap) {
    dukglue_set_base_class<CustomPanelItem, TestBoxItem>(heap);
    Corvane::registerItemConstructor<TestBoxItem, std::string, int>(heap, "TestBox");
    dukglue_set_base_class<CustomPanelItem, TestPanelItem>(heap);
    Corvane::registerItemConstructor<TestPanelItem, std::string>(heap, "TestPanel");
    dukglue_register_function(heap, &adoptItem, "adopt");
    dukglue_register_function(heap, &releaseItem, "release");
}

}  // namespace PanelItemTesting
