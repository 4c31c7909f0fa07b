// The content of one instance: the main content and the expansions beside
// it, content paths, user presets, the parameter table, the control rate and
// the initial preset.

#include "src/products/vykEngine/VykProject.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProjectParameters.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"

#include "ContentFixture.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

using EngineTest::ContentTest;
using EngineTest::Files;
using Vyk::PluginEvents;
using Vyk::VykExpansion;
using Vyk::VykProject;
using Strings = std::vector<std::string>;

namespace {

// The "%s" sits just before the closing brace, so whatever description() puts there must bring its
// own leading comma, as in `,"modulatorsRate":32`. An archive beside the main content has to carry
// this same vstid, "OsP2", to be picked up.
const char* const kDescription =
    R"({"name":"Plumrose 2","vendorName":"Ostreline","vstid":"OsP2","controlRate":64%s})";

// Replaces the two characters "%s" by plain text substitution, not by a format call, so a percent
// sign in extra would stay as it is. With the default empty extra the marker simply goes and the
// JSON stays valid.
std::string description(const std::string& extra = "") {
    std::string text = kDescription;
    text.replace(text.find("%s"), 2, extra);
    return text;
}

// The id is used both as the display name and as the expansionID that path prefixes such as
// "<ABCD>:" refer to. Both arguments are pasted in unescaped, so they must not hold quotes or
// backslashes.
std::string expansionDescription(const std::string& vstid, const std::string& id) {
    return R"({"name":")" + id + R"(","vstid":")" + vstid + R"(","expansionID":")" + id + R"("})";
}

// What the project tells the hub.
struct HubListener {
    // The delegates keep the address of this listener, so it must not be moved or copied while
    // subscribed, and the hub has to outlive it.
    explicit HubListener(PluginEvents& hub) : hub(hub) {
        hub.contentChanged += Poco::delegate(this, &HubListener::onContentChanged);
        hub.loadInstrumentState += Poco::priorityDelegate(this, &HubListener::onLoadInstrumentState, 0);
    }
    // Unsubscribes with delegates built from the same object and methods, which is how Poco finds
    // the entries to remove. Without this the hub would go on calling a destroyed listener.
    ~HubListener() {
        hub.contentChanged -= Poco::delegate(this, &HubListener::onContentChanged);
        hub.loadInstrumentState -= Poco::priorityDelegate(this, &HubListener::onLoadInstrumentState, 0);
    }
    void onContentChanged(const void* sender, void*&) { contentSenders.push_back(sender); }
    // Keeps a copy of the location, so a test can look at it after the notification has returned.
    // The expansion pointer inside it belongs to the project and is good only while that project's
    // expansions exist.
    void onLoadInstrumentState(const void* sender, const PluginEvents::PresetLocation& location) {
        loadSenders.push_back(sender);
        loads.push_back(location);
    }

    PluginEvents& hub;
    std::vector<const void*> contentSenders;
    std::vector<const void*> loadSenders;
    std::vector<PluginEvents::PresetLocation> loads;
};

// Keeps the order of getExpansions(), so comparing the result checks the load order as well as
// which contents were taken.
std::vector<std::string> pathsOf(const VykProject& project) {
    Strings paths;
    for (const VykExpansion* e : project.getExpansions()) paths.push_back(e->getPath());
    return paths;
}

}  // namespace

// The usual order in a test is: write the content, call createDescriptions(), build a local
// VykProject on the hub, then loadProject(). Being local, the project is gone before the hub it
// talks to.
class Project : public ContentTest {
protected:
    // Writes the main content as a folder with the smallest set of files that loads without an
    // alert. Tests then remove or overwrite single files to provoke one particular problem.
    void writeMain(const Files& extra = {}, const std::string& descriptionExtra = "") {
        Files files{{"pluginDescription.json", description(descriptionExtra)},
                    {"parameters.json", R"([{"n":"Volume","id":"volume"},{"n":"Cutoff","id":"cutoff"}])"},
                    {"contentDescription.json", expansionDescription("OsP2", "OsP2")},
                    {"presets/Init.vykp", "{}"}};
        // Assigning by key lets an entry of extra replace the default file of the same name
        // instead of being ignored as a duplicate.
        for (const auto& f : extra) files[f.first] = f.second;
        writeFolder("Plumrose 2.vykz", files);
    }
    // The description singleton exists before the project, as in the plug-in
    // object; its own alerts are not the project's.
    void createDescriptions() {
        Vyk::EngineVst::Description::getInstancePtr();
        alerts->clear();
    }

