// The configuration panel and its widgets as drawn from the skin: the
// default, hover and selected looks against committed images, and the text
// colour rules (the border colour when no foreground is given, a half
// transparent foreground drawn opaque, a "template" prefix filling in).

#include "IoConfigFixture.h"

#include <algorithm>

using namespace IoConfigTesting;
using namespace VSTGUI;

namespace {

const CColor kPanel(0x20, 0x28, 0x30);
const CColor kMidiBack(0x30, 0x40, 0x70);
const CColor kMidiBorder(0xE0, 0xC0, 0x40);
const CColor kMidiHover(0x50, 0x70, 0xB0);
const CColor kMidiSelected(0x20, 0x90, 0x50);

const char* const kLook =
    "ioConfigPanel.midiInDevicesList.backgroundColor = #304070\n"
    "ioConfigPanel.midiInDevicesList.borderColor = #E0C040\n"
    "ioConfigPanel.midiInDevicesList.borderWidth = 1\n"
    "ioConfigPanel.midiInDevicesList.backgroundColor.hover = #5070B0\n"
    "ioConfigPanel.midiInDevicesList.borderColor.hover = #FFFFFF\n"
    "ioConfigPanel.midiInDevicesList.backgroundColor.selected = #209050\n"
    "ioConfigPanel.midiInDevicesList.foregroundColor.selected = #FFFFFF\n"
    "ioConfigPanel.sampleRate.backgroundColor = #000000\n"
    "ioConfigPanel.sampleRate.foregroundColor = #FF000080\n"
    "ioConfigPanel.sampleRate.align = left\n"
    "ioConfigPanel.sampleRate.textPosition = (4, 0)\n"
    "ioConfigPanel.audioDevicesList.template = ioConfigPanel.midiInDevicesList\n"
    "ioConfigPanel.bufferSize.backgroundColor = #101010\n"
    "ioConfigPanel.bufferSize.borderColor = #808080\n"
    "ioConfigPanel.bufferSize.fillColor = #4080FF\n"
    "ioConfigPanel.bufferSize.handleBackgroundColor = #FFFFFF\n"
    "ioConfigPanel.bufferSize.handleBorderColor = #000000\n"
    "ioConfigPanel.bufferSize.handleSize = (8, 16)\n"
    "ioConfigPanel.bufferSize.textColor = #FFFFFF\n"
    "ioConfigPanel.bufferSize.textAlign = right\n"
    "ioConfigPanel.tempo.backgroundColor = #404040\n"
    "ioConfigPanel.tempo.foregroundColor = #FFFFFF\n"
    "ioConfigPanel.tempo.radius = 4\n";

// The pixel of `area` closest to `want` (sum of channel distances).
int closest(CBitmap* image, const CRect& area, const CColor& want) {
    int best = 1 << 30;
    for (int y = int(area.top); y < int(area.bottom); ++y)
        for (int x = int(area.left); x < int(area.right); ++x) {
            const CColor c = GuiTest::pixel(image, x, y);
            best = std::min(best, std::abs(c.red - want.red) + std::abs(c.green - want.green) +
                                      std::abs(c.blue - want.blue));
        }
    return best;
}

int maxRed(CBitmap* image, const CRect& area) {
    int best = 0;
    for (int y = int(area.top); y < int(area.bottom); ++y)
        for (int x = int(area.left); x < int(area.right); ++x)
            best = std::max<int>(best, GuiTest::pixel(image, x, y).red);
    return best;
}

class GuiIoConfigPanelTest : public IoConfigTest {
protected:
    void SetUp() override {
        IoConfigTest::SetUp();
        useSkin(kLook);
        host.reply("vyk4", R"({"internalMidiIn":1,"audioOut":2,"sampleRate":48000,"bufferSize":256,"tempo":98.5})");
        host.reply("vyk1", R"(["Keys","Pads"])");
        host.reply("vyk3", R"([{"id":2,"name":"Card","sr":[44100,48000],"nout":4}])");
        // A frame of the panel's own size: the panel sits at its corner.
        frame->forget();
        frame = new CFrame(CRect(0, 0, 300, 200), nullptr);
        panel = new Vyk::IoConfigPanel(engine.get(), picojson::value(picojson::object()));
        frame->setModalView(panel);
        frame->addView(panel);
    }
    CBitmap* render() {
        if (canvas)
            canvas->forget();
        canvas = GuiTest::whiteCanvas(300, 200);
        frame->draw(canvas);
        return canvas->getBitmap();
    }
    void TearDown() override {
        if (canvas)
            canvas->forget();
        IoConfigTest::TearDown();
    }
    static void enter(CView* view) {
        CPoint p = view->getViewSize().getCenter();
        view->onMouseEntered(p, CButtonState());
    }

