// Panels and the scripted UI in a script heap of their own, with the test
// item classes in the process-wide item factory: size, grid and look from
// the skin; panel descriptions (names, modal children, placement, refused
// parts); adoption by scripts; teardown; events, the item registry, the
// file dialog and the loading of skin files.

#include "../../SkinFixture.h"

#include "support/GoldenImage.h"
#include "support/PanelItemTestDoubles.h"

#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/customPanel/customPluginUI.h"

#include "platform/vst2/audioeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/cnewfileselector.h"
#include "support/ScriptHeapCalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;
using namespace PanelItemTesting;

namespace {

// The log is a function-local static, so it outlives each test and is shared by the whole test
// program. SetUp empties it, and tests that check several steps clear it again in between.
std::vector<std::string>& scriptLog() {
    static std::vector<std::string> lines;
    return lines;
}
// Registered with the heap as a plain function pointer, which carries no object. That is why the
// lines go to a shared list instead of a member of the fixture.
void logLine(const std::string& line) { scriptLog().push_back(line); }

// A plug-in with `count` parameters whose values the test sets.
class ParameterEffect : public AudioEffectX {
public:
    explicit ParameterEffect(int count) : AudioEffectX(nullptr, 1, count) {}
    // The lookup goes through count() first because operator[] on a map would insert an entry for
    // an index that was merely read. A parameter the test has not set reads 0.
    float getParameter(VstInt32 index) override { return values.count(index) ? values[index] : 0.f; }
    void processReplacing(float**, float**, VstInt32) override {}
    std::map<int, float> values;
};

// Passed to the UI as its listener, so it sees the edits that the UI lets through. An empty list
// in a test therefore means the UI held the change back.
class EditRecorder : public CControlListener {
public:
    void valueChanged(CControl* control) override { changes.push_back({control->getTag(), control->getValue()}); }
    void controlBeginEdit(CControl* control) override { begins.push_back(control->getTag()); }
    void controlEndEdit(CControl* control) override { ends.push_back(control->getTag()); }
    std::vector<std::pair<int, float>> changes;
    std::vector<int> begins, ends;
};

// A syntax error fails the test without stopping it: EXPECT_TRUE is not fatal, and the value is
// returned however far the parser got. Its message quotes the text, which helps in the table tests
// where descriptions are pasted together.
picojson::value json(const std::string& text) {
    picojson::value v;
    const std::string error = picojson::parse(v, text);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return v;
}

// Gives each test a fresh script heap but creates no UI, since many tests must write skin files
// before a panel reads them. The usual order is writeSkin, openSkin, makeUI, and showUI when a
// window is needed. The test owns the UI until showUI hands it to the frame.
class PanelFixture : public SkinTesting::SkinTest {
protected:
    // The base fixture is set up first and the heap is made before anything is registered in it.
    // The item creators go into a process-wide factory and so are added again for each test,
    // whereas the script classes and `log` belong to this heap alone.
    void SetUp() override {
        SkinTest::SetUp();
        scriptLog().clear();
        addPanelItemCreator<TestBoxItem>(getGlobalPanelItemFactory(), "TestBox");
        addPanelItemCreator<TestPanelItem>(getGlobalPanelItemFactory(), "TestPanel");
        heap = dukglue_create_heap();
        ASSERT_NE(heap, nullptr);
        registerScriptsForBaseFrontEndItems(heap);
        registerTestItems(heap);
        dukglue_register_function(heap, &logLine, "log");
    }
    void TearDown() override {
        // Once the UI is in a frame, closing the frame releases it, so forgetting it here as well
        // would release it twice. A test that gives up its UI early must set the pointer to null.
        // The views go before the heap, because script objects may still refer to them.
        if (frame) frame->close();
        else if (ui) ui->forget();
        if (heap) dukglue_destroy_heap(heap);
        SkinTest::TearDown();
    }
    // The UI (named "ui" unless the description names it), its own owner,
    // reachable by scripts as `ui`.
    void makeUI(const std::string& description = "{\"class\": \"ui\"}") {
        // The heap is handed over before the main panel is built. The global is registered through
        // the item base class: the cast fixes which base pointer the script side receives, and
        // with several bases that address can differ from the one of the UI object.
        ui = new CustomPluginUI(&recorder, &effect);
        ui->setScriptHeap(heap);
        ui->initMainPanel("", json(description));
        dukglue_register_global(heap, static_cast<CustomPanelItem*>(ui), "ui");
    }
    // Opens an offscreen frame of 200x100, the size most of the test skins give the UI. After
    // addView the frame owns the UI, and TearDown goes through the frame from then on. A failed
    // ASSERT here leaves this helper only, not the test that called it.
    void showUI() {
        frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
        frame->addView(ui);
    }
    std::string eval(const std::string& code) { return TestSupport::evalScript(heap, code); }
    template <class T>
    T* itemOf(const std::string& global) {
        // Looks up a script global by name and gives the native object behind it. The pointer is
        // borrowed: it dangles once a script or a panel destroys the item.
        return TestSupport::nativeOf<T>(heap, global);
    }
    // Lists the direct children in view order. Plain views such as Band or Catcher are skipped
    // because they are not panel items, and modal children do not appear because they are never
    // added as views.
    std::vector<std::string> childNames(CViewContainer* panel) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < panel->getNbViews(); ++i)
            if (auto* item = dynamic_cast<CustomPanelItem*>(panel->getView(i))) names.push_back(item->getName());
        return names;
    }

    duk_context* heap = nullptr;
    // Ten parameters, so valid indices run from 0 to 9. The binding test relies on this: 10 is the
    // first index out of range.
    ParameterEffect effect{10};
    EditRecorder recorder;
    // Null until a test makes a UI, and set back to null by tests that release it themselves, so
    // that TearDown does not release it again.
    CustomPluginUI* ui = nullptr;
    CFrame* frame = nullptr;
};

using CustomPanelTest = PanelFixture;
using GuiCustomPanelTest = PanelFixture;

// ---- Size, grid, look --------------------------------------------------------------------------

const CColor kPanelFill(0xE0, 0xD8, 0xB0);
// The same colour as CustomClass.backgroundColor in the grid test's skin, where it reaches the
// boxes as the fallback for classes that set no colour of their own.
const CColor kBoxFill(0x20, 0x40, 0xD0);

