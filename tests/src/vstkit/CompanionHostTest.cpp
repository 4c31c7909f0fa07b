// The companion host's private requests over the vendor-specific call, and
// the standard wheel request, through the plug-in's AEffect record.
#include "ShellDoubles.h"

#include "src/vstkit/MiniHostAwareFx.h"
#include "src/vstkit/VstEditor.h"

using namespace Corvane;
using namespace ShellDoubles;

namespace {

// Vendor-specific calls go into the plug-in's AEffect record, and the tests check both the answer
// and what reached the plug-in, editor or host. The index selects the protocol, the value carries
// the request code, and the pointer or the trailing float carries the payload. Each test starts
// with a new plug-in from the fixture, and the doubles below only record what they receive, so a
// request that goes astray shows up as a missing or extra entry.
constexpr VstInt32 kM1n1 = fourCharCode("M1n1");

// These are passed to the plug-in as bare function pointers, so they must be static and can record
// only into static storage. The handle is printed as a number and never dereferenced.
struct HostSide {
    static void config(void* handle) { calls.push_back("config " + std::to_string(reinterpret_cast<uintptr_t>(handle))); }
    static void tempo(void* handle, float bpm) {
        // The cast drops any fraction of the tempo, so tests should send whole numbers: 133.f is
        // recorded as "133".
        calls.push_back("tempo " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + " " + std::to_string(int(bpm)));
    }
    static std::vector<std::string> calls;
};
std::vector<std::string> HostSide::calls;

class ResizablePlugin : public TestPlugin {
public:
    using TestPlugin::TestPlugin;
    void doResize(int width, int height) override { resized.push_back({width, height}); }
    std::vector<std::pair<int, int>> resized;
};

// The distance is recorded before the answer is returned, so a wheel move the editor declines
// still counts as delivered.
class WheelEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;
    bool onWheel(float distance) override {
        wheels.push_back(distance);
        return answer;
    }
    std::vector<float> wheels;
    bool answer = true;
};

// The plug-in receives raw pointers to both descriptions. TearDown closes it first, while the
// fixture's members, which own them, are still alive.
class CompanionHostTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        d = description();
        p = parameters();
        plugin = new ResizablePlugin(d.get(), p.get(), nullptr);
        e = plugin->effect();
        HostSide::calls.clear();
    }
    void TearDown() override {
        close(plugin);
        ShellTest::TearDown();
    }
    // The index is fixed to kM1n1, so a test that needs another index or a float argument calls
    // dispatch directly.
    VstIntPtr request(const char* code, void* ptr) {
        return dispatch(e, effVendorSpecific, kM1n1, fourCharCode(code), ptr);
    }

    std::unique_ptr<JsonPluginDescription> d;
    std::unique_ptr<JsonParametersDescription> p;
    ResizablePlugin* plugin = nullptr;
    AEffect* e = nullptr;
};

