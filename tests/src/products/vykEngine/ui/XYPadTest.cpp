// The XY pad: drags in its active rectangle set both hidden controls and
// tell the host, the hot spot follows the values, automation and script
// values move it silently, and a hot spot that leaves the pad is forgotten.

#include "vstguicontrols/controls/customPanel/ItemScriptFixture.h"

#include "src/products/vykEngine/ui/vykCustomFrontEndItems/CustomXYPad.h"
#include "src/products/vykEngine/ui/vykCustomFrontEndItems/VykCustomFrontEndItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

using Vyk::CustomXYPad;
using Log = std::vector<std::string>;

// Each test builds an XYPad from script, drives its mouse handlers directly and reads one shared
// log, where gesture, host and script lines appear in the order they happened. That order is part
// of what the tests check.
class XYPadFixture : public ItemScriptFixture {
protected:
    void SetUp() override {
        ItemScriptFixture::SetUp();
        Vyk::registerScriptsForCustomFrontEndItems(heap);
        dukglue_register_function(heap, &XYPadFixture::show, "show");
        // Active rectangles are in the pad's own coordinates: one starting at 10 and 100 wide
        // turns x = 60 into (60 - 10) / 100 = 0.5. Flat has a width of 0, so no x value can be
        // worked out from the mouse there.
        start("Pad.position = (5, 5)\nPad.size = 200x200\n"
              "Pad.activeRectangle.position = (10, 10)\nPad.activeRectangle.size = 100x100\n"
              "Flip.position = (5, 5)\nFlip.size = 200x200\nFlip.flipY = true\n"
              "Flip.activeRectangle.position = (10, 10)\nFlip.activeRectangle.size = 100x100\n"
              "Flat.position = (5, 5)\nFlat.size = 200x200\n"
              "Flat.activeRectangle.position = (10, 10)\nFlat.activeRectangle.size = 0x100\n"
              "Dot.size = 20x20\nMark.size = 4x4\n",
              CRect(0, 0, 300, 300));
        // The script function show() is static and finds the UI only through this pointer, so it
        // must be set before a script calls show().
        current() = ui;
    }
    static DefaultsUI*& current() {
        static DefaultsUI* shown = nullptr;
        return shown;
    }
    // Initialises the item before adding its view, under the skin name given to its constructor,
    // so "Pad" picks up the "Pad." properties.
    static void show(CustomPanelItem* item) {
        item->init(picojson::value(), "", item->getName(), current());
        current()->addView(item->itemView());
    }
    void TearDown() override {
        current() = nullptr;
        ItemScriptFixture::TearDown();
    }
    // The host: logs each value it learns and answers it when read back.
    struct EchoingHost : CControlListener {
        // Writing the value back into the effect under the control's tag keeps a later read of
        // that parameter in step with what the pad sent.
        explicit EchoingHost(ParameterEffect* effect) : effect(effect) {}
        void valueChanged(CControl* control) override {
            sharedLog().push_back("host " + fixed3(control->getValue()));
            effect->values[control->getTag()] = control->getValue();
        }
        ParameterEffect* effect;
    };
    EchoingHost host{&effect};
    // A pad of that skin name with parameters x and y, a 20 x 20 hot spot
    // and the test's listener on both axes.
    CustomXYPad* pad(const std::string& skinName, int x = 4, int y = 5) {
        EXPECT_EQ("undefined", eval("var pad = new XYPad('" + skinName + "', " + std::to_string(x) + ", " +
                                    std::to_string(y) + "); show(pad); pad.hotspot = new Panel('Dot');"
                                    "pad.whenChanged = function (x, y) { log('changed ' + x.toFixed(3) + ' ' +"
                                    " y.toFixed(3)); }; undefined"));
        // The global "pad" is replaced on each call, so this finds the item just made.
        auto* p = dynamic_cast<CustomXYPad*>(itemOf<CustomPanelItem>("pad"));
        if (p) {
            p->getControlX()->setListener(&host);
            p->getControlY()->setListener(&host);
        }
        // Drops whatever the set-up logged, so a test sees only lines caused by its own actions.
        sharedLog().clear();
        return p;
    }
    // A left-button drag from and to points in the pad's own coordinates.
    void drag(CustomXYPad* p, CPoint from, CPoint to) {
        // The handlers take points in the parent's coordinates: with the pad at (5, 5), its own
        // (60, 30) is passed as (65, 35). Calling them directly also lets a drag end far outside
        // the pad.
        const CPoint origin = p->getViewSize().getTopLeft();
        CPoint a = from + origin, b = to + origin;
        p->onMouseDown(a, CButtonState(kLButton));
        p->onMouseMoved(b, CButtonState(kLButton));
        p->onMouseUp(b, CButtonState(kLButton));
    }
    // The result is in the pad's own coordinates, so it compares directly with drag points. The
    // pad must have a hot spot.
    static CPoint centre(CustomXYPad* p) { return p->getHotSpotView()->getViewSize().getCenter(); }
};

