// A host state of any size the chunk admits (16 MB) never holds the host's
// call: one that asks for too much (its bytes, values, texts or a module's
// script past their bounds) is refused by the pass that counts them, before
// it is parsed, and one at every bound loads, saves and loads back as it
// was. A module's script holds at most as much as eval compiles, so that
// compiling it in the UI timer's script work costs what one eval may.
//
// What a refusal saves is the parse: a state refused by the pass that counts
// has none of its bytes parsed (VykInstrument::stateBytesParsedOnThisThread,
// on the test's thread, standing in for the host's), and no state heap is
// made for it. What the host's calls on states of every size cost in time is
// measured in bench/scripthold (statesize_bench).

#include "patterns/Json.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/VykInstrument.h"

#include "src/products/vykEngine/projects/plumrose2/EngineFixture.h"
#include "src/products/vykEngine/projects/plumrose2/PresetContent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace EngineProductTest;
using Vyk::VykInstrument;

namespace {

class StateSize : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
        e = create();
        start(e);
        clock.advance(1500);  // the initial preset
    }
    void TearDown() override {
        if (e) close(e);
        EngineTest::TearDown();
    }

    // The host's effSetChunk of `state`: what it answered, and the bytes of
    // state texts it parsed.
    struct SetChunk {
        VstIntPtr result;
        std::size_t parsedBytes;
    };
    SetChunk setChunkCounted(std::string state) {
        const std::size_t before = VykInstrument::stateBytesParsedOnThisThread();
        const VstIntPtr r = dispatch(e, effSetChunk, 0, VstIntPtr(state.size()), &state[0]);
        return {r, VykInstrument::stateBytesParsedOnThisThread() - before};
    }
    std::string programName() {
        VSTGUI::UIContext::Guard ui;
        return engineOf(e)->getInstrument()->getProgramName();
    }
    bool alerted(const std::string& mark) {
        for (const std::string& m : alertMessages())
            if (m.find(mark) != std::string::npos) return true;
        return false;
    }

    AEffect* e = nullptr;
};

// `body` made `bytes` long by `fill` repeated inside `open` and `close`.
std::string padded(const std::string& open, char fill, const std::string& close, std::size_t bytes) {
    return open + std::string(bytes - open.size() - close.size(), fill) + close;
}

}  // namespace

// A module's script of 16 MB (one comment, one string literal, one regular
// expression literal: each one token the interpreter's lexer reads whole)
// is refused where the state is read, naming the bound, in a few ms; the
// UI thread's work after it compiles nothing, and the instrument plays on
// as it was. One at the bound (its text written with escapes, which count
// as what they stand for) loads and runs; one byte more is refused.
TEST_F(StateSize, AScriptPastTheSourceBoundIsRefusedBeforeItIsParsedAndNothingCompilesIt) {
    const std::string before = programName();
    const std::size_t room = VykInstrument::kMaxStateBytes - synthPresetWithScript("").size() - 64;
    const struct {
        const char* what;
        std::string script;
    } huge[] = {
        {"a comment", padded("/*", 'c', "*/", room)},
        {"a string literal", padded("var s = '", 's', "';", room)},
        {"a regular expression literal", padded("var r = /", 'r', "/;", room)},
    };
    for (const auto& row : huge) {
        SCOPED_TRACE(row.what);
        alerts->clear();
        const std::string state = synthPresetWithScript(row.script);
        ASSERT_LE(state.size(), VykInstrument::kMaxStateBytes);
        const SetChunk set = setChunkCounted(state);
        EXPECT_EQ(set.result, -1);
        EXPECT_EQ(set.parsedBytes, 0u) << "refused before it was parsed";
        EXPECT_TRUE(alerted("a module's script holds at most 128 KB")) << ::testing::PrintToString(alertMessages());
        clock.advance(300);
        // Nothing was queued to compile: no state's heap was even made.
        EXPECT_EQ(engineOf(e)->getStateScripts()->getDuktapeContext(), nullptr);
        EXPECT_EQ(programName(), before);
    }

    // At the bound exactly: lines of a comment (each newline and slash
    // written escaped in the state's text), then the alert.
    const std::string tail = "\nalert('the script at its bound ran');";
    std::string atBound;
    while (atBound.size() + 61 + tail.size() <= Vyk::kMaxStateScriptBytes) atBound += std::string(60, '/') + "\n";
    // The last line's comment takes what is left.
    atBound.insert(atBound.size() - 1, Vyk::kMaxStateScriptBytes - tail.size() - atBound.size(), '/');
    atBound += tail;
    ASSERT_EQ(atBound.size(), Vyk::kMaxStateScriptBytes);
    alerts->clear();
    setChunk(e, synthPresetWithScript(atBound + " "));
    EXPECT_TRUE(alerted("a module's script holds at most 128 KB")) << "one byte past the bound";
    alerts->clear();
    EXPECT_EQ(setChunkCounted(synthPresetWithScript(atBound)).result, 0);
    clock.advance(300);
    EXPECT_TRUE(alerted("the script at its bound ran")) << ::testing::PrintToString(alertMessages());
}

