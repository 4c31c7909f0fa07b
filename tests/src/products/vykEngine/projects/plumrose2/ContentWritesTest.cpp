// What content may write into the user's files, through real instances: a
// script that saves quick slots and user presets in a loop finds the
// configuration file and the presets folder bounded by their quotas (a
// clear script error past them, and the instance plays on), and a preset
// already in the user's folder is replaced only by the editor's own save
// action, which keeps the previous file beside every older backup.
#include "EngineFixture.h"
#include "PresetContent.h"

#include "patterns/Json.h"
#include "platform/dukglue/dukglue.h"
#include "platform/vstgui/uicontext.h"
#include "platform/vstgui/usergesture.h"
#include "src/products/vykEngine/PluginFactory.h"
#include "src/products/vykEngine/VykInstrument.h"
#include "src/products/vykEngine/VykPlugin.h"
#include "src/products/vykEngine/sampler/MultiSample.h"
#include "src/vstkit/audioDsp/RandomGenerator.h"
#include "src/vstkit/Configuration.h"
#include "support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>

using namespace EngineProductTest;

namespace fs = std::filesystem;

namespace {

class ContentWritesTest : public EngineTest {
protected:
    // An open instance on the repository's content, `config` as its
    // config.properties, playing a content preset.
    void open(const std::string& config) {
        copyFolderContent();
        dir.write("Ostreline/Plumrose 2/config.properties", config);
        effect = create();
        start(effect);
        setChunk(effect, TestSupport::readFile(mainContent() + "/presets/Poly Pad.vykp"));
        ASSERT_EQ("Poly Pad", eval("plugin.programName"));
    }
    void TearDown() override {
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engineOf(effect)->getPluginEvents()->executeJavascript.notify(nullptr, text);
        return text;
    }
    // Runs `statement` `times` times with the counter i, each in a try: the
    // number of calls that threw, then "|" and the first error's message.
    std::string loop(int times, const std::string& statement) {
        return eval("(function () { var failed = 0, first = ''; for (var i = 0; i < " + std::to_string(times) +
                    "; ++i) { try { " + statement +
                    "; } catch (e) { if (!failed) first = e.message; ++failed; } } return failed + '|' + first; })()");
    }
    // The instance still plays: a note sounds.
    bool stillPlays() {
        noteOn(effect, 60);
        const auto heard = render(effect, 40, 512);
        noteOff(effect, 60);
        return TestSupport::peak(heard[0]) > 1e-3f;
    }
    std::string presets() const { return install() + "presets"; }

    AEffect* effect = nullptr;
};

// A thousand saves take the UI thread longer than the scripts' time limits
// allow (a script saving in a loop is stopped by them too); here the
// quotas are under test, so the limits step aside while it runs.
class WithoutTimeLimits {
public:
    WithoutTimeLimits()
        : budget(dukglue_exec_budget_ms()), window(dukglue_share_window_ms()), share(dukglue_share_ms()),
          builtIn(dukglue_builtin_call_ms()), guestBudget(dukglue_guest_budget_ms()),
          guestWindow(dukglue_guest_share_window_ms()), guestShare(dukglue_guest_share_ms()) {
        dukglue_set_exec_budget_ms(0);
        dukglue_set_share(0, 0);
        dukglue_set_builtin_call_ms(600000);  // a sanitizer build's joins are slow
        dukglue_set_guest_budget_ms(0);        // a state's scripts' too
        dukglue_set_guest_share(0, 0);
    }
    ~WithoutTimeLimits() {
        dukglue_set_exec_budget_ms(budget);
        dukglue_set_share(window, share);
        dukglue_set_builtin_call_ms(builtIn);
        dukglue_set_guest_budget_ms(guestBudget);
        dukglue_set_guest_share(guestWindow, guestShare);
    }

private:
    const int budget, window, share, builtIn, guestBudget, guestWindow, guestShare;
};

struct FolderUse {
    size_t presets = 0;
    uintmax_t bytes = 0;
};

FolderUse useOf(const std::string& folder) {
    FolderUse use;
    if (!fs::exists(folder)) return use;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        use.bytes += entry.file_size();
        if (entry.path().extension() == ".vykp") ++use.presets;
    }
    return use;
}

}  // namespace

// A thousand quick slots (and saves of one slot whose preset keeps
// growing): the slots stop at their number, a state too large for a
// slot is refused, and the file written when the last instance goes is
// within its limit, every slot it holds whole.
TEST_F(ContentWritesTest, AThousandQuickSlotSavesLeaveTheConfigurationWithinItsQuotas) {
    const WithoutTimeLimits untimed;
    open("greeting: hello\n");
    const std::string slots = loop(1000, "plugin.saveQuickSlotPreset('slot' + i)");
    EXPECT_EQ(slots.substr(0, slots.find('|')), "936") << slots;
    EXPECT_NE(slots.find("64 quick slots already"), std::string::npos) << slots;
    EXPECT_NE(slots.find("storage.quickSlots"), std::string::npos) << slots;
    const std::string grown =
        loop(40, "plugin.stash = new Array(i * 10000).join('x'); plugin.saveQuickSlotPreset('slot0')");
    EXPECT_NE(grown.find("too large for the quick slot \"slot0\""), std::string::npos) << grown;
    EXPECT_EQ("", eval("plugin.stash = ''"));
    EXPECT_TRUE(stillPlays());

    close(effect);
    effect = nullptr;
    Corvane::Housekeeper::cleanup();  // the last instance: the file is written
    const std::string text = TestSupport::readFile(install() + "config.properties");
    EXPECT_LE(text.size(), Corvane::Configuration::kDefaultMaxBytes);
    EXPECT_NE(text.find("greeting: hello\n"), std::string::npos);
    size_t stored = 0;
    for (size_t at = text.find(".state: "); at != std::string::npos; at = text.find(".state: ", at + 1)) ++stored;
    EXPECT_EQ(stored, 64u);
    EXPECT_NE(text.find("slot63.state: "), std::string::npos);
}

