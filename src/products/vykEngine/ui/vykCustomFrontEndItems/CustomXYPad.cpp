/*
 * Converts mouse positions into the values of two hidden controls, and control values back into
 * the place of the hot spot view. A drag step in onMouseMoved stores and announces the values,
 * reads the parameters back and then places the hot spot; a value set on a control from elsewhere
 * enters through FakeControl::setValue and ends in the same fakeControlValueChanged. Both
 * directions measure against activeRectangle, relative to the pad's corner, which init has to read
 * first.
 */
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomXYPad.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

namespace Vyk {

CustomXYPad::FakeControl::FakeControl(CustomXYPad* pad, int32_t parameter)
    : CControl(CRect(0, 0, 0, 0), nullptr, parameter), pad(pad) {}

void CustomXYPad::FakeControl::setValue(float v) {
    // Clamping does not filter out NaN, so a non-finite v keeps the current value;
    // fakeControlValueChanged ignores it as well.
    const float limited = std::isfinite(v) ? std::max(getMin(), std::min(getMax(), v)) : getValue();
    if (limited != getValue())
        CControl::setValue(limited);
    pad->fakeControlValueChanged(this, v);
}

CustomXYPad::CustomXYPad(const std::string& name, int xParameter, int yParameter)
    : CustomContainer(name), fakeControlX(this, xParameter), fakeControlY(this, yParameter) {}

CustomXYPad::~CustomXYPad() {
    // Reverses the two calls in init, from the current tag back to -1, while the controls still
    // exist.
    if (Corvane::PanelItemOwner* ui = getOwnerUI()) {
        ui->changeCustomControlVstParam(&fakeControlX, fakeControlX.getTag(), -1);
        ui->changeCustomControlVstParam(&fakeControlY, fakeControlY.getTag(), -1);
    }
    hotSpotView = nullptr;
    hotSpot = nullptr;
    vertices.clear();
}

CView* CustomXYPad::init(const picojson::value& description, const std::string& path, const std::string& name,
                         Corvane::PanelItemOwner* ui) {
    CView* view = CustomContainer::init(description, path, name, ui);
    activeRectangle = Corvane::NamedLookup::defaultRect(getName() + ".activeRectangle");
    flipY = Named::get<bool>("flipY", false);
    if (ui) {
        ui->changeCustomControlVstParam(&fakeControlX, -1, fakeControlX.getTag());
        ui->changeCustomControlVstParam(&fakeControlY, -1, fakeControlY.getTag());
    }
    return view;
}

void CustomXYPad::fakeControlValueChanged(FakeControl* control, float v) {
    if (!hotSpotView || !std::isfinite(v))
        return;
    CRect r = hotSpotView->getViewSize();
    const double L = activeRectangle.left, T = activeRectangle.top;
    const double R = activeRectangle.right, B = activeRectangle.bottom;
    if (control == &fakeControlX) {
        // With a rectangle from 10 to 110, v = 0.25 gives centre 35, and a hot spot 20 wide gets
        // its left edge at 25.
        const double centre = L + (R - L) * v;
        r.moveTo(CPoint(centre - r.getWidth() / 2, r.top));
    } else {
        // With top 10 and bottom 110, v = 0.25 gives centre 35, or 85 when flipped.
        const double centre = flipY ? T + (B - T) * (1.0 - v) : T + (B - T) * v;
        r.moveTo(CPoint(r.left, centre - r.getHeight() / 2));
    }
    // Both edges round the same way, halves upward, so a whole-number size survives: 27.5 to 42.5
    // becomes 28 to 43, still 15 wide.
    r = CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
              std::floor(r.bottom + 0.5));
    hotSpotView->setViewSize(r, true);
    // VSTGUI keeps the mouse area apart from the view size; without this line the hot spot would
    // go on reacting at its old place.
    hotSpotView->setMouseableArea(r);
    hotSpotView->invalid();
}

// Opens or closes the edit on both parameters together, since one drag can move either axis. Each
// begin in onMouseDown needs the matching end from onMouseUp.
void CustomXYPad::editGesture(bool begin) {
    CFrame* frame = getFrame();
    VSTGUIEditorInterface* editor = frame ? frame->getEditor() : nullptr;
    if (!editor)
        return;
    for (FakeControl* c : {&fakeControlX, &fakeControlY}) {
        if (begin)
            editor->beginEdit(c->getTag());
        else
            editor->endEdit(c->getTag());
    }
}

CMouseEventResult CustomXYPad::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (buttons.getButtonState() != kLButton || !hotSpotView)
        return kMouseEventNotHandled;
    // The gesture has to open before the first value goes out, and the press itself already counts
    // as a drag step, so the hot spot jumps to the pointer.
    editGesture(true);
    return onMouseMoved(where, buttons);
}

CMouseEventResult CustomXYPad::onMouseUp(CPoint& where, const CButtonState& buttons) {
    (void)where;
    (void)buttons;
    // Does not ask for a hot spot, so the gesture also closes when that view was removed during
    // the drag.
    editGesture(false);
    return kMouseEventHandled;
}

