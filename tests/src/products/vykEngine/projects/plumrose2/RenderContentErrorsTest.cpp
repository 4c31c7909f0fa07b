// What a content author is told: each kind of content file broken in a copy
// of the repository's content (with its generated samples and impulses),
// the product opened on it as a host opens it, the preset that uses the file
// loaded. One alert names the file (and the line, where the file has lines),
// and the instrument keeps sounding: what the broken file does not take
// away still plays, and the next preset plays as ever.
#include "EngineFixture.h"
#include "PresetContent.h"

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/vstkit/VstEditor.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace ContentErrorsTest {

constexpr int kWhole = -1;

struct Broken {
    const char* what;
    const char* file;    // in the main content
    int line;            // the line replaced; 0: the file is deleted; kWhole: the whole file replaced
    std::string text;    // what replaces it
    const char* preset;  // loaded after opening (the initial preset when empty)
    unsigned char key;   // a key the preset still plays (0: none)
    // Texts the one alert holds.
    std::vector<std::string> told;
};

std::ostream& operator<<(std::ostream& out, const Broken& b) { return out << b.what; }

class RenderContentErrors : public EngineTest, public ::testing::WithParamInterface<Broken> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        ASSERT_EQ(0, TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode);
    }
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }

    // Replaces line `line` (from 1) of the file.
    void replaceLine(const std::string& path, int line, const std::string& replacement) {
        std::istringstream in(TestSupport::readFile(path));
        std::string text, row;
        for (int n = 1; std::getline(in, row); ++n) text += (n == line ? replacement : row) + "\n";
        dir.write(path.substr(root().size() + 1), text);
    }

    // The editor open as a host opens it (offscreen).
    void openEditor() {
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(e)->getEditor());
        ASSERT_NE(nullptr, editor);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_EQ(1, dispatch(e, effEditOpen));
    }
    // What the open editor's alert banner shows, a line each.
    std::string banner() {
        clock.advance(100);  // the tick that shows what came since
        VSTGUI::UIContext::Guard ui;
        auto* editor = dynamic_cast<Corvane::VstEditor*>(engineOf(e)->getEditor());
        std::string text;
        if (Corvane::VstEditor::AlertBanner* shown = editor ? editor->getAlertBanner() : nullptr)
            for (const std::string& line : shown->getLines()) text += line + "\n";
        return text;
    }

    // The level of a held key over a second.
    double played(unsigned char key) {
        noteOn(e, key);
        const auto out = render(e, 100, 480);
        noteOff(e, key);
        render(e, 200, 480);  // released and gone
        return rms(out[0], 4800, out[0].size());
    }

    AEffect* e = nullptr;
};

TEST_P(RenderContentErrors, OneAlertNamesTheFileAndTheInstrumentKeepsSounding) {
    const Broken& broken = GetParam();
    const std::string path = mainContent() + "/" + broken.file;
    if (broken.line > 0)
        replaceLine(path, broken.line, broken.text);
    else if (broken.line == kWhole)
        dir.write(path.substr(root().size() + 1), broken.text);
    else
        ASSERT_TRUE(std::filesystem::remove(path));

    e = create();
    start(e);
    openEditor();  // the initial preset loads as it opens
    clock.advance(1100);
    if (*broken.preset) requestPreset(engineOf(e), broken.preset);

    const std::vector<std::string> messages = alertMessages();
    ASSERT_EQ(1u, messages.size()) << ::testing::PrintToString(messages);
    const std::string alert = alerts->last().title + ": " + messages[0];
    for (const std::string& text : broken.told) EXPECT_NE(std::string::npos, alert.find(text)) << alert;
    std::string shown = alert;  // a line of its own in the editor
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    EXPECT_NE(std::string::npos, banner().find(shown)) << "shown in the open editor:\n" << banner();
    if (broken.key) {
        EXPECT_GT(played(broken.key), 0.005) << "what the file does not take away still plays";
    }

    // And the next preset plays as ever.
    requestPreset(engineOf(e), "Sampled Pad.vykp");
    EXPECT_GT(played(64), 0.01);
    EXPECT_EQ(1u, alerts->count()) << alerts->last().message;
    dispatch(e, effEditClose);
}