// The configuration's own limit holds whatever the slots may take: with a
// small file limit and room for many slots, the saves stop at the file.
TEST_F(ContentWritesTest, QuickSlotsNeverGrowTheConfigurationPastItsLimit) {
    const WithoutTimeLimits untimed;
    open("storage.configurationMaxBytes: 100000\nstorage.quickSlots: 1000\n");
    const std::string slots = loop(1000, "plugin.saveQuickSlotPreset('slot' + i)");
    EXPECT_NE(slots.find("config.properties would grow past its 100000 bytes"), std::string::npos) << slots;
    // The settings are the instrument's: a script cannot raise them.
    EXPECT_EQ("Error", eval("(function () { try { plugin.setConfigurationProperty('storage.quickSlots', '9');"
                            " return 'none'; } catch (e) { return e.name; } })()"));
    close(effect);
    effect = nullptr;
    Corvane::Housekeeper::cleanup();
    EXPECT_LE(TestSupport::readFile(install() + "config.properties").size(), 100000u);
}

// A thousand user presets under new names: the folder stops at its number
// of presets by default, and at its bytes when they are the smaller quota;
// the script hears why, and the instance plays on. (Seconds of writing:
// slow.)
class SlowContentWritesTest : public ContentWritesTest {};

TEST_F(SlowContentWritesTest, AThousandUserPresetSavesLeaveThePresetFolderWithinItsQuotas) {
    const struct {
        const char* config;
        size_t presets;  // the quota of files
        uintmax_t bytes;  // the quota of bytes
        const char* why;
    } cases[] = {
        {"", 500, uintmax_t(64) << 20, "storage.userPresets\""},
        {"storage.userPresetsMaxBytes: 200000\n", 500, 200000, "storage.userPresetsMaxBytes"},
    };
    const WithoutTimeLimits untimed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        fs::remove_all(presets());
        open(c.config);
        const std::string saved = loop(1000, "plugin.saveUserPreset('Script ' + i)");
        EXPECT_NE(saved.substr(0, saved.find('|')), "0") << saved;
        EXPECT_NE(saved.find(c.why), std::string::npos) << saved;
        const FolderUse use = useOf(presets());
        EXPECT_LE(use.presets, c.presets);
        EXPECT_LE(use.bytes, c.bytes);
        EXPECT_GT(use.presets, 0u);
        EXPECT_TRUE(stillPlays());
        close(effect);
        effect = nullptr;
        Corvane::Housekeeper::cleanup();
    }
}

// A preset the user saved survives every save of the same name that is not
// the editor's own save action: a script's without the user's hand, and one
// inside the user's click that is not the clicked item's callback (a script
// that a click sets off, a script's own click). The editor's own save, the
// clicked item's callback (UserGesture::Act; the X11 window test clicks the
// real item), replaces it once per click and keeps the previous file as a
// new backup beside every older one.
TEST_F(ContentWritesTest, AUserPresetIsReplacedOnlyByTheEditorsOwnSaveAndKeepsEveryBackup) {
    open("");
    EXPECT_EQ("undefined", eval("plugin.saveUserPreset('My Own Lead')"));  // a new preset
    const std::string file = presets() + "/My Own Lead.vykp";
    const std::string mine = TestSupport::readFile(file);
    ASSERT_FALSE(mine.empty());

    eval("plugin.stash = 'changed by a script'");
    const std::string refused = loop(1, "plugin.saveUserPreset('My Own Lead')");
    EXPECT_EQ(refused.substr(0, 2), "1|") << refused;
    EXPECT_NE(refused.find("only the editor's own save"), std::string::npos) << refused;
    {
        // Inside the user's click, a script that is not the clicked item's
        // callback: the act names another call.
        const VSTGUI::UserGesture::Scope click;
        const VSTGUI::UserGesture::Act act(dukglue_script_depth() + 2);
        EXPECT_EQ(loop(1, "plugin.saveUserPreset('My Own Lead')").substr(0, 2), "1|");
    }
    {
        // The clicked item's callback, while a script's own click runs.
        const VSTGUI::UserGesture::Scope click;
        const VSTGUI::UserGesture::Act act(dukglue_script_depth() + 1);
        const VSTGUI::UserGesture::Pause notTheUser;
        EXPECT_EQ(loop(1, "plugin.saveUserPreset('My Own Lead')").substr(0, 2), "1|");
    }
    EXPECT_EQ(TestSupport::readFile(file), mine);
    EXPECT_FALSE(fs::exists(file + ".bak"));

    std::string previous = mine;
    for (const char* backup : {".bak", ".2.bak"}) {
        SCOPED_TRACE(backup);
        const VSTGUI::UserGesture::Scope click;
        const VSTGUI::UserGesture::Act act(dukglue_script_depth() + 1);
        // Once per click: a second save in it is refused.
        EXPECT_EQ("0|", loop(1, "plugin.saveUserPreset('My Own Lead')"));
        EXPECT_EQ("1|", loop(1, "plugin.saveUserPreset('My Own Lead')").substr(0, 2));
        EXPECT_NE(TestSupport::readFile(file).find("changed by a script"), std::string::npos);
        EXPECT_EQ(TestSupport::readFile(file + backup), previous);
        previous = TestSupport::readFile(file);
    }
    EXPECT_EQ(TestSupport::readFile(file + ".bak"), mine) << "the first backup stays";
}