    // Declared before the listener on purpose: members are built in this order and destroyed in
    // reverse, so the listener subscribes to a finished hub and leaves it before it goes.
    PluginEvents hub{nullptr};
    HubListener listener{hub};
};

// Of the eight entries written beside the main content only A.vykz and B.vykz are taken. Each of
// the others differs from an accepted one in a single point, so a rule that gets loosened shows up
// as one extra path in the list.
TEST_F(Project, AddsTheMainContentThenTheArchivesOfThePluginInNameOrder) {
    writeMain();
    // Written out of order: the name decides.
    writeArchive("B.vykz", {{"contentDescription.json", expansionDescription("OsP2", "BBBB")}});
    writeArchive("A.vykz", {{"contentDescription.json", expansionDescription("OsP2", "AAAA")}});
    writeArchive("C.vykz", {{"contentDescription.json", expansionDescription("osp2", "CCCC")}});  // case differs
    writeArchive("D.vykz", {{"contentDescription.json", expansionDescription("XyZ1", "DDDD")}});
    writeArchive(".H.vykz", {{"contentDescription.json", expansionDescription("OsP2", "HHHH")}});  // hidden
    // The extension is compared with its case: ".VYKZ" is not taken, even though the vstid
    // matches.
    writeArchive("E.VYKZ", {{"contentDescription.json", expansionDescription("OsP2", "EEEE")}});
    writeArchive("F.vykz.bak", {{"contentDescription.json", expansionDescription("OsP2", "FFFF")}});
    // Beside the main content only archives count. This folder has a matching name and vstid and
    // is still passed over, while the main content itself is a folder here.
    writeFolder("Extra.vykz", {{"contentDescription.json", expansionDescription("OsP2", "XTRA")}});
    createDescriptions();

    VykProject project(&hub);
    project.loadProject();
    EXPECT_EQ(pathsOf(project), (Strings{mainContent(), install() + "A.vykz", install() + "B.vykz"}));
    EXPECT_EQ(project.getMainContent()->getPresets(), Strings{"Init.vykp"});
    EXPECT_TRUE(alertMessages().empty());

    // Loading again starts from scratch.
    project.loadProject();
    // Still three, not six: a second loadProject() replaces the list instead of adding to it.
    EXPECT_EQ(project.getExpansions().size(), 3u);
}

TEST_F(Project, BothFormsOfTheMainContentLoad) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "archive" : "folder");
        // Both forms live under the same path, once as a folder and once as a file, so the first
        // has to go before the second can be written.
        std::filesystem::remove_all(root() + "/Ostreline");
        packed ? copyPackedContent() : copyFolderContent();
        // Makes sure the fixture really produced the form this round is about; otherwise both
        // rounds could test the same one.
        ASSERT_EQ(std::filesystem::is_regular_file(mainContent()), packed);
        Corvane::Housekeeper::cleanup();
        {
            VykProject project(&hub);
            project.loadProject();
            ASSERT_EQ(project.getExpansions().size(), 1u);
            ASSERT_NE(project.getMainContent()->getFileSystem(), nullptr);
            EXPECT_EQ(project.getMainContent()->getDescription().vstid, "OsP2");
            EXPECT_NE(project.getUserFileSystem(), nullptr);
            EXPECT_EQ(project.getParameters().getNumParameters(), 17);
            EXPECT_EQ(project.getControlRate(), 128);
            EXPECT_NE(project.getPluginConfig(), nullptr);
            // The streamed part is evaluated only when the check fails, so front() is never called
            // on an empty list.
            EXPECT_TRUE(alertMessages().empty()) << alertMessages().front();
        }
    }
}