CMouseEventResult CustomXYPad::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    if (buttons.getButtonState() != kLButton || !hotSpotView)
        return kMouseEventHandled;
    // The listeners and the script callback below run outside code, and the pad is still used
    // after them, so it is held until the method returns.
    Hold hold(this);
    const CRect& size = getViewSize();
    const double L = activeRectangle.left, T = activeRectangle.top;
    const double R = activeRectangle.right, B = activeRectangle.bottom;
    // The pointer is made relative to the pad, then clamped. With the pad at 50 and a rectangle
    // from 10 to 110, where.x = 85 gives 35 and fx = 0.25, while 200 gives 110 and fx = 1.
    const double x = std::max(L, std::min(R, where.x - size.left));
    const double y = std::max(T, std::min(B, where.y - size.top));
    // An axis without extent has no position to give: its control keeps its value.
    const bool moveX = R > L;
    const bool moveY = B > T;
    const float fx = moveX ? float((x - L) / (R - L)) : fakeControlX.getValue();
    float fy = moveY ? float((y - T) / (B - T)) : fakeControlY.getValue();
    // Undoes the flip in fakeControlValueChanged. An axis that does not move is left out because
    // fy then already holds the control's own value.
    if (moveY && flipY)
        fy = 1.f - fy;
    const struct {
        FakeControl* control;
        float value;
        bool moves;
    } axes[] = {{&fakeControlX, fx, moveX}, {&fakeControlY, fy, moveY}};
    // First pass: both values are stored and announced before either is read back. The qualified
    // setValue bypasses FakeControl::setValue, so the hot spot does not move yet.
    for (const auto& a : axes) {
        if (!a.moves)
            continue;
        const float limited = std::max(a.control->getMin(), std::min(a.control->getMax(), a.value));
        if (limited != a.control->getValue())
            a.control->CControl::setValue(limited);
        if (CControlListener* listener = a.control->getListener())
            listener->valueChanged(a.control);
    }
    // Second pass: the hot spot shows what the parameter kept, not what was sent. If a parameter
    // turns 0.3 into 0.25, the control and the hot spot both end at 0.25.
    for (const auto& a : axes) {
        if (!a.moves || a.control->getTag() < 0)
            continue;
        const float read = readParameter(a.control->getTag(), a.control->getValue());
        const float limited = std::max(a.control->getMin(), std::min(a.control->getMax(), read));
        if (limited != a.control->getValue())
            a.control->CControl::setValue(limited);
        fakeControlValueChanged(a.control, read);
    }
    // Runs once per step, after both axes have settled, so the script receives the values read
    // back.
    callScriptCallback("whenChanged", double(fakeControlX.getValue()), double(fakeControlY.getValue()));
    invalid();
    return kMouseEventHandled;
}

float CustomXYPad::readParameter(int32_t index, float shown) {
    auto* ui = dynamic_cast<Corvane::CustomPluginUI*>(getOwnerUI());
    AudioEffectX* effect = ui ? ui->getEffect() : nullptr;
    return effect ? effect->getParameter(index) : shown;
}

bool CustomXYPad::removeView(CView* view, bool withForget) {
    // Pointers are dropped before the base class removes the view, because withForget may release
    // it.
    if (view && view == hotSpotView) {
        hotSpotView = nullptr;
        hotSpot = nullptr;
    }
    // Erases every match, as addVertex can enter the same view more than once.
    vertices.erase(std::remove(vertices.begin(), vertices.end(), view), vertices.end());
    return CustomContainer::removeView(view, withForget);
}

void CustomXYPad::scriptSetHotspot(Corvane::CustomPanelItem* item) {
    // An item that yields no view leaves the present hot spot in place.
    CView* view = registerItem(item);
    if (!view)
        return;
    if (view->getParentView() != this)
        addView(view);
    hotSpotView = view;
    hotSpot = item;
}

void CustomXYPad::scriptAddVertex(Corvane::CustomPanelItem* item) {
    CView* view = registerItem(item);
    if (!view)
        return;
    if (view->getParentView() != this)
        addView(view);
    vertices.push_back(view);
}

void CustomXYPad::scriptRemoveVertex(Corvane::CustomPanelItem* item) {
    CView* view = item ? item->itemView() : nullptr;
    // Only a direct child of the pad is accepted. Going through removeView means that passing the
    // hot spot's item here clears the hot spot too.
    if (!view || view->getParentView() != this)
        return;
    removeView(view, true);
}

void CustomXYPad::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomContainer, CustomXYPad>(heap);
    // The type list must match the constructor's parameters: name, x parameter, y parameter.
    Corvane::registerItemConstructor<CustomXYPad, std::string, int, int>(heap, "XYPad");
    dukglue_register_property(heap, &CustomXYPad::scriptGetHotspot, &CustomXYPad::scriptSetHotspot, "hotspot");
    dukglue_register_property(heap, &CustomXYPad::scriptGetValueX, &CustomXYPad::scriptSetValueX, "valueX");
    dukglue_register_property(heap, &CustomXYPad::scriptGetValueY, &CustomXYPad::scriptSetValueY, "valueY");
    dukglue_register_method(heap, &CustomXYPad::scriptAddVertex, "addVertex");
    dukglue_register_method(heap, &CustomXYPad::scriptRemoveVertex, "removeVertex");
}

}  // namespace Vyk
