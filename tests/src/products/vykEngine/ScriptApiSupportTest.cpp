// The parts of the plugin object's script API that stand without the plug-in
// object: module lookups by uid and pattern, the parameter globals in a real
// heap, remote and local files through the server interface, the MIDI
// request bytes, and the file systems that scripts create and destroy.

#include "src/products/vykEngine/ScriptApiSupport.h"

#include "src/products/vykEngine/RemoteFiles.h"
#include "src/vstkit/Configuration.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/DukglueContextOwner.h"
#include "src/products/vykEngine/VykModulator.h"
#include "src/products/vykEngine/VykOsc.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "src/products/vykEngine/VykProjectParameters.h"

#include "src/products/vykEngine/TestEffects.h"
#include "src/products/vykEngine/TestMidiPlayer.h"
#include "src/products/vykEngine/filesystem/FileSystemTestHelpers.h"
#include "support/LocalHttpServer.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"

#include "patterns/Singleton.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace ScriptApi = Vyk::ScriptApi;
using Strings = std::vector<std::string>;

namespace {

// ---------------------------------------------------------------------------
// Module lookups

TEST(ScriptApiModules, FindModulesMatchesALeadingStarOrTheWholeUid) {
    // The uids go in with null objects because findModules matches names alone. They are added in
    // alphabetical order, the order the expected lists use too, so these cases don't tell sorted
    // results from results in order of registration.
    Corvane::InternalPluginRegistry registry;
    for (const char* uid : {"AmpEnv", "Env", "FilterEnv", "Instrument", "Lfo1", "xEnv"}) registry.add(uid, nullptr);

    // A star stands for one or more leading characters and the rest must match the end of the uid.
    // So "*nv" finds "Env", the star taking the "E", while "*Env" leaves the star nothing there.
    // In "**Env" the second star is a plain character, and no uid ends in "*Env".
    struct Case {
        const char* pattern;
        Strings uids;
    } cases[] = {
        {"*Env", {"AmpEnv", "FilterEnv", "xEnv"}},  // never "Env" itself: the star is at least one character
        {"*", {"AmpEnv", "Env", "FilterEnv", "Instrument", "Lfo1", "xEnv"}},
        {"*nv", {"AmpEnv", "Env", "FilterEnv", "xEnv"}},
        {"Lfo1", {"Lfo1"}},
        {"Lfo", {}},
        {"Lfo*", {}},  // only a leading star is special
        {"**Env", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.uids, ScriptApi::findModules(registry, c.pattern)) << c.pattern;
}

TEST(ScriptApiModules, TypedLookupsAnswerNullForAnotherKindOrAnUnknownUid) {
    EngineTest::registerTestEffects();
    Corvane::InternalPluginRegistry registry;
    // Both modules enter the registry through their constructors, with no add call as for the bare
    // uids above. Declared after the registry, they are destroyed before it.
    EngineTest::TestScale effect(&registry, "fx");
    TestDoubles::TestMidiPlayer player(&registry, "player");

    // The template argument sets which kind is accepted: the same uid answers as VykEffect and as
    // the more general VykPlugin, but gives null as an oscillator or a modulator. A null registry
    // is answered with null as well.
    EXPECT_EQ(&effect, ScriptApi::findModule<Vyk::VykEffect>(&registry, "fx"));
    EXPECT_EQ(&effect, ScriptApi::findModule<Vyk::VykPlugin>(&registry, "fx"));
    EXPECT_EQ(nullptr, ScriptApi::findModule<Vyk::VykOsc>(&registry, "fx"));
    EXPECT_EQ(nullptr, ScriptApi::findModule<Vyk::VykModulator>(&registry, "fx"));
    EXPECT_EQ(&player, ScriptApi::findModule<Vyk::VykMidiPlayer>(&registry, "player"));
    EXPECT_EQ(nullptr, ScriptApi::findModule<Vyk::VykPlugin>(&registry, "nothing"));
    EXPECT_EQ(nullptr, ScriptApi::findModule<Vyk::VykPlugin>(nullptr, "fx"));
}

TEST(ScriptApiModules, AUidInUseIsNotGivenToANewModule) {
    Corvane::InternalPluginRegistry registry;
    registry.add("taken", nullptr);
    // The answer is the uid itself when it is free and an empty string when it is taken. An empty
    // uid gives the same empty string, so a caller can't tell the two apart by the result. Without
    // a registry nothing counts as taken.
    EXPECT_EQ("", ScriptApi::freeUid(&registry, "taken"));
    EXPECT_EQ("free", ScriptApi::freeUid(&registry, "free"));
    EXPECT_EQ("", ScriptApi::freeUid(&registry, ""));
    EXPECT_EQ("any", ScriptApi::freeUid(nullptr, "any"));
}

// ---------------------------------------------------------------------------
// Parameter globals, in a real heap

class ScriptApiParameterGlobals : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests may use the heap
    // without checking it again.
    void SetUp() override {
        heapOwner.registerScripts();
        ASSERT_NE(nullptr, heapOwner.getDuktapeContext());
    }
    // A test that wants files in the main content must write them before this call, since defining
    // the globals is the step that looks there. The file system lives just until the function
    // returns, so nothing may keep the pointer to it.
    void define(const std::string& parametersJson) {
        table.init(parametersJson);
        Vyk::PhysicalFileSystem main(content.path());
        ScriptApi::defineParameterGlobals(heapOwner.getDuktapeContext(), table, &main);
    }
    std::string run(const std::string& code) { return heapOwner.run(code, false); }

    // Members are destroyed in reverse order: the heap goes first, while the table, the folder and
    // the alert recorder still exist.
    TestSupport::ScopedAlertRecorder alerts;
    TestSupport::TempDir content;
    Vyk::VykProject::Parameters table;
    Vyk::DukglueContextOwner heapOwner;
};

TEST_F(ScriptApiParameterGlobals, EachIdBecomesAGlobalHoldingItsIndex) {
    define(R"([{"n": "Cutoff", "id": "cutoff"}, {"n": "Resonance", "id": "reso"}])");
    EXPECT_EQ("0,1", run("[cutoff, reso].join()"));
    EXPECT_EQ("number", run("typeof reso"));
}

TEST_F(ScriptApiParameterGlobals, ALaterIndexWinsAndAMissingIdSetsTheEmptyName) {
    // The id "a" is set to 0 and then to 2. The entry without an id sets the empty name to 1, and
    // the numeric id at index 3 then overwrites it, hence 3.
    define(R"([{"id": "a"}, {"n": "no id"}, {"id": "a"}, {"id": 7}])");
    EXPECT_EQ("2", run("a"));
    EXPECT_EQ("3", run("this['']"));  // the id of a number counts as missing
}

TEST_F(ScriptApiParameterGlobals, AnIdTheInterpreterRefusesIsSkippedAndTheRestAreSet) {
    // In the interpreter undefined and NaN are read-only globals. The refused entries still use up
    // their indices, so "after" gets 2 rather than 0, and the refusal raises no alert.
    define(R"([{"id": "undefined"}, {"id": "NaN"}, {"id": "after"}])");
    EXPECT_EQ("undefined,2", run("[typeof undefined, after].join()"));
    EXPECT_EQ("true", run("isNaN(NaN)"));
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptApiParameterGlobals, ParamsScriptInTheMainContentTurnsThemOff) {
    // The presence of the file is what counts: it is not run here, so even the cutoff it declares
    // stays undefined.
    content.write("scripts/params.js", "var cutoff = 'mine';");
    define(R"([{"id": "cutoff"}, {"id": "reso"}])");
    EXPECT_EQ("undefined", run("typeof cutoff"));
    EXPECT_EQ("undefined", run("typeof reso"));
}

// ---------------------------------------------------------------------------
// Remote and local files

class ScriptApiRemoteFiles : public ::testing::Test {
protected:
    // Runs while the temporary folder and the server still exist, as they go with the fixture
    // object later. The tests never delete the configurations that create returns.
    void TearDown() override { Corvane::Housekeeper::cleanup(); }
    // The installation's configuration, allowing the local test server.
    Corvane::Configuration* allowingLocalHosts() {
        // Local addresses are off by default, as the settings table below shows, so requests to
        // the test server need this line. It is written before the configuration is made from the
        // folder.
        install.write("config.properties", "network.allowLocalAddresses: true\n");
        return Corvane::Configuration::create(install.path());
    }

