// The global "plugin" of the product's script heap, through real instances:
// content scripts that run at open use each group of members and leave their
// results in globals, which the tests read back through the hub's script
// requests. Wrong arguments are script exceptions, the parameter globals
// give way to "scripts/params.js", "getRemoteFile" reads a local HTTP
// server and the install directory.
#include "EngineFixture.h"

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/effects/ParallelEffectChain.h"
#include "support/LocalHttpServer.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <string>
#include <vector>

using namespace EngineProductTest;
using Vyk::EngineVst;
using Vyk::PluginEvents;

namespace {

// What the hub hears of the requests that scripts raise.
struct RequestListener {
    // The listener subscribes at construction, so requests raised while the instance opens are not
    // recorded when a test makes it after open(). Poco calls delegates with a lower priority value
    // first: 1 puts onLoadUser near the front of its event, and 1000 puts onRemove behind
    // subscribers with smaller values.
    explicit RequestListener(PluginEvents* hub) : hub(hub) {
        hub->loadUserInstrumentState += Poco::priorityDelegate(this, &RequestListener::onLoadUser, 1);
        hub->recallInstrumentInQuickSlot += Poco::delegate(this, &RequestListener::onRecall);
        hub->storeInstrumentInQuickSlot += Poco::delegate(this, &RequestListener::onStore);
        hub->randomizePresetRequested += Poco::delegate(this, &RequestListener::onRandomize);
        hub->removePluginRequested += Poco::priorityDelegate(this, &RequestListener::onRemove, 1000);
        hub->addNoteOnRequested += Poco::delegate(this, &RequestListener::onNote);
        hub->addMidiCCRequested += Poco::delegate(this, &RequestListener::onCC);
        hub->contentChanged += Poco::delegate(this, &RequestListener::onContentChanged);
    }
    ~RequestListener() {
        // Poco matches a delegate by target, method and, for a priority delegate, the priority as
        // well. The values 1 and 1000 must therefore equal those in the constructor, or the
        // subscription stays and the hub later calls a dead listener. The hub must still exist
        // here: tests hold the listener as a local, which goes before TearDown closes the
        // instance.
        hub->loadUserInstrumentState -= Poco::priorityDelegate(this, &RequestListener::onLoadUser, 1);
        hub->recallInstrumentInQuickSlot -= Poco::delegate(this, &RequestListener::onRecall);
        hub->storeInstrumentInQuickSlot -= Poco::delegate(this, &RequestListener::onStore);
        hub->randomizePresetRequested -= Poco::delegate(this, &RequestListener::onRandomize);
        hub->removePluginRequested -= Poco::priorityDelegate(this, &RequestListener::onRemove, 1000);
        hub->addNoteOnRequested -= Poco::delegate(this, &RequestListener::onNote);
        hub->addMidiCCRequested -= Poco::delegate(this, &RequestListener::onCC);
        hub->contentChanged -= Poco::delegate(this, &RequestListener::onContentChanged);
    }
    void onLoadUser(const void*, const std::string& name) { seen.push_back("loadUser " + name); }
    void onRecall(const void*, const std::string& slot) { seen.push_back("recall " + slot); }
    void onStore(const void*, const std::string& slot) { seen.push_back("store " + slot); }
    void onRandomize(const void*, const PluginEvents::RandomizeRequest& r) {
        // std::to_string prints six decimals, so an amount of 0.5 is recorded as "0.500000".
        seen.push_back("randomize " + r.get<0>() + " " + std::to_string(r.get<1>()));
    }
    void onRemove(const void* sender, const std::string& uid) {
        // The suffix appears just when the event carries a sender, so an expected text without it
        // also checks that the request was raised with a null sender.
        seen.push_back(std::string("remove ") + uid + (sender ? " (sender)" : ""));
    }
    void onNote(const void* sender, const Corvane::LocalEvents::MidiBytes& b) { midi("note", sender, b); }
    void onCC(const void* sender, const Corvane::LocalEvents::MidiBytes& b) { midi("cc", sender, b); }
    void midi(const char* kind, const void* sender, const Corvane::LocalEvents::MidiBytes& b) {
        // The values are kept in the tuple's own order, which is not the order of the script's
        // arguments: sendNoteOn(0, 60, 100) is recorded as "note 60 100 0", with the script's
        // first argument last.
        seen.push_back(std::string(kind) + " " + std::to_string(b.get<0>()) + " " + std::to_string(b.get<1>()) + " " +
                       std::to_string(b.get<2>()) + (sender ? " (sender)" : ""));
    }
    // Kept apart from `seen` because the test compares the sender's address with the project. The
    // pointer is stored for that comparison and not followed.
    void onContentChanged(const void* sender, void*&) { contentChangedBy.push_back(sender); }