// Covers the way from a description to pixels: the skin gives size and grid, the description fills
// the cells in order, and the drawing is compared with a stored image and at three single points.
TEST_F(GuiCustomPanelTest, ADescriptionFillsTheGridAndNoneLeavesACellEmpty) {
    writeSkin("skin.properties",
              "grid.size = 200x100\ngrid.grid = 2x2\ngrid.backgroundColor = #E0D8B0\n"
              "CustomClass.backgroundColor = #2040D0\n");
    openSkin();
    makeUI(R"({"class": "grid", "items": [{"type": "none"}, {"type": "TestBox"}, {"type": "none"},
                                          {"type": "TestBox"}]})");
    EXPECT_EQ(ui->getViewSize(), CRect(0, 0, 200, 100));
    // 200 divided by 2 columns gives 100, and 100 divided by 2 rows gives 50.
    EXPECT_EQ(ui->strategy.cellWidth, 100);
    EXPECT_EQ(ui->strategy.cellHeight, 50);
    ASSERT_EQ(ui->getNbViews(), 2u);
    // Centred in the second and the fourth cell.
    EXPECT_EQ(ui->getView(0)->getViewSize(), CRect(140, 20, 160, 30));
    // A box is 20x10, so inside a 100x50 cell it is inset by (100 - 20) / 2 = 40 and (50 - 10) / 2
    // = 20. The fourth cell starts at 100,50, which puts the box at 140,70.
    EXPECT_EQ(ui->getView(1)->getViewSize(), CRect(140, 70, 160, 80));
    // Default names are the panel's class and a running number. The number counts the items made,
    // not the cells, so the two "none" entries leave no gap and the box in the fourth cell is
    // "grid.2".
    EXPECT_EQ(childNames(ui), (std::vector<std::string>{"grid.1", "grid.2"}));

    COffscreenContext* canvas = GuiTest::whiteCanvas(200, 100);
    ui->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/panel_grid"));
    EXPECT_EQ(GuiTest::pixel(image, 150, 25), kBoxFill);
    EXPECT_EQ(GuiTest::pixel(image, 50, 25), kPanelFill);
    EXPECT_EQ(GuiTest::pixel(image, 50, 75), kPanelFill);
    canvas->forget();
}

// A child that fills a band across its parent.
class Band : public CView {
public:
    explicit Band(const CRect& size) : CView(size) {}
    // Paints its own rectangle and nothing else, so a pixel in the band's colour proves that the
    // child was drawn last at that place.
    void draw(CDrawContext* context) override {
        context->setFillColor(CColor(0x20, 0xA0, 0x40));
        context->drawRect(getViewSize(), kDrawFilled);
        setDirty(false);
    }
};

const CColor kBand(0x20, 0xA0, 0x40);
const CColor kOverlay(0xD0, 0x20, 0x20);

// Four panels share size, fill and border and differ only in layering or border mask. They stand
// side by side on one canvas, so a single stored image covers them all, and the pixel checks name
// the layer that went wrong.
TEST_F(GuiCustomPanelTest, OverlayAndBorderUnderOrOverTheChildrenAndBorderMasks) {
    {
        // The overlay is generated here, not stored. It is cleared first so that it stays
        // transparent outside its stripe and the panel's fill shows through there. The skin folder
        // is created by hand because writeSkin has not run yet.
        COffscreenContext* context = COffscreenContext::create(40, 40);
        context->clearRect(CRect(0, 0, 40, 40));
        context->setFillColor(kOverlay);
        // The stripe covers rows 17 to 22 and the band will cover rows 20 to 29. Rows 20 to 22
        // therefore show which of the two was drawn later, while rows 17 to 19 show the overlay
        // with no child in the way.
        context->drawRect(CRect(0, 17, 40, 23), kDrawFilled);
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(context->savePng(skin() + "overlay.png"));
        context->forget();
    }
    std::string text;
    for (const char* name : {"under", "over", "tb", "x"})
        text += std::string(name) + ".size = 40x40\n" + name + ".backgroundColor = #E0D8B0\n" + name +
                ".border = 2\n" + name + ".borderColor = #000000\n";
    // The positions leave a gap of 10 between panels 40 wide, so the last one ends at 190, the
    // width of the canvas. To turn a canvas x into a panel x, subtract 0, 50, 100 or 150.
    text += "under.overlayBitmap = overlay.png\nunder.overlayOverChilds = false\n"
            "over.overlayBitmap = overlay.png\nover.borderOverChilds = true\n"
            "tb.borderMask = tb\nx.borderMask = x\n"
            "under.position = 0x0\nover.position = 50x0\ntb.position = 100x0\nx.position = 150x0\n";
    writeSkin("skin.properties", text);
    openSkin();
    std::vector<CustomContainer*> panels;
    for (const char* name : {"under", "over", "tb", "x"}) {
        panels.push_back(new CustomContainer(name));
        // The band's rectangle is relative to its panel and is the same for all four. It spans the
        // full width on purpose, so that it crosses the left and right borders.
        panels.back()->addView(new Band(CRect(0, 20, 40, 30)));
    }
    EXPECT_EQ(panels[1]->getViewSize(), CRect(50, 0, 90, 40));
    COffscreenContext* canvas = GuiTest::whiteCanvas(190, 40);
    for (CustomContainer* p : panels) p->draw(canvas);
    CBitmap* image = canvas->getBitmap();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "vstguicontrols/golden/panel_layers"));
    // Overlay and border under the children: the band hides them.
    EXPECT_EQ(GuiTest::pixel(image, 20, 21), kBand);
    // Row 18 lies above the band. It shows that the overlay was drawn at all, so the band's colour
    // at row 21 means covered and not absent.
    EXPECT_EQ(GuiTest::pixel(image, 20, 18), kOverlay);
    EXPECT_EQ(GuiTest::pixel(image, 0, 25), kBand);
    // Over them: both show.
    EXPECT_EQ(GuiTest::pixel(image, 70, 21), kOverlay);
    // Panel x 0 in row 25 is on the left border and inside the band. Black here means the border
    // came after the child, while the same spot in the first panel has the band's colour.
    EXPECT_EQ(GuiTest::pixel(image, 50, 25), kBlackCColor);
    // "tb": top and bottom, as thick as the border and inside the panel; no
    // sides.
    for (int y : {0, 1, 38, 39})
        EXPECT_EQ(GuiTest::pixel(image, 120, y), kBlackCColor) << y;
    // The border is 2 thick, so row 2 is the first one that must show the fill again. The next two
    // checks take the outermost columns, panel x 0 and 39, where a side border would be.
    EXPECT_EQ(GuiTest::pixel(image, 120, 2), kPanelFill);
    EXPECT_EQ(GuiTest::pixel(image, 100, 10), kPanelFill);
    EXPECT_EQ(GuiTest::pixel(image, 139, 10), kPanelFill);
    // "x": no side at all.
    for (const CPoint& p : {CPoint(170, 0), CPoint(170, 39), CPoint(150, 10), CPoint(189, 10)})
        EXPECT_EQ(GuiTest::pixel(image, int(p.x), int(p.y)), kPanelFill) << p.x << "," << p.y;
    // These panels were never put into a parent, so the test still holds the reference from `new`
    // and must give it up. The bands belong to their panels and go with them.
    for (CustomContainer* p : panels) p->forget();
    canvas->forget();
}