// parsePath() does two things at once: it returns the content a path belongs to and cuts the path
// down to the part inside that content. The table checks both results, for accepted and refused
// paths.
TEST_F(Project, ContentPathsResolveInsideTheirContentOnly) {
    writeMain();
    writeArchive("Strings.vykz", {{"contentDescription.json", expansionDescription("OsP2", "ABCD")}});
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    ASSERT_EQ(project.getExpansions().size(), 2u);
    const VykExpansion* main = project.getExpansions()[0];
    const VykExpansion* abcd = project.getExpansions()[1];

    struct Case {
        std::string path;
        const VykExpansion* expansion;
        // What parsePath() leaves in its argument. A well-formed prefix with an unknown id is
        // still cut off ("<ZZZZ>:presets/Lead.vykp" leaves "presets/Lead.vykp"), while "<AB>:x"
        // and paths that lead out of their content leave nothing.
        std::string rest;
    };
    // A bare prefix and an empty path are not the same: "<ABCD>:" names its content with nothing
    // after it, "" names none. The last entry gives its length of 11 explicitly, because the text
    // would otherwise end at the embedded zero byte and pass as "presets/a".
    const Case cases[] = {
        {"<ABCD>:presets/Lead.vykp", abcd, "presets/Lead.vykp"},
        {"presets/Lead.vykp", main, "presets/Lead.vykp"},
        {"<AB>:x", nullptr, ""},
        {"<ZZZZ>:presets/Lead.vykp", nullptr, "presets/Lead.vykp"},
        {"<ABCD>:", abcd, ""},
        {"", nullptr, ""},
        // Nothing leaves its content.
        {"<ABCD>:../Plumrose 2.vykz/parameters.json", nullptr, ""},
        {"presets/../../../etc/passwd", nullptr, ""},
        {"/etc/passwd", nullptr, ""},
        {"<ABCD>:/etc/passwd", nullptr, ""},
        {std::string("presets/a\0b", 11), nullptr, ""},
    };
    for (const Case& c : cases) {
        // A copy, because parsePath() rewrites the string it is given and the original is needed
        // again below.
        std::string path = c.path;
        EXPECT_EQ(project.parsePath(path), c.expansion) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
        // The variant that leaves its argument alone must agree with parsePath() in every case,
        // including the refusals.
        EXPECT_EQ(project.getExpansionFromPath(c.path), c.expansion) << c.path;
    }

    // The main content has no prefix, so prefix plus inner path can be handed back to parsePath()
    // for either kind of content and leads to the same expansion again.
    EXPECT_EQ(project.expansionPathPrefix(main), "");
    EXPECT_EQ(project.expansionPathPrefix(abcd), "<ABCD>:");
    std::string prefixed = project.expansionPathPrefix(abcd) + "samples/kick.vyks";
    EXPECT_EQ(project.parsePath(prefixed), abcd);
    EXPECT_EQ(project.findExpansion("ABCD"), abcd);
    EXPECT_EQ(project.findExpansion("abcd"), nullptr);
}

// loadProject() is deliberately not called: a project that has been built but not loaded must
// answer these calls with null, an empty text or false.
TEST_F(Project, WithoutExpansionsNothingResolves) {
    VykProject project(&hub);
    std::string path = "presets/Lead.vykp";
    EXPECT_EQ(project.parsePath(path), nullptr);
    EXPECT_EQ(project.expansionPathPrefix(nullptr), "");
    EXPECT_FALSE(project.loadInitialPreset());
}

// An id is not required to be unique. Index 0 is the main content and A.vykz comes next by name,
// so "<DUPL>:" always leads to A.vykz; B.vykz stays in the list but the prefix does not reach it.
TEST_F(Project, ExpansionsSharingAnIdAreBothAddedAndTheFirstAnswers) {
    writeMain();
    writeArchive("A.vykz", {{"contentDescription.json", expansionDescription("OsP2", "DUPL")}});
    writeArchive("B.vykz", {{"contentDescription.json", expansionDescription("OsP2", "DUPL")}});
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    ASSERT_EQ(project.getExpansions().size(), 3u);
    std::string path = "<DUPL>:presets/x.vykp";
    EXPECT_EQ(project.parsePath(path), project.getExpansions()[1]);
    EXPECT_EQ(project.getExpansions()[1]->getPath(), install() + "A.vykz");
}

