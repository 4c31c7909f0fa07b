// The editor's text as the skin colours it: every text style of the content's
// skin stands out from what it is drawn on, and the texts the editor dims
// (a control's name and value while the preset lacks what it acts on) still
// do, at the alpha the editor's scripts dim them to; and every text of the
// editor as drawn on screen, on every preset. Contrast is the ratio of
// relative luminances, (lighter + 0.05) / (darker + 0.05), of the colours as
// composed on screen; 4.5:1 at least for all of them.

#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "PresetContent.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cframe.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/products/vykEngine/ui/frontEndEditor/VykFrontEndPluginUI.h"
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "key = value" lines of the .properties files given, later files adding.
std::map<std::string, std::string> readProperties(const std::vector<std::string>& files) {
    std::map<std::string, std::string> keys;
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const std::string text = trim(line);
            if (text.empty() || text[0] == '#') continue;
            const size_t equals = text.find('=');
            if (equals == std::string::npos) continue;
            keys[trim(text.substr(0, equals))] = trim(text.substr(equals + 1));
        }
    }
    return keys;
}

class SkinContrast : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2";
        ui = install + "/Plumrose 2.vykz/ui";
        colours = readProperties({install + "/skin/colors.properties"});
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(ui))
            if (entry.path().extension() == ".properties") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        skin = readProperties(files);
    }

    // A colour value: "#RRGGBB", "#RRGGBBAA" or a name of the colour table
    // (looked up in upper case); "none" is transparent.
    Rgba colour(const std::string& value) const {
        std::string text = value;
        if (text == "none") return Rgba{0, 0, 0, 0};
        if (text.empty() || text[0] != '#') {
            std::string name = text;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            const auto found = colours.find(name);
            EXPECT_NE(found, colours.end()) << "no colour " << value;
            if (found == colours.end()) return Rgba{};
            text = found->second;
        }
        auto byte = [&](size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16) / 255.0; };
        Rgba c{byte(1), byte(3), byte(5), text.size() >= 9 ? byte(7) : 1.0};
        return c;
    }
    // `front` at `alpha` over the opaque `back`, as the screen shows it.
    static Rgba over(const Rgba& front, double alpha, const Rgba& back) {
        const double a = front.a * alpha;
        return Rgba{front.r * a + back.r * (1 - a), front.g * a + back.g * (1 - a), front.b * a + back.b * (1 - a), 1};
    }
    static double luminance(const Rgba& c) {
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    }
    static double contrast(const Rgba& a, const Rgba& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // The alpha the editor's scripts dim items to.
    double dimmedAlpha() const {
        std::ifstream in(ui + "/scripts/main.js");
        std::stringstream text;
        text << in.rdbuf();
        std::smatch found;
        const std::string script = text.str();
        EXPECT_TRUE(std::regex_search(script, found, std::regex(R"(var dimmedAlpha = ([0-9.]+);)")));
        return found.empty() ? 1.0 : std::stod(found[1].str());
    }

    std::string ui;
    std::map<std::string, std::string> colours, skin;
};

}  // namespace

TEST_F(SkinContrast, EveryTextStandsOutFromWhatItIsDrawnOnAndDimmedTextStillDoes) {
    const Rgba editor = colour(skin.at("Frame.backgroundColor"));
    // Where texts lie without a background of their own: the editor, and
    // the vibrato panel.
    const std::vector<Rgba> grounds{editor, colour(skin.at("vibratoPanel.backgroundColor"))};
    int styles = 0;
    for (const auto& [key, value] : skin) {
        const std::string suffix = ".foregroundColor";
        if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string style = key.substr(0, key.size() - suffix.size());
        if (style.find('.') != std::string::npos) continue;  // a variant or a part
        const Rgba text = colour(value);
        const auto background = skin.find(style + ".backgroundColor");
        std::vector<Rgba> under = grounds;
        if (background != skin.end() && colour(background->second).a > 0)
            under = {over(colour(background->second), 1.0, editor)};
        for (const Rgba& ground : under) {
            ++styles;
            EXPECT_GE(contrast(over(text, 1.0, ground), ground), 4.5) << style;
        }
    }
    EXPECT_GT(styles, 10);
    // A waveform's name, on its view.
    for (const auto& [key, value] : skin) {
        const std::string suffix = ".waveformName.color";
        if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string view = key.substr(0, key.size() - suffix.size());
        const Rgba ground = over(colour(skin.at(view + ".backgroundColor")), 1.0, editor);
        EXPECT_GE(contrast(over(colour(value), 1.0, ground), ground), 4.5) << key;
    }

    // The names and values of controls, dimmed while they act on nothing.
    const double alpha = dimmedAlpha();
    EXPECT_LT(alpha, 1.0);
    for (const char* style : {"controlName", "controlValue", "panelName", "panelValue"}) {
        const Rgba text = colour(skin.at(std::string(style) + ".foregroundColor"));
        for (const Rgba& ground : grounds) {
            const double ratio = contrast(over(text, alpha, ground), ground);
            EXPECT_GE(ratio, 4.5) << style << " dimmed";
        }
    }
    // Every dimming of the scripts uses that alpha.
    for (const auto& entry : std::filesystem::directory_iterator(ui + "/scripts")) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(std::regex_search(text.str(), std::regex(R"(alpha = [^;]*\? 1 : [0-9.])")))
            << entry.path().filename() << " dims to an alpha of its own";
    }
}