    TestSupport::TempDir install;
    TestSupport::LocalHttpServer http;
};

TEST_F(ScriptApiRemoteFiles, OnlyStatus200GivesTheBody) {
    http.on("/news.txt", TestSupport::LocalHttpServer::ok("fresh news"));
    // The redirection and the missing page both carry a body of their own, so an empty answer
    // shows that the body was dropped and not that there was none.
    http.on("/moved", TestSupport::LocalHttpServer::status(301, "Moved Permanently",
                                                           "Location: " + http.url("/news.txt") + "\r\n", "moved"));
    http.on("/gone", TestSupport::LocalHttpServer::status(404, "Not Found", "", "missing page"));
    Vyk::PhysicalFileSystem user(install.path());

    Corvane::Configuration* config = allowingLocalHosts();
    EXPECT_EQ("fresh news", ScriptApi::fetchRemoteFile(http.url("/news.txt"), &user, {}, config));
    EXPECT_EQ("", ScriptApi::fetchRemoteFile(http.url("/moved"), &user, {}, config));
    EXPECT_EQ("", ScriptApi::fetchRemoteFile(http.url("/gone"), &user, {}, config));

    const auto requests = http.requests();
    ASSERT_EQ(3u, requests.size());  // the redirection was not followed
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("Vykor", requests[0].headers.at("user-agent"));
}

// "file" locations name files below the user folder, and read only those of
// the content there: never the user's own files beside it, nor a link or a
// file of more than one name that may lead out.
TEST_F(ScriptApiRemoteFiles, FileLocationsReadOnlyTheContentBelowTheUserFolder) {
    install.write("folder/Content.vykz/notes.txt", "content notes");
    install.write("folder/presets/Mine.vykp", "the user's preset");
    install.write("folder/config.properties", "the user's settings");
    install.write("outside.txt", "not for scripts");
    // Both links are asserted because a missing file also reads as empty, and the cases below
    // would then pass without testing anything. A hard link can't be told by its path, which lies
    // inside the content; its link count of two gives it away.
    ASSERT_EQ(0, ::symlink(install.file("outside.txt").c_str(), install.file("folder/Content.vykz/link.txt").c_str()));
    ASSERT_EQ(0, ::link(install.file("outside.txt").c_str(), install.file("folder/Content.vykz/hard.txt").c_str()));
    Vyk::PhysicalFileSystem user(install.file("folder"));
    const std::vector<std::string> content{install.file("folder/Content.vykz")};

    struct Case {
        const char* url;
        const char* body;
    };
    // Both spellings of a file location start at the user folder, and "%2e%2e" is another way to
    // write "..". The null configuration shows that reading local files needs no network settings.
    for (const Case& c : std::vector<Case>{{"file:///Content.vykz/notes.txt", "content notes"},
                                           {"file:Content.vykz/notes.txt", "content notes"},
                                           {"file:///presets/Mine.vykp", ""},
                                           {"file:///config.properties", ""},
                                           {"file:///missing.txt", ""},
                                           {"file:///../outside.txt", ""},
                                           {"file:///%2e%2e/outside.txt", ""},
                                           {"file:///Content.vykz/link.txt", ""},
                                           {"file:///Content.vykz/hard.txt", ""}})
        EXPECT_EQ(c.body, ScriptApi::fetchRemoteFile(c.url, &user, content, nullptr)) << c.url;
    EXPECT_EQ("", ScriptApi::fetchRemoteFile("file:///Content.vykz/notes.txt", &user, {}, nullptr))
        << "without content nothing is read";
}

TEST_F(ScriptApiRemoteFiles, WithoutAFolderUserFileSystemTheAnswerIsEmpty) {
    // The file exists and its folder is listed as content, so the empty answers come from the user
    // file system: first none at all, then an archive instead of a folder.
    install.write("notes.txt", "local notes");
    EXPECT_EQ("", ScriptApi::fetchRemoteFile("file:///notes.txt", nullptr, {install.path()}, nullptr));
    const std::string archive = install.file("content.vykz");
    FsTest::writeBytes(archive, FsTest::archiveHeader());
    Vyk::VirtualFileSystem packed(archive);
    EXPECT_EQ("", ScriptApi::fetchRemoteFile("file:///notes.txt", &packed, {install.path()}, nullptr));
}

TEST_F(ScriptApiRemoteFiles, NetworkSettingsReadAsTheirTypesOrKeepTheirDefaults) {
    struct Case {
        const char* text;
        bool enabled, allowLocal;
        int timeoutMs, budgetMs;
    };
    // Switches take several spellings in any case, and an unknown word keeps the default. Whole
    // numbers are brought into range, so 0 becomes 1 and 999999999 becomes 600000, but "-5" and
    // "12 s" don't count as numbers and keep 5000 and 10000.
    const std::vector<Case> cases = {
        {"", true, false, 5000, 10000},
        {"network.enabled: false\nnetwork.allowLocalAddresses: yes\n", false, true, 5000, 10000},
        {"network.enabled: OFF\nnetwork.allowLocalAddresses: 1\n", false, true, 5000, 10000},
        {"network.enabled: maybe\nnetwork.allowLocalAddresses: sure\n", true, false, 5000, 10000},
        {"network.requestTimeoutMs: 250\nnetwork.budgetMs: 1200\n", true, false, 250, 1200},
        {"network.requestTimeoutMs: 0\nnetwork.budgetMs: 999999999\n", true, false, 1, 600000},
        {"network.requestTimeoutMs: -5\nnetwork.budgetMs: 12 s\n", true, false, 5000, 10000},
    };
    int folder = 0;
    for (const Case& c : cases) {
        // Each row gets a folder of its own, c0 to c6, so that no row can read the text of
        // another.
        const std::string where = "c" + std::to_string(folder++);
        install.write(where + "/config.properties", c.text);
        const auto settings =
            ScriptApi::NetworkSettings::read(Corvane::Configuration::create(install.file(where)));
        EXPECT_EQ(c.enabled, settings.enabled) << c.text;
        EXPECT_EQ(c.allowLocal, settings.allowLocalAddresses) << c.text;
        EXPECT_EQ(c.timeoutMs, settings.requestTimeoutMs) << c.text;
        EXPECT_EQ(c.budgetMs, settings.budgetMs) << c.text;
    }
    const auto none = ScriptApi::NetworkSettings::read(nullptr);
    EXPECT_TRUE(none.enabled);
    EXPECT_FALSE(none.allowLocalAddresses);
}

// ---------------------------------------------------------------------------
// MIDI

TEST(ScriptApiMidi, RequestBytesAreReducedToSevenBitsAndChannel255StaysTheDefault) {
    // Data bytes keep their low seven bits: 200 becomes 72, 128 becomes 0 and 0xFF becomes 0x7F.
    // Channel 143 (0x8F) comes out as 15, while 255 passes through unreduced.
    struct Case {
        unsigned char channel, data1, data2;
        unsigned char note, velocity, outChannel;
    } cases[] = {
        {0, 60, 100, 60, 100, 0},
        {15, 127, 0, 127, 0, 15},
        {255, 200, 128, 72, 0, 255},
        {143, 0x85, 0xFF, 0x05, 0x7F, 15},
    };
    for (const Case& c : cases) {
        // The order changes on the way: the channel goes in first but comes out last, after note
        // and velocity.
        const auto bytes = ScriptApi::midiRequest(c.channel, c.data1, c.data2);
        EXPECT_EQ(c.note, bytes.get<0>());
        EXPECT_EQ(c.velocity, bytes.get<1>());
        EXPECT_EQ(c.outChannel, bytes.get<2>());
    }
}

// ---------------------------------------------------------------------------
// File systems owned by scripts

// A heap whose scripts make and destroy file systems through the list, and
// ask them whether a file exists.
class FileSystemHost : public Vyk::DukglueContextOwner {
public:
    void registerScripts() override {
        DukglueContextOwner::registerScripts();
        duk_context* heap = getDuktapeContext();
        // Without a heap nothing is registered; the fixture's SetUp asserts the context afterwards
        // and so catches it.
        if (!heap) return;
        dukglue_set_base_class<DukglueContextOwner, FileSystemHost>(heap);
        dukglue_register_method(heap, &FileSystemHost::make, "make");
        dukglue_register_method(heap, &FileSystemHost::destroy, "destroy");
        dukglue_register_method(heap, &FileSystemHost::content, "content");
        // Registered on the base class, the type that make and content return, so one method
        // serves folders and archives alike.
        dukglue_register_method<Vyk::FileSystem>(heap, &Vyk::FileSystem::isFile, "isFile");
        dukglue_register_global(heap, this, "host");
    }
    // The roots are read at each call, so a test may set them at any time before its first make.
    Vyk::FileSystem* make(const std::string& path) { return fileSystems.create(path, roots); }
    bool destroy(Vyk::FileSystem* fs) { return fileSystems.destroy(fs); }
    Vyk::FileSystem* content() { return contentFileSystem; }