    PluginEvents* hub;
    std::vector<std::string> seen;
    std::vector<const void*> contentChangedBy;
};

class EngineScriptApiTest : public EngineTest {
protected:
    // An open instance on the repository's content plus `files` in the main
    // content and `installFiles` in the install directory.
    EngineVst* open(const Files& files = {}, const Files& installFiles = {}) {
        // The order matters. The repository's content is copied first so that `files` can replace
        // parts of it, and both sets are on disk before the instance starts, because its scripts
        // run then. `effect` is assigned before start(), so TearDown still closes the instance if
        // a later step throws.
        copyFolderContent();
        writeMain(files);
        for (const auto& f : installFiles) dir.write("Ostreline/Plumrose 2/" + f.first, f.second);
        effect = create();
        start(effect);
        EngineVst* engine = engineOf(effect);
        if (!engine->getDuktapeContext()) throw std::runtime_error("no script heap");
        return engine;
    }
    void TearDown() override {
        // `effect` is null when a test ends before create() returned, and there is nothing to
        // close then. The instance is closed before the base fixture is torn down.
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    // Evaluates in the instance's heap, as the UI thread, and answers the text.
    std::string eval(const std::string& code) {
        // The event passes `text` by reference: it goes in as the code and comes back as the
        // result. Top-level `var` declarations stay in the heap as globals, so a later eval can
        // use what an earlier one declared.
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engineOf(effect)->getPluginEvents()->executeJavascript.notify(nullptr, text);
        return text;
    }
    // The name of the error that `statement` throws, or "none".
    std::string errorOf(const std::string& statement) {
        // The statement runs inside a function, so a `var` in it would not outlive the call. The
        // exception is caught in the script and does not reach the caller of the evaluation.
        return eval("(function () { try { " + statement + "; return 'none'; } catch (e) { return e.name; } })()");
    }

    // Null until open() sets it. eval() and errorOf() go through it, so open() has to come first
    // in a test.
    AEffect* effect = nullptr;
};

}  // namespace

// ---- Parameter globals ------------------------------------------------------------------

TEST_F(EngineScriptApiTest, EveryParameterIdIsAGlobalBeforeTheScriptsRun) {
    // A global holds the parameter's index in the order of parameters.json: cutoff is 0 and reso
    // is 1. The script copies them into `seen` while it runs, which shows they were defined before
    // it and not merely by the time of the eval.
    open({{"parameters.json", R"([{"n": "Cutoff", "id": "cutoff"}, {"n": "Resonance", "id": "reso"}])"},
          {"scripts/a.js", "var seen = [typeof cutoff, cutoff, reso].join();"}});
    EXPECT_EQ("number,0,1", eval("seen"));
    // Index 2 is one past the table and -1 is before it. Both names are empty strings, which
    // leaves the two bars at the end of the expected text.
    EXPECT_EQ("Resonance|Cutoff||", eval("[plugin.getParameterName(reso), plugin.getParameterName(cutoff),"
                                         " plugin.getParameterName(2), plugin.getParameterName(-1)].join('|')"));
}

TEST_F(EngineScriptApiTest, ParamsScriptLeavesTheParameterGlobalsToTheContent) {
    // The mere presence of params.js turns the generated globals off, and for the whole table:
    // `reso` is undefined in a.js too, although params.js defines nothing but `cutoff`. a.js has
    // to run ahead of params.js for `before` to read undefined twice.
    open({{"parameters.json", R"([{"n": "Cutoff", "id": "cutoff"}, {"n": "Resonance", "id": "reso"}])"},
          {"scripts/a.js", "var before = typeof cutoff + ',' + typeof reso;"},
          {"scripts/params.js", "var cutoff = 'from params.js';"}});
    EXPECT_EQ("undefined,undefined", eval("before"));
    EXPECT_EQ("from params.js", eval("cutoff"));
}

TEST_F(EngineScriptApiTest, WantParametersNotificationsReadsFalseInTheFirstScriptOfEveryHeap) {
    // The script reads the flag before it sets it, so `first` keeps the value that the heap
    // started with. By the end of the run the engine's flag is true.
    EngineVst* engine = open({{"scripts/a.js", "var first = plugin.wantParametersNotifications;"
                                               " plugin.wantParametersNotifications = true;"}});
    EXPECT_EQ("false", eval("first"));
    EXPECT_TRUE(engine->wantsParametersNotifications());
    {
        // registerScripts() is called directly here, so it needs the UI thread guard that eval()
        // otherwise provides. Since the first run left the flag true, `first` would read "true"
        // the second time if a new heap did not reset it.
        VSTGUI::UIContext::Guard ui;
        engine->registerScripts();
    }
    EXPECT_EQ("false", eval("first")) << "a new heap runs the scripts again";
}

// ---- Parameters -------------------------------------------------------------------------------

TEST_F(EngineScriptApiTest, ParameterIndicesOutsideTheTableAreIgnored) {
    open();
    // The text that comes back is the value of the last expression, here the read of index 500,
    // which answers 0. The two writes before it must pass without an exception, or that read would
    // not be reached.
    EXPECT_EQ("0", eval("plugin.setParameter(500, 0.5); plugin.setParameterAutomated(-1, 0.5); plugin.getParameter(500)"));
    EXPECT_EQ("false", eval("plugin.isParameterAutomationEnabled(700)"));
    EXPECT_EQ("true", eval("plugin.isParameterAutomationEnabled(0)"));
    // Switching automation for an index outside the table is an exception, unlike asking about it,
    // which answers false, and unlike the initParameterFromInstrument calls below, which ignore
    // -4.
    EXPECT_EQ("Error", errorOf("plugin.enableParameterAutomation(700, false)"));
    EXPECT_EQ("none", errorOf("plugin.initParameterFromInstrument(0); plugin.initParameterFromInstrument(-4)"));
}

// ---- Presets, quick slots, configuration --------------------------------------------------

TEST_F(EngineScriptApiTest, ConfigurationPropertiesAndQuickSlotNamesComeFromConfigProperties) {
    // The script asks for its properties while the instance opens, so config.properties must
    // already be in the install directory. A quick slot's preset name is the property of the
    // slot's name. An unknown slot gives an empty string, hence the bar at the end of the expected
    // text.
    open({{"scripts/config.js",
           "var config = [plugin.getConfigurationProperty('greeting', 'x'),"
           " plugin.getConfigurationProperty('missing', 'fallback'),"
           " plugin.getQuickSlotPresetName('slotA'), plugin.getQuickSlotPresetName('none')].join('|');"
           "plugin.setConfigurationProperty('remembered', 'yes');"}},
         {{"config.properties", "greeting: hello\nslotA: Big Lead\n"}});
    EXPECT_EQ("hello|fallback|Big Lead|", eval("config"));
    EXPECT_EQ("yes", eval("plugin.getConfigurationProperty('remembered', '')"));
}

TEST_F(EngineScriptApiTest, PresetRequestsReachTheHub) {
    open();
    RequestListener listener(engineOf(effect)->getPluginEvents());
    eval("plugin.loadUserPreset('Mine.vykp'); plugin.loadQuickSlotPreset('A'); plugin.saveQuickSlotPreset('B');"
         " plugin.randomizePreset('*', 0.5); plugin.removeModule('Env1')");
    const std::vector<std::string> expected{"loadUser Mine.vykp", "recall A", "store B", "randomize * 0.500000",
                                            "remove Env1"};
    EXPECT_EQ(expected, listener.seen);
}

TEST_F(EngineScriptApiTest, FixedAnswersAndTheInstallDirectory) {
    open();
    EXPECT_EQ("1.0.0.6224", eval("plugin.getVersion()"));
    EXPECT_EQ("false", eval("plugin.isFernlock"));
    // The strict comparison holds just for a global that exists with the value null. An undefined
    // `window` would give false, and an undeclared one a ReferenceError.
    EXPECT_EQ("true", eval("window === null"));
    EXPECT_EQ("function", eval("typeof plugin.createTimer"));
    EXPECT_EQ(install(), eval("plugin.installDirectory"));
}

// ---- Content and files -----------------------------------------------------------------------

TEST_F(EngineScriptApiTest, ExpansionsAndUserPresetsByIndexAndId) {
    // Written before open() so that the preset is already in the list when the instance is up. It
    // gives the count of 1 that the later reload raises to 2.
    dir.write("Ostreline/Plumrose 2/presets/Mine.vykp", "{}");
    open();
    EXPECT_EQ("1", eval("plugin.numExpansions"));
    // With one expansion, 0 is the sole valid index, and numExpansions itself is already past the
    // end. The last comparison is by identity: both lookups must hand out the same script object
    // and not two wrappers of one expansion.
    EXPECT_EQ("true,true,true,true", eval("[plugin.getExpansion(0) !== null, plugin.getExpansion(-1) === null,"
                                          " plugin.getExpansion(plugin.numExpansions) === null,"
                                          " plugin.getExpansionById('OsP2') === plugin.getExpansion(0)].join()"));
    EXPECT_EQ("null", eval("String(plugin.getExpansionById('none'))"));
    EXPECT_EQ("1|Mine.vykp|null|null", eval("[plugin.numUserInstruments, plugin.getUserInstrument(0),"
                                            " String(plugin.getUserInstrument(1)),"
                                            " String(plugin.getUserInstrument(-1))].join('|')"));

    // The listener starts here so that content changes from opening do not count. The reload must
    // pick up the second file and raise contentChanged exactly once, with the project as its
    // sender.
    RequestListener listener(engineOf(effect)->getPluginEvents());
    dir.write("Ostreline/Plumrose 2/presets/Other.vykp", "{}");
    EXPECT_EQ("2", eval("plugin.reloadUserInstruments(); plugin.numUserInstruments"));
    ASSERT_EQ(1u, listener.contentChangedBy.size());
    EXPECT_EQ(engineOf(effect)->getProject(), listener.contentChangedBy[0]);
}

TEST_F(EngineScriptApiTest, FileSystemsOnlyInsideTheInstallationAndDeadOnceDestroyed) {
    open();
    const std::string inside = install() + "Plumrose 2.vykz";
    // `fs` is a global of the heap, and the statements further down use it again. typeof answers
    // "object" for null too, which is why the next line checks for null separately.
    EXPECT_EQ("object", eval("var fs = plugin.createFilesystem('" + inside + "'); typeof fs"));
    EXPECT_EQ("true", eval("fs !== null"));
    EXPECT_EQ("true", eval("plugin.createFilesystem('" + dir.path() + "') === null"));
    EXPECT_EQ("true", eval("plugin.createFilesystem('/') === null"));
    // This path begins with the install directory as text but leads out of it, so the dots have to
    // be resolved before the place is judged.
    EXPECT_EQ("true", eval("plugin.createFilesystem('" + install() + "../..') === null"));
    // null is accepted and does nothing. A second call with `fs` is an Error and not a TypeError:
    // the object is of the right kind, but what it stood for is gone.
    EXPECT_EQ("none", errorOf("plugin.destroyFilesystem(fs); plugin.destroyFilesystem(null)"));
    EXPECT_EQ("Error", errorOf("plugin.destroyFilesystem(fs)")) << "its script object is dead";
    eval("var kept = plugin.createFilesystem('" + inside + "')");  // released when the heap goes
}

TEST_F(EngineScriptApiTest, GetRemoteFileTakesOnlyStatus200AndFilesOfTheContent) {
    TestSupport::LocalHttpServer http;
    http.on("/news.txt", TestSupport::LocalHttpServer::ok("fresh news"));
    // The redirect points to a page that exists. Following it would return "fresh news", so the
    // empty answer below shows that the 301 itself ends the request.
    http.on("/moved", TestSupport::LocalHttpServer::status(301, "Moved Permanently", "Location: /news.txt\r\n"));
    // Three files at three levels: in the content, in the install directory beside it, and one
    // directory above. The two that are refused do exist, so an empty answer for them is a refusal
    // and not a failed lookup.
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/notes.txt", "local notes");
    dir.write("Ostreline/Plumrose 2/notes.txt", "the user's notes");
    dir.write("Ostreline/outside.txt", "not for scripts");
    open({}, {{"config.properties", "network.allowLocalAddresses: true\n"}});  // the server is on loopback

    EXPECT_EQ("fresh news", eval("plugin.getRemoteFile('" + http.url("/news.txt") + "')"));
    EXPECT_EQ("", eval("plugin.getRemoteFile('" + http.url("/moved") + "')"));
    EXPECT_EQ("", eval("plugin.getRemoteFile('" + http.url("/missing") + "')"));
    EXPECT_EQ("Vykor", http.requests().at(0).headers.at("user-agent"));
    // The path of a file URL is taken from the install directory and percent-decoded, so %20
    // becomes the space in the folder's name.
    EXPECT_EQ("local notes", eval("plugin.getRemoteFile('file:///Plumrose%202.vykz/notes.txt')"));
    EXPECT_EQ("", eval("plugin.getRemoteFile('file:///notes.txt')")) << "the user folder beside the content";
    EXPECT_EQ("", eval("plugin.getRemoteFile('file:///../outside.txt')"));
    EXPECT_EQ("", eval("plugin.getRemoteFile('file:///missing.txt')"));
}

// ---- MIDI and engine settings ----------------------------------------------------------------

TEST_F(EngineScriptApiTest, MidiRequestsCarrySevenBitBytesAndNoSender) {
    open();
    RequestListener listener(engineOf(effect)->getPluginEvents());
    // A note's bytes keep their low seven bits: 200 becomes 72 and 128 becomes 0. A controller
    // value is held to the top of the range instead: 300 becomes 127, where masking would give 44.
    // The first argument passes unchanged, even 255.
    eval("plugin.sendNoteOn(0, 60, 100); plugin.sendNoteOn(0, 60, 0); plugin.sendMidiCC(255, 1, 300);"
         " plugin.sendNoteOn(3, 200, 128)");
    const std::vector<std::string> expected{"note 60 100 0", "note 60 0 0", "cc 1 127 255", "note 72 0 3"};
    EXPECT_EQ(expected, listener.seen);
}

TEST_F(EngineScriptApiTest, OversamplingStaysWithinTheDecimatorStages) {
    EngineVst* engine = open();
    // The script's number is an exponent of two: 2 gives the engine a factor of 4. Values outside
    // 0 to 4 move to the nearer end without an error, so 9 reads back as 4 and -3 as 0.
    EXPECT_EQ("0", eval("plugin.oversampling"));
    EXPECT_EQ("2", eval("plugin.oversampling = 2; plugin.oversampling"));
    EXPECT_EQ(4, engine->getOversamplingFactor());
    EXPECT_EQ("4", eval("plugin.oversampling = 9; plugin.oversampling"));
    EXPECT_EQ("0", eval("plugin.oversampling = -3; plugin.oversampling"));
    EXPECT_EQ("number", eval("typeof plugin.crossInstancesVoices"));
}

// ---- The current instrument --------------------------------------------------------------------

TEST_F(EngineScriptApiTest, TheCurrentInstrumentsNameTagsStashAndBendRanges) {
    open({{"scripts/instrument.js",
           "plugin.programName = 'From script'; plugin.tags = ['warm', 'pad']; plugin.stash = 'notes';"
           " plugin.bendRangeUp = 12; plugin.bendRangeDown = 5;"}});
    EXPECT_EQ("From script|warm,pad|notes|12|5",
              eval("[plugin.programName, plugin.tags.join(), plugin.stash, plugin.bendRangeUp,"
                   " plugin.bendRangeDown].join('|')"));
}

// A number a script sets is held to the range of what it sets: out of it
// (NaN and the infinities too) the script gets an error naming the member,
// the user an alert, and the value stays as it was; within it (its ends
// included) it is taken. The state the instance saves after all of it
// loads again.
TEST_F(EngineScriptApiTest, NumbersAScriptSetsAreRefusedOutsideTheirRange) {
    open();
    clock.advance(1100);  // the initial preset
    // `layer` is declared at the top level so that the rows below can reach it by name. The four
    // values set here are the `kept` values of the table.
    eval(
        "plugin.bendRangeUp = 12; plugin.bendRangeDown = 5;"
        " var layer = plugin.addLayer('', 'Main'); layer.polyphony = 8; layer.exclusiveZone = 3;");
    ASSERT_EQ("12", eval("plugin.bendRangeUp"));
    const struct {
        const char* member;  // what is set, as the script reaches it
        const char* name;    // the member the refusal names
        const char* kept;    // what it reads after a refusal
        // Script source text, so that NaN and Infinity reach the setter as a script would write
        // them. Bend ranges run from 0 to 127; polyphony takes 1e9 but not 2 to the 31st;
        // exclusiveZone ends at 4294967295, which is 2 to the 32nd less one. The check comes
        // before the fraction is dropped: -0.5 is refused though it would truncate to 0, while 2.9
        // is taken as 2.
        std::vector<const char*> refused, taken;
    } rows[] = {
        {"plugin.bendRangeUp",
         "bendRangeUp",
         "12",
         {"1e9", "2000", "128", "-1", "1e300", "-1e300", "NaN", "Infinity"},
         {"127", "0", "2.9"}},
        {"plugin.bendRangeDown", "bendRangeDown", "5", {"1e9", "128", "-0.5", "NaN", "-Infinity"}, {"127", "24"}},
        {"layer.polyphony", "polyphony", "8", {"-1", "1e300", "NaN", "Infinity", "2147483648"}, {"0", "1e9"}},
        {"layer.exclusiveZone", "exclusiveZone", "3", {"-1", "4294967296", "NaN", "Infinity"}, {"0", "4294967295"}},
    };
    for (const auto& row : rows) {
        for (const char* value : row.refused) {
            SCOPED_TRACE(std::string(row.member) + " = " + value);
            // A second apart: an instance's alerts are bounded per second.
            clock.advance(1000);
            // Cleared for each value so that the count below belongs to this refusal alone. The
            // alert is raised even though the script catches the exception.
            alerts->clear();
            const std::string refusal = eval(std::string("(function () { try { ") + row.member + " = " + value +
                                             "; return 'none'; } catch (e) { return e.message; } })()");
            EXPECT_NE(refusal.find(std::string("\"") + row.name + "\""), std::string::npos) << refusal;
            EXPECT_EQ(eval(row.member), row.kept);
            // An ASSERT, because the next line reads the last alert and needs one to be there.
            ASSERT_EQ(alerts->count(), 1u);
            EXPECT_NE(alerts->last().message.find(row.name), std::string::npos) << alerts->last().message;
        }
        for (const char* value : row.taken) {
            SCOPED_TRACE(std::string(row.member) + " = " + value);
            EXPECT_EQ(errorOf(std::string(row.member) + " = " + value), "none");
            // The script works out the expected text itself, so both sides are written alike: 1e9
            // becomes "1000000000" and 2.9 becomes "2".
            EXPECT_EQ(eval("String(Math.trunc(" + std::string(value) + "))"), eval(row.member));
        }
        // Puts the first value back, so the state saved at the end of the test holds the kept
        // values and not the last one tried.
        eval(std::string(row.member) + " = " + row.kept);
    }
    // A link's amount and ends: any finite number.
    ASSERT_EQ("1", eval("var lfo = plugin.addModulator('lLFO', 'Lfo', 'Main'); lfo.createLink(0, 'Main', 3)"));
    eval("lfo.setLinkRange(0, -2, 3); lfo.setLinkAmount(0, -0.5)");
    // 1e39 is finite as a script number but beyond the largest float, about 3.4e38, so it is
    // refused like an infinity. In setLinkRange(0, 0, NaN) the minimum is valid and the maximum is
    // not: the call must change neither, or the minimum would read 0 instead of -2.
    for (const char* call : {"setLinkAmount(0, NaN)", "setLinkAmount(0, Infinity)", "setLinkAmount(0, 1e39)",
                             "setLinkMin(0, NaN)", "setLinkMax(0, -Infinity)", "setLinkRange(0, 0, NaN)"}) {
        SCOPED_TRACE(call);
        clock.advance(1000);
        EXPECT_EQ("refused", eval(std::string("(function () { try { lfo.") + call +
                                  "; return 'taken'; } catch (e) { return e.message.indexOf('is ') > 0 ? 'refused' : "
                                  "e.message; } })()"));
        EXPECT_EQ("-0.5,-2,3", eval("[lfo.getLinkAmount(0), lfo.getLinkMin(0), lfo.getLinkMax(0)].join()"));
    }
    // An empty reason means that the saved state can be read.
    EXPECT_EQ("", Vyk::VykInstrument::unreadableBecause(chunkOf(effect)));
}

TEST_F(EngineScriptApiTest, ModulesAreFoundAndAddedByUidAndKind) {
    open();
    EXPECT_EQ("true", eval("var layer = plugin.addLayer('', 'Main'); layer !== null && plugin.getLayer('Main') === layer"));
    EXPECT_EQ("true", eval("var osc = plugin.addOscillator('@Anlg', 'Osc1', 'Main');"
                           " osc !== null && plugin.getOscillator('Osc1') === osc && plugin.getModule('Osc1') === osc"));
    // An oscillator needs a parent layer: with an empty parent the call answers null and leaves
    // nothing behind under the uid. The lookups go by kind, so getEffect does not find an
    // oscillator. An effect, added below, does accept the empty parent.
    EXPECT_EQ("true,true,true", eval("[plugin.addOscillator('@Anlg', 'Osc2', '') === null,"
                                     " plugin.getOscillator('Osc2') === null, plugin.getEffect('Osc1') === null].join()"));
    EXPECT_EQ("true", eval("var env = plugin.addModulator('@ADSR', 'AmpEnv', 'Main'); plugin.getModulator('AmpEnv') === env"));
    EXPECT_EQ("true", eval("var fx = plugin.addEffect('@SVF', 'Filter', ''); plugin.getEffect('Filter') === fx"));
    EXPECT_EQ("null", eval("String(plugin.addEffect('@NoSuchThing', 'x', ''))"));
    // The star stands for any beginning of the uid, and a pattern without one must match the uid
    // itself. An empty pattern finds nothing.
    EXPECT_EQ("AmpEnv", eval("plugin.findModules('*Env').join()"));
    EXPECT_EQ("Osc1", eval("plugin.findModules('Osc1').join()"));
    EXPECT_EQ("", eval("plugin.findModules('').join()"));
    // A uid already in use stays with its module; the new one gets a fresh uid.
    EXPECT_EQ("true,true", eval("var twin = plugin.addEffect('@SVF', 'Filter', '');"
                                " [twin !== null, plugin.getEffect('Filter') === fx].join()"));
}

TEST_F(EngineScriptApiTest, AModuleThatGoesLeavesADeadScriptObject) {
    open();
    eval("var fx = plugin.addEffect('@SVF', 'Filter', '')");
    // Handing a live module where a file system belongs is a type error; a
    // module that went is reported as gone, its address never reached.
    EXPECT_EQ("TypeError", errorOf("plugin.destroyFilesystem(fx)"));
    // The removal is complete when removeModule returns, since the lookup in the same evaluation
    // already finds null. `fx` still refers to the old script object, which the next check uses.
    EXPECT_EQ("true", eval("plugin.removeModule('Filter'); plugin.getEffect('Filter') === null"));
    EXPECT_EQ("no longer exists", eval("(function () { try { plugin.destroyFilesystem(fx); return 'reached'; }"
                                       " catch (e) { return e.message.indexOf('no longer exists') >= 0 ?"
                                       " 'no longer exists' : e.message; } })()"));
}

// ---- The content's own scripts ------------------------------------------------------------

TEST_F(EngineScriptApiTest, ThePresetBrowserStepsThroughTheUserPresetsAndRemembersTheLast) {
    dir.write("Ostreline/Plumrose 2/presets/Mine.vykp", "{}");
    dir.write("Ostreline/Plumrose 2/presets/Other.vykp", "{}");
    open();
    RequestListener listener(engineOf(effect)->getPluginEvents());
    // The names come in alphabetical order, and the steps below follow it.
    EXPECT_EQ("Mine.vykp,Other.vykp", eval("presetBrowser.names().join()"));
    // With nothing remembered, next() starts at the first preset. The third step wraps from Other
    // back to Mine, and previous() wraps from Mine to Other, the last one.
    EXPECT_EQ("Mine.vykp|Other.vykp|Mine.vykp|Other.vykp",
              eval("[presetBrowser.next(), presetBrowser.next(), presetBrowser.next(), presetBrowser.previous()]"
                   ".join('|')"));
    EXPECT_EQ("Other.vykp", eval("plugin.getConfigurationProperty('presetBrowser.last', '')"));
    const std::vector<std::string> expected{"loadUser Mine.vykp", "loadUser Other.vykp", "loadUser Mine.vykp",
                                            "loadUser Other.vykp"};
    EXPECT_EQ(expected, listener.seen);
    // The presets here are empty files, which the instrument refuses with an
    // alert of its own; the scripts themselves raise nothing.
    for (const auto& alert : alerts->alerts()) EXPECT_NE("Script Error", alert.title) << alert.message;
}

TEST_F(EngineScriptApiTest, TheVolumeMacroUsesTheParameterGlobalAndFollowsOnRequest) {
    EngineVst* engine = open();
    EXPECT_EQ("number", eval("typeof masterVolume"));
    EXPECT_EQ("function", eval("typeof plugin.whenParameterChanged"));
    EXPECT_FALSE(engine->wantsParametersNotifications()) << "the content scripts leave notifications off";
    eval("volumeMacro.follow()");
    EXPECT_TRUE(engine->wantsParametersNotifications());
    // The test calls the content's handler itself, in the place of the engine. A change of the
    // volume is stored in `last`; the call for the index after it must leave 0.5 there and not
    // 0.25.
    EXPECT_EQ("0.5", eval("plugin.whenParameterChanged(masterVolume, 0.5); volumeMacro.last"));
    EXPECT_EQ("0.5", eval("plugin.whenParameterChanged(masterVolume + 1, 0.25); volumeMacro.last"));
    EXPECT_EQ(0u, alerts->count());
}

// ---- Wrong arguments ------------------------------------------------------------------------------

TEST_F(EngineScriptApiTest, WrongArgumentsAreScriptExceptions) {
    open();
    // The rows cover wrong types, too few arguments, list items of the wrong type, objects of
    // another native kind, a method called on a foreign `this`, and a write to a read-only member.
    // The last row is the exception: null is accepted as a property name.
    struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"plugin.getParameterName('x')", "TypeError"},
        {"plugin.setParameter(0)", "TypeError"},
        {"plugin.getModule()", "TypeError"},
        {"plugin.tags = 'not a list'", "TypeError"},
        {"plugin.tags = [1, 2]", "TypeError"},
        {"plugin.destroyFilesystem({})", "TypeError"},
        {"plugin.destroyFilesystem(plugin)", "TypeError"},
        {"plugin.getModule.call({}, 'x')", "TypeError"},
        {"plugin.installDirectory = 'x'", "TypeError"},
        {"plugin.sendNoteOn('a', 1, 2)", "TypeError"},
        {"plugin.getConfigurationProperty(null, 'd')", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, errorOf(c.statement)) << c.statement;
    // Wrong types raise no alert when the script catches the exception, unlike numbers out of
    // range, which alert the user even then.
    EXPECT_EQ(0u, alerts->count());
    EXPECT_EQ("2", eval("1 + 1")) << "the heap stays usable";
}