// Needs no fixture: the names are handled as text only, nothing is loaded and the hub may be null.
// An empty result stands for a refused name. "drums/../../kick.vyks" is refused because its two
// steps up cancel "drums" and then "samples" itself, whereas a lone "/" is not treated as an
// absolute path.
TEST(ProjectSampleNames, StayInsideTheSamplesFolder) {
    VykProject project(nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"kick.vyks", "samples/kick.vyks"},
        {"drums/kick.vyks", "samples/drums/kick.vyks"},
        {"/", "samples//"},
        {"/Users/me/kick.wav", ""},
        {"../kick.vyks", ""},
        {"drums/../../kick.vyks", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(project.getPathFromSampleName(c.first), c.second) << c.first;
}

TEST_F(Project, UserPresetsAreListedSavedAndRemoved) {
    writeMain();
    dir.write("Ostreline/Plumrose 2/presets/Z.vykp", "{}");
    dir.write("Ostreline/Plumrose 2/presets/Leads/Saw.vykp", "{}");
    dir.write("Ostreline/Plumrose 2/presets/notes.txt", "any extension");
    dir.write("Ostreline/Plumrose 2/presets/.hidden.vykp", "{}");
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    // Subfolders are searched too and names are relative to the presets folder, extension
    // included. The order is by character code, so "Z.vykp" comes before "notes.txt"; hidden files
    // are left out.
    EXPECT_EQ(project.getUserInstruments(), (Strings{"Leads/Saw.vykp", "Z.vykp", "notes.txt"}));
    // Loading and listing do not announce a change; only the save and the removals below do.
    EXPECT_TRUE(listener.contentSenders.empty());

    // Characters that have a meaning in paths are dropped from the name, not replaced, and ".vykp"
    // is added, giving "MyPreset.vykp". As the slash goes as well, saving by name does not create
    // a subfolder.
    project.saveUserInstrument("My/Pre:set*?\"<>\\", R"({"layers":[]})");
    EXPECT_EQ(TestSupport::readFile(install() + "presets/MyPreset.vykp"), R"({"layers":[]})");
    EXPECT_EQ(project.getUserInstruments(), (Strings{"Leads/Saw.vykp", "MyPreset.vykp", "Z.vykp", "notes.txt"}));
    EXPECT_EQ(listener.contentSenders, std::vector<const void*>{&project});

    // Removal, unlike saving, takes the name exactly as it is listed, with subfolder and
    // extension.
    project.removeUserInstrument("Leads/Saw.vykp");
    project.removeUserInstrument("MyPreset.vykp");
    EXPECT_FALSE(std::filesystem::exists(install() + "presets/MyPreset.vykp"));
    EXPECT_EQ(project.getUserInstruments(), (Strings{"Z.vykp", "notes.txt"}));
    // One announcement for the save and one for each of the two removals.
    EXPECT_EQ(listener.contentSenders.size(), 3u);

    // Removal stays inside the presets folder.
    project.removeUserInstrument("../Plumrose 2.vykz/parameters.json");
    // Seen from the presets folder the path above names a file that really exists, so its survival
    // shows that the call was refused and did not merely miss. The refusal raises no alert.
    EXPECT_TRUE(std::filesystem::exists(mainContent() + "/parameters.json"));
    EXPECT_TRUE(alertMessages().empty());

    // An empty state never replaces a user's preset.
    const std::string before = TestSupport::readFile(install() + "presets/Z.vykp");
    // White space does not make a state count as filled: braces with only blanks and a line break
    // between them are refused like "{}" and the empty text.
    for (const char* empty : {"{}", "", " { \n} "}) {
        alerts->clear();
        project.saveUserInstrument("Z", empty);
        EXPECT_EQ(TestSupport::readFile(install() + "presets/Z.vykp"), before);
        EXPECT_EQ(alertMessages(), Strings{"Nothing to save in presets/Z.vykp: the preset is empty."});
    }
}

// writeMain() writes nothing outside the main content, so there is no presets folder yet. Listing
// must cope with that silently, and the save has to create the folder before the file.
TEST_F(Project, TheFirstUserPresetCreatesThePresetsFolder) {
    writeMain();
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    ASSERT_TRUE(project.getUserInstruments().empty());
    project.saveUserInstrument("First", R"({"layers":[]})");
    EXPECT_EQ(project.getUserInstruments(), Strings{"First.vykp"});
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(Project, AFailedPresetWriteIsReportedAndTheListStillReloads) {
    writeMain();
    // With a plain file occupying the folder's name, no preset can be written, whatever it is
    // called. Loading the project in this state stays silent, as the alert list below holds only
    // the two saves.
    dir.write("Ostreline/Plumrose 2/presets", "a file where the folder should be");
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();

    project.saveUserInstrument("Pad", R"({"layers":[]})");
    project.saveUserInstrument("/:*", R"({"layers":[]})");  // nothing left of the name
    EXPECT_EQ(alertMessages(), (Strings{"Unable to write presets/Pad.vykp!\n", "Unable to write presets/.vykp!\n"}));
    EXPECT_EQ(alerts->last().title, "Vykor Engine");
    // A failed save announces a content change just like a successful one, so listeners must not
    // take the announcement as proof that a file was written.
    EXPECT_EQ(listener.contentSenders.size(), 2u);
}

// Links planted in the user folder that lead out of it are not written
// through: neither a preset file that is a link nor a presets folder that is
// one. The user's file out there keeps its bytes; one alert per save.
TEST_F(Project, AUserPresetIsNeverWrittenThroughALinkLeadingOutOfTheUserFolder) {
    namespace fs = std::filesystem;
    // The first row makes the preset file itself the link, the second the whole presets folder. In
    // the second, saving "Pad" through the link would create outside/Pad.vykp.
    const struct {
        const char* planted;  // inside the user folder
        const char* target;   // outside it
        const char* written;  // what a write through the link would change
    } cases[] = {
        {"presets/Pad.vykp", "outside/mine.vykp", "outside/mine.vykp"},
        {"presets", "outside", "outside/Pad.vykp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        writeMain();
        // remove_all() on a link deletes the link and not what it points to, so the outside folder
        // needs its own call below.
        fs::remove_all(install() + "presets");
        fs::remove_all(root() + "/outside");
        dir.write("outside/mine.vykp", "the user's own");
        // Creating the folder first serves both rows: the first needs a real folder to hold its
        // link, and in the second the still empty folder can be deleted by the plain remove() and
        // replaced by the link.
        fs::create_directories(install() + "presets");
        fs::remove(install() + c.planted);
        fs::create_symlink(root() + "/" + c.target, install() + c.planted);
        createDescriptions();
        VykProject project(&hub);
        project.loadProject();
        EXPECT_TRUE(project.getUserInstruments().empty());  // nothing listed from out there

        project.saveUserInstrument("Pad", R"({"layers":[]})");
        EXPECT_EQ(alertMessages(), Strings{"Unable to write presets/Pad.vykp!\n"});
        EXPECT_EQ(TestSupport::readFile(root() + "/outside/mine.vykp"), "the user's own");
        // In the first row the file that would be hit is mine.vykp, whose content has just been
        // compared. Only the second row has a new file whose absence needs checking.
        if (std::string(c.written) != "outside/mine.vykp") {
            EXPECT_FALSE(fs::exists(root() + "/" + c.written));
        }
        // The link must still be there: a save that swapped it for a regular file would also leave
        // the outside file intact, but would destroy something in the user's folder.
        EXPECT_TRUE(fs::is_symlink(install() + c.planted));
        alerts->clear();
    }
}

// An entry for the main content exists even when nothing was found, with a null file system, so
// getMainContent() can be called without a check on the list. A.vykz is not added in that case,
// although its vstid would match.
TEST_F(Project, MissingMainContentLeavesAnEmptyMainEntryAndNoAlertOfItsOwn) {
    createDescriptions();
    writeArchive("A.vykz", {{"contentDescription.json", expansionDescription("OsP2", "AAAA")}});
    VykProject project(&hub);
    project.loadProject();
    ASSERT_EQ(project.getExpansions().size(), 1u);
    EXPECT_EQ(project.getMainContent()->getFileSystem(), nullptr);
    EXPECT_EQ(project.getUserFileSystem(), nullptr);
    EXPECT_EQ(project.getParameters().getNumParameters(), 0);
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(Project, MissingDescriptionOrParameterTableIsReported) {
    writeMain();
    std::filesystem::remove(mainContent() + "/pluginDescription.json");
    std::filesystem::remove(mainContent() + "/parameters.json");
    writeArchive("A.vykz", {{"contentDescription.json", expansionDescription("OsP2", "AAAA")}});
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    // Both problems are reported in one load, the description first: the missing description does
    // not stop the search for the parameter table.
    EXPECT_EQ(alertMessages(), (Strings{"Plugin description not found", "Parameters definition not found"}));
    EXPECT_EQ(project.getUserFileSystem(), nullptr);
    // Only the main entry remains. A.vykz is left out without the plug-in description, even though
    // the main content's own contentDescription.json still names the same vstid.
    EXPECT_EQ(project.getExpansions().size(), 1u);
}

// The user folder is <support>/<vendorName>/<name>/: a name that is not one
// plain folder name would put it (and preset saving, the scripts' roots and
// file reads) outside the content root. One alert, no user folder, nothing
// written outside.
TEST_F(Project, AVendorOrNameThatLeavesTheContentRootGivesNoUserFolder) {
    // Every row has one bad part. With "Ostreline" and ".." the path ends at the content root
    // itself, and with "Ostreline" and "../../x" one level above it. Backslashes are refused as
    // separators too, and so is an absolute vendor.
    const struct {
        const char* vendor;
        const char* name;
    } cases[] = {{"../..", "Plumrose 2"}, {"..", "Plumrose 2"}, {"Ostreline", ".."},
                 {"Ostreline", "../../x"}, {"/tmp", "Plumrose 2"}, {"a\\..\\b", "Plumrose 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " / " + c.name);
        writeMain();
        // Built through picojson instead of description(), because the row with backslashes needs
        // them escaped to give valid JSON.
        picojson::object d;
        d["name"] = picojson::value(std::string(c.name));
        d["vendorName"] = picojson::value(std::string(c.vendor));
        d["vstid"] = picojson::value(std::string("OsP2"));
        dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json", picojson::value(d).serialize());
        createDescriptions();
        VykProject project(&hub);
        project.loadProject();
        EXPECT_EQ(project.getUserFileSystem(), nullptr);
        ASSERT_EQ(alerts->alerts().size(), 1u);
        EXPECT_EQ(alerts->last().title, "Vykor Engine");
        // rfind() with position 0 tests for a prefix: the message has to begin with the constant
        // and may go on with details.
        EXPECT_EQ(alerts->last().message.rfind(VykProject::kBadUserFolderMessage, 0), 0u) << alerts->last().message;
        project.saveUserInstrument("Escaped", "{}");
        EXPECT_TRUE(project.getUserInstruments().empty());
        alerts->clear();
    }
    // Nothing was written above the install folder.
    EXPECT_FALSE(std::filesystem::exists(root() + "/presets"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../Plumrose 2/presets/Escaped.vykp"));
}

TEST_F(Project, TheParameterTableComesFromTheMainContent) {
    writeMain();
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    EXPECT_EQ(project.getParameters().getNumParameters(), 2);
    EXPECT_EQ(project.getParameters().getParameterName(1), "Cutoff");

    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/parameters.json", "[{");
    // Reads only the parameter table again, from the disk, so the truncated "[{" written above is
    // what it finds.
    project.reloadParams();
    EXPECT_EQ(alerts->last().title, "Error loading parameters.json");
    EXPECT_EQ(project.getParameters().getNumParameters(), 2);  // the table read before stays
}

// "modulatorsRate" wins over the "controlRate" of 64 in the basic description. A rate of 0 is kept
// as 0, but its reciprocal is then 1 instead of the result of a division by zero.
TEST_F(Project, ControlRateAndItsReciprocal) {
    const std::pair<std::string, std::pair<int, float>> cases[] = {
        {"", {64, 1.0f / 64}},
        {R"(,"modulatorsRate":32)", {32, 1.0f / 32}},
        {R"(,"modulatorsRate":0)", {0, 1.0f}},
    };
    for (const auto& c : cases) {
        Corvane::Housekeeper::cleanup();
        writeMain({}, c.first);
        VykProject project(&hub);
        // Before loadProject() a project already has a usable rate of 128 with the matching
        // reciprocal; the description replaces both on loading.
        EXPECT_EQ(project.getControlRate(), 128);
        EXPECT_FLOAT_EQ(project.getInvControlRate(), 1.0f / 128);
        project.loadProject();
        EXPECT_EQ(project.getControlRate(), c.second.first) << c.first;
        EXPECT_FLOAT_EQ(project.getInvControlRate(), c.second.second) << c.first;
    }
}

// loadInitialPreset() loads nothing itself: it raises loadInstrumentState on the hub and returns
// whether it did. "Leads/Saw.vykp" is never written here, so a preset named by the description is
// asked for without a look at whether it exists.
TEST_F(Project, TheInitialPresetIsAskedForOnTheHub) {
    struct Case {
        std::string descriptionExtra;
        bool mainHasPresets;
        std::string expected;  // empty: nothing asked for
    };
    const Case cases[] = {
        {R"(,"initialPreset":"Leads/Saw.vykp")", true, "Leads/Saw.vykp"},
        {"", true, "Init.vykp"},  // the main content's first preset
        {"", false, ""},
    };
    for (const Case& c : cases) {
        Corvane::Housekeeper::cleanup();
        std::filesystem::remove_all(root() + "/Ostreline");
        writeMain({}, c.descriptionExtra);
        if (!c.mainHasPresets) std::filesystem::remove(mainContent() + "/presets/Init.vykp");
        // The listener lives for the whole test, so requests recorded for the previous case have
        // to be dropped before the next one.
        listener.loads.clear();
        listener.loadSenders.clear();

        VykProject project(&hub);
        project.loadProject();
        EXPECT_EQ(project.loadInitialPreset(), !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_TRUE(listener.loads.empty());
            continue;
        }
        ASSERT_EQ(listener.loads.size(), 1u);
        EXPECT_EQ(listener.loads[0].get<0>(), project.getMainContent());
        EXPECT_EQ(listener.loads[0].get<1>(), c.expected);
        EXPECT_EQ(listener.loadSenders[0], &project);
    }
}

// Only an object under the module's own name counts. An "overrideSettings" that is an array, or
// one that holds other modules only, gives a null value and no error.
TEST_F(Project, ModuleOverridesComeFromTheDescription) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {R"(,"overrideSettings":[1])", false},
        {R"(,"overrideSettings":{"lfo":{"rate":2}})", false},
        {R"(,"overrideSettings":{"osc":{"transposeRange":24}})", true},
    };
    for (const auto& c : cases) {
        // The overrides are read without loadProject(), so the description held from the previous
        // case must be gone before the new project asks for it.
        Corvane::Housekeeper::cleanup();
        writeMain({}, c.first);
        VykProject project(&hub);
        const picojson::value& v = project.getOverriddenSettings("osc");
        EXPECT_EQ(v.is<picojson::object>(), c.second) << c.first;
        if (c.second) EXPECT_EQ(Corvane::Json::serialize(v), "{\n\t\"transposeRange\":24\n}");
        else EXPECT_TRUE(v.is<picojson::null>()) << c.first;
    }
}

TEST_F(Project, AnswersTheHubWhileItLives) {
    VykProject* answer = nullptr;
    {
        VykProject project(&hub);
        hub.queryCurrentProject.notify(nullptr, answer);
        EXPECT_EQ(answer, &project);
    }
    // Without this reset the pointer from the first query would still be there, now to a destroyed
    // project, and the check could not tell an unanswered query from an answered one.
    answer = nullptr;
    hub.queryCurrentProject.notify(nullptr, answer);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(Project, ARescanFollowsTheDiskAndAnnouncesIt) {
    writeMain();
    createDescriptions();
    VykProject project(&hub);
    project.loadProject();
    // Both files appear after loading, one in the main content and one among the user presets, so
    // a single reloadContents() has to refresh both lists.
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/presets/New.vykp", "{}");
    dir.write("Ostreline/Plumrose 2/presets/Mine.vykp", "{}");
    project.reloadContents();
    EXPECT_EQ(project.getMainContent()->getPresets(), (Strings{"Init.vykp", "New.vykp"}));
    EXPECT_EQ(project.getUserInstruments(), Strings{"Mine.vykp"});
    // Exactly one entry: the initial load is not announced, and the rescan is announced once for
    // both lists together.
    EXPECT_EQ(listener.contentSenders, std::vector<const void*>{&project});

    project.cleanupContent();
    EXPECT_TRUE(project.getExpansions().empty());
}