    Vyk::IoConfigPanel* panel = nullptr;
    COffscreenContext* canvas = nullptr;
    const CRect midiArea{10, 40, 210, 60};
    const CRect rateArea{10, 70, 210, 90};
    const CRect devicesArea{10, 100, 210, 120};
};

}  // namespace

TEST_F(GuiIoConfigPanelTest, DefaultLook) {
    ASSERT_EQ(panel->getNbViews(), 6u);
    EXPECT_EQ(widget<Vyk::IoMidiInDevicesList>(panel)->getText(), "Pads");
    EXPECT_EQ(widget<Vyk::IoAudioDevicesList>(panel)->getText(), "Card");
    CBitmap* image = render();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/standaloneIoConfig/golden/io_panel_default",
                                       6, 40));
    EXPECT_EQ(GuiTest::pixel(image, 5, 195), kPanel);
    EXPECT_EQ(GuiTest::pixel(image, 200, 50), kMidiBack);
    // No foreground colour: the text takes the border colour.
    EXPECT_LE(closest(image, CRect(12, 42, 208, 58), kMidiBorder), 12);
    // A half transparent foreground is drawn opaque: full red on black.
    EXPECT_GE(maxRed(image, CRect(12, 72, 208, 88)), 250);
    // The device list takes the MIDI list's look through its template.
    EXPECT_EQ(GuiTest::pixel(image, 200, 110), kMidiBack);
    EXPECT_LE(closest(image, CRect(12, 102, 208, 118), kMidiBorder), 12);
    // The close button at rest: the white frame of the strip.
    EXPECT_EQ(GuiTest::pixel(image, 275, 20), CColor(255, 255, 255));
}

TEST_F(GuiIoConfigPanelTest, HoverLook) {
    for (size_t i = 0; i < panel->getNbViews(); ++i)
        enter(panel->getView(i));
    CBitmap* image = render();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/standaloneIoConfig/golden/io_panel_hover", 6,
                                       40));
    EXPECT_EQ(GuiTest::pixel(image, 200, 50), kMidiHover);
    // Boxes without hover keys vanish under the mouse: the panel shows through.
    EXPECT_EQ(GuiTest::pixel(image, 200, 80), kPanel);
    EXPECT_GE(closest(image, CRect(12, 72, 208, 88), CColor(255, 0, 0)), 200) << "no red text";
    // The close button has no hover strip: nothing is drawn while hovered.
    EXPECT_EQ(GuiTest::pixel(image, 275, 20), kPanel);
}

TEST_F(GuiIoConfigPanelTest, SelectedLook) {
    auto* midi = widget<Vyk::IoMidiInDevicesList>(panel);
    midi->setValue(0.99f);
    CBitmap* image = render();
    EXPECT_EQ(GuiTest::pixel(image, 200, 50), kMidiBack) << "only exactly 1 selects";
    midi->setValue(1.0f);
    widget<Vyk::IoAudioDevicesList>(panel)->setValue(1.0f);
    image = render();
    EXPECT_TRUE(GuiTest::matchesGolden(image, "src/products/vykEngine/ui/standaloneIoConfig/golden/io_panel_selected",
                                       6, 40));
    EXPECT_EQ(GuiTest::pixel(image, 200, 50), kMidiSelected);
    EXPECT_LE(closest(image, CRect(12, 42, 208, 58), CColor(255, 255, 255)), 12);
    // The template reaches the selected keys too.
    EXPECT_EQ(GuiTest::pixel(image, 200, 110), kMidiSelected);
}

TEST_F(GuiIoConfigPanelTest, OpeningButtonDrawsItsFramesAndNothingWhileHovered) {
    auto* button = new Vyk::IoPopupButton(engine.get());
    // At (760, 8) of the editor: outside this small frame, so move it in.
    button->setViewSize(CRect(0, 0, 32, 32));
    button->setMouseableArea(CRect(0, 0, 32, 32));
    COffscreenContext* c = GuiTest::whiteCanvas(40, 40);
    c->setFillColor(kPanel);
    c->drawRect(CRect(0, 0, 40, 40), kDrawFilled);
    button->draw(c);
    EXPECT_EQ(GuiTest::pixel(c->getBitmap(), 16, 16), CColor(255, 255, 255));
    button->setFrame(1);
    button->draw(c);
    EXPECT_EQ(GuiTest::pixel(c->getBitmap(), 16, 16), CColor(0, 0, 0));
    button->setFrame(0);
    c->drawRect(CRect(0, 0, 40, 40), kDrawFilled);
    CPoint p(16, 16);
    button->onMouseEntered(p, CButtonState());
    button->draw(c);
    EXPECT_EQ(GuiTest::pixel(c->getBitmap(), 16, 16), kPanel);
    c->forget();
    button->forget();
}