TEST_F(CustomPanelTest, ABackgroundBitmapGivesTheSizeAndPositionMoves) {
    {
        // Nothing is drawn, because only the bitmap's dimensions matter to this test.
        COffscreenContext* context = COffscreenContext::create(30, 20);
        std::filesystem::create_directories(skin());
        ASSERT_TRUE(context->savePng(skin() + "bg.png"));
        context->forget();
    }
    writeSkin("skin.properties",
              "pic.backgroundBitmap = bg.png\npic.size = 200x100\npic.position = 5x6\n"
              "plain.size = 200x100\nplain.grid = 0x2\n");
    openSkin();
    auto* pic = new CustomContainer("pic");
    // The bitmap's 30x20 wins over the skin's 200x100. Starting at 5,6 the panel ends at 35,26,
    // and the mouse area has to follow or clicks would miss the picture.
    EXPECT_EQ(pic->getViewSize(), CRect(5, 6, 35, 26));
    EXPECT_EQ(pic->getMouseableArea(), CRect(5, 6, 35, 26));
    // A grid with no columns is off: added views keep their place.
    auto* plain = new CustomContainer("plain");
    // With zero columns there is no cell width to compute, so the layout is switched off although
    // the key is present and asks for two rows.
    EXPECT_FALSE(plain->strategy.enabled);
    auto* band = new Band(CRect(3, 4, 13, 14));
    plain->addView(band);
    EXPECT_EQ(band->getViewSize(), CRect(3, 4, 13, 14));
    pic->forget();
    plain->forget();
}

// Shows how a property is chosen when several variants exist. The border mask has a plain and a
// hover value but no "selected" or "pressed" one, and the border width has a plain value only, so
// each case tests both a match and a fallback.
TEST_F(CustomPanelTest, TheLookFollowsHoverAndTheScriptsVariant) {
    writeSkin("skin.properties",
              "CustomClass.hasHover = true\n"
              "v.size = 40x40\nv.backgroundColor = #101010\nv.border = 1\nv.borderMask = l\n"
              "v.backgroundColor.hover = #202020\nv.borderMask.hover = tr\n"
              "v.backgroundColor.selected = #303030\nv.backgroundColor.pressed = #404040\n");
    openSkin();
    makeUI();
    ASSERT_EQ("ok", eval("var v = new Panel('v'); ui.addView(v); 'ok'"));
    auto* panel = itemOf<CustomContainer>("v");
    struct Case {
        const char* script;  // run first
        bool hovered;
        CColor color;
        int32_t mask;
    };
    const std::vector<Case> cases = {
        {"", false, CColor(0x10, 0x10, 0x10), 8},
        {"", true, CColor(0x20, 0x20, 0x20), 3},
        // A variant a script sets wins over hover; keys it lacks fall back on
        // the plain ones.
        {"v.variant = 'selected'", true, CColor(0x30, 0x30, 0x30), 8},
        {"v.variant = 'pressed'", false, CColor(0x40, 0x40, 0x40), 8},
        {"v.variant = ''", false, CColor(0x10, 0x10, 0x10), 8},
    };
    // The cases run in order on one panel and depend on that order, because a variant stays set
    // until a later script changes it. The last case clears "pressed" and gets the plain look
    // back. An empty script is fine: it becomes a lone semicolon before 'ok'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ("ok", eval(std::string(c.script) + "; 'ok'"));
        CPoint p(1, 1);
        if (c.hovered)
            panel->onMouseEntered(p, CButtonState());
        else
            panel->onMouseExited(p, CButtonState());
        EXPECT_EQ(panel->getBackgroundColor(), c.color);
        // In this table "l" reads as 8 and "tr" as 3. In the third case the pointer is inside the
        // panel, yet the mask is 8: a key missing under "selected" falls back to the plain value,
        // not to the hover one.
        EXPECT_EQ(panel->getBorderProperties()->borderMask, c.mask);
        // The width has no variants, so it must stay 1 however the other keys switch.
        EXPECT_EQ(panel->getBorderProperties()->border, 1);
    }
}

// ---- Descriptions -------------------------------------------------------------------------------