namespace {

// A bright synth preset whose oscillator carries `script` as its "js": a
// host state from someone else.
std::string stateWithScript(const std::string& script) {
    std::string state = EngineProductTest::synthPreset(0.9);
    const std::string oscillator = R"("uid":"osc1")";
    state.replace(state.find(oscillator), oscillator.size(),
                  oscillator + R"(,"js":)" + picojson::value(script).serialize());
    return state;
}

// Level and brightness of a held note.
struct Heard {
    double level;
    double centroid;
};

Heard hear(AEffect* e) {
    noteOn(e, 60);
    const auto out = render(e, 40, 512);
    noteOff(e, 60);
    return {TestSupport::rms(out[0]), TestSupport::spectralCentroid(out[0].data(), out[0].size(), 48000.0)};
}

}  // namespace

// A state's script sets stashes past their bound, as large as it can make
// them (the instrument's and a module's; its heap holds no text much over
// 4 MiB): each is refused where it is set, with an alert, so the
// state the host then saves is one the plug-in reads, without them; it
// loads into a new instance, which sounds as the first does.
TEST_F(ContentWritesTest, AStatesHugeStashIsRefusedSoTheSavedStateLoadsBackAndSoundsTheSame) {
    // The stash's bound is under test: the state may take the time to make
    // its text, which its short budget per run would not give it.
    const WithoutTimeLimits untimed;
    open("");
    setChunk(effect, stateWithScript("var s = 'x'.repeat(4 << 20) + 'x'.repeat(100000);"
                                     "try { plugin.stash = s; } catch (e) {}"
                                     "try { plugin.getModule('osc1').stash = s; } catch (e) {}"
                                     "plugin.getModule('osc1').stash = 'small';"));
    clock.advance(300);  // the state's script runs on the UI thread's next tick
    size_t refusals = 0;
    for (const std::string& message : alertMessages())
        refusals += message.find("hold at most 4 MB together") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refusals, 2u) << ::testing::PrintToString(alertMessages());
    EXPECT_EQ("small", eval("plugin.getModule('osc1').stash"));

    const std::string saved = chunkOf(effect);
    EXPECT_LT(saved.size(), size_t(1) << 20);
    const Heard first = hear(effect);

    AEffect* second = create();
    start(second);
    setChunk(second, saved);
    clock.advance(300);
    EXPECT_EQ("small", evalIn(second, "plugin.getModule('osc1').stash"));
    const Heard again = hear(second);
    EXPECT_NEAR(again.level, first.level, 0.15 * first.level);
    EXPECT_NEAR(again.centroid, first.centroid, 0.15 * first.centroid);
    close(second);
}