    std::vector<std::string> roots;
    Vyk::FileSystem* contentFileSystem = nullptr;
    // As a member of the derived class, the list is destroyed before the DukglueContextOwner base
    // it was given.
    Vyk::ScriptApi::ScriptFileSystems fileSystems{*this};
};

class ScriptApiFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        install.write("Plumrose 2.vykz/scripts/a.js", "1");
        install.write("Plumrose 2.vykz/presets/p.vykp", "{}");
        FsTest::writeBytes(install.file("Extra.vykz"), FsTest::archiveHeader());
        elsewhere.write("secret.txt", "private");
        // The folder "elsewhere" stays out of the roots, so it can stand for a place scripts must
        // not reach.
        host.roots = {install.path()};
        host.registerScripts();
        ASSERT_NE(nullptr, host.getDuktapeContext());
    }
    std::string run(const std::string& code) { return host.run(code, false); }
    // Nothing is escaped, so the text must not contain a single quote or a backslash.
    std::string quoted(const std::string& text) { return "'" + text + "'"; }

    TestSupport::ScopedAlertRecorder alerts;
    TestSupport::TempDir install;
    TestSupport::TempDir elsewhere;
    FileSystemHost host;
};

TEST_F(ScriptApiFileSystems, FoldersAndArchivesInsideTheRootsOpen) {
    EXPECT_EQ("true", run("var fs = host.make(" + quoted(install.file("Plumrose 2.vykz")) +
                          "); fs.isFile('scripts/a.js')"));
    EXPECT_NE(nullptr, dynamic_cast<Vyk::PhysicalFileSystem*>(host.make(install.file("Plumrose 2.vykz/"))));
    EXPECT_NE(nullptr, dynamic_cast<Vyk::VirtualFileSystem*>(host.make(install.file("Extra.vykz"))));
    EXPECT_NE(nullptr, host.make(install.path()));
    // One file system made by the script and three made directly from C++. The same folder opened
    // twice counts twice, since the list doesn't share entries.
    EXPECT_EQ(3u + 1u, host.fileSystems.size());
}