TEST_F(CustomPanelTest, DescriptionTable) {
    writeSkin("skin.properties", "p.size = 200x100\np.grid = 2x2\n");
    // Gives the asset "Shared" a real file to load, so that the cases listing a bad name beside it
    // can show that the good one still gets through.
    dir.write("UiAssets/Shared/look.properties", "shared.size = 10x10\n");
    openSkin();
    struct Case {
        const char* name;
        const char* items;  // the "items" (and more) of a panel "p"
        std::vector<std::string> children;
        std::vector<std::string> problems;  // a part of each refusal's text
    };
    // A wrong field refuses its whole item, but the items after it are still built. Refused items
    // use up no number: when the first of two entries is bad, the second is named "p.1". Item
    // numbers in the messages count from 0.
    const std::vector<Case> cases = {
        {"default names", R"("items": [{"type": "TestBox"}, {"type": "none"}, {"type": "TestBox"}])",
         {"p.1", "p.2"}, {}},
        {"class", R"("items": [{"type": "TestBox", "class": "k"}])", {"k"}, {}},
        {"modal is made, not shown", R"("items": [{"type": "TestBox", "modal": true}, {"type": "TestBox"}])",
         {"p.1"}, {}},
        {"unknown type", R"("items": [{"type": "Nope"}, {"type": "TestBox"}])", {"p.1"}, {"no item class \"Nope\""}},
        {"items not an array", R"("items": {"type": "TestBox"})", {}, {"\"items\" must be an array"}},
        {"element not an object", R"("items": ["TestBox", {"type": "TestBox"}])", {"p.1"}, {"item 0: must be an"}},
        {"type missing", R"("items": [{"class": "k"}])", {}, {"\"type\" must be a string"}},
        {"type a number", R"("items": [{"type": 3}])", {}, {"\"type\" must be a string, not a number"}},
        {"class a number", R"("items": [{"type": "TestBox", "class": 1}])", {}, {"\"class\" must be a string"}},
        {"modal a string", R"("items": [{"type": "TestBox", "modal": "yes"}])", {}, {"\"modal\" must be a boolean"}},
        {"x a string", R"("items": [{"type": "TestBox", "x": "1", "y": 2}])", {}, {"\"x\" must be an integer"}},
        {"y a fraction", R"("items": [{"type": "TestBox", "x": 1, "y": 2.5}])", {}, {"\"y\" must be an integer"}},
        {"parameter a string", R"("items": [{"type": "TestBox", "parameter": "3"}])", {},
         {"\"parameter\" must be an integer"}},
        {"assets not an array", R"("assets": "Shared")", {}, {"\"assets\" must be an array"}},
        {"asset not a string", R"("assets": [1, "Shared"])", {}, {"an asset name must be a string"}},
        {"escaping asset", R"("assets": ["../skin", "Shared"])", {}, {"asset \"../skin\" refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui = new CustomPluginUI(&recorder, &effect);
        // Each case's text is pasted in after the class, so it may hold any keys and not only
        // "items". No script heap is set here, since building from a description does not need
        // one.
        ui->initMainPanel("", json(std::string(R"({"class": "p", )") + c.items + "}"));
        EXPECT_EQ(childNames(ui), c.children);
        // Fatal on purpose: the loop below indexes the list of problems by the expected count. If
        // it stops the test, TearDown still finds the UI and releases it.
        ASSERT_EQ(ui->getDescriptionProblems().size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_NE(ui->getDescriptionProblems()[i].find(c.problems[i]), std::string::npos)
                << ui->getDescriptionProblems()[i];
        // Each case starts with a new UI so that neither children nor problems carry over. The
        // null keeps TearDown from releasing the last one again.
        ui->forget();
        ui = nullptr;
    }
    // The well-formed asset of those descriptions was loaded; the escaping
    // one was not.
    EXPECT_EQ(store().loadedAssets().count("Shared"), 1u);
    // The store is shared by all the cases, which is why one check after the loop is enough.
    EXPECT_EQ(store().loadedAssets().count("../skin"), 0u);
}

TEST_F(CustomPanelTest, ModalChildrenPlacementAndUnnamedPanels) {
    writeSkin("skin.properties", "p.size = 200x100\np.grid = 2x2\n");
    openSkin();
    // The cells are 100x50. Placement by "x" and "y" needs both values; "kept" gives only one and
    // so stays centred in the first cell, inset by 40 and 20.
    makeUI(R"({"class": "p", "items": [
        {"type": "TestBox", "class": "kept", "x": 7},
        {"type": "TestBox", "class": "placed", "x": 7, "y": 9},
        {"type": "TestBox", "class": "modal", "modal": true, "x": 3, "y": 4},
        {"type": "Panel", "class": "", "items": [{"type": "TestBox"}]},
        {"type": "TestBox", "class": "bound", "parameter": 4}]})");
    std::vector<CustomPanelItem*> kept = ui->findControls("kept");
    ASSERT_EQ(kept.size(), 1u);
    // "x" without "y": the grid's place stands.
    EXPECT_EQ(kept[0]->itemView()->getViewSize(), CRect(40, 20, 60, 30));
    CView* placed = ui->findControls("placed")[0]->itemView();
    // Explicit coordinates move the box and keep its size of 20x10, so 7,9 leads to 27,19. View
    // and mouse area must move together.
    EXPECT_EQ(placed->getViewSize(), CRect(7, 9, 27, 19));
    EXPECT_EQ(placed->getMouseableArea(), CRect(7, 9, 27, 19));
    // A modal child is registered and placed but not in the panel.
    std::vector<CustomPanelItem*> modal = ui->findControls("modal");
    ASSERT_EQ(modal.size(), 1u);
    // No parent view means that nothing draws it or sends it mouse events. The UI still finds it
    // by name and, as the teardown test shows, destroys it in the end.
    EXPECT_EQ(modal[0]->itemView()->getParentView(), nullptr);
    EXPECT_EQ(modal[0]->itemView()->getViewSize(), CRect(3, 4, 23, 14));
    // The child of an unnamed panel is unnamed.
    std::vector<CustomPanelItem*> unnamed = ui->findControls("");
    // An empty class is a name like any other for the lookup. The panel was registered before its
    // child, so it comes first in the list.
    ASSERT_EQ(unnamed.size(), 2u);
    EXPECT_NE(dynamic_cast<CustomContainer*>(unnamed[0]), nullptr);
    EXPECT_EQ(unnamed[1]->itemView()->getParentView(), unnamed[0]->itemView());
    // The description's parameter binds the child.
    CustomPanelItem* bound = ui->findControls("bound")[0];
    EXPECT_EQ(bound->getVstParameter(), 4);
    // The bound list holds controls and not items, so the comparison goes through itemControl().
    EXPECT_EQ(ui->getBoundControls(4), std::vector<CControl*>{bound->itemControl()});
}

// ---- Adoption by scripts -------------------------------------------------------------------------

TEST_F(CustomPanelTest, ScriptsAddRegisterAndRemoveItems) {
    writeSkin("skin.properties", "ui.size = 200x100\nsub.size = 100x100\nsub.grid = 2x2\n");
    openSkin();
    makeUI();
    // A box added to a panel outside the UI gets no owner UI, even after the
    // panel joins the UI.
    ASSERT_EQ("ok", eval("var sub = new Panel('sub'); var early = new TestBox('early', 2);"
                         "early.whenClick = function () { log('early click'); };"
                         "sub.addView(early); ui.addView(sub); 'ok'"));
    // The pointer stays good until removeAll near the end of the test. The checks that follow show
    // what having no owner UI means: no binding for parameter 2, and a click that never reaches
    // the script's callback.
    auto* early = itemOf<TestBoxItem>("early");
    EXPECT_EQ(early->getOwnerUI(), nullptr);
    EXPECT_TRUE(ui->getBoundControls(2).empty());
    EXPECT_EQ("ok", eval("early.click(); 'ok'"));
    EXPECT_TRUE(scriptLog().empty());
    // The panel's init on joining the UI reset its grid: the next box takes
    // the first cell.
    ASSERT_EQ("ok", eval("var late = new TestBox('late', -1); sub.addView(late); 'ok'"));
    // The sub panel's cells are 50x50, so a box of 20x10 is inset by 15 and 20. Without the grid
    // reset, "late" would have landed in the second cell, since "early" had taken the first.
    EXPECT_EQ(itemOf<TestBoxItem>("late")->getViewSize(), CRect(15, 20, 35, 30));
    EXPECT_EQ(itemOf<TestBoxItem>("late")->getOwnerUI(), ui);

    // One parent per view.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"an item that has a parent", "ui.addView(late)"},
        {"the panel itself", "sub.addView(sub)"},
        {"an ancestor", "sub.addView(ui)"},
    };
    // The wrapper turns the outcome into a string: the error's name if the call throws, "none" if
    // it goes through. An uncaught error would not show which call had failed.
    for (const auto& c : refused)
        EXPECT_EQ(eval("(function () { try { " + c.second + "; return 'none'; } catch (e) { return e.name; } })()"),
                  "Error")
            << c.first;
    // The refused calls must leave the tree as it was, above all the first one, which could
    // otherwise have moved the box from one parent to another.
    EXPECT_EQ(itemOf<TestBoxItem>("late")->getParentView(), itemOf<CustomContainer>("sub"));

    // registerView: an owner UI and an entry, not shown.
    ASSERT_EQ("1 true", eval("var hidden = new TestBox('hidden', -1); ui.registerView(hidden);"
                             "ui.getControls('hidden').length + ' ' + (ui.getControls('hidden')[0] === hidden)"));
    EXPECT_EQ(itemOf<TestBoxItem>("hidden")->getParentView(), nullptr);
    // removeView of a non-child releases nothing; of a child, destroys it.
    const int before = TestBoxItem::alive();
    // None of the three calls may remove anything: "hidden" has no parent, "late" is a grandchild
    // of the UI and not its child, and null is ignored.
    EXPECT_EQ("ok", eval("sub.removeView(hidden); ui.removeView(late); sub.removeView(null); 'ok'"));
    EXPECT_EQ(TestBoxItem::alive(), before);
    EXPECT_EQ("ok", eval("sub.removeView(late); 'ok'"));
    EXPECT_EQ(TestBoxItem::alive(), before - 1);
    // The script variable outlives the native box. Using it then has to raise a script error and
    // not reach freed memory.
    EXPECT_EQ("true", eval("(function () { try { late.x; return 'none'; } catch (e) { return e instanceof Error; } })()"));
    EXPECT_EQ("0", eval("ui.getControls('late').length"));
    EXPECT_EQ("ok", eval("sub.removeAll(); 'ok'"));
    // removeAll destroys "early", the last box in the panel. "hidden" is left alone because it
    // belongs to the UI's registry and not to this panel.
    EXPECT_EQ(TestBoxItem::alive(), before - 2);
    // Read-only modifier state.
    EXPECT_EQ("false TypeError", eval("var r = ui.isShiftDown + ' ';"
                                      "(function () { 'use strict'; try { ui.isShiftDown = true; return r + 'none'; }"
                                      " catch (e) { return r + e.name; } })()"));
}

