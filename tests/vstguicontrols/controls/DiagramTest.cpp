// Diagram boxes and their pins: the two pin placements on every edge,
// adding and removing pins, placing boxes, and the connections of a box.

#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cframe.h"
#include "support/GoldenImage.h"
#include "vstguicontrols/controls/diagram.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

using Area = DiagramPinsContainer::PinArea;

// A pin drawn as a filled rectangle of its colour.
class Pin : public CControl {
public:
    Pin(CCoord w, CCoord h, const CColor& color = kBlackCColor) : CControl(CRect(0, 0, w, h)), color(color) {}
    void draw(CDrawContext* context) override {
        context->setFillColor(color);
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
    CColor color;
};

// A box over a rectangle (and, when given, a view) whose new pins have a
// size chosen by the test; it owns the pins it made.
class Box : public DiagramPinsContainer {
public:
    explicit Box(const CRect& rect, CView* view = nullptr, int pinSize = 10) : rect(rect), view(view), pinSize(pinSize) {}
    ~Box() override {
        for (CControl* pin : made)
            pin->forget();
    }

    CView* getBoxView() override { return view; }
    CRect getBoxRect() override { return view ? view->getViewSize() : rect; }
    int getPinSize() override { return pinSize; }
    CControl* createPin(PinArea area, std::size_t index) override {
        asked.push_back(std::to_string(int(area)) + ":" + std::to_string(index));
        if (refuse)
            return nullptr;
        auto* pin = new Pin(nextSize.x, nextSize.y);
        made.push_back(pin);
        return pin;
    }
    PinPositioningStrategy* getPinPositioningStrategy(PinArea area) override {
        return strategy ? strategy : DiagramPinsContainer::getPinPositioningStrategy(area);
    }
    void rearrangePins(PinArea area) override {
        ++rearranged;
        DiagramPinsContainer::rearrangePins(area);
    }
    std::vector<CRect> rects(PinArea area) const {
        std::vector<CRect> out;
        for (CControl* pin : getPins(area))
            out.push_back(pin->getViewSize());
        return out;
    }