// ---- As drawn -------------------------------------------------------------------------------

namespace {

using EngineProductTest::EngineTest;
using EngineProductTest::dispatch;
using EngineProductTest::engineOf;

double luminanceOf(const VSTGUI::CColor& c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double contrastOf(const VSTGUI::CColor& a, const VSTGUI::CColor& b) {
    const double la = luminanceOf(a), lb = luminanceOf(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The part of the view the frame shows, in the frame's coordinates: inside
// every container around it (a list shows the rows scrolled into it);
// empty when it or a container around it is hidden or not in a frame.
VSTGUI::CRect shownPart(VSTGUI::CView* view) {
    VSTGUI::CRect shown = view->getVisibleViewSize();
    for (VSTGUI::CView* v = view; v; v = v->getParentView()) {
        if (!v->isVisible() || v->getAlphaValue() <= 0.f) return VSTGUI::CRect();
        if (dynamic_cast<VSTGUI::CFrame*>(v)) return shown;
        shown.bound(v->getVisibleViewSize());
    }
    return VSTGUI::CRect();
}

class EditorTextContrast : public EngineTest {
protected:
    // An instance on its initial preset, `e`, with its editor open
    // offscreen; null when it does not open.
    Vyk::EngineEditor* openOffscreen(AEffect*& e) {
        copyFolderContent();
        e = create();
        start(e);
        clock.advance(1100);
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        if (!editor) return nullptr;
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        return dispatch(e, effEditOpen) != 0 ? editor : nullptr;
    }
};

}  // namespace

// Every text the editor shows (names, values, the dash of a value the preset
// lacks, captions, list rows, the preset menu), dimmed or not, on every
// content preset, as the editor draws it: its strongest pixel stands out
// from the colour around it at 4.5:1 or more. A dash drawn thin and blurred
// or a text dimmed too far fails where its colours alone would pass.
TEST_F(EditorTextContrast, EveryTextTheEditorDrawsStandsOutOnEveryPreset) {
    AEffect* e = nullptr;
    Vyk::EngineEditor* editor = openOffscreen(e);
    ASSERT_NE(editor, nullptr);
    Vyk::EngineVst* engine = engineOf(e);
    std::vector<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(mainContent() + "/presets"))
        presets.push_back(entry.path().filename().string());
    std::sort(presets.begin(), presets.end());
    ASSERT_EQ(presets.size(), 17u);
    int measured = 0, dimmed = 0;
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        EngineProductTest::requestPreset(engine, preset);
        clock.advance(100);
        // The samples are not made here: the banner that says so goes, so
        // that it covers no text.
        {
            VSTGUI::UIContext::Guard ui;
            editor->dismissAlerts();
        }
        dispatch(e, effEditIdle);
        VSTGUI::UIContext::Guard ui;
        ASSERT_EQ(editor->getAlertBanner(), nullptr);
        VSTGUI::CFrame* frame = editor->getFrame();
        VSTGUI::CBitmap* shot = frame->renderToBitmap();
        ASSERT_NE(shot, nullptr);
        const VSTGUI::CRect bounds(0, 0, frame->getViewSize().getWidth(), frame->getViewSize().getHeight());
        for (const auto& [name, item] : editor->getFrontEndEditor()->getUI()->getItemRegistry()) {
            auto* box = dynamic_cast<Corvane::CustomEditableVectorBox*>(item);
            if (!box || box->getText().empty()) continue;
            // Inside its border.
            VSTGUI::CRect r = box->getVisibleViewSize();
            r.inset(2, 2);
            r.bound(shownPart(box));
            r.bound(bounds);
            if (r.isEmpty()) continue;
            std::map<uint32_t, int> counts;
            std::vector<VSTGUI::CColor> pixels;
            for (int y = int(r.top); y < int(r.bottom); ++y)
                for (int x = int(r.left); x < int(r.right); ++x) {
                    const VSTGUI::CColor c = GuiTest::pixel(shot, x, y);
                    pixels.push_back(c);
                    ++counts[(uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue];
                }
            const auto ground = std::max_element(counts.begin(), counts.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            const VSTGUI::CColor around(uint8_t(ground->first >> 16), uint8_t(ground->first >> 8),
                                        uint8_t(ground->first));
            double strongest = 1.0;
            for (const VSTGUI::CColor& c : pixels) strongest = std::max(strongest, contrastOf(c, around));
            EXPECT_GE(strongest, 4.5) << name << " \"" << box->getText() << "\"" << (box->getAlphaValue() < 1.f ? " (dimmed)" : "") << " ground " << int(around.red) << "," << int(around.green) << "," << int(around.blue) << " in " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
            ++measured;
            dimmed += box->getAlphaValue() < 1.f;
        }
        shot->forget();
    }
    EXPECT_GT(measured, 17 * 30);
    EXPECT_GT(dimmed, 0);
    dispatch(e, effEditClose);
    close(e);
}

// The output lamp as the editor draws it at the level a peak of the output
// gives it (linear, full scale 1): dark in silence, lit more as the level
// rises, and at a peak of -12 dBFS (a sane playing level) it stands out from
// the editor around it as the texts do, 4.5:1 or more, as the lamps lit
// fully do.
TEST_F(EditorTextContrast, TheOutputLampStandsOutAtAPeakOfMinus12dBFS) {
    AEffect* e = nullptr;
    Vyk::EngineEditor* editor = openOffscreen(e);
    ASSERT_NE(editor, nullptr);
    {
        VSTGUI::UIContext::Guard ui;
        editor->dismissAlerts();
        const auto lamps = editor->getFrontEndEditor()->getUI()->findControls("outputLed");
        ASSERT_EQ(lamps.size(), 1u);
        auto* lamp = dynamic_cast<VSTGUI::CControl*>(lamps[0]->itemView());
        ASSERT_NE(lamp, nullptr);
        const VSTGUI::CRect r = shownPart(lamp);
        ASSERT_FALSE(r.isEmpty());
        // The lamp's strongest pixel against the editor around it (the
        // lamp's corners show it).
        auto contrastAt = [&](float level) {
            lamp->setValue(level);
            VSTGUI::CBitmap* shot = editor->getFrame()->renderToBitmap();
            EXPECT_NE(shot, nullptr);
            if (!shot) return 0.0;
            const VSTGUI::CColor around = GuiTest::pixel(shot, int(r.left), int(r.top));
            double strongest = 1.0;
            for (int y = int(r.top); y < int(r.bottom); ++y)
                for (int x = int(r.left); x < int(r.right); ++x)
                    strongest = std::max(strongest, contrastOf(GuiTest::pixel(shot, x, y), around));
            shot->forget();
            return strongest;
        };
        const double silent = contrastAt(0.f);
        double before = silent;
        for (const double db : {-24.0, -18.0, -12.0, -6.0, 0.0}) {
            SCOPED_TRACE(db);
            const double contrast = contrastAt(float(std::pow(10.0, db / 20.0)));
            EXPECT_GT(contrast, before) << "lit more than at a lower level";
            if (db >= -12.0) {
                EXPECT_GE(contrast, 4.5);
            }
            before = contrast;
        }
        EXPECT_LT(silent, 1.5) << "dark in silence";
    }
    dispatch(e, effEditClose);
    close(e);
}