// Descriptions and scripts that ask for more than any editor needs: places
// beyond the coordinate bound, more items than a panel takes, panels nested
// deeper than views nest. Each is refused and named; what was built goes
// with the UI.
TEST_F(CustomPanelTest, PlacesCountsAndNestingBeyondTheBoundsAreRefused) {
    writeSkin("skin.properties", "p.size = 200x100\n");
    openSkin();
    // The counter of living boxes covers the whole process, so tests compare it with a starting
    // value and never with a fixed number.
    const int aliveBefore = TestBoxItem::alive();
    struct Case {
        const char* name;
        std::string items;
        std::vector<std::string> children;
        const char* problem;
    };
    // Built by a loop because the text has 100,000 entries; the comma goes before every entry but
    // the first. The list is refused as a whole, so not even the first 10,000 boxes are made.
    std::string many = R"("items": [)";
    for (int i = 0; i < 100000; ++i) many += std::string(i ? "," : "") + R"({"type": "TestBox", "class": "k"})";
    many += "]";
    // A null problem marks the case that must be accepted. It uses -1000000 and 1000000, which
    // shows that the bound itself is still allowed on both sides.
    const std::vector<Case> cases = {
        {"x = -2^31", R"("items": [{"type": "TestBox", "class": "k", "x": -2147483648, "y": 0}])", {}, "\"x\" lies beyond"},
        {"y = 2^31 - 1", R"("items": [{"type": "TestBox", "class": "k", "x": 0, "y": 2147483647}])", {}, "\"y\" lies beyond"},
        {"at the bound", R"("items": [{"type": "TestBox", "class": "k", "x": -1000000, "y": 1000000}])", {"k"}, nullptr},
        {"100,000 items", many, {}, "100000 items, more than the 10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui = new CustomPluginUI(&recorder, &effect);
        ui->initMainPanel("", json(std::string(R"({"class": "p", )") + c.items + "}"));
        EXPECT_EQ(childNames(ui), c.children);
        ASSERT_EQ(ui->getDescriptionProblems().size(), c.problem ? 1u : 0u);
        if (c.problem) {
            EXPECT_NE(ui->getDescriptionProblems()[0].find(c.problem), std::string::npos)
                << ui->getDescriptionProblems()[0];
        }
        ui->forget();
        ui = nullptr;
    }
    EXPECT_EQ(TestBoxItem::alive(), aliveBefore);

    // Scripts: a place beyond the bound is an error; panels nested as deep
    // as views nest, and one more is an error. The UI (and so every panel)
    // goes at the end of the test.
    makeUI();
    // The UI goes into a frame so that the chain of parents counted below starts at a real top
    // view. The skin has no "ui" entries because size does not matter here.
    showUI();
    EXPECT_EQ("RangeOk Error", eval("var box = new TestBox('b', -1); ui.addView(box); box.x = -1000000;"
                                    "(box.x === -1000000 ? 'RangeOk ' : 'moved ') +"
                                    "(function () { try { box.x = -2147483648; return 'none'; }"
                                    " catch (e) { return e.name; } })()"));
    // Reads the native view too, since the script alone could report a value that never reached
    // it. It also shows that the refused assignment after it left the old place standing.
    EXPECT_EQ(-1000000, int(itemOf<TestBoxItem>("box")->getViewSize().left));
    for (const char* member : {"y", "xcenter", "ycenter", "width", "height"})
        EXPECT_EQ("Error", eval(std::string("(function () { try { box.") + member +
                                " = 2147483647; return 'none'; } catch (e) { return e.name; } })()"))
            << member;
    // The loop is meant to end by the error and not by its limit. `top` moves on only after
    // addView has succeeded, so at the end it names the deepest panel that was accepted, not the
    // one that was refused.
    const std::string nested = eval(
        "var top = ui, depth = 0, error = '';"
        "try { for (var i = 0; i < 100000; ++i) { var q = new Panel('n'); top.addView(q); top = q; ++depth; } }"
        "catch (e) { error = e.message; }"
        "depth + ' ' + error");
    int levels = 0;
    // Walks up from the deepest panel and counts every view on the way, including the UI and the
    // frame. The expected number is one more than the nesting limit because the topmost view is
    // counted as well.
    for (const CView* v = itemOf<CustomContainer>("top"); v; v = v->getParentView()) ++levels;
    EXPECT_EQ(levels, CViewContainer::kMaxNesting + 1) << nested;
    EXPECT_NE(nested.find("nest deeper than 100 levels"), std::string::npos) << nested;
}

TEST_F(CustomPanelTest, ScriptsHandAPanelInTheUiADescription) {
    writeSkin("skin.properties", "ui.size = 200x100\nsub.size = 100x100\nsub.grid = 2x2\n");
    openSkin();
    makeUI();
    // Four entries, two results: "none" skips the first cell, "a" takes the second, "b" is placed
    // by hand, and the unknown type comes back as text in the returned array instead of as an
    // error.
    ASSERT_EQ("ok", eval("var sub = new Panel('sub'); ui.addView(sub);"
                         "var problems = sub.loadDescription(JSON.stringify({items: ["
                         "  {type: 'none'}, {type: 'TestBox', class: 'a', parameter: 4},"
                         "  {type: 'TestBox', class: 'b', x: 60, y: 70}, {type: 'Nope'}]})); 'ok'"));
    // Built as a description given at init: the grid goes on from the first
    // cell, "x"/"y" place by hand, the UI registers the children.
    EXPECT_EQ(childNames(itemOf<CustomContainer>("sub")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(eval("ui.getControls('a').length + ' ' + ui.getControls('b')[0].x + ',' + ui.getControls('b')[0].y"),
              "1 60,70");
    EXPECT_EQ(ui->findControls("a")[0]->getItemTag(), 4);
    EXPECT_EQ(eval("problems.length + ' ' + /Nope/.test(problems[0])"), "1 true");
    // The generic UI reads whole numbers only: an id is refused.
    EXPECT_NE(eval("sub.loadDescription('{\"items\": [{\"type\": \"TestBox\", \"parameter\": \"cutoff\"}]}')"
                   ".join()").find("\"parameter\" must be an integer"),
              std::string::npos);

    // Text that is no JSON, and a panel in no editor, raise script errors
    // and build nothing.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"no JSON", "sub.loadDescription('{items: [')"},
        {"no editor", "new Panel('loose').loadDescription('{\"items\": [{\"type\": \"TestBox\"}]}')"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(eval("(function () { try { " + c.second + "; return 'none'; } catch (e) { return e.name; } })()"),
                  "Error")
            << c.first;
    // A number too large for a double is read as the code base reads every
    // JSON text: refused with the reader's reason.
    const std::string huge = eval(
        "(function () { try { sub.loadDescription('{\"items\": [{\"type\": \"TestBox\", \"x\": 1e999}]}');"
        " return 'none'; } catch (e) { return e.message; } })()");
    EXPECT_NE(huge.find("loadDescription: not JSON: syntax error at line 1"), std::string::npos) << huge;
    // Still "a" and "b" alone. Neither the refused parameter nor the texts that raised errors left
    // anything behind in the panel.
    EXPECT_EQ(itemOf<CustomContainer>("sub")->getNbViews(), 2u);
}

// ---- Mouse --------------------------------------------------------------------------------------

// A child that takes every press.
class Catcher : public CView {
public:
    explicit Catcher(const CRect& size) : CView(size) {}
    // Reports the press as handled, which keeps it from going on to the panel's own script. The
    // counter tells whether it arrived here.
    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override {
        ++presses;
        return kMouseEventHandled;
    }
    int presses = 0;
};

TEST_F(CustomPanelTest, PressesGoToChildrenFirstThenThePanelsScript) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    makeUI();
    // Presses are sent through the frame, and the modifier flags read false outside a window, so
    // the UI has to be shown first.
    showUI();
    auto* catcher = new Catcher(CRect(0, 0, 20, 20));
    ui->addView(catcher);
    ASSERT_EQ("ok", eval("ui.whenClick = function (x, y) {"
                         "  log('click ' + x + ' ' + y + ' ' + ui.isShiftDown + ' ' + ui.isCommandDown + ' ' +"
                         "      ui.isAltDown); };"
                         "ui.whenRightClick = function () { log('right'); };"
                         "ui.whenRelease = function () { log('release'); };"
                         "ui.whenDrag = function () { log('drag'); }; 'ok'"));
    struct Case {
        CPoint where;
        int32_t buttons;
        CMouseEventResult result;
        std::vector<std::string> log;
    };
    // The handler for the left button logs position and modifiers, which pins down two mappings:
    // kControl reads as isCommandDown and kAlt as isAltDown. In the first case the point lies
    // inside the catcher, so the script hears nothing.
    const std::vector<Case> cases = {
        {CPoint(10, 10), kLButton, kMouseEventHandled, {}},
        {CPoint(50, 60), kLButton | kShift, kMouseEventHandled, {"click 50 60 true false false"}},
        {CPoint(50, 60), kLButton | kControl | kAlt, kMouseEventHandled, {"click 50 60 false true true"}},
        {CPoint(50, 60), kRButton, kMouseEventHandled, {"right"}},
        // No callback for both buttons: the panel still swallows the press.
        {CPoint(50, 60), kLButton | kRButton, kMouseDownEventHandledButDontNeedMovedOrUpEvents, {}},
    };
    for (const Case& c : cases) {
        scriptLog().clear();
        // The mouse calls take the point by reference and may change it, so each call gets its own
        // copy and the table stays intact.
        CPoint where = c.where;
        EXPECT_EQ(frame->platformOnMouseDown(where, CButtonState(c.buttons)), c.result) << c.buttons;
        EXPECT_EQ(scriptLog(), c.log) << c.buttons;
        CPoint up = c.where;
        // Ends the press before the next case begins, so that no view is left tracking the mouse.
        // The release may write to the log, which is cleared at the top of the loop.
        frame->platformOnMouseUp(up, CButtonState(c.buttons));
    }
    EXPECT_EQ(catcher->presses, 1);
    // Moves reach no script; a release outside any child does.
    scriptLog().clear();
    CPoint where(50, 60);
    // Called on the UI directly, past the frame. whenDrag is set, yet the log holds only the
    // release that follows.
    ui->onMouseMoved(where, CButtonState(kLButton));
    EXPECT_EQ(ui->onMouseUp(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(scriptLog(), std::vector<std::string>{"release"});
    // Out of any window the modifiers read false.
    frame->removeView(ui, false);
    EXPECT_EQ("false", eval("ui.isShiftDown"));
    // The view was taken out of the frame without being released, so it belongs to the test again.
    // TearDown will see the frame and close that alone, hence the release here.
    ui->forget();
    ui = nullptr;
}

TEST_F(CustomPanelTest, APanelMovedBeforeItIsAddedTakesItsSkinPositionAgain) {
    writeSkin("skin.properties", "ui.size = 200x100\nsub.size = 40x30\nsub.position = 5x6\n");
    openSkin();
    makeUI();
    // Setting x leaves y at the skin's 6, so a panel outside the UI has already read its position.
    EXPECT_EQ("33 6", eval("var sub = new Panel('sub'); sub.x = 33; sub.x + ' ' + sub.y"));
    // Joining the UI initialises the panel anew from the skin, which overwrites the 33. A script
    // that wants another place has to set it after addView.
    EXPECT_EQ("5 6 40 30", eval("ui.addView(sub); [sub.x, sub.y, sub.width, sub.height].join(' ')"));
}

// ---- Teardown -----------------------------------------------------------------------------------

TEST_F(CustomPanelTest, TeardownDestroysEveryItemOnce) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    const int before = TestBoxItem::alive();
    makeUI(R"({"class": "ui", "items": [
        {"type": "Panel", "class": "outer", "items": [
            {"type": "Panel", "class": "inner", "items": [{"type": "TestBox", "class": "deep"}]}]},
        {"type": "TestBox", "class": "modal", "modal": true},
        {"type": "Panel", "class": "modalPanel", "modal": true, "items": [{"type": "TestBox"}]}]})");
    // Registered only, and never handed to the UI at all.
    ASSERT_EQ("ok", eval("ui.registerView(new TestBox('registered', -1));"
                         "var loose = new TestBox('loose', -1); 'ok'"));
    // The five boxes are "deep", the modal one, the one inside the modal panel, the registered one
    // and the loose one. Panels are not counted.
    EXPECT_EQ(TestBoxItem::alive(), before + 5);
    ui->forget();
    ui = nullptr;
    // The loose box belongs to the heap until it goes.
    EXPECT_EQ(TestBoxItem::alive(), before + 1);
    // Done here and not in TearDown so that the count can be checked afterwards. The null stops
    // TearDown from destroying the heap a second time.
    dukglue_destroy_heap(heap);
    heap = nullptr;
    EXPECT_EQ(TestBoxItem::alive(), before);
}

// ---- Events, registry, file dialog ---------------------------------------------------------------

TEST_F(CustomPanelTest, EventsReachItemsByNameThenTheUi) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    makeUI(R"({"class": "ui", "items": [{"type": "TestBox", "class": "b"}, {"type": "TestBox", "class": "a"},
                                        {"type": "TestBox", "class": "b"}, {"type": "TestBox", "class": "c"}]})");
    // userData serves as a label in the log. The handler on the first "b" removes "c" while the
    // event is being delivered, so the delivery must cope with items that vanish from the list it
    // is working through.
    ASSERT_EQ("ok", eval("var n = 0; ui.getControls('b').forEach(function (i) { i.userData = ++n; });"
                         "ui.getControls('a')[0].userData = 10; ui.getControls('c')[0].userData = 20;"
                         "ui.userData = 99;"
                         "[ui.getControls('a')[0], ui.getControls('b')[0], ui.getControls('b')[1], ui]"
                         "  .forEach(function (i) { i.ping = function () { log('ping ' + this.userData); }; });"
                         // The first "b" destroys "c", which is not called then.
                         "ui.getControls('b')[0].ping = function () {"
                         "  log('ping 1'); ui.removeView(ui.getControls('c')[0]); };"
                         "ui.getControls('c')[0].ping = function () { log('ping 20'); }; 'ok'"));
    // "ui" itself is registered under its class too: it hears the event twice.
    EXPECT_EQ("ok", eval("ui.notifyEvent('ping'); 'ok'"));
    // Names are visited in alphabetical order, although the description lists a "b" first; within
    // one name the order of registration holds. "ping 20" is absent because "c" was gone by the
    // time its turn came.
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"ping 10", "ping 1", "ping 2", "ping 99", "ping 99"}));
    scriptLog().clear();
    EXPECT_EQ("ok", eval("ui.notifyEvent('nobodyHasThis'); 'ok'"));
    EXPECT_TRUE(scriptLog().empty());
    EXPECT_EQ("2 0", eval("ui.getControls('b').length + ' ' + ui.getControls('zzz').length"));
}