// An effect group's "getModuleByName" in the product's heap: its children
// by instance name, effects first, null for a name no child bears.
TEST_F(EngineScriptApiTest, EffectGroupsFindTheirChildrenByName) {
    EngineVst* engine = open();
    EXPECT_EQ("true", eval("var group = plugin.addEffect('@ParallelChain', 'Group', ''); group !== null"));
    auto* group = dynamic_cast<Vyk::ParallelEffectChain*>(engine->scriptGetEffect("Group"));
    ASSERT_NE(nullptr, group);
    {
        VSTGUI::UIContext::Guard ui;
        // The uid and the instance name differ on purpose, so the lookups below show which of the
        // two they use.
        group->addEffect("@Pan", "groupPan")->setInstanceName("pan");
        group->addModulator("lLFO", "groupLfo")->setInstanceName("lfo");
    }
    // Adding a child restarts the group, which ends its old script object:
    // scripts look the group up again.
    EXPECT_EQ("true", eval("group = plugin.getEffect('Group'); group !== null"));
    // Comparing with the group and with the other child rules out a lookup that returns some
    // object whatever the name.
    EXPECT_EQ("true,true,true,true",
              eval("[typeof group.getModuleByName === 'function',"
                   " group.getModuleByName('pan') !== null && group.getModuleByName('pan') !== group,"
                   " group.getModuleByName('lfo') !== null && group.getModuleByName('lfo') !== group.getModuleByName('pan'),"
                   " group.getModuleByName('nobody') === null].join()"));
    EXPECT_EQ("TypeError", errorOf("group.getModuleByName()"));

    // Its children by uid, in ascending uid order, all or by instance name.
    EXPECT_EQ("groupLfo,groupPan", eval("group.getChildModules('').join()"));
    EXPECT_EQ("groupPan", eval("group.getChildModules('pan').join()"));
    EXPECT_EQ("", eval("group.getChildModules('nobody').join()"));
}