// A state's script sets every text a state can set, one per tick: each
// first past its bound (refused where it is set, with an alert): a name or a
// settings text one byte past its own bound, small enough for the script to
// make, so that the setter's bound is what refuses it; a program state and
// the stashes at 6 MB (with these the state would pass 16 MB). Then each at
// its largest allowed size; last the instrument's stash takes what room is
// left of the texts' bound, found by trying. Then the host changes a parameter. The state the host saves
// holds that change and every text as it was set, loads into a new
// instance, and the new instance sounds as the first does.
TEST_F(ContentWritesTest, EveryTextAtItsLargestThenAHostChangeIsSavedAndTheStateLoadsBackAndSoundsTheSame) {
    // The bounds are under test: making megabytes of text takes a state's
    // script longer than its short budget per run gives it.
    const WithoutTimeLimits untimed;
    open("");
    using Vyk::VykInstrument;
    const std::string script =
        "var name = " + std::to_string(VykInstrument::kMaxNameBytes) +
        ", settings = " + std::to_string(VykInstrument::kMaxSettingsBytes) +
        ", programState = " + std::to_string(VykInstrument::kMaxProgramStateBytes) + R"(, huge = 6 << 20;
        var osc = plugin.getModule('osc1'), layer = plugin.getLayer('layer1'), filter = plugin.getModule('filter');
        var macro = plugin.addModulator('lMAC', 'macro', '');
        var region = plugin.addOscillator('@Sampler', 'sampler', 'layer1').addRegion();
        var macroSettings = macro.settings, oscState = osc.getProgramState();
        function text(n) { return 'x'.repeat(n); }
        // The macro's settings, `n` bytes as text, most of them a display
        // text.
        function settingsOf(n) {
            var s = JSON.parse(macroSettings); s.d1 = ''; var bare = JSON.stringify(s).length;
            s.d1 = text(n - bare); return JSON.stringify(s);
        }
        // The oscillator's program state, `n` bytes as text, with a stash of
        // 512 KB and blanks after.
        function programStateOf(n) {
            var s = JSON.parse(oscState); s.stash = text(512 << 10);
            var t = JSON.stringify(s); return t + ' '.repeat(n - t.length);
        }
        var sets = [
            function (n) { osc.instanceName = text(n); },
            function (n) { osc.presetName = text(n); },
            function (n) { layer.instanceName = text(n); },
            function (n) { layer.presetName = text(n); },
            function (n) { macro.uid = text(n); },
            function (n) { macro.instanceName = text(n); },
            function (n) { region.sample = text(n); },
        ];
        // Each text past its bound must be refused (the count of those that
        // were, and of those that their setter's bound refused); then the
        // text is set at its largest allowed size.
        var refused = 0, bySetter = 0;
        function hugeThen(setHuge, setLargest) {
            try { setHuge(); } catch (e) {
                ++refused;
                if (String(e.message).indexOf('was refused') >= 0) ++bySetter;
                setLargest();
            }
        }
        // The program state first: it brings the names it was taken with.
        var steps = [function () {
            hugeThen(function () { osc.setProgramState(programStateOf(huge)); },
                     function () { osc.setProgramState(programStateOf(programState)); });
        }];
        sets.forEach(function (set) {
            steps.push(function () { hugeThen(function () { set(name + 1); }, function () { set(name); }); });
        });
        steps.push(function () {
            hugeThen(function () { macro.settings = settingsOf(settings + 1); },
                     function () { macro.settings = settingsOf(settings); });
        });
        steps.push(function () {
            hugeThen(function () { filter.stash = text(huge); }, function () { filter.stash = text(1 << 20); });
        });
        steps.push(function () {
            hugeThen(function () { plugin.stash = text(huge); }, function () {
                // The largest stash the texts' bound leaves room for.
                var low = 0, high = huge;
                while (high - low > 1) {
                    var mid = Math.floor((low + high) / 2);
                    try { plugin.stash = text(mid); low = mid; } catch (e) { high = mid; }
                }
                plugin.stash = text(low);
            });
        });
        var step = 0;
        plugin.createTimer('', 0).tick = function () {
            steps[step++]();
            if (step < steps.length) return 'on';
            alert('every text is set; refused ' + refused + ', ' + bySetter + ' by their setters');
            return '';
        };
    )";
    setChunk(effect, stateWithScript(script));
    clock.advance(300 + 100 * 13);
    // Each text past its bound was refused where it was set, with an alert.
    const std::vector<std::string> told = alertMessages();
    const auto done = std::find_if(told.begin(), told.end(), [](const std::string& m) {
        return m.rfind("every text is set", 0) == 0;
    });
    ASSERT_NE(done, told.end()) << ::testing::PrintToString(told);
    EXPECT_EQ("every text is set; refused 11, 8 by their setters", *done);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& m) {
        return m.find("was refused") != std::string::npos;
    })) << ::testing::PrintToString(told);
    const std::string n = std::to_string(VykInstrument::kMaxNameBytes);
    const std::string texts = "[plugin.getModule('osc1').instanceName.length, plugin.getModule('osc1').presetName.length,"
                              " plugin.getLayer('layer1').instanceName.length, plugin.getLayer('layer1').presetName.length,"
                              " plugin.getModule('x'.repeat(" + n + ")).instanceName.length,"
                              " plugin.getOscillator('sampler').getRegion(0).sample.length,"
                              " plugin.getModule('osc1').stash.length, plugin.getModule('filter').stash.length,"
                              " plugin.stash.length > (2 << 20)].join()";
    const std::string expected = n + "," + n + "," + n + "," + n + "," + n + "," + n + "," +
                                 std::to_string(512 << 10) + "," + std::to_string(1 << 20) + ",true";
    EXPECT_EQ(expected, eval(texts));

    // The host's change, from its own thread, after all of it.
    effect->setParameter(effect, 1, 0.777f);
    const std::string saved = chunkOf(effect);
    EXPECT_EQ("", Vyk::VykInstrument::unreadableBecause(saved));
    // Heard as a host rendering offline hears them: a render waits for what
    // a load still reads in the background (the sampler's region), so what
    // is compared is the state, not how far a load has come.
    host.processLevel = kVstProcessLevelOffline;
    const Heard first = hear(effect);
    ASSERT_GT(first.level, 1e-3) << "the instance plays";

    AEffect* second = create();
    start(second);
    setChunk(second, saved);
    clock.advance(300);
    EXPECT_NEAR(0.777, std::stod(evalIn(second, "plugin.getParameter(1)")), 1e-6) << "the host's change was saved";
    EXPECT_EQ(expected, evalIn(second, texts)) << "every text was saved";
    EXPECT_EQ(evalIn(effect, "plugin.stash.length"), evalIn(second, "plugin.stash.length"));
    const Heard again = hear(second);
    EXPECT_NEAR(again.level, first.level, 0.15 * first.level) << ::testing::PrintToString(alertMessages());
    EXPECT_NEAR(again.centroid, first.centroid, 0.15 * first.centroid);
    close(second);
}

