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
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineProductTest;

// A namespace of its own: test files may be compiled together.
namespace ContentErrorsTest {

struct Broken {
    const char* what;
    const char* file;    // in the main content
    int line;            // the line replaced; 0: the file is deleted
    const char* text;    // what replaces it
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
    else
        ASSERT_TRUE(std::filesystem::remove(path));

    e = create();
    start(e);
    clock.advance(1100);  // the initial preset
    if (*broken.preset) requestPreset(engineOf(e), broken.preset);

    const std::vector<std::string> messages = alertMessages();
    ASSERT_EQ(1u, messages.size()) << ::testing::PrintToString(messages);
    const std::string alert = alerts->last().title + ": " + messages[0];
    for (const std::string& text : broken.told) EXPECT_NE(std::string::npos, alert.find(text)) << alert;
    if (broken.key) {
        EXPECT_GT(played(broken.key), 0.01) << "what the file does not take away still plays";
    }

    // And the next preset plays as ever.
    requestPreset(engineOf(e), "Sampled Pad.vykp");
    EXPECT_GT(played(64), 0.01);
    EXPECT_EQ(1u, alerts->count()) << alerts->last().message;
}

INSTANTIATE_TEST_SUITE_P(
    RenderBrokenFiles, RenderContentErrors,
    ::testing::Values(
        Broken{"a syntax error in a multisample", "multisamples/Pluck Keys.vykm", 9, "  })(", "Sampled Keys.vykp", 0,
               {"multisamples/Pluck Keys.vykm", "line 9"}},
        Broken{"missing sample data", "samples/Pluck/Pluck_Hard_60.vykr", 0, "", "Sampled Keys.vykp", 48,
               {"samples/Pluck/Pluck_Hard_60.vykr"}},
        Broken{"missing impulse data", "impulses/SmallRoom.vykr", 0, "", "Small Room Pad.vykp", 57,
               {"impulses/SmallRoom.vykr"}},
        Broken{"missing sample metadata", "samples/Pluck/Pluck_Hard_60.vyks", 0, "", "Sampled Keys.vykp", 48,
               {"samples/Pluck/Pluck_Hard_60.vyks"}},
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

}  // namespace ContentErrorsTest