using XYPadTest = XYPadFixture;

TEST_F(XYPadTest, DragsSetBothAxesAndCentreTheHotSpot) {
    // Flip reverses only the value: y = 30 gives 0.2 on Pad and 1 - 0.2 = 0.8 on Flip, while the
    // spot stays under the mouse. Points outside are limited to 10..110 before either is worked
    // out.
    const struct {
        std::string skin;
        CPoint to;
        float x, y;
        CPoint centre;
    } cases[] = {
        {"Pad", CPoint(60, 30), 0.5f, 0.2f, CPoint(60, 30)},
        {"Flip", CPoint(60, 30), 0.5f, 0.8f, CPoint(60, 30)},
        {"Pad", CPoint(-50, 500), 0.f, 1.f, CPoint(10, 110)},  // pinned at the edges
        {"Flip", CPoint(500, -50), 1.f, 1.f, CPoint(110, 10)},
    };
    for (const auto& c : cases) {
        CustomXYPad* p = pad(c.skin);
        ASSERT_NE(p, nullptr);
        // The press at (20, 20) gives 0.1 on x, and 0.1 or 0.9 on y. These differ from each case's
        // target, so the move changes both axes and logs fresh lines.
        drag(p, CPoint(20, 20), c.to);
        EXPECT_FLOAT_EQ(p->getControlX()->getValue(), c.x) << c.skin << " " << c.to.x;
        EXPECT_FLOAT_EQ(p->getControlY()->getValue(), c.y) << c.skin << " " << c.to.x;
        EXPECT_EQ(centre(p), c.centre) << c.skin << " " << c.to.x;
        EXPECT_EQ(p->getHotSpotView()->getViewSize().getWidth(), 20);
        char expected[64];
        std::snprintf(expected, sizeof expected, "changed %.3f %.3f", c.x, c.y);
        const Log& log = sharedLog();
        // Guards the iterator arithmetic below, which takes two lines from the front and four from
        // the back.
        ASSERT_GE(log.size(), 5u);
        // The host learns each value, then the script; press and release
        // bracket the gesture for both parameters.
        char host[64];
        std::snprintf(host, sizeof host, "host %.3f", c.y);
        // Y's host line comes directly before the script's, so the script is called once both axes
        // hold their new values.
        EXPECT_EQ((Log{host, expected, "end 4", "end 5"}), Log(log.end() - 4, log.end()));
        EXPECT_EQ((Log{"begin 4", "begin 5"}), Log(log.begin(), log.begin() + 2));
        ui->removeView(p->itemView(), true);
    }
}

TEST_F(XYPadTest, AutomationAndScriptValuesMoveTheHotSpotQuietly) {
    CustomXYPad* p = pad("Pad");
    ASSERT_NE(p, nullptr);
    p->getControlX()->setValue(0.25f);  // what the UI does for host automation
    // 10 + 0.25 * 100 = 35.
    EXPECT_EQ(centre(p).x, 35);
    ASSERT_EQ("undefined", eval("pad.valueY = 0.75; undefined"));
    EXPECT_EQ(centre(p).y, 85);
    EXPECT_EQ("0.75", eval("pad.valueY"));
    ASSERT_EQ("undefined", eval("pad.valueX = 3; undefined"));  // the value is limited, the spot is not
    EXPECT_EQ("1", eval("pad.valueX"));
    // The spot uses the unlimited 3: 10 + 3 * 100 = 310, well outside the active rectangle.
    EXPECT_EQ(centre(p).x, 310);
    EXPECT_TRUE(sharedLog().empty()) << "no host value, no whenChanged";
    // The error text starts with "threw", so a position of 0 means that NaN was refused.
    EXPECT_EQ(0u, eval("pad.valueX = NaN").find("threw"));
}