// What a state's script adds to the structure stops where the state would
// not load again: links past what the modulators of a preset may hold,
// regions past what one key of a multisample and the samplers of a preset
// may hold, are refused with an error the script can catch (and an
// alert); the state saved then loads back whole.
TEST_F(ContentWritesTest, AStatesLinksAndRegionsStopWhereTheStateWouldNotLoadAgain) {
    const WithoutTimeLimits untimed;
    open("");
    setChunk(effect, stateWithScript(R"(
        // Adds until refused: how many, and the refusal.
        function fill(add) {
            for (var n = 0; n < 10000; ++n) { try { add(); } catch (e) { return [n, e.message]; } }
            return [n, 'never refused'];
        }
        var m = plugin.getModulator('filterEnv');
        var links = fill(function () { m.createLink(0, 'filter', 5); });
        // Regions, each edited so that the state writes it: sampler after
        // sampler, until the preset's samplers hold all they may.
        var perSampler = [], regions = 0, sampler;
        for (var i = 0; i < 64; ++i) {
            var s = plugin.addOscillator('@Sampler', 'sampler' + i, 'layer1');
            var added = fill(function () { s.addRegion().reverse = true; });
            regions += added[0];
            perSampler.push(added[1]);
            if (added[0] === 0) break;
        }
        alert(['added', m.numLinks, regions, links[1], perSampler[0], perSampler[perSampler.length - 1]].join('|'));
    )"));
    clock.advance(300);
    const std::vector<std::string> told = alertMessages();
    const auto found = std::find_if(told.begin(), told.end(), [](const std::string& m) { return m.rfind("added|", 0) == 0; });
    ASSERT_NE(found, told.end()) << ::testing::PrintToString(told);
    const std::string& added = *found;
    const std::string links = std::to_string(Vyk::VykInstrument::kMaxLinks),
                      regions = std::to_string(Vyk::VykInstrument::kMaxRegions);
    EXPECT_EQ(0u, added.rfind("added|" + links + "|" + regions + "|", 0)) << added;
    EXPECT_NE(std::string::npos, added.find("hold at most " + links + " links together")) << added;
    EXPECT_NE(std::string::npos, added.find("at most 128 regions on one key")) << added;
    EXPECT_NE(std::string::npos, added.find("hold at most " + regions + " regions of their own together")) << added;

    const std::string saved = chunkOf(effect);
    EXPECT_EQ("", Vyk::VykInstrument::unreadableBecause(saved));
    AEffect* second = create();
    start(second);
    alerts->clear();
    setChunk(second, saved);
    clock.advance(300);
    EXPECT_TRUE(alertMessages().empty()) << ::testing::PrintToString(alertMessages());
    EXPECT_EQ(links + "|" + regions, evalIn(second, "var r = 0; for (var i = 0; i < 64; ++i) { var s = plugin.getOscillator('sampler' + i);"
                                          " if (s) r += s.numRegions; } plugin.getModulator('filterEnv').numLinks + '|' + r"));
    close(second);
}

// What a script does to an instrument's texts, structure and numbers,
// generated (seeded; the seeds are printed): names, uids, stashes,
// settings and program states of sizes around their bounds; modules of
// every kind added, links made; program states that bring lists of modules
// and modulators (an effect group's members, a layer's oscillators,
// effects, modulators and MIDI players, an effect's feedback module that
// is a group), links and a sampler's own regions, each as many as the
// instrument has room for and a few more or fewer; numbers (bend ranges,
// parameters, settings, polyphony, any number of a module's program state
// however deep) set to the ends of their ranges and far past them. Whatever the sequence, the texts the saved state holds,
// counted as a state is read, never pass what the instrument counts for
// itself, which never passes the bound; the saved state reads again,
// within every bound, into another instance that holds the same modules
// and links and sounds as the first does. First every kind of module: what
// a new one brings besides its uid stays within the room a script's add
// keeps for it.
TEST_F(ContentWritesTest, GeneratedScriptEditsAlwaysLeaveAStateThatReadsAgainWithinItsBoundsAndSoundsTheSame) {
    const WithoutTimeLimits untimed;
    open("");
    using Vyk::VykInstrument;
    std::vector<std::pair<std::string, std::string>> kinds;  // add call, type
    // The kinds as lists of the script's, by rack.
    std::string kindLists = "var KINDS = {addOscillator: [], addEffect: [], addModulator: [], addMidiPlayer: []};\n";
    for (const auto& entry : Vyk::PluginFactory::Oscillators::FactoryType::instance().entries())
        kinds.emplace_back("addOscillator", entry.first);
    for (const auto& entry : Vyk::PluginFactory::Effects::FactoryType::instance().entries())
        kinds.emplace_back("addEffect", entry.first);
    for (const auto& entry : Vyk::PluginFactory::Modulators::FactoryType::instance().entries())
        kinds.emplace_back("addModulator", entry.first);
    for (const auto& entry : Vyk::PluginFactory::MidiPlayers::FactoryType::instance().entries())
        kinds.emplace_back("addMidiPlayer", entry.first);
    ASSERT_GT(kinds.size(), 20u);
    for (const auto& kind : kinds)
        kindLists += "KINDS." + kind.first + ".push(" + picojson::value(kind.second).serialize() + ");\n";
    const auto moduleTexts = [&](const std::string& uid) -> std::size_t {
        VSTGUI::UIContext::Guard ui;
        const auto& map = engineOf(effect)->getInstrument()->getPluginsRegistry()->map();
        const auto found = map.find(uid);
        const auto* module = found == map.end() ? nullptr : dynamic_cast<const Vyk::VykPlugin*>(found->second);
        return module ? module->savedTextBytes() : 0;
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string uid = "kind" + std::to_string(i);
        ASSERT_EQ("true", eval("plugin." + kinds[i].first + "('" + kinds[i].second + "', '" + uid + "', 'layer1') !== null"))
            << kinds[i].second;
        EXPECT_LE(moduleTexts(uid) - VykInstrument::savedTextBytes(uid), VykInstrument::kNewModuleTextBytes)
            << kinds[i].second;
    }
    // What an instance holds that the bounds count, as it stands.
    struct Held {
        std::size_t modules, links, regions;
    };
    const auto held = [](AEffect* e) {
        VSTGUI::UIContext::Guard ui;
        const VykInstrument* instrument = engineOf(e)->getInstrument();
        return Held{instrument->getPluginsRegistry()->map().size(), instrument->linkCount(),
                    instrument->counts().regions};
    };
    // A note held for two seconds after a second of silence (what the last
    // edits or a load set in motion, fades and glides, has ended), the same
    // random draws for both instances: its level and brightness over the
    // whole of it, so that what moves by itself (an effect's free-running
    // sweep, whose phase no state holds) is heard whole in both. Both
    // silent sound the same; a sound that is not finite is a fault.
    const auto listen = [&](AEffect* e) {
        render(e, 100, 512);
        RandomGenerator::randseed = 568731u;
        noteOn(e, 60);
        const auto out = render(e, 200, 512);
        noteOff(e, 60);
        return Heard{TestSupport::rms(out[0]), TestSupport::spectralCentroid(out[0].data(), out[0].size(), 48000.0)};
    };
    const auto same = [](double a, double b, const char* what) {
        if (!std::isfinite(a) || !std::isfinite(b)) return ::testing::AssertionFailure() << what << " " << a << " and " << b;
        if (std::fabs(a - b) <= std::max(0.15 * std::fabs(a), 1e-4)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " " << a << " and " << b;
    };
    // The script's view of what the instrument holds, and of the bounds.
    const std::string helpers = kindLists + "var MOST = {modules: " + std::to_string(VykInstrument::kMaxModules) +
                                ", links: " + std::to_string(VykInstrument::kMaxLinks) +
                                ", regions: " + std::to_string(VykInstrument::kMaxRegions) + "};\n" + R"(
        function modulesNow() { return plugin.findModules('*').length; }
        function linksNow() {
            var n = 0;
            plugin.findModules('*').forEach(function (u) { var m = plugin.getModulator(u); if (m) n += m.numLinks; });
            return n;
        }
        function regionsNow() {
            var n = 0;
            plugin.findModules('*').forEach(function (u) {
                var s = plugin.getOscillator(u); if (s && s.numRegions) n += s.numRegions; });
            return n;
        }
        function pickOf(list) { return list[Math.floor(Math.random() * list.length)]; }
        // `n` module entries of `kinds` in turn.
        function entries(kinds, n, prefix) {
            var a = [];
            for (var i = 0; i < n; ++i) a.push({path: kinds[i % kinds.length], uid: prefix + i});
            return a;
        }
        // `n` links spread over the modulator entries of `mods`, to `targets`.
        function link(mods, n, targets) {
            for (var i = 0; i < n && mods.length; ++i) {
                var m = mods[i % mods.length];
                (m.links = m.links || []).push({uid: targets[i % targets.length], p: 3, s: 0, k: 0.25, m: 0.5, M: 1.5, t: 0, e: true});
            }
        }
        function regions(n) {
            var r = [];
            for (var i = 0; i < n; ++i) r.push({l: i % 128, L: i % 128, v: 0, V: 127, p: '', i: true});
            return r;
        }
        // Modules and modulators for `n` places, a share `fx` of them effects.
        function members(t, n, fx, prefix) {
            var effects = Math.ceil(n * fx);
            t.fxs = entries(KINDS.addEffect, effects, prefix + 'f');
            t.mods = entries(KINDS.addModulator, n - effects, prefix + 'm');
        }
        // Each number of `v`, however deep, one of `values` or left as it
        // was, in turn.
        function everyNumber(v, values) {
            for (var k in v) {
                if (typeof v[k] === 'number') {
                    var i = Math.floor(Math.random() * (values.length + 1));
                    if (i < values.length) v[k] = values[i];
                } else if (v[k] && typeof v[k] === 'object') {
                    everyNumber(v[k], values);
                }
            }
        }
        function apply(module, change) {
            var t = JSON.parse(module.getProgramState());
            change(t);
            module.setProgramState(JSON.stringify(t));
        }
    )";

    const std::size_t name = VykInstrument::kMaxNameBytes, settings = VykInstrument::kMaxSettingsBytes;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::cout << "seed " << seed << "\n";
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        // Sizes around a bound, and anywhere below twice it.
        const auto around = [&](std::size_t bound) {
            const std::size_t sizes[] = {0, 1, bound - 1, bound, bound + 1, pick(2 * bound)};
            return sizes[pick(6)];
        };
        // What a list brings past the room left for it: a few more or fewer,
        // or anything up to the bound more or less.
        const auto pastRoom = [&](std::size_t bound) {
            const long steps[] = {-2, -1, 0, 0, 1, 2, long(pick(bound)), -long(pick(bound))};
            return std::to_string(steps[pick(8)]);
        };
        // An instance of its own, as each state's instance would be: what
        // it holds comes from this sequence alone.
        AEffect* live = create();
        start(live);
        setChunk(live, stateWithScript(""));
        clock.advance(300);
        std::string program = helpers + "var NEW = '', uids = plugin.findModules('*'); function any() { return plugin.getModule(uids["
                              "Math.floor(Math.random() * uids.length)]); }\n";
        program += "Math.random = (function () { var s = " + std::to_string(seed) +
                   "; return function () { s = (s * 16807) % 2147483647; return s / 2147483647; }; })();\n";
        const std::string modulesRoom = "Math.max(0, MOST.modules - modulesNow() + " ;
        for (int op = 0; op < 60; ++op) {
            std::string step;
            const std::string room = modulesRoom + pastRoom(VykInstrument::kMaxModules) + ")";
            const std::string linkRoom = "Math.max(0, MOST.links - linksNow() + " + pastRoom(VykInstrument::kMaxLinks) + ")";
            switch (pick(18)) {
                case 0: step = "any().instanceName = 'n'.repeat(" + std::to_string(around(name)) + ")"; break;
                case 1: step = "any().presetName = 'p'.repeat(" + std::to_string(around(name)) + ")"; break;
                case 2: step = "any().uid = 'u'.repeat(" + std::to_string(around(name)) + ")"; break;
                case 3: step = "any().stash = 's'.repeat(" + std::to_string(pick(3 << 20)) + ")"; break;
                case 4: step = "plugin.stash = '/'.repeat(" + std::to_string(pick(3 << 20)) + ")"; break;
                case 5: {
                    // A macro's settings around their bound (the display text
                    // makes up the size).
                    step = "var m = plugin.addModulator('lMAC', NEW, ''); var t = JSON.parse(m.settings); t.d1 = '';"
                           " t.d1 = 'd'.repeat(Math.max(0, " + std::to_string(around(settings)) +
                           " - JSON.stringify(t).length)); m.settings = JSON.stringify(t)";
                    break;
                }
                case 6:
                    step = "var m = any(), t = JSON.parse(m.getProgramState()); t.stash = 'q'.repeat(" +
                           std::to_string(pick(2 << 20)) + "); t.instanceName = 'i'.repeat(" +
                           std::to_string(around(name)) + "); m.setProgramState(JSON.stringify(t))";
                    break;
                case 7: step = "plugin.getModulator('filterEnv').createLink(0, any().uid, 0)"; break;
                case 8: {
                    const auto& kind = kinds[pick(kinds.size())];
                    step = "plugin." + kind.first + "('" + kind.second + "', 'a'.repeat(" +
                           std::to_string(around(name)) + ") || NEW, 'layer1')";
                    break;
                }
                case 9:
                    // An effect group's members, their modulators' links among them.
                    step = "apply(plugin.addEffect('@ParallelChain', NEW, 'layer1'), function (t) { members(t, " + room +
                           ", 0.7, 'g'); link(t.mods, " + linkRoom + ", t.fxs.map(function (e) { return e.uid; })); })";
                    break;
                case 10:
                    // A new layer's racks.
                    step = "apply(plugin.addLayer('', NEW), function (t) { var n = " + room +
                           "; t.oscs = entries(KINDS.addOscillator, Math.ceil(n / 4), 'o');"
                           " t.midiPlayers = entries(KINDS.addMidiPlayer, Math.ceil(n / 8), 'p');"
                           " var rest = Math.max(0, n - t.oscs.length - t.midiPlayers.length);"
                           " members(t, rest, 0.5, 'l'); t.fxs = {a: t.fxs}; link(t.mods, " + linkRoom +
                           ", t.oscs.map(function (e) { return e.uid; }).concat(['filter'])); })";
                    break;
                case 11:
                    // An effect whose feedback module is a group of members.
                    step = "apply(plugin.addEffect(pickOf(KINDS.addEffect), NEW, 'layer1'), function (t) {"
                           " var g = {path: '@ParallelChain', uid: 'feedback'}; members(g, " + room +
                           " - 1, 0.6, 'b'); t.customFeedbackPlugin = g; })";
                    break;
                case 12:
                    // A modulator's own links.
                    step = "apply(plugin.addModulator(pickOf(KINDS.addModulator), NEW, 'layer1'), function (t) {"
                           " t.links = []; link([t], " + linkRoom + ", uids); })";
                    break;
                case 13:
                    // A sampler's own regions.
                    step = "apply(plugin.addOscillator('@Sampler', NEW, 'layer1'), function (t) {"
                           " t.multisampleState = {name: 'own', r: regions(Math.max(0, MOST.regions - regionsNow() + " +
                           pastRoom(VykInstrument::kMaxRegions) + "))}; })";
                    break;
                default: {
                    // Four steps in eighteen: a number. Bend ranges, a
                    // parameter, every number of a module's settings or
                    // parameters, any number of its program state, a
                    // layer's polyphony, at the ends of their ranges and
                    // past them. (A polyphony below 1 is left out: it is
                    // held to its range where it is set, not here.)
                    const auto of = [&](std::initializer_list<const char*> values) {
                        return std::string(*(values.begin() + pick(values.size())));
                    };
                    const auto extreme = [&] { return of({"0", "1", "0.5", "-1", "2", "1e9", "-1e9", "1e300", "-1e300"}); };
                    const std::string x = extreme();
                    switch (pick(7)) {
                        case 0: step = "plugin.bendRangeUp = " + of({"0", "1", "12", "48", "-1", "1e9", "-1e9"}); break;
                        case 1: step = "plugin.bendRangeDown = " + of({"0", "1", "12", "48", "-1", "1e9", "-1e9"}); break;
                        case 2: step = "any().setParameter(" + std::to_string(pick(16)) + ", " + x + ")"; break;
                        case 3:
                            step = "var m = any(), t = JSON.parse(m.settings || '{}'); for (var k in t)"
                                   " if (typeof t[k] === 'number') t[k] = " + x + "; m.settings = JSON.stringify(t)";
                            break;
                        case 4:
                            step = "apply(any(), function (t) { t.parameters = (t.parameters || []).map(function () {"
                                   " return " + x + "; }); })";
                            break;
                        case 5:
                            // Any number a module's program state holds,
                            // however deep (its settings', its links', its
                            // regions', a layer's or a group's members').
                            step = "apply(any(), function (t) { everyNumber(t, [" + x + ", " + extreme() + ", " + extreme() + "]); })";
                            break;
                        default:
                            step = "plugin.getLayer('layer1').polyphony = " + of({"1", "2", "48", "96", "128", "1e9"});
                            break;
                    }
                    break;
                }
            }
            // A module an edit adds is named by it, not by the clock: `any`
            // finds the same modules in every run.
            program += "NEW = 'new" + std::to_string(op) + "'; try { " + step +
                       "; } catch (e) {} uids = plugin.findModules('*');\n";
        }
        evalIn(live, program + "'done'");
        const std::string saved = chunkOf(live);
        EXPECT_EQ("", VykInstrument::unreadableBecause(saved));
        picojson::value state;
        std::string error;
        ASSERT_TRUE(Corvane::Json::parse(state, saved, error)) << error;
        std::size_t counted = 0;
        {
            VSTGUI::UIContext::Guard ui;
            counted = engineOf(live)->getInstrument()->textBytes();
        }
        const Held first = held(live);
        std::cout << "  modules " << first.modules << ", links " << first.links << ", regions " << first.regions
                  << ", texts counted " << counted
                  << ", in the saved state " << VykInstrument::stateTextBytes(state) << "\n";
        EXPECT_LE(VykInstrument::stateTextBytes(state), counted);
        EXPECT_LE(counted, VykInstrument::kMaxTextBytes);

        // Heard as a host rendering offline hears them (a render waits for
        // what a load still reads in the background).
        host.processLevel = kVstProcessLevelOffline;
        const Heard before = listen(live);
        AEffect* second = create();
        start(second);
        alerts->clear();
        setChunk(second, saved);
        clock.advance(300);
        const Held again = held(second);
        EXPECT_EQ(first.modules, again.modules) << "the saved state loads whole";
        EXPECT_EQ(first.links, again.links);
        EXPECT_EQ(first.regions, again.regions);
        const Heard after = listen(second);
        EXPECT_TRUE(same(before.level, after.level, "level"));
        EXPECT_TRUE(same(before.centroid, after.centroid, "centroid"));
        close(second);
        close(live);
        host.processLevel = 0;
    }
}