// Takes the place of the system's file dialog for as long as it lives. A test sets `answer` and
// reads back what the selector was asked for.
class ScriptedDialog {
public:
    ScriptedDialog() {
        // The function captures `this`, so the object must stay where it is and must put the old
        // back end back before it dies. The previous one is kept for that purpose.
        previous = CNewFileSelector::setDialogBackEnd([this](CNewFileSelector& s, std::vector<std::string>& out) {
            extensions.clear();
            // A default extension would be recorded ahead of the list of types. The test expects a
            // single "wav", so none is set when opening files.
            if (s.getDefaultExtension()) extensions.push_back(s.getDefaultExtension()->getExtension());
            for (const CFileExtension& e : s.getFileExtensions()) extensions.push_back(e.getExtension());
            title = s.getTitle();
            out = answer;
            return true;
        });
    }
    ~ScriptedDialog() { CNewFileSelector::setDialogBackEnd(previous); }
    std::vector<std::string> answer;
    std::vector<std::string> extensions;
    std::string title;

private:
    CNewFileSelector::DialogBackEnd previous;
};

TEST_F(CustomPanelTest, FileSelectorTypesComeInPairs) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    makeUI();
    // Not in a window: nothing.
    EXPECT_EQ("0", eval("ui.showFileSelector('t', '/tmp/', 0, ['Wave', 'wav'], false).length"));
    showUI();
    ScriptedDialog dialog;
    // The answer deliberately holds more than the filter allows. "two.WAV" must pass, since
    // extensions match without regard to case, and "three.aif" must be dropped although the dialog
    // returned it.
    dialog.answer = {"/a/one.wav", "/a/two.WAV", "/a/three.aif"};
    // Three strings: one type, from the first two; a dotted extension is
    // taken bare.
    EXPECT_EQ("/a/one.wav,/a/two.WAV", eval("ui.showFileSelector('Pick', '/a/', 0, ['Wave', '.wav', 'odd'], true)"
                                           ".join(',')"));
    EXPECT_EQ(dialog.title, "Pick");
    EXPECT_EQ(dialog.extensions, std::vector<std::string>{"wav"});
    // No types: no chosen file matches in the open style.
    EXPECT_EQ("0", eval("ui.showFileSelector('Pick', '/a/', 0, [], true).length"));
    // Saving appends the first type's extension; a folder comes as chosen.
    dialog.answer = {"/a/song"};
    // The argument after the folder selects the style: 0 opens, 1 saves and 2 picks a folder. An
    // unknown style, such as the 7 below, yields an empty list even though the dialog has an
    // answer ready.
    EXPECT_EQ("/a/song.wav", eval("ui.showFileSelector('Save', '/a/', 1, ['Wave', 'wav'], false).join(',')"));
    EXPECT_EQ("/a/song", eval("ui.showFileSelector('Folder', '/a/', 2, [], false).join(',')"));
    EXPECT_EQ("0", eval("ui.showFileSelector('Bad style', '/a/', 7, [], false).length"));
}

