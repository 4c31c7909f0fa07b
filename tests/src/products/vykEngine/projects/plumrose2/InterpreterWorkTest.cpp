// The interpreter's own work in a state's heap never holds a host's call:
// neither the collections of what a state's script keeps (however deep), nor
// the interning of strings it makes the interpreter compare (however alike),
// nor the walks of what it enumerates (however long its prototype chains),
// nor the heap's end when the host closes the instance or sets another state.
// What it costs is bounded by what the heap may hold: a state that keeps
// more is stopped, and told so in its own instance's editor.
//
// Each test gives an instance a host state whose script builds one shape a
// little at each tick of the UI thread's script work, then uses it, and
// measures the processor time of each tick (the step a host's call waits for,
// on the thread that runs it: here the test's, standing in for the message
// thread) and of the host's call that ends the heap. The shapes are sized so
// that the interpreter's work on them took seconds where it grew faster than
// what the heap holds; the bound is the host's 250 ms, ten times that under
// a sanitizer.

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/products/vykEngine/StateScripts.h"
#include "src/products/vykEngine/ui/frontEndEditor/FrontEndEditor.h"
#include "src/vstkit/VstEditor.h"

#include "src/products/vykEngine/projects/plumrose2/EngineFixture.h"
#include "src/products/vykEngine/projects/plumrose2/PresetContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <time.h>
#include <vector>

using namespace EngineProductTest;

namespace {

// The longest a host's call may wait for a state's heap, in processor time.
constexpr double kHoldLimitMs = 250.0 * SanitizerScriptRoom::kFactor;

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class InterpreterWork : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A state's budget and share are lifted here, so that only what is
        // measured decides, and the scripts get to their ends.
        dukglue_set_guest_budget_ms(600000);
        dukglue_set_guest_share(0, 0);
        copyFolderContent();
        e = create();
        start(e);
        clock.advance(1500);  // the initial preset
    }
    void TearDown() override {
        if (e) close(e);
        dukglue_set_heap_limit_bytes(heapCap);
        dukglue_set_guest_budget_ms(guestBudget);
        dukglue_set_guest_share(guestWindow, guestShare);
        EngineTest::TearDown();
    }

    // Sets a state whose oscillator carries `script` as the host does, then
    // runs the UI thread's ticks one by one until the script has alerted
    // `done` (failing after `maxTicks`), and answers the processor time of
    // the longest tick.
    double runState(const std::string& script, const std::string& done, int maxTicks) {
        alerts->clear();
        setChunk(e, synthPresetWithScript(script));
        double longest = 0;
        // A tick past the bound ends the run: the test fails on it, and the
        // ticks after it would only take as long again.
        for (int tick = 0; tick < maxTicks && !alerted(done) && longest < kHoldLimitMs; ++tick) {
            const double before = threadCpuMs();
            clock.advance(100);
            longest = std::max(longest, threadCpuMs() - before);
        }
        if (longest < kHoldLimitMs)
            EXPECT_TRUE(alerted(done)) << "the state's script did not get to its end; alerts:\n" << alertText();
        return longest;
    }
    bool alerted(const std::string& mark) {
        for (const auto& a : alerts->alerts())
            if (a.message.find(mark) != std::string::npos) return true;
        return false;
    }
    std::string alertText() {
        std::string text;
        for (const auto& a : alerts->alerts()) text += a.title + ": " + a.message + "\n";
        return text;
    }
    // The processor time the host's close of the instance takes.
    double closeMs() {
        dispatch(e, effMainsChanged, 0, 0);
        const double before = threadCpuMs();
        dispatch(e, effClose);
        const double took = threadCpuMs() - before;
        e = nullptr;
        return took;
    }
    // The processor time the host's setting of another state (with no
    // script) takes; that state is loaded once it returns.
    double setOtherStateMs() {
        std::string state = synthPreset(0.6);
        const double before = threadCpuMs();
        dispatch(e, effSetChunk, 0, VstIntPtr(state.size()), &state[0]);
        const double took = threadCpuMs() - before;
        EXPECT_EQ(engineOf(e)->getStateScripts()->getDuktapeContext(), nullptr) << "the state's heap ended in the call";
        return took;
    }

    // Lets a state's heap hold twice the blocks it holds in use (its memory
    // cap doubled), for the shapes that show work growing faster than what
    // the heap holds: their cost where it grew so is then past doubt, and
    // where it does not, twice the heap's end still fits.
    void doubleTheHeapsCap() {
        dukglue_set_heap_limit_bytes(2 * heapCap);
        ASSERT_EQ(dukglue_guest_block_limit(), 2 * (heapCap / kDukglueGuestBytesPerBlock));
    }

    AEffect* e = nullptr;
    const std::size_t heapCap = dukglue_heap_limit_bytes();
    const int guestBudget = dukglue_guest_budget_ms();
    const int guestWindow = dukglue_guest_share_window_ms();
    const int guestShare = dukglue_guest_share_ms();
};

}  // namespace