// A state that holds more text than a preset may (a name past its bound, or
// its texts together) is refused when it is read, naming why, and the
// instrument plays on as it was.
TEST_F(ContentWritesTest, AStateHoldingTextsPastTheirBoundsIsRefusedAndTheInstrumentPlaysOn) {
    open("");
    const std::string longName(Vyk::VykInstrument::kMaxNameBytes + 1, 'n');
    const std::string stash(Vyk::VykInstrument::kMaxTextBytes, 's');
    const auto with = [](const std::string& key, const std::string& value) {
        std::string state = EngineProductTest::synthPreset(0.9);
        const std::string oscillator = R"("uid":"osc1")";
        state.replace(state.find(oscillator), oscillator.size(),
                      oscillator + ",\"" + key + "\":" + picojson::value(value).serialize());
        return state;
    };
    const struct {
        const char* what;
        std::string state;
        const char* told;
    } rows[] = {
        {"a long instance name", with("instanceName", longName), "a name of more than 1024 bytes (a name holds at most 1 KB)"},
        {"a long program name", with("programName", longName), "a name of more than 1024 bytes"},
        {"texts past their bound", with("stash", stash), "(at most 4 MB together)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        alerts->clear();
        setChunk(effect, row.state);
        clock.advance(300);
        const std::vector<std::string> told = alertMessages();
        EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const std::string& m) {
            return m.find(row.told) != std::string::npos;
        })) << ::testing::PrintToString(told);
        EXPECT_EQ("Poly Pad", eval("plugin.programName")) << "the instrument plays on as it was";
        EXPECT_TRUE(stillPlays());
    }
}