    CRect rect;
    CView* view;
    int pinSize;
    CPoint nextSize{10, 10};
    bool refuse = false;
    // Every edge's strategy when set.
    PinPositioningStrategy* strategy = nullptr;
    int rearranged = 0;
    std::vector<std::string> asked;
    std::vector<CControl*> made;
};

TEST(DiagramTest, PinsSpreadEvenlyOverAnEdge) {
    DiagramPinsContainer::PinPositioningDistributeEvenly evenly;
    struct Case {
        const char* what;
        CRect box;
        Area area;
        int count;
        std::vector<CRect> pins;
    };
    const Case cases[] = {
        {"top, three", {0, 0, 200, 100}, Area::kTopEdge, 3, {{10, 0, 20, 10}, {95, 0, 105, 10}, {180, 0, 190, 10}}},
        {"bottom, one at the margin", {0, 0, 200, 100}, Area::kBottomEdge, 1, {{10, 90, 20, 100}}},
        {"left", {0, 0, 200, 100}, Area::kLeftEdge, 3, {{0, 10, 10, 20}, {0, 45, 10, 55}, {0, 80, 10, 90}}},
        {"right", {0, 0, 200, 100}, Area::kRightEdge, 2, {{190, 10, 200, 20}, {190, 80, 200, 90}}},
        {"box away from the origin", {30, 40, 230, 140}, Area::kBottomEdge, 1, {{40, 130, 50, 140}}},
        {"gap truncated", {0, 0, 201, 100}, Area::kTopEdge, 3, {{10, 0, 20, 10}, {95, 0, 105, 10}, {180, 0, 190, 10}}},
        // Too many for the edge: negative gaps (truncated towards zero) let
        // the squares overlap, nothing is clipped.
        {"overlapping", {0, 0, 50, 100}, Area::kTopEdge, 4,
         {{10, 0, 20, 10}, {17, 0, 27, 10}, {24, 0, 34, 10}, {31, 0, 41, 10}}},
    };
    for (const Case& c : cases) {
        Box box(c.box);
        box.strategy = &evenly;
        box.nextSize = CPoint(4, 30);  // squares whatever the pins' own size
        box.addPins(c.area, c.count);
        EXPECT_EQ(box.rects(c.area), c.pins) << c.what;
        for (CControl* pin : box.getPins(c.area))
            EXPECT_EQ(pin->getMouseableArea(), pin->getViewSize()) << c.what;
    }
}

TEST(DiagramTest, PinsStackFromTheStartOfAnEdge) {
    DiagramPinsContainer::PinPositioningStackLeft stack;
    struct Case {
        const char* what;
        Area area;
        std::vector<CPoint> sizes;
        std::vector<CRect> pins;
    };
    const Case cases[] = {
        {"right, pin size", Area::kRightEdge, {{10, 10}, {10, 10}, {10, 10}},
         {{190, 23, 200, 33}, {190, 38, 200, 48}, {190, 53, 200, 63}}},
        {"right, a larger one first", Area::kRightEdge, {{16, 16}, {10, 10}}, {{184, 20, 200, 36}, {190, 38, 200, 48}}},
        {"left", Area::kLeftEdge, {{10, 10}, {14, 6}}, {{0, 23, 10, 33}, {0, 40, 14, 46}}},
        {"top", Area::kTopEdge, {{10, 10}, {10, 10}}, {{10, 0, 20, 10}, {25, 0, 35, 10}}},
        {"bottom, a narrow tall one", Area::kBottomEdge, {{6, 12}, {10, 10}}, {{12, 88, 18, 100}, {25, 90, 35, 100}}},
    };
    for (const Case& c : cases) {
        Box box(CRect(0, 0, 200, 100));
        box.strategy = &stack;
        for (const CPoint& size : c.sizes) {
            box.nextSize = size;
            box.addPin(c.area);
        }
        EXPECT_EQ(box.rects(c.area), c.pins) << c.what;
    }
}

TEST(DiagramTest, EachEdgeHasItsOwnSharedStrategy) {
    Box a(CRect(0, 0, 200, 100)), b(CRect(0, 0, 50, 50));
    for (Area area : {Area::kTopEdge, Area::kBottomEdge})
        EXPECT_NE(dynamic_cast<DiagramPinsContainer::PinPositioningDistributeEvenly*>(a.getPinPositioningStrategy(area)),
                  nullptr);
    for (Area area : {Area::kLeftEdge, Area::kRightEdge})
        EXPECT_NE(dynamic_cast<DiagramPinsContainer::PinPositioningStackLeft*>(a.getPinPositioningStrategy(area)),
                  nullptr);
    EXPECT_EQ(a.getPinPositioningStrategy(Area::kTopEdge), b.getPinPositioningStrategy(Area::kBottomEdge));
    EXPECT_EQ(a.getPinPositioningStrategy(Area::kLeftEdge), b.getPinPositioningStrategy(Area::kRightEdge));
    // Through addPin every edge is placed by its own strategy.
    a.addPins(Area::kTopEdge, 3);
    a.addPins(Area::kRightEdge, 2);
    EXPECT_EQ(a.rects(Area::kTopEdge), (std::vector<CRect>{{10, 0, 20, 10}, {95, 0, 105, 10}, {180, 0, 190, 10}}));
    EXPECT_EQ(a.rects(Area::kRightEdge), (std::vector<CRect>{{190, 23, 200, 33}, {190, 38, 200, 48}}));
}

TEST(DiagramTest, AddingAndRemovingPins) {
    Box box(CRect(0, 0, 200, 100));
    EXPECT_EQ(box.removePin(Area::kTopEdge), nullptr);
    EXPECT_EQ(box.rearranged, 0);  // nothing to take away: no placing

    box.addPins(Area::kTopEdge, 0);
    box.addPins(Area::kTopEdge, -2);
    EXPECT_EQ(box.rearranged, 0);
    box.addPins(Area::kTopEdge, 3);
    EXPECT_EQ(box.asked, (std::vector<std::string>{"0:0", "0:1", "0:2"}));
    EXPECT_EQ(box.rearranged, 3);

    // A refused pin adds nothing but still places the others.
    box.refuse = true;
    EXPECT_EQ(box.addPin(Area::kTopEdge), nullptr);
    EXPECT_EQ(box.getPins(Area::kTopEdge).size(), 3u);
    EXPECT_EQ(box.rearranged, 4);
    box.refuse = false;

    // The last one comes off; the rest are placed again.
    CControl* last = box.getPins(Area::kTopEdge).back();
    EXPECT_EQ(box.removePin(Area::kTopEdge), last);
    EXPECT_EQ(box.rearranged, 5);
    EXPECT_EQ(box.rects(Area::kTopEdge), (std::vector<CRect>{{10, 0, 20, 10}, {180, 0, 190, 10}}));
    EXPECT_TRUE(box.getPins(Area::kBottomEdge).empty());
    // An area that is none of the four has no pins and takes none.
    EXPECT_EQ(box.addPin(Area(7)), nullptr);
    EXPECT_EQ(box.removePin(Area(-1)), nullptr);
    EXPECT_TRUE(box.getPins(Area(7)).empty());
}

TEST(GuiDiagramTest, PinsAroundABox) {
    auto* frame = new CFrame(CRect(0, 0, 240, 130), nullptr);
    auto* view = new Pin(200, 100, CColor(0xD8, 0xD8, 0xE0));
    view->setViewSize(CRect(20, 15, 220, 115));
    frame->addView(view);
    Box box(CRect(), view);
    const CColor colors[] = {CColor(0xC0, 0x40, 0x40), CColor(0x40, 0x90, 0x40), CColor(0x40, 0x60, 0xC0),
                             CColor(0xC0, 0x90, 0x20)};
    const std::vector<CPoint> sizes[] = {
        {{10, 10}, {10, 10}, {10, 10}},
        {{10, 10}},
        {{10, 10}, {10, 10}, {10, 10}},
        {{16, 16}, {10, 10}, {10, 10}},
    };
    for (int area = 0; area < 4; ++area)
        for (const CPoint& size : sizes[area]) {
            box.nextSize = size;
            if (CControl* pin = box.addPin(Area(area))) {
                static_cast<Pin*>(pin)->color = colors[area];
                pin->remember();  // the frame keeps one reference, the box its own
                frame->addView(pin);
            }
        }
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/diagram_pins", 0, 0));
    // Facts of the picture: the middle top pin at 20 + 95, the bottom pin at
    // the left margin, the stacks of the left and right edges from 23 down.
    EXPECT_EQ(GuiTest::pixel(image, 20 + 100, 15 + 5), colors[0]);
    EXPECT_EQ(GuiTest::pixel(image, 20 + 15, 115 - 5), colors[1]);
    EXPECT_EQ(GuiTest::pixel(image, 20 + 5, 15 + 23 + 15 + 5), colors[2]);
    EXPECT_EQ(GuiTest::pixel(image, 220 - 16, 15 + 20), colors[3]);
    EXPECT_EQ(GuiTest::pixel(image, 220 - 10, 15 + 38), colors[3]);  // the next one centred below it
    EXPECT_EQ(GuiTest::pixel(image, 220 - 11, 15 + 38), CColor(0xD8, 0xD8, 0xE0));
    image->forget();
    frame->forget();
}

// A connection that logs its refreshes.
class Connection : public DiagramConnectionContainer {
public:
    Connection(const char* name, DiagramPinsContainer* a, DiagramPinsContainer* b, std::vector<std::string>* log)
        : DiagramConnectionContainer(a, b), name(name), log(log) {}
    void refresh() override { log->push_back(name); }
    std::string name;
    std::vector<std::string>* log;
};

TEST(DiagramTest, BoxesArePlacedSideBySide) {
    auto* v1 = new CView(CRect(0, 0, 80, 40));
    auto* v2 = new CView(CRect(500, 500, 530, 560));
    auto* v3 = new CView(CRect(7, 7, 27, 17));
    Box a(CRect(), v1), b(CRect(), v2), noView(CRect(1, 2, 3, 4)), c(CRect(), v3);
    DiagramBoxesContainer diagram;
    EXPECT_EQ(diagram.getInitialBoxPlacement(), CPoint(50, 50));
    diagram.addBox(&a);
    EXPECT_EQ(v1->getViewSize(), CRect(50, 50, 130, 90));
    EXPECT_EQ(v1->getMouseableArea(), v1->getViewSize());
    diagram.addBox(&b);
    EXPECT_EQ(v2->getViewSize(), CRect(140, 50, 170, 110));
    // A box without a view stays where it is, and the next goes to the
    // start again.
    diagram.addBox(&noView);
    EXPECT_EQ(diagram.getInitialBoxPlacement(), CPoint(50, 50));
    diagram.addBox(&c);
    EXPECT_EQ(v3->getViewSize(), CRect(50, 50, 70, 60));
    diagram.addBox(nullptr);
    EXPECT_EQ(diagram.getBoxes(), (std::vector<DiagramPinsContainer*>{&a, &b, &noView, &c}));
    v1->forget();
    v2->forget();
    v3->forget();
}

TEST(DiagramTest, ABoxTakesItsConnectionsAlong) {
    Box a{CRect()}, b{CRect()}, c{CRect()};
    std::vector<std::string> log;
    Connection ab("ab", &a, &b, &log), ca("ca", &c, &a, &log), bc("bc", &b, &c, &log), aa("aa", &a, &a, &log);
    DiagramBoxesContainer diagram;
    for (Box* box : {&a, &b, &c})
        diagram.addBox(box);
    for (Connection* k : {&ab, &ca, &bc, &aa})
        diagram.addConnection(k);

    diagram.refreshConnections(&a);
    EXPECT_EQ(log, (std::vector<std::string>{"ab", "ca", "aa"}));
    log.clear();
    diagram.refreshConnections(&b);
    EXPECT_EQ(log, (std::vector<std::string>{"ab", "bc"}));

    // Both those that start and those that end at the box go, and only
    // those; the connections themselves live on.
    diagram.removeBox(&a);
    EXPECT_EQ(diagram.getBoxes(), (std::vector<DiagramPinsContainer*>{&b, &c}));
    EXPECT_EQ(diagram.getConnections(), (std::vector<DiagramConnectionContainer*>{&bc}));
    EXPECT_EQ(ab.getFirstBox(), &a);

    diagram.addConnection(&ab);
    diagram.addConnection(&bc);
    diagram.removeConnection(&bc);  // every time it is there
    EXPECT_EQ(diagram.getConnections(), (std::vector<DiagramConnectionContainer*>{&ab}));
    log.clear();
    diagram.refreshConnections(nullptr);
    EXPECT_TRUE(log.empty());
}

}  // namespace