// Loading a folder takes the files ending in .properties and leaves out the one named exactly
// "pc". The near misses test that rule: a longer name, another case and another extension. The
// test needs a file system that tells pc.properties and PC.properties apart.
TEST_F(CustomPanelTest, LoadMergesEverySkinFileButPc) {
    openSkin();
    dir.write("look/pc.properties", "from.pc = yes\n");
    dir.write("look/pcx.properties", "from.pcx = yes\n");
    dir.write("look/PC.properties", "from.PC = yes\n");
    dir.write("look/other.props", "from.other = yes\n");
    dir.write("look/ui.txt", "");
    const std::string zip = SkinTesting::makeZip({{"zipped.properties", "from.zip = yes\n"}});
    dir.write("look.zip", zip);
    ui = new CustomPluginUI(&recorder, &effect);
    // The UI is used here without a description or a heap; load() by itself reads the files into
    // the shared store and makes the UI its own owner.
    ui->load(dir.path() + "/look/");
    for (const auto& c : std::vector<std::pair<std::string, bool>>{
             {"from.pc", false}, {"from.pcx", true}, {"from.PC", true}, {"from.other", false}})
        EXPECT_EQ(store().get<std::string>(c.first, "no") == "yes", c.second) << c.first;
    EXPECT_EQ(ui->getOwnerUI(), ui);
    // The same call takes a zip archive when the path names one.
    ui->load(dir.path() + "/look.zip");
    EXPECT_EQ(store().get<std::string>("from.zip", "no"), "yes");
}