// Content fills the presets folder to its quota; the user's own save (the
// editor's save, in the user's click) still saves, a new preset and over
// one of the user's, whatever content saved. No refusal content hears tells
// what the folder holds.
TEST_F(ContentWritesTest, TheUsersOwnSaveWorksAfterContentFilledTheQuotaAndNoRefusalTellsTheFoldersSize) {
    const WithoutTimeLimits untimed;
    open("storage.userPresetsMaxBytes: 100000\n");
    const std::string filled = loop(200, "plugin.saveUserPreset('Script ' + i)");
    ASSERT_NE(filled.substr(0, filled.find('|')), "0") << filled;
    const FolderUse use = useOf(presets());
    for (const std::string& message : alertMessages()) {
        if (message.find("presets folder") == std::string::npos) continue;
        EXPECT_EQ(message.find(std::to_string(use.bytes)), std::string::npos) << message;
        EXPECT_EQ(message.find(" " + std::to_string(use.presets) + " "), std::string::npos) << message;
        EXPECT_EQ(message.find("100000"), std::string::npos) << message;
    }
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        const VSTGUI::UserGesture::Scope gesture;
        const VSTGUI::UserGesture::Act act(dukglue_script_depth() + 1);
        EXPECT_EQ("0|", loop(1, "plugin.saveUserPreset('My Own Pad')"));
    }
    EXPECT_TRUE(fs::exists(presets() + "/My Own Pad.vykp"));
    EXPECT_TRUE(fs::exists(presets() + "/My Own Pad.vykp.bak"));
    // Content still saves nothing past its quota.
    EXPECT_EQ("1|", loop(1, "plugin.saveUserPreset('Script more')").substr(0, 2));
}

