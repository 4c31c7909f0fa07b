// The script members of modules, modulators, layers, expansions and file
// systems, through the product's heap on a real instance: scripts build
// modules with "plugin", then use each group of members; every index is
// checked, names stay inside their content, a module that goes leaves a
// dead script object, and wrong arguments are script errors.
#include "EngineFixture.h"

#include "platform/vstgui/uicontext.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykModulator.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace EngineProductTest;
using Vyk::EngineVst;

namespace {

// One layer "L" with an analog oscillator "Osc", an envelope "Env", a 2-pole
// filter "Filter" and an LFO "Lfo".
const char* const kBuild =
    "var layer = plugin.addLayer('', 'L');"
    "var osc = plugin.addOscillator('@Anlg', 'Osc', 'L');"
    "var env = plugin.addModulator('@ADSR', 'Env', 'L');"
    "var filter = plugin.addEffect('@SVF', 'Filter', 'L');"
    "var lfo = plugin.addModulator('lLFO', 'Lfo', 'L');"
    "[layer, osc, env, filter, lfo].every(function (m) { return m !== null; })";

// Fixture for tests that drive the script heap as text. A test calls open(), then usually build(),
// then a row of eval() calls. A top-level `var` of one eval stays in the heap as a global, so osc,
// lfo or filter from build() serve in the later calls of the same test.
class ModuleScriptApiTest : public EngineTest {
protected:
    // The content files are written before the instance is created, so it starts with them in
    // place. `effect` is stored before the heap check, so TearDown closes the instance even when
    // that check throws. It throws because the fatal ASSERT macros need a void function, and this
    // one returns the engine.
    EngineVst* open(const Files& files = {}) {
        copyFolderContent();
        writeMain(files);
        effect = create();
        start(effect);
        EngineVst* engine = engineOf(effect);
        if (!engine->getDuktapeContext()) throw std::runtime_error("no script heap");
        return engine;
    }
    // The instance is closed before the base fixture cleans up. `effect` is still null when a test
    // stopped before create() returned.
    void TearDown() override {
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    // One string serves both ways: `text` goes in as the code and comes back as the result.
    // Results are therefore text, such as "true" or "0.25"; where a script joins an array, null
    // and an empty string both turn into nothing.
    std::string eval(const std::string& code) {
        VSTGUI::UIContext::Guard ui;
        std::string text = code;
        engineOf(effect)->getPluginEvents()->executeJavascript.notify(nullptr, text);
        return text;
    }
    // The name of the error that `statement` throws, or "none".
    std::string errorOf(const std::string& statement) {
        // The try block sits in a function that is called at once, so the whole is one expression
        // with a value. `statement` may hold several statements split by semicolons. Callers tell
        // two names apart: "Error" for a dead script object, "TypeError" for wrong arguments.
        return eval("(function () { try { " + statement + "; return 'none'; } catch (e) { return e.name; } })()");
    }
    // A failed ASSERT_EQ returns from build() alone, not from the test that called it.
    void build() { ASSERT_EQ("true", eval(kBuild)); }

    AEffect* effect = nullptr;
};

}  // namespace

// ---- Modules -------------------------------------------------------------------------------

TEST_F(ModuleScriptApiTest, ModuleObjectsAreTheSameUntilForgottenOrRemoved) {
    open();
    build();
    // The last comparison uses the object that addOscillator returned in build(), so adding a
    // module and looking it up give one and the same script object.
    EXPECT_EQ("true", eval("plugin.getModule('Osc') === plugin.getModule('Osc') && plugin.getModule('Osc') === osc"));
    // `old` is the object that `osc` names too, so forget() ends it for both names. The next
    // lookup makes a second object for the same module.
    EXPECT_EQ("true,Osc", eval("var old = plugin.getModule('Osc'); old.forget();"
                               " var fresh = plugin.getModule('Osc'); [fresh !== old, fresh.uid].join()"));
    EXPECT_EQ("Error", errorOf("old.uid"));
    EXPECT_EQ("Error", errorOf("old.setParameter(3, 0.5)"));
    EXPECT_EQ("Osc", eval("fresh.uid")) << "the module itself lives on";

    // A module that is removed leaves a dead object behind.
    EXPECT_EQ("true", eval("plugin.removeModule('Filter'); plugin.getModule('Filter') === null"));
    // `filter` was taken in build(), before the removal. A method call and a property write on it
    // both throw.
    EXPECT_EQ("Error", errorOf("filter.getParameter(0)"));
    EXPECT_EQ("Error", errorOf("filter.bypassed = true"));
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ModuleScriptApiTest, NamesUidsParametersAndBypass) {
    open();
    build();
    // A new module's instanceName starts as its pluginName, not as the uid given to addOscillator,
    // which is "Osc" here.
    EXPECT_EQ("@Anlg|Analog Osc|Analog Osc", eval("[osc.pluginKey, osc.pluginName, osc.instanceName].join('|')"));
    EXPECT_EQ("Lead|Lead", eval("osc.instanceName = 'Lead'; [osc.instanceName, plugin.getModule('Osc').instanceName].join('|')"));
    // A uid in use or empty stays; a free one moves the module.
    EXPECT_EQ("Osc,Osc,Osc2,true",
              eval("osc.uid = 'Env'; var a = osc.uid; osc.uid = ''; var b = osc.uid; osc.uid = 'Osc2';"
                   " [a, b, osc.uid, plugin.getModule('Osc2') === osc].join()"));

    // Parameter 0 runs opposite to `bypassed`: it is 0 while the module is bypassed and 1 while it
    // is not. The third item of the result is a literal true in the script and tests nothing.
    EXPECT_EQ("true,0,true,1,false", eval("env.bypassed = true; var r = [env.bypassed, env.getParameter(0)];"
                                          " env.bypassed = false; r.concat([true, env.getParameter(0), env.bypassed]).join()"));
    // 0.25 is exact in binary, so it comes back as the same text. A value such as 0.1 would show
    // its rounding error after a trip through a float.
    EXPECT_EQ("0.25", eval("osc.setParameter(3, 0.25); osc.getParameter(3)"));
    EXPECT_EQ("Bypass", eval("osc.getParameterName(0)"));
    EXPECT_EQ("0.25", eval("osc.getModulatedParameter(3)")) << "no voice playing: the plain value";
    // Indices outside the parameters: neutral answers, nothing changes.
    EXPECT_EQ("0||||0", eval("osc.setParameter(-1, 0.5); osc.setParameter(9999, 0.5);"
                             " [osc.getParameter(9999), osc.getParameterName(-1), osc.getParameterName(9999),"
                             " osc.getParameterDisplay(9999, 0.5), osc.getModulatedParameter(-3)].join('|')"));
    // With no preset parameters the write of 5 has no effect and the property reads -1. The comma
    // expression writes first and yields the value read afterwards.
    EXPECT_EQ("0,,-1", eval("[osc.getNumPresetParameters(), osc.getPresetParametersName(0),"
                            " (osc.presetParameters = 5, osc.presetParameters)].join()"));
    EXPECT_EQ("notes", eval("osc.stash = 'notes'; osc.stash"));
    EXPECT_EQ("true,true", eval("[osc.getLayer() === layer, plugin.getLayer('L').getLayer() === null].join()"));
}

// A text that sets nothing says why: the script gets an error, and the
// module stays as it was.
TEST_F(ModuleScriptApiTest, SettingsAndProgramStateRoundTripAndBadTextChangesNothing) {
    open();
    build();
    EXPECT_EQ("object", eval("typeof JSON.parse(filter.settings)"));
    // The whole settings object is read, one key is changed and all of it is written back. The 7
    // left here is the value that the refused texts below must not disturb.
    EXPECT_EQ("7", eval("var s = JSON.parse(filter.settings); s.cutoffDezipperTime = 7;"
                        " filter.settings = JSON.stringify(s); JSON.parse(filter.settings).cutoffDezipperTime"));
    // `text` is a script expression, not raw JSON, so it can call JSON.stringify. `told` is a
    // piece of the message the script must see; it may contain double quotes because the check
    // wraps it in single ones.
    const struct {
        const char* text;
        const char* told;
    } refused[] = {
        {"'{broken'", "does not parse (syntax error at line 1"},
        {"'[7]'", "is a JSON object"},
        {"JSON.stringify({cutoffDezipperTime: 1e300})", "\"cutoffDezipperTime\" is 1e+300, outside 0 to 10000"},
        {"JSON.stringify({cutoffDezipperTime: 'slow'})", "\"cutoffDezipperTime\" is \"slow\", not a number"},
    };
    // `told` is emptied in each round, so a text that is accepted without an error gives false in
    // the second part instead of matching an earlier message.
    for (const auto& r : refused)
        EXPECT_EQ("7,true", eval(std::string("var told = ''; try { filter.settings = ") + r.text +
                                 "; } catch (e) { told = String(e); }"
                                 " [JSON.parse(filter.settings).cutoffDezipperTime, told.indexOf('" +
                                 r.told + "') >= 0].join()"))
            << r.text;
    // A number however it is spelt; one too small for a float is 0.
    EXPECT_EQ("5", eval("filter.settings = JSON.stringify({cutoffDezipperTime: 5e0});"
                        " JSON.parse(filter.settings).cutoffDezipperTime"));
    // 1e-310 is a valid double but far below the smallest positive float, about 1.4e-45, so it
    // ends as 0 and is not refused as out of range.
    EXPECT_EQ("0", eval("filter.settings = JSON.stringify({cutoffDezipperTime: 1e-310});"
                        " JSON.parse(filter.settings).cutoffDezipperTime"));
    // `changed` is captured while parameter 3 is 0.75, and the 0.1 written afterwards is what
    // setProgramState has to replace. JSON.parse on the first state would throw if that text were
    // not JSON.
    EXPECT_EQ("0.75", eval("var state = JSON.parse(osc.getProgramState()); osc.setParameter(3, 0.75);"
                           " var changed = osc.getProgramState(); osc.setParameter(3, 0.1);"
                           " osc.setProgramState(changed); osc.getParameter(3)"));
    // The 0.75 is what the round trip just before left behind.
    EXPECT_EQ("0.75,true", eval("var told = ''; try { osc.setProgramState('not json'); } catch (e) { told = String(e); }"
                                " [osc.getParameter(3), told.indexOf('does not parse') >= 0].join()"));
    EXPECT_EQ("Mine", eval("osc.presetName = 'Mine'; osc.getPanelPresetName()"));
}

// Writing the level of a kind that supports it moves the module; a level the
// kind does not support, or no level at all, changes nothing.
TEST_F(ModuleScriptApiTest, ProcessingLevelChangesFollowTheModuleKind) {
    open();
    build();
    EXPECT_EQ("0", eval("osc.processingLevel = 1; osc.processingLevel")) << "an oscillator runs per voice only";
    // The level is read through a new lookup by uid, so the answer is that of the module now
    // registered as Lfo, not just of the object the script wrote to.
    EXPECT_EQ("1", eval("lfo.processingLevel = 1; plugin.getModule('Lfo').processingLevel"));
    EXPECT_EQ("1", eval("lfo.processingLevel = 7; lfo.processingLevel = -1; plugin.getModule('Lfo').processingLevel"));
    EXPECT_EQ("0", eval("filter.processingLevel = 0; plugin.getModule('Filter').processingLevel"));
    // The variable is looked up again first, so the next two writes go to the object that stands
    // for Filter after its level was set.
    EXPECT_EQ("0", eval("filter = plugin.getModule('Filter'); filter.processingLevel = 7; filter.processingLevel = -1;"
                        " plugin.getModule('Filter').processingLevel"))
        << "levels outside the three are refused for effects too";
    EXPECT_EQ(0u, alerts->count());
}

// ---- Modulators -----------------------------------------------------------------------------

TEST_F(ModuleScriptApiTest, LinksAreCreatedReadChangedAndRemovedByCheckedIndex) {
    open();
    build();
    // createLink answers the new count, or -1 when nothing could be linked.
    EXPECT_EQ("1,2,-1,-1,-1,-1,2",
              eval("[lfo.createLink(0, 'Osc', 6), lfo.createLink(0, 'Filter', 5), lfo.createLink(0, 'Nobody', 1),"
                   " lfo.createLink(0, 'Filter', 9999), lfo.createLink(99, 'Filter', 5),"
                   " lfo.createLink(-1, 'Osc', 6), lfo.numLinks].join()"));
    // Links stand in the order they were made, and the refused calls left no entry. Each entry
    // reads target, target parameter, source, so createLink(0, 'Osc', 6) shows as "Osc,6,0".
    EXPECT_EQ("Osc,6,0|Filter,5,0", eval("[0, 1].map(function (i) { return [lfo.getLinkTarget(i),"
                                         " lfo.getLinkTargetParameter(i), lfo.getLinkSource(i)].join(); }).join('|')"));
    // The setters go to link 1, and the last item asks link 0, which must still be enabled.
    EXPECT_EQ("0.5,0.25,0.75,false,true",
              eval("lfo.setLinkAmount(1, 0.5); lfo.setLinkRange(1, 0.25, 0.75); lfo.enableLink(1, false);"
                   " [lfo.getLinkAmount(1), lfo.getLinkMin(1), lfo.getLinkMax(1), lfo.isLinkEnabled(1),"
                   " lfo.isLinkEnabled(0)].join()"));
    // The single setters write the same two ends as setLinkRange, so 0.25 and 0.75 give way to
    // 0.125 and 0.875.
    EXPECT_EQ("0.125,0.875",
              eval("lfo.setLinkMin(1, 0.125); lfo.setLinkMax(1, 0.875); [lfo.getLinkMin(1), lfo.getLinkMax(1)].join()"));
    // Out of range: neutral answers, nothing changes.
    EXPECT_EQ("0,false,,0,0,0,0,2",
              eval("lfo.setLinkAmount(5, 1); lfo.enableLink(-1, true); lfo.setLinkRange(2, 0, 1); lfo.removeLink(9);"
                   " [lfo.getLinkAmount(5), lfo.isLinkEnabled(-1), lfo.getLinkTarget(2), lfo.getLinkTargetParameter(2),"
                   " lfo.getLinkSource(-4), lfo.getLinkMin(2), lfo.getLinkMax(3), lfo.numLinks].join()"));
    // An index is a position, not an identity: removing link 0 moves the Filter link from 1 down
    // to 0, so an index kept across a removal can point at another link.
    EXPECT_EQ("1,Filter", eval("lfo.removeLink(0); [lfo.numLinks, lfo.getLinkTarget(0)].join()"));
    // A removed target takes its links with it.
    EXPECT_EQ("0", eval("plugin.removeModule('Filter'); lfo.numLinks"));
}

TEST_F(ModuleScriptApiTest, OutputsByCheckedIndex) {
    EngineVst* engine = open();
    build();
    // The cast gives null if the module is missing or is no modulator. This `lfo` is the C++ side
    // of the module that the variable `lfo` in the scripts stands for.
    auto* lfo = dynamic_cast<Vyk::VykModulator*>(engine->findInternalPlugin("Lfo"));
    ASSERT_NE(nullptr, lfo);
    EXPECT_EQ(lfo->getModulatorOutputName(0), eval("lfo.getOutputName(0)"));
    EXPECT_EQ("|", eval("[lfo.getOutputName(-1), lfo.getOutputName(lfo.numLinks + 99)].join('|')"));
    EXPECT_EQ("0,0", eval("[lfo.getModulatorOutput(-1), lfo.getModulatorOutput(99)].join()"));
    // The test does not set the output's value, so just its type is checked.
    EXPECT_EQ("number", eval("typeof lfo.getModulatorOutput(0)"));
}

// ---- Layers ---------------------------------------------------------------------------------

TEST_F(ModuleScriptApiTest, LayerMembersAndModulesByNameInRackOrder) {
    open();
    build();
    // kBuild never assigns this property: the @ADSR it adds to L has become the layer's envelope,
    // and the property gives the same object that addModulator returned.
    EXPECT_EQ("true", eval("layer.layerEnvelope === env"));
    // A negative count is refused (a script error naming it) and changes nothing.
    EXPECT_EQ("12,12,refused", eval("layer.polyphony = 12; var told = 'taken';"
                                    " try { layer.polyphony = -3; } catch (e) {"
                                    " told = e.message.indexOf('\"polyphony\"') >= 0 ? 'refused' : e.message; }"
                                    " [layer.polyphony, plugin.getLayer('L').polyphony, told].join()"));
    EXPECT_EQ("3", eval("layer.exclusiveZone = 3; layer.exclusiveZone"));
    // An oscillator and an effect of one name: the oscillator comes first.
    EXPECT_EQ("@Anlg,@SVF,lLFO,true",
              eval("osc.instanceName = 'Twin'; filter.instanceName = 'Twin'; lfo.instanceName = 'Wobble';"
                   " [layer.getModuleByName('Twin').pluginKey, (osc.instanceName = 'Solo', layer.getModuleByName('Twin').pluginKey),"
                   " layer.getModuleByName('Wobble').pluginKey, layer.getModuleByName('nobody') === null].join()"));
    // The answer is a list even when it is empty; on null, join() would throw.
    EXPECT_EQ("", eval("osc.getChildModules('').join()")) << "no module hosts another here";
}

// ---- Expansions and file systems -------------------------------------------------------------

TEST_F(ModuleScriptApiTest, ExpansionMembersListReadAndImportInsideTheContent) {
    // The helper lies in the content from the start, but its function is unknown to the heap until
    // importFile() is called further down.
    open({{"scripts/lib/helper.js", "function fromImport(x) { return 'imported ' + x; }"}});
    EXPECT_EQ("OsP2", eval("plugin.getExpansion(0).id"));
    EXPECT_EQ("string", eval("typeof plugin.getExpansion(0).name"));
    const std::string count = eval("plugin.getExpansion(0).numPresets");
    EXPECT_NE("0", count);
    // numPresets is one past the last index, so -1 and numPresets are the nearest indices outside
    // the range on either side. `e` stays a global for the calls that follow.
    EXPECT_EQ("true,true,true", eval("var e = plugin.getExpansion(0); [e.getPreset(-1) === null,"
                                     " e.getPreset(e.numPresets) === null, typeof e.getPreset(0) === 'string'].join()"));
    EXPECT_EQ("true,true", eval("[e.getSample(-1) === null, e.getMultisample(e.numMultisamples) === null].join()"));
    EXPECT_NE("", eval("e.readFile('pluginDescription.json')"));
    // The second path enters the content first: `scripts/..` leads back to its root and the next
    // `..` leaves it. A path that leaves the content and a file that is missing give the same
    // answer, an empty text.
    for (const char* path : {"../config.properties", "scripts/../../config.properties", "no/such/file"})
        EXPECT_EQ("", eval(std::string("e.readFile('") + path + "')")) << path;
    EXPECT_EQ("undefined", eval("typeof fromImport"));
    // The imported code defines its function in the global scope, which is how the next eval finds
    // it.
    eval("e.importFile('scripts/lib/helper.js')");
    EXPECT_EQ("imported 3", eval("fromImport(3)"));
    eval("e.importFile('../config.properties'); e.loadPreset(-1); e.loadPreset(9999)");
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ModuleScriptApiTest, FileSystemsEnumerateByExactExtensionAndLoadFolderAndZipButNotPacked) {
    // The names differ in more than case, so a.wav and b.WAV do not collide on a file system that
    // ignores case. The one-letter contents show which file load() has read.
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/files/a.wav", "A");
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/files/b.WAV", "B");
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/files/sub/c.wav", "C");
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/files/README", "R");
    {
        // The block ends the stream's life before the instance opens, so nothing of the archive is
        // left in a buffer when a script reads it.
        std::ofstream out(dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz/files.zip"), std::ios::binary);
        Poco::Zip::Compress zip(out, true);
        for (const auto& entry : {std::make_pair("x/one.wav", "1"), std::make_pair("two.WAV", "2")}) {
            std::istringstream in(entry.second);
            zip.addFile(in, Poco::DateTime(), Poco::Path(entry.first, Poco::Path::PATH_UNIX));
        }
        // close() writes the central directory, without which the file is no readable zip archive.
        zip.close();
    }
    open();
    // File systems open on the content only (here the main content, in folder
    // form).
    const std::string install = dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz/");
    // `install` ends in a slash, so names are appended directly.
    eval("var fs = plugin.createFilesystem('" + install + "files');");
    // In the folder's order: sub-folders first, then files.
    EXPECT_EQ("sub/c.wav,a.wav", eval("fs.enumerate('wav').join()"));
    EXPECT_EQ("b.WAV", eval("fs.enumerate('WAV').join()"));
    // An empty extension means the files that have none, not all files.
    EXPECT_EQ("README", eval("fs.enumerate('').join()"));
    // The second path leaves the folder, and the answer is an empty text rather than an error.
    EXPECT_EQ("A|", eval("[fs.load('a.wav'), fs.load('../config.properties')].join('|')"));

    eval("var zip = plugin.createZipFilesystem('" + install + "files.zip');");
    // The zip answers like the folder: the case of an extension counts, and names are paths from
    // the archive's root.
    EXPECT_EQ("x/one.wav|two.WAV|1", eval("[zip.enumerate('wav'), zip.enumerate('WAV'), zip.load('x/one.wav')].join('|')"));
    // One path names an archive that does not exist, the other a file outside the content; both
    // give null.
    EXPECT_EQ("true,true", eval("[plugin.createZipFilesystem('" + install + "nothing.zip') === null,"
                                " plugin.createZipFilesystem('/etc/passwd') === null].join()"));

    // A packed archive lists its files but gives scripts none of them.
    writeArchive("Plumrose 2.vykz/Packed.vykz", {{"pluginDescription.json", "{}"}, {"other.json", "[]"}});
    eval("var packed = plugin.createFilesystem('" + install + "Packed.vykz');");
    EXPECT_EQ("true", eval("packed !== null"));
    EXPECT_NE("", eval("packed.enumerate('json').join()"));
    // The entry exists and holds {}, so an empty text here is a refusal and not an empty file.
    EXPECT_EQ("", eval("packed.load('pluginDescription.json')"));
    // The variable still holds a script object after destroyFilesystem, but a call on it throws,
    // as on a removed module.
    EXPECT_EQ("Error", errorOf("plugin.destroyFilesystem(zip); zip.load('x/one.wav')"));
    // Never the user folder beside the content: the user's presets,
    // configuration and log are not the content's to read.
    EXPECT_EQ("true,true", eval("[plugin.createFilesystem('" + dir.file("Ostreline/Plumrose 2/") + "') === null,"
                                " plugin.createFilesystem('" + dir.file("Ostreline/Plumrose 2/presets") + "') === null].join()"));
}

// ---- Wrong arguments ------------------------------------------------------------------------

TEST_F(ModuleScriptApiTest, EveryMemberWithWrongArgumentsIsAScriptError) {
    open();
    build();
    // Declared through eval() so that they are globals: the statements run inside the function
    // that errorOf() builds and have to find them there.
    eval("var e = plugin.getExpansion(0); var fs = plugin.createFilesystem('" + mainContent() + "');");
    // The ways to be wrong are a missing argument, a value or object of the wrong type, a write to
    // a read-only property (osc.pluginKey, lfo.numLinks, e.name) and a method borrowed with call()
    // for an object of another kind. Values are not converted as JavaScript would do it: the text
    // '0' is no link index. Outside strict mode the language ignores a write to a property without
    // a setter, so that TypeError has to come from the binding.
    const char* const statements[] = {
        "osc.setParameter('a', 0.5)", "osc.setParameter(1)", "osc.getParameter()", "osc.getParameterName({})",
        "osc.getParameterDisplay(1)", "osc.getModulatedParameter('x')", "osc.getPresetParametersName()",
        "osc.presetParameters = 'x'", "osc.settings = 3", "osc.getPanelPresets()", "osc.setPanelPreset(1)",
        "osc.getUserPanelPresets(null)", "osc.setUserPanelPreset()", "osc.saveUserPanelPreset([])",
        "osc.presetName = 4", "osc.setProgramState()", "osc.getChildModules(5)", "osc.stash = {}",
        "osc.uid = 7", "osc.instanceName = null", "osc.bypassed = 'yes'", "osc.processingLevel = 'high'",
        "osc.pluginKey = 'x'", "lfo.enableLink('a', true)", "lfo.enableLink(0)", "lfo.isLinkEnabled()",
        "lfo.getLinkAmount('0')", "lfo.setLinkAmount(0)", "lfo.getLinkSource({})", "lfo.getLinkTarget()",
        "lfo.getLinkTargetParameter(null)", "lfo.getLinkMin()", "lfo.getLinkMax('x')", "lfo.setLinkMin(0)",
        "lfo.setLinkMax()", "lfo.setLinkRange(0, 1)", "lfo.createLink(0, 1, 2)", "lfo.createLink('Osc')",
        "lfo.removeLink('x')", "lfo.getOutputName()", "lfo.getModulatorOutput('x')", "lfo.numLinks = 3",
        "layer.polyphony = 'many'", "layer.exclusiveZone = 'z'", "layer.getModuleByName()",
        "layer.getModuleByName(3)", "layer.layerEnvelope = osc", "e.getPreset('x')", "e.getSample()",
        "e.getMultisample(null)", "e.loadPreset('0')", "e.readFile()", "e.importFile(1)", "e.name = 'x'",
        "fs.enumerate()", "fs.enumerate(3)", "fs.load()", "fs.load({})", "plugin.createZipFilesystem()",
        "osc.forget.call(e)", "lfo.createLink.call(osc, 0, 'Osc', 1)", "layer.getModuleByName.call(lfo, 'x')",
    };
    // "Error" here would mean a dead object, and "none" that the member took the argument.
    for (const char* statement : statements) EXPECT_EQ("TypeError", errorOf(statement)) << statement;
    EXPECT_EQ(0u, alerts->count());
    EXPECT_EQ("2", eval("1 + 1")) << "the heap stays usable";
}