// ---- Bindings -----------------------------------------------------------------------------------

TEST_F(CustomPanelTest, BindingsStayInRangeAndOnce) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    makeUI(R"({"class": "ui", "items": [{"type": "TestBox", "class": "a", "parameter": 3},
                                        {"type": "TestBox", "class": "b", "parameter": 3},
                                        {"type": "TestBox", "class": "far", "parameter": 10},
                                        {"type": "TestBox", "class": "none"}]})");
    CControl* a = ui->findControls("a")[0]->itemControl();
    CControl* b = ui->findControls("b")[0]->itemControl();
    CControl* far = ui->findControls("far")[0]->itemControl();
    // Several controls may share a parameter. They are listed in the order in which they were
    // built.
    EXPECT_EQ(ui->getBoundControls(3), (std::vector<CControl*>{a, b}));
    EXPECT_TRUE(ui->getBoundControls(10).empty());
    // A second init with an empty description must not enter the existing controls again, or each
    // change would be handled twice.
    ui->initMainPanel("", picojson::value());
    EXPECT_EQ(ui->getBoundControls(3), (std::vector<CControl*>{a, b}));
    // A description without a class builds nothing.
    ui->initMainPanel("", json(R"({"items": [{"type": "TestBox", "class": "never"}]})"));
    EXPECT_TRUE(ui->findControls("never").empty());
    // Out of range tags and values never reach the host.
    far->setListener(ui);
    // The value is valid and the tag is not: 10 is one past the last parameter, so the UI has to
    // drop the change because of the tag alone.
    far->setValue(0.5f);
    ui->valueChanged(far);
    // The control's own range is widened to take in -0.1 and 1.5, so that the UI's check of 0 to 1
    // is what gets tested. NaN needs its own entry because comparisons with it are false.
    a->setMin(-1.f);
    a->setMax(2.f);
    for (float bad : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        a->setValue(bad);
        ui->valueChanged(a);
    }
    EXPECT_TRUE(recorder.changes.empty());
    // Rebinding to a parameter the plug-in lacks unbinds.
    ui->changeCustomControlVstParam(b, 3, 12);
    // Parameter 12 does not exist, so "b" leaves the list of 3 and joins no other. "a" stays
    // bound, and its begin and end of editing still reach the listener with tag 3.
    EXPECT_EQ(ui->getBoundControls(3), std::vector<CControl*>{a});
    ui->controlBeginEdit(a);
    ui->controlEndEdit(a);
    EXPECT_EQ(recorder.begins, std::vector<int>{3});
    EXPECT_EQ(recorder.ends, std::vector<int>{3});
}

TEST_F(CustomPanelTest, AnAutomationCallbackThatDestroysTheNextControl) {
    writeSkin("skin.properties", "ui.size = 200x100\n");
    openSkin();
    makeUI(R"({"class": "ui", "items": [{"type": "TestBox", "class": "a", "parameter": 1},
                                        {"type": "TestBox", "class": "b", "parameter": 1},
                                        {"type": "TestBox", "class": "c", "parameter": 1}]})");
    // The list of controls bound to parameter 1 changes while it is being notified: "a" destroys
    // "b", which would be next, and adds "d" to the same parameter, and later "c" removes itself
    // from within its own callback.
    ASSERT_EQ("ok", eval("var a = ui.getControls('a')[0], b = ui.getControls('b')[0], c = ui.getControls('c')[0];"
                         "[a, b, c].forEach(function (i) { i.wantAutomationNotifications = true; });"
                         "a.whenAutomated = function (v) { log('a ' + v); ui.removeView(b);"
                         "  var d = new TestBox('d', -1); ui.addView(d); d.vstParameter = 1; };"
                         "b.whenAutomated = function (v) { log('b ' + v); };"
                         "c.whenAutomated = function (v) { log('c ' + v); ui.removeView(c); }; 'ok'"));
    // 0.25 and the 0.5 used later are exact in binary, so the float reaches the script without
    // rounding and prints as written.
    effect.values[1] = 0.25f;
    ui->refreshControls();
    // "b" must be skipped since it no longer exists, and "c" must still be reached although the
    // list shifted in front of it.
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"a 0.25", "c 0.25"}));
    ASSERT_EQ(ui->getBoundControls(1).size(), 2u);  // a and the new d
    scriptLog().clear();
    ui->setControlValue(1, 0.5f);
    // "c" is gone and "d" has no callback, so the second round logs a single line.
    EXPECT_EQ(scriptLog(), (std::vector<std::string>{"a 0.5"}));
}

}  // namespace