// A script that reaches a module another way than a state's text (a
// program state a script hands it) is held to the same bound: refused
// before anything of it is applied, and never compiled.
TEST_F(StateSize, AProgramStateHandedAModuleWithAScriptPastTheBoundIsRefused) {
    setChunk(e, synthPresetWithScript("var osc = plugin.getModule('osc1'), s = JSON.parse(osc.getProgramState());"
                                      "s.js = '/*' + 'c'.repeat(" +
                                      std::to_string(Vyk::kMaxStateScriptBytes - 3) +
                                      ") + '*/';"
                                      "try { osc.setProgramState(JSON.stringify(s)); alert('the program state took'); }"
                                      "catch (e) { alert('refused: ' + e.message); }"));
    clock.advance(300);
    EXPECT_TRUE(alerted("refused: ")) << ::testing::PrintToString(alertMessages());
    EXPECT_TRUE(alerted("a module's script holds at most 128 KB")) << ::testing::PrintToString(alertMessages());
    EXPECT_FALSE(alerted("the program state took"));
}

// A state of 16 MB without a script, too large in each other way, is
// refused by the pass that counts, which stops at the first count past its
// bound: nothing of it is parsed.
TEST_F(StateSize, AStateTooLargeInAnyWayIsRefusedBeforeItIsParsed) {
    const std::string before = programName();
    const std::string base = synthPreset(0.6);
    const std::size_t room = VykInstrument::kMaxStateBytes - base.size() - 64;
    // `member` (its text's JSON) put into the instrument's object.
    const auto with = [&](const std::string& member) { return "{" + member + "," + base.substr(1); };
    std::string values = "\"junk\":[0";
    while (values.size() + 2 < room) values += ",0";
    values += "]";
    const struct {
        const char* what;
        std::string state;
        std::string told;
    } rows[] = {
        {"its texts", with("\"stash\":\"" + std::string(room, 's') + "\""), "(at most 4 MB together)"},
        {"its texts as tags", with("\"tags\":[\"" + std::string(room, 't') + "\"]"), "(at most 4 MB together)"},
        {"a name", with("\"programName\":\"" + std::string(room, 'n') + "\""), "(a name holds at most 1 KB)"},
        {"its values", with(values),
         "it asks for more than " + std::to_string(VykInstrument::kMaxStateValues) + " values"},
        {"a number", with("\"junk\":0." + std::string(room, '1')),
         "it has a number written in more than 512 characters"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_LE(row.state.size(), VykInstrument::kMaxStateBytes);
        ASSERT_GT(row.state.size(), VykInstrument::kMaxStateBytes - 128);
        alerts->clear();
        const SetChunk set = setChunkCounted(row.state);
        EXPECT_EQ(set.result, -1);
        EXPECT_EQ(set.parsedBytes, 0u) << "refused before it was parsed";
        EXPECT_TRUE(alerted(row.told)) << ::testing::PrintToString(alertMessages());
        EXPECT_EQ(programName(), before);
    }
}

// A state at every bound at once (its values, its texts, a name, a
// module's script) loads in one host call, parsed once, runs its script, and what the host saves of it (everything but the script, which
// a state only carries in) loads back and is saved again byte for byte. It
// is made of what the instance saves of a preset, filled to the bounds.
TEST_F(StateSize, AStateAtEveryBoundLoadsSavesAndLoadsBackAsItWas) {
    setChunk(e, synthPreset(0.6));
    picojson::value state;
    ASSERT_TRUE(picojson::parse(state, chunkOf(e)).empty());
    picojson::object& top = state.get<picojson::object>();
    top["programName"] = picojson::value(std::string(VykInstrument::kMaxNameBytes, 'p'));
    // Every value of the state, as the parser made them.
    std::function<std::size_t(const picojson::value&)> count = [&](const picojson::value& v) -> std::size_t {
        std::size_t n = 1;
        if (v.is<picojson::array>())
            for (const auto& x : v.get<picojson::array>()) n += count(x);
        else if (v.is<picojson::object>())
            for (const auto& m : v.get<picojson::object>()) n += count(m.second);
        return n;
    };
    // Tags to bring the values to their bound (the script is one of them),
    // then the stash to bring the texts to theirs.
    top["stash"] = picojson::value(std::string());
    top["tags"] = picojson::value(picojson::array());
    const std::size_t tags = VykInstrument::kMaxStateValues - 1 - count(state);
    top["tags"] = picojson::value(picojson::array(tags, picojson::value(std::string("t"))));
    const std::size_t texts = VykInstrument::stateTextBytes(state);
    ASSERT_LT(texts, VykInstrument::kMaxTextBytes);
    top["stash"] = picojson::value(std::string(VykInstrument::kMaxTextBytes - texts, 's'));
    ASSERT_EQ(VykInstrument::stateTextBytes(state), VykInstrument::kMaxTextBytes);
    ASSERT_EQ(count(state), VykInstrument::kMaxStateValues - 1);
    // Written as the instance writes its states.
    const std::string bounded = Corvane::Json::serialize(state);
    ASSERT_EQ(VykInstrument::unreadableBecause(bounded), "");
    // The script at its bound, in the oscillator's entry.
    const std::string tail = "alert('the script at its bound ran');";
    const std::string script = padded("/*", ' ', "*/" + tail, Vyk::kMaxStateScriptBytes);
    std::string text = bounded;
    const std::string oscillator = R"("uid":"osc1")";
    ASSERT_NE(text.find(oscillator), std::string::npos);
    text.replace(text.find(oscillator), oscillator.size(),
                 oscillator + R"(,"js":)" + picojson::value(script).serialize());
    ASSERT_EQ(VykInstrument::unreadableBecause(text), "");

    alerts->clear();
    const SetChunk set = setChunkCounted(text);
    ASSERT_EQ(set.result, 0) << ::testing::PrintToString(alertMessages());
    EXPECT_EQ(set.parsedBytes, text.size()) << "parsed once";
    clock.advance(300);
    EXPECT_TRUE(alerted("the script at its bound ran")) << ::testing::PrintToString(alertMessages());

    const std::string saved = chunkOf(e);
    EXPECT_TRUE(saved == bounded) << "loaded " << bounded.size() << " bytes, saved " << saved.size();
    ASSERT_EQ(setChunkCounted(saved).result, 0) << ::testing::PrintToString(alertMessages());
    const std::string again = chunkOf(e);
    EXPECT_TRUE(again == saved) << "saved " << saved.size() << " bytes, then " << again.size();
}