TEST_F(CompanionHostTest, TheRequestTableAndItsAnswers) {
    EXPECT_EQ(1, dispatch(e, effCanDo, 0, 0, const_cast<char*>(MiniHostAwareFx::canDoString)));
    EXPECT_STREQ("supportMiniHostExtensions", MiniHostAwareFx::canDoString);

    // The -1 values match no expected result, so a request that answers 1 without writing is
    // caught. The size array is input.
    int32_t keyboard = -1, fixedSize = -1, size[2] = {640, 480}, colours[3] = {-1, -1, -1};
    struct Case {
        const char* code;
        void* ptr;
        VstIntPtr answer;
    } cases[] = {
        {"sKbd", &keyboard, 1},
        {"sSiz", &fixedSize, 1},
        {"resz", size, 1},
        {"sCol", colours, 1},
        // Requests that write through the pointer answer 0 without one.
        {"sKbd", nullptr, 0},
        {"sSiz", nullptr, 0},
        {"resz", nullptr, 0},
        {"sCol", nullptr, 0},
        {"xxxx", &keyboard, 0},
    };
    // The checks below run after the whole table, so they also prove that "xxxx" left keyboard
    // alone and that the null "resz" added no second resize.
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, dispatch(e, effVendorSpecific, kM1n1, fourCharCode(c.code), c.ptr)) << c.code;
    EXPECT_EQ(1, keyboard);
    EXPECT_EQ(1, fixedSize);  // the plug-in cannot be resized
    EXPECT_EQ((std::vector<std::pair<int, int>>{{640, 480}}), plugin->resized);
    // Without a skin: white, grey and black.
    EXPECT_EQ(0xFFFFFF, colours[0]);
    EXPECT_EQ(0x7F7F7F, colours[1]);
    EXPECT_EQ(0, colours[2]);

    // A skin that defines only the background as pure red.
    VstPlugin::setSkinColorLookup([](const std::string& key, const VSTGUI::CColor& def) {
        // Other keys get their default back, so only the third colour changes.
        return key == "ColorScheme.Background" ? VSTGUI::kRedCColor : def;
    });
    EXPECT_EQ(1, request("sCol", colours));
    // The lookup is set on the class, not on this plug-in, so it would otherwise carry over into
    // later tests.
    VstPlugin::setSkinColorLookup(nullptr);
    EXPECT_EQ(0xFFFFFF, colours[0]);
    EXPECT_EQ(0x7F7F7F, colours[1]);
    // 16711680 is 0xFF0000: red sits in the highest of the three bytes.
    EXPECT_EQ(16711680, colours[2]);

    // The same codes under another index are not the protocol.
    EXPECT_EQ(0, dispatch(e, effVendorSpecific, fourCharCode("M1n2"), fourCharCode("sKbd"), &keyboard));
}

TEST_F(CompanionHostTest, CallbacksNeedTheHandleFirst) {
    EXPECT_FALSE(plugin->canDisplayHostConfigIO());
    EXPECT_FALSE(plugin->canSendTempoToHost());
    EXPECT_EQ(1, request("sCFG", reinterpret_cast<void*>(&HostSide::config)));
    EXPECT_EQ(0, request("sTMP", reinterpret_cast<void*>(&HostSide::tempo)));  // stored, answered 0
    // With both callbacks stored but no handle, these calls must do nothing.
    plugin->displayHostConfigIO();
    plugin->sendTempoToHost(100);
    EXPECT_TRUE(HostSide::calls.empty());
    EXPECT_FALSE(plugin->canDisplayHostConfigIO());

    // 77 is only a marker to recognise in the records. The callbacks sent earlier become usable
    // without being sent again.
    EXPECT_EQ(1, request("sHDL", reinterpret_cast<void*>(uintptr_t(77))));
    EXPECT_TRUE(plugin->canDisplayHostConfigIO());
    EXPECT_TRUE(plugin->canSendTempoToHost());
    plugin->displayHostConfigIO();
    plugin->sendTempoToHost(133.f);
    EXPECT_EQ((std::vector<std::string>{"config 77", "tempo 77 133"}), HostSide::calls);
}

TEST_F(CompanionHostTest, TheWheelRequestGoesToTheEditor) {
    const VstInt32 stCA = fourCharCode("stCA");
    const VstIntPtr Whee = fourCharCode("Whee");
    EXPECT_EQ(0, dispatch(e, effVendorSpecific, stCA, Whee, nullptr, 1.f));  // no editor
    auto* editor = new WheelEditor(plugin);
    plugin->setEditor(editor);
    EXPECT_EQ(1, dispatch(e, effVendorSpecific, stCA, Whee, nullptr, -2.f));
    editor->answer = false;
    EXPECT_EQ(0, dispatch(e, effVendorSpecific, stCA, Whee, nullptr, 3.f));
    EXPECT_EQ(0, dispatch(e, effVendorSpecific, stCA, fourCharCode("Whex"), nullptr, 3.f));
    EXPECT_EQ(0, dispatch(e, effVendorSpecific, kM1n1, Whee, nullptr, 3.f));
    // Only the two calls with the right index and code, made while an editor was set, arrive. The
    // declined 3.f appears once, and the 1.f sent before there was an editor is not delivered
    // later.
    EXPECT_EQ((std::vector<float>{-2.f, 3.f}), editor->wheels);
}

}  // namespace