TEST_F(XYPadTest, PadsWithoutParametersOrWidthMoveOnlyWhatTheyCan) {
    CustomXYPad* unbound = pad("Pad", -1, -1);
    ASSERT_NE(unbound, nullptr);
    const CPoint before = centre(unbound);
    drag(unbound, CPoint(20, 20), CPoint(60, 30));
    EXPECT_EQ(centre(unbound), before) << "no parameter: the hot spot stays";
    // Third from the end, because two more lines follow the script's at release. The script still
    // hears the mouse's values although the spot has not moved.
    EXPECT_EQ("changed 0.500 0.200", sharedLog()[sharedLog().size() - 3]);
    ui->removeView(unbound->itemView(), true);

    CustomXYPad* flat = pad("Flat");
    ASSERT_NE(flat, nullptr);
    // A value other than 0 shows that the drag leaves x alone instead of resetting it.
    flat->getControlX()->setValue(0.3f);
    drag(flat, CPoint(20, 20), CPoint(60, 30));
    EXPECT_FLOAT_EQ(flat->getControlX()->getValue(), 0.3f);
    EXPECT_FLOAT_EQ(flat->getControlY()->getValue(), 0.2f);
    // With no width, x stays at the left edge, 10 + 0.3 * 0 = 10, while y follows the mouse to 30.
    EXPECT_EQ(centre(flat), CPoint(10, 30));
}

TEST_F(XYPadTest, AHotSpotThatLeavesThePadIsForgotten) {
    const char* roads[] = {"pad.removeVertex(pad.hotspot)", "pad.removeView(pad.hotspot)", "pad.removeAll()"};
    for (const char* road : roads) {
        CustomXYPad* p = pad("Pad");
        ASSERT_NE(p, nullptr);
        // The hot spot is also made a vertex, so each way out has to clear both the vertex list
        // and the pad's own reference to it.
        ASSERT_EQ("undefined", eval("var mark = new Panel('Mark'); pad.addVertex(mark); pad.addVertex(pad.hotspot);"
                                    " undefined"));
        ASSERT_EQ(p->getVertices().size(), 2u);
        ASSERT_EQ("undefined", eval(std::string(road) + "; undefined")) << road;
        EXPECT_EQ(p->getHotSpotView(), nullptr) << road;
        EXPECT_EQ("null", eval("String(pad.hotspot)")) << road;
        // A vertex still listed must have the pad as its parent; a removed view left in the list
        // would fail here. After removeAll() the list may be empty.
        for (CView* v : p->getVertices())
            EXPECT_EQ(v->getParentView(), p) << road;
        // Then a drag: not handled, nothing moves, nothing read after its release.
        CPoint at(65, 35);
        // (65, 35) is (60, 30) inside the pad, well within the active rectangle, so the press is
        // refused for want of a hot spot and not for its position.
        EXPECT_EQ(p->onMouseDown(at, CButtonState(kLButton)), kMouseEventNotHandled) << road;
        // A value change normally moves the hot spot, so this would touch the removed view if the
        // pad still held it.
        p->getControlX()->setValue(0.9f);
        ui->removeView(p->itemView(), true);
    }
}

TEST_F(XYPadTest, WithoutAHotSpotAReleaseStillEndsTheGesture) {
    // Built without pad(), which would assign a hot spot.
    ASSERT_EQ("undefined", eval("var bare = new XYPad('Pad', 4, 5); show(bare); undefined"));
    auto* p = dynamic_cast<CustomXYPad*>(itemOf<CustomPanelItem>("bare"));
    ASSERT_NE(p, nullptr);
    sharedLog().clear();
    CPoint at(50, 50);
    EXPECT_EQ(p->onMouseDown(at, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(p->onMouseUp(at, CButtonState(kLButton)), kMouseEventHandled);
    // The refused press logs no "begin" lines, yet the release ends the gesture for both
    // parameters.
    EXPECT_EQ((Log{"end 4", "end 5"}), sharedLog());
}

}  // namespace