// A plain linked list, grown at every tick, as long as a state's heap holds
// with its cap doubled (two blocks a node): every collection marks it from end to end, and the
// heap's end frees it. Marking past the interpreter's recursion limit
// rescanned the whole heap once per 256 nodes, and the end collected three
// times first.
TEST_F(InterpreterWork, ALongListCollectedAndClosedHoldsNoHostCall) {
    doubleTheHeapsCap();
    const double longestTick = runState(
        "var head = {}, tail = head, nodes = 0;"
        "function grow() {"
        "  for (var i = 0; i < 5000 && nodes < 125000; i++, nodes++) { tail.n = {}; tail = tail.n; }"
        "  if (nodes < 125000) return 'more';"
        "  alert('list of ' + nodes + ' nodes');"
        "  return '';"
        "}"
        "plugin.createTimer('grow()', 0);",
        "list of 125000 nodes", 60);
    EXPECT_LT(longestTick, kHoldLimitMs);
    EXPECT_LT(closeMs(), kHoldLimitMs);
}

// Strings that differ only where the interpreter's own hash did not read
// (every third byte of a 64-byte string) shared one chain of its string
// table: parsing thirty thousand of them compared each with all before it.
// The text is made of larger pieces, so that only the parse makes them.
TEST_F(InterpreterWork, StringsMadeAlikeAndParsedHoldNoHostCall) {
    const double longestTick = runState(
        "var pieces = [], made = 0, text = null, parsed = null, quote = [34], varying = [];"
        "for (var j = 0; j < 64; j++) {"
        "  quote.push(97);"
        "  if (j % 3 != 0 && varying.length < 8) varying.push(j + 1);"
        "}"
        "quote.push(34);"
        "function grow() {"
        "  if (made < 30000) {"
        "    var codes = [];"
        "    for (var n = 0; n < 250; n++, made++) {"
        "      if (n) codes.push(44);"
        "      var at = codes.length;"
        "      codes.push.apply(codes, quote);"
        "      for (var v = 0; v < 8; v++) codes[at + varying[v]] += (made >> (2 * v)) & 3;"
        "    }"
        "    pieces.push(String.fromCharCode.apply(null, codes));"
        "    return 'more';"
        "  }"
        "  if (!text) {"
        "    text = '[' + pieces.join(',') + ']';"
        "    return 'more';"
        "  }"
        "  if (!parsed) {"
        "    parsed = JSON.parse(text);"
        "    return 'more';"
        "  }"
        "  var distinct = {};"
        "  for (var i = 0; i < parsed.length; i++) distinct[parsed[i]] = true;"
        "  alert('parsed ' + Object.keys(distinct).length + ' strings');"
        "  return '';"
        "}"
        "plugin.createTimer('grow()', 0);",
        "parsed 30000 strings", 200);
    EXPECT_LT(longestTick, kHoldLimitMs);
    EXPECT_LT(closeMs(), kHoldLimitMs);
}