TEST_F(ScriptApiFileSystems, PathsThatLeaveTheRootsGiveNull) {
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), install.file("link").c_str()));
    // The second path climbs from the content folder to the root and then to the root's parent.
    // The relative name would exist below a root, yet it is not looked up there.
    const std::string refused[] = {
        elsewhere.path(),
        install.file("Plumrose 2.vykz/../.."),
        install.file("link"),
        "Plumrose 2.vykz",  // relative
        install.file("missing"),
        "",
    };
    for (const std::string& path : refused) EXPECT_EQ("null", run("String(host.make(" + quoted(path) + "))")) << path;
    EXPECT_EQ(0u, host.fileSystems.size());
}

TEST_F(ScriptApiFileSystems, DestroyingInvalidatesTheScriptObjectAndLeavesForeignFileSystemsAlone) {
    // It opens the same folder as the script's own file system, so destroy has to go by the object
    // and not by its path.
    Vyk::PhysicalFileSystem contentFs(install.file("Plumrose 2.vykz"));
    host.contentFileSystem = &contentFs;
    run("var fs = host.make(" + quoted(install.file("Plumrose 2.vykz")) + ")");
    EXPECT_EQ("true", run("host.destroy(fs)"));
    // The script variable outlives the native object. The text "reached" would mean that the call
    // still got through; instead it must throw the error that says the object no longer exists.
    EXPECT_EQ("dead", run("try { fs.isFile('scripts/a.js'); 'reached' } catch (e) { "
                          "e.message.indexOf('no longer exists') >= 0 ? 'dead' : e.message }"));
    EXPECT_EQ("false", run("host.destroy(host.content())"));
    EXPECT_EQ("true", run("host.content().isFile('presets/p.vykp')"));
    EXPECT_EQ("false", run("host.destroy(null)"));
    EXPECT_EQ(0u, host.fileSystems.size());
    EXPECT_EQ(0u, alerts->count());
}

TEST_F(ScriptApiFileSystems, ReleasingAllInvalidatesEveryScriptObject) {
    run("var a = host.make(" + quoted(install.file("Plumrose 2.vykz")) + "), b = host.make(" +
        quoted(install.file("Extra.vykz")) + ")");
    ASSERT_EQ(2u, host.fileSystems.size());
    host.fileSystems.releaseAll();
    EXPECT_EQ(0u, host.fileSystems.size());
    // The file "x" doesn't exist, but a live object would just answer false and the script would
    // end in "reached", so "dead" can come from the invalidated object alone.
    EXPECT_EQ("dead", run("try { b.isFile('x'); 'reached' } catch (e) { "
                          "e.message.indexOf('no longer exists') >= 0 ? 'dead' : e.message }"));
}

}  // namespace
