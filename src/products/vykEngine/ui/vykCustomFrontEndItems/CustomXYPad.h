#pragma once
// "XYPad": a panel on which the user drags a hot spot inside the skin's
// "activeRectangle"; the horizontal position drives one host parameter, the
// vertical one another (with "flipY" the vertical value grows upward). The
// pad holds one hidden control per axis, bound to its parameter like any
// control: host automation moves the hot spot, a drag tells the host.
//
//     var pad = new XYPad("Pad", 4, 5);        // parameters 4 (x) and 5 (y); -1: none
//     pad.hotspot = new Panel("PadDot");       // centred on the values
//     pad.addVertex(new Panel("PadMark"));      // decorations; removeVertex drops them
//     pad.whenChanged = function (x, y) { ... };  // after each drag step
//
// Setting "valueX"/"valueY" moves the hot spot without telling the host. A
// rectangle without width (height) moves nothing on that axis. The pad
// forgets its hot spot when that view leaves it by any road.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customContainer.h"

#include "platform/vstgui/ccontrol.h"

#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class CustomXYPad : public Corvane::CustomContainer {
public:
    class FakeControl : public VSTGUI::CControl {
    public:
        FakeControl(CustomXYPad* pad, int32_t parameter);
        void draw(VSTGUI::CDrawContext*) override {}
        VSTGUI::CView* newCopy() const { return nullptr; }
        // Stores v within the range, then always moves the pad's hot spot
        // with v as given.
        void setValue(float v) override;

    private:
        CustomXYPad* pad;
    };

    CustomXYPad(const std::string& name, int xParameter, int yParameter);
    ~CustomXYPad() override;

    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        Corvane::PanelItemOwner* ui) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool removeView(VSTGUI::CView* view, bool withForget = true) override;

    void fakeControlValueChanged(FakeControl* control, float v);

    FakeControl* getControlX() { return &fakeControlX; }
    FakeControl* getControlY() { return &fakeControlY; }
    VSTGUI::CView* getHotSpotView() const { return hotSpotView; }
    const std::vector<VSTGUI::CView*>& getVertices() const { return vertices; }

    Corvane::CustomPanelItem* scriptGetHotspot() { return hotSpot; }
    void scriptSetHotspot(Corvane::CustomPanelItem* item);
    double scriptGetValueX() { return fakeControlX.getValue(); }
    void scriptSetValueX(Corvane::FiniteNumber v) { fakeControlX.setValue(float(v.value)); }
    double scriptGetValueY() { return fakeControlY.getValue(); }
    void scriptSetValueY(Corvane::FiniteNumber v) { fakeControlY.setValue(float(v.value)); }
    void scriptAddVertex(Corvane::CustomPanelItem* item);
    void scriptRemoveVertex(Corvane::CustomPanelItem* item);

    static void registerScripts(duk_context* heap);

protected:
    // The host's value of a parameter after an edit; `shown` when the pad's
    // UI has no plug-in to ask.
    virtual float readParameter(int32_t index, float shown);

private:
    void editGesture(bool begin);

    std::vector<VSTGUI::CView*> vertices;  // not owned
    VSTGUI::CView* hotSpotView = nullptr;
    Corvane::CustomPanelItem* hotSpot = nullptr;
    VSTGUI::CRect activeRectangle;
    bool flipY = false;
    FakeControl fakeControlX;
    FakeControl fakeControlY;
};

}  // namespace Vyk