// A prototype chain of 240,000 links, in a heap whose cap is doubled (no lookup may climb more than 64 of
// them, but every collection marks them all), enumerated by for-in from its
// bottom, and read through by a built-in's walk from 9,000 links below its
// top: 32,768 reads of holes, each of which fails at the bound of a lookup
// before it climbs far. Then the host sets another state, which ends the
// heap.
TEST_F(InterpreterWork, AChainMadeLongAndEnumeratedHoldsNoHostCall) {
    doubleTheHeapsCap();
    const double longestTick = runState(
        "var first = {}, last = first, links = 1, below = null, seen = 0, refused = 0;"
        "function grow() {"
        "  if (links < 240000) {"
        "    for (var i = 0; i < 8000 && links < 240000; i++, links++) {"
        "      var o = {};"
        "      Object.setPrototypeOf(last, o);"
        "      last = o;"
        "      if (links === 231000) below = o;"
        "    }"
        "    return 'more';"
        "  }"
        "  last.top = true;"
        "  try { for (var k in first) seen++; } catch (e) { refused++; }"
        "  Object.defineProperty(below, 'length', {value: 32768});"
        "  try { Array.prototype.indexOf.call(below, 'x'); } catch (e) { refused++; }"
        "  alert('chain of ' + links + ' links enumerated');"
        "  return '';"
        "}"
        "plugin.createTimer('grow()', 0);",
        "chain of 240000 links enumerated", 60);
    EXPECT_LT(longestTick, kHoldLimitMs);
    EXPECT_LT(setOtherStateMs(), kHoldLimitMs);
    EXPECT_LT(closeMs(), kHoldLimitMs);
}

// A state that keeps making objects reaches what its heap may hold: it is
// stopped there, and told in its own instance's editor as one that spends
// its part is, and its scripts run no more; another instance's state runs
// on, and its editor shows nothing of it.
TEST_F(InterpreterWork, AStateKeepingMoreThanItsHeapHoldsIsStoppedAndToldInItsOwnEditor) {
    AEffect* other = create();
    start(other);
    clock.advance(1500);
    std::map<AEffect*, Vyk::EngineEditor*> editors;
    for (AEffect* instance : {e, other}) {
        auto* editor = dynamic_cast<Vyk::EngineEditor*>(engineOf(instance)->getEditor());
        ASSERT_NE(editor, nullptr);
        editor->setPlatformType(VSTGUI::PlatformType::kOffscreen);
        ASSERT_EQ(1, dispatch(instance, effEditOpen));
        editors[instance] = editor;
    }
    runState("var kept = [], ticks = 0;"
             "function grow() {"
             "  ticks++;"
             "  for (var i = 0; i < 20000; i++) kept.push({n: i});"
             "  return 'more';"
             "}"
             "plugin.createTimer('grow()', 0);",
             "kept more than 131072 blocks of memory at once (an object or a text is one block, an object's members one more: "
             "about 65536 objects with members) and was stopped",
             40);
    duk_context* stopped = engineOf(e)->getStateScripts()->getDuktapeContext();
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(dukglue_heap_failed(stopped));

    setChunk(other, synthPresetWithScript("alert('the other state runs');"));
    clock.advance(300);
    EXPECT_TRUE(alerted("the other state runs")) << alertText();

    const auto banner = [&](AEffect* instance) {
        VSTGUI::UIContext::Guard ui;
        editors[instance]->showPendingAlerts();
        std::string shown;
        if (Corvane::VstEditor::AlertBanner* b = editors[instance]->getAlertBanner())
            for (const std::string& line : b->getLines()) shown += line + "\n";
        return shown;
    };
    EXPECT_NE(std::string::npos, banner(e).find("kept more than 131072 blocks of memory at once")) << banner(e);
    const std::string clean = banner(other);
    EXPECT_EQ(std::string::npos, clean.find("and was stopped")) << clean;
    for (AEffect* instance : {e, other}) dispatch(instance, effEditClose);
    close(other);
}