// Scripts build the instrument's editor from these constructors: each is a
// global of the product's heap, made with new, and inherits the members of
// its panel item base (the base's constructor where it has one).
TEST_F(EngineScriptApiTest, TheEditorItemConstructorsAreGlobalsWithTheirPanelItemBases) {
    open();
    struct Case {
        const char* name;
        const char* arguments;
        const char* base;  // a script constructor, or "" for the bare panel item
    } cases[] = {
        {"VuLed", "'led'", ""},           {"VuMeter", "'meter'", ""},
        {"Keyboard", "'keys'", ""},       {"Pad", "'pad'", "Panel"},
        {"Modwheel", "'mod'", "Knob"},    {"Pitchwheel", "'bend'", "Knob"},
        {"Waveform", "'wave'", ""},       {"XYPad", "'xy', 1, 2", "Panel"},
        {"MidiInputLed", "'lamp'", "Button"}, {"MidiLearnButton", "'learn'", "Button"},
    };
    for (const Case& c : cases) {
        const std::string made = "new " + std::string(c.name) + "(" + c.arguments + ")";
        EXPECT_EQ("function", eval(std::string("typeof ") + c.name)) << c.name;
        // A numeric `x` shows that the members of the panel item were inherited; it is checked for
        // each constructor, including those without a named base.
        EXPECT_EQ("true", eval("var item = " + made + "; typeof item === 'object' && typeof item.x === 'number'"))
            << c.name;
        if (*c.base) {
            EXPECT_EQ("true", eval(std::string("item instanceof ") + c.base)) << c.name;
        }
        // The same arguments without `new` must fail, so the TypeError comes from the way of
        // calling and not from the arguments.
        EXPECT_EQ("TypeError", errorOf(std::string(c.name) + "(" + c.arguments + ")")) << c.name << " without new";
    }
    EXPECT_EQ(0u, alerts->count());
}