INSTANTIATE_TEST_SUITE_P(
    RenderBrokenFiles, RenderContentErrors,
    ::testing::Values(
        Broken{"a syntax error in a multisample", "multisamples/Pluck Keys.vykm", 9, "  })(", "Sampled Keys.vykp", 0,
               {"multisamples/Pluck Keys.vykm", "line 9"}},
        Broken{"missing sample data", "samples/Pluck/Pluck_Hard_60.vykr", 0, "", "Sampled Keys.vykp", 48,
               {"samples/Pluck/Pluck_Hard_60.vykr", "multisamples/Pluck Keys.vykm line 42"}},
        Broken{"sample data that is text", "samples/Pluck/Pluck_Hard_60.vykr", kWhole,
               "These are the notes of the take, not the take.\n", "Sampled Keys.vykp", 48,
               {"samples/Pluck/Pluck_Hard_60.vykr", "not audio", "holds text", "multisamples/Pluck Keys.vykm line 42"}},
        Broken{"sample data that is a WAV file", "samples/Pluck/Pluck_Hard_60.vykr", kWhole,
               std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(64, '\x01'), "Sampled Keys.vykp", 48,
               {"samples/Pluck/Pluck_Hard_60.vykr", "not audio", "WAV file"}},
        Broken{"missing impulse data", "impulses/SmallRoom.vykr", 0, "", "Small Room Pad.vykp", 57,
               {"impulses/SmallRoom.vykr"}},
        Broken{"missing impulse metadata", "impulses/SmallRoom.vyks", 0, "", "Small Room Pad.vykp", 57,
               {"Missing impulse: impulses/SmallRoom.vyks"}},
        Broken{"impulse metadata that does not parse", "impulses/SmallRoom.vyks", kWhole, "{\n  \"k\": 60,\n  \"f\" 3\n}\n",
               "Small Room Pad.vykp", 57, {"Impulse impulses/SmallRoom.vyks", "cannot be read", "line 3"}},
        Broken{"missing sample metadata", "samples/Pluck/Pluck_Hard_60.vyks", 0, "", "Sampled Keys.vykp", 48,
               {"Missing sample: samples/Pluck/Pluck_Hard_60.vyks", "multisamples/Pluck Keys.vykm line 42"}},
        Broken{"sample metadata that does not parse", "samples/Pluck/Pluck_Hard_60.vyks", kWhole,
               "{\n  \"k\": 60,\n  \"f\" 1\n}\n", "Sampled Keys.vykp", 48,
               {"Sample samples/Pluck/Pluck_Hard_60.vyks", "multisamples/Pluck Keys.vykm line 42", "cannot be read",
                "line 3"}},
        // Read as the editor opens; what uses them draws with its default
        // colour.
        Broken{"a malformed skin colour", "../skin/colors.properties", 5, "PLUM_DARK = #2E1Z30", "", 57,
               {"skin/colors.properties line 5: PLUM_DARK = #2E1Z30 is not a colour code"}},
        Broken{"a skin colour that is a word", "../skin/colors.properties", 10, "PAPER = rosy", "", 57,
               {"skin/colors.properties line 10: PAPER = rosy is not a colour code"}},
        // Run when the instance opens, it fails at the call of line 10.
        Broken{"a script error", "scripts/layerMacro.js", 10, "    get: plugin.noSuchModule.start(),", "", 57,
               {"Script Error", "scripts/layerMacro.js:10", "TypeError"}},
        Broken{"a syntax error in the initial preset", "presets/Poly Pad.vykp", 5, "  })(", "", 57,
               {"presets/Poly Pad.vykp", "line 5", "plain sound"}}),
    [](const ::testing::TestParamInfo<Broken>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// Float sample data that lies far beyond full scale after a quiet head (the
// head is all that a sample's metadata check reads): the sampler refuses
// the sample where it reads the data, with one alert naming the file, and
// none of it reaches the output.
class RenderWildSampleData : public EngineTest {
protected:
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }
    AEffect* e = nullptr;
};

TEST_F(RenderWildSampleData, FloatDataFarBeyondFullScaleIsRefusedWithOneAlertNamingTheFile) {
    copyFolderContent();
    ASSERT_EQ(0, TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", mainContent()}).exitCode);
    const std::string file = "samples/Pad/Pad_60.vykr";
    const size_t floats = TestSupport::readFile(mainContent() + "/" + file).size() / sizeof(float);
    ASSERT_GT(floats, 4096u);
    std::vector<float> data(floats, 1.0e30f);
    for (size_t i = 0; i < 2048; ++i) data[i] = 0.01f * float(std::sin(0.05 * double(i)));
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/" + file,
              std::string(reinterpret_cast<const char*>(data.data()), floats * sizeof(float)));

    e = create();
    start(e);
    requestPreset(engineOf(e), "Sampled Pad.vykp");
    noteOn(e, 60);
    const auto out = render(e, 100, 480);
    noteOff(e, 60);
    render(e, 200, 480);
    float peak = 0.0f;
    for (const auto& channel : out)
        for (float v : channel) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 2.0f) << "the data reached the output";

    const std::vector<std::string> messages = alertMessages();
    ASSERT_EQ(1u, messages.size()) << ::testing::PrintToString(messages);
    EXPECT_NE(std::string::npos, messages[0].find(file)) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find("far beyond full scale")) << messages[0];
}

}  // namespace ContentErrorsTest
