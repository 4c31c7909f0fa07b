// The process-wide plug-in and parameter descriptions read from the main
// content, in its folder and archive forms, and what the user is told when
// the content cannot give them.

#include "src/products/vykEngine/EngineVstDescriptions.h"

#include "ContentFixture.h"
#include "support/FileModesBind.h"

#include <filesystem>

using EngineTest::ContentTest;
using Vyk::EngineVst;
using Strings = std::vector<std::string>;

namespace {

EngineVst::Description& description() { return **EngineVst::Description::getInstancePtr(); }
EngineVst::Parameters& parameters() { return **EngineVst::Parameters::getInstancePtr(); }

}  // namespace

class EngineDescriptions : public ContentTest {
protected:
    // Builds both, the description first, as the plug-in object does.
    void createBoth() {
        description();
        parameters();
    }
    void expectLoaded() {
        EXPECT_TRUE(description().isComplete());
        EXPECT_EQ(description().getName(), "Plumrose 2");
        EXPECT_EQ(description().getPluginStringID(), "OsP2");
        EXPECT_GE(parameters().getNumParameters(), 1);
        EXPECT_EQ(parameters().getParameterName(0), "Master Volume");
        EXPECT_TRUE(alertMessages().empty()) << alertMessages().front();
    }
    // Without the content's description: the plug-in's shipped identity,
    // nothing of the content (no initial preset, no parameters), and
    // instances stay inert.
    void expectEmpty() {
        EXPECT_FALSE(description().isComplete());
        EXPECT_EQ(description().getName(), "Plumrose 2");
        EXPECT_EQ(description().getVendorName(), "Ostreline");
        EXPECT_EQ(description().getPluginStringID(), "OsP2");
        EXPECT_EQ(description().getEditorWidth(), 800);
        EXPECT_EQ(description().getInitialPreset(), "");
        EXPECT_EQ(parameters().getNumParameters(), 0);
    }
};

TEST_F(EngineDescriptions, BothFormsOfTheMainContentAreRead) {
    copyFolderContent();
    ASSERT_TRUE(std::filesystem::is_directory(mainContent()));
    createBoth();
    expectLoaded();
    Corvane::Housekeeper::cleanup();

    std::filesystem::remove_all(root() + "/Ostreline");
    copyPackedContent();
    ASSERT_TRUE(std::filesystem::is_regular_file(mainContent()));
    createBoth();
    expectLoaded();
}

// One alert names the folders searched; a host that scans or reopens the
// plug-in in the same process is not told again about the same place.
TEST_F(EngineDescriptions, MissingContentIsReportedOnceNamingTheFoldersSearched) {
    createBoth();
    const std::string p = mainContent();
    EXPECT_EQ(alertMessages(), (Strings{"Archive " + p + " is missing (searched for Ostreline/Plumrose 2/"
                                        "Plumrose 2.vykz in " + root() + ")"}));
    for (const auto& a : alerts->alerts()) EXPECT_EQ(a.title, "Vykor Engine");
    expectEmpty();

    Corvane::Housekeeper::cleanup();
    alerts->clear();
    createBoth();
    expectEmpty();
    EXPECT_TRUE(alertMessages().empty()) << alertMessages().front();
}

TEST_F(EngineDescriptions, UnusableFilesAreReportedAsMissing) {
    const std::string p = mainContent();
    const Strings bothMissing{"pluginDescription.json in " + p + ": empty or missing",
                              "Parameters.json in " + p + ": empty or missing"};
    struct Case {
        const char* what;
        EngineTest::Files files;
    };
    const Case cases[] = {
        {"no files", {{"other.json", "{}"}}},
        {"empty files", {{"pluginDescription.json", ""}, {"parameters.json", ""}}},
        // A text that does not parse must not leave a silently inert instance.
        {"syntax errors", {{"pluginDescription.json", R"({"name":"X",)"}, {"parameters.json", "[{"}}},
        {"wrong kinds", {{"pluginDescription.json", R"(["name"])"}, {"parameters.json", R"({"n":"x"})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root() + "/Ostreline");
        writeFolder("Plumrose 2.vykz", c.files);
        alerts->clear();
        createBoth();
        EXPECT_EQ(alertMessages(), bothMissing);
        expectEmpty();
        Corvane::Housekeeper::cleanup();
    }
}

// A content that is there but refused is not "missing": the user is told
// which file or folder, the cause and what to do, once for the whole
// content (by the description) and for each file of a folder that is
// refused on its own. The description keeps what was said for the editor.
TEST_F(EngineDescriptions, ARefusedContentIsToldWithTheCauseAndWhatToDo) {
    const std::string p = mainContent();
    const std::string denied = " cannot be read: permission denied. Give every user read access to it ";
    const std::string file = denied + "(chmod a+r, as its owner or as root) or install Plumrose 2 again.";
    const std::string folder =
        denied + "and to what it holds (chmod -R a+rX, as its owner or as root) or install Plumrose 2 again.";
    struct Case {
        const char* what;
        bool packed;
        std::string refused;  // made mode 000
        std::string told;
        bool descriptionRead, parametersRead;
    };
    const Case cases[] = {
        {"the archive", true, p, "Archive " + p + file, false, false},
        {"the folder", false, p, "Folder " + p + folder, false, false},
        {"the description", false, p + "/pluginDescription.json", "pluginDescription.json in " + p + file, false, true},
        {"the parameter table", false, p + "/parameters.json", "Parameters.json in " + p + file, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root() + "/Ostreline");
        if (c.packed)
            copyPackedContent();
        else
            copyFolderContent();
        const auto mode = std::filesystem::status(c.refused).permissions();
        std::filesystem::permissions(c.refused, std::filesystem::perms::none);
        {
            TestSupport::FileModesBind bind;
            if (!bind.refuses(c.refused)) {
                std::filesystem::permissions(c.refused, mode);
                GTEST_SKIP() << bind.why();
            }
            alerts->clear();
            createBoth();
        }
        std::filesystem::permissions(c.refused, mode);
        EXPECT_EQ(alertMessages(), Strings{c.told});
        for (const auto& a : alerts->alerts()) EXPECT_EQ(a.title, "Vykor Engine");
        EXPECT_EQ(description().isComplete(), c.descriptionRead);
        EXPECT_EQ(description().getContentFault(), c.descriptionRead ? "" : c.told);
        EXPECT_EQ(parameters().getNumParameters() > 0, c.parametersRead);
        Corvane::Housekeeper::cleanup();
    }
}

// What the editor of an inert instance says comes from the description:
// nothing for a missing content (the editor names the folders searched),
// the alert's text for a content there but unusable.
TEST_F(EngineDescriptions, TheFaultKeptIsWhatTheUserWasTold) {
    createBoth();
    EXPECT_EQ(description().getContentFault(), "") << "missing";
    Corvane::Housekeeper::cleanup();
    writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", "{"}});
    alerts->clear();
    createBoth();
    EXPECT_EQ(description().getContentFault(), "pluginDescription.json in " + mainContent() + ": empty or missing");
    EXPECT_EQ(alertMessages().front(), description().getContentFault());
}

// The instrument writes a stereo pair: a description announcing fewer output
// pins would have it write past the host's buffers, and a huge count would
// make huge buffers. The pins are the instrument's, and the user is told.
TEST_F(EngineDescriptions, ChannelCountsAreThoseTheInstrumentPlays) {
    const std::string p = mainContent();
    struct Case {
        const char* counts;
        int outputs, inputs;
        bool told;
    };
    const Case cases[] = {
        {R"("numOutputs":2,"numInputs":0)", 2, 0, false},
        {R"("numInputs":2)", 2, 2, false},
        {R"("numOutputs":1)", 2, 0, true},
        {R"("numOutputs":0)", 2, 0, true},
        {R"("numOutputs":-5)", 2, 0, true},
        {R"("numOutputs":1000000000)", 2, 0, true},
        {R"("numInputs":1000000000)", 2, 2, true},
        {R"("numInputs":-1)", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        std::filesystem::remove_all(root() + "/Ostreline");
        writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", std::string(R"({"name":"P",)") + c.counts + "}"}});
        alerts->clear();
        EXPECT_EQ(description().getNumOutputs(), c.outputs);
        EXPECT_EQ(description().getNumInputs(), c.inputs);
        const Strings messages = alertMessages();
        ASSERT_EQ(messages.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(messages[0].rfind("pluginDescription.json in " + p + ": ", 0), 0u) << messages[0];
            EXPECT_NE(messages[0].find("2 outputs and " + std::to_string(c.inputs) + " inputs are used"),
                      std::string::npos)
                << messages[0];
        }
        Corvane::Housekeeper::cleanup();
    }
}

// A bend range outside 0 to 127 semitones is passed over, and the alert
// names the file, the member and the ranges that play.
TEST_F(EngineDescriptions, BendRangesOutOfRangeAreToldAndPassedOver) {
    const std::string p = mainContent();
    struct Case {
        const char* ranges;
        int up, down;
        const char* told;  // empty: nothing
    };
    const Case cases[] = {
        {R"("pitchBendRangeUp":24,"pitchBendRangeDown":127)", 24, 127, ""},
        {R"("pitchBendRangeUp":2000)", 12, 12, "\"pitchBendRangeUp\" is 2000, outside 0 to 127"},
        {R"("pitchBendRangeDown":-1,"pitchBendRange":3)", 3, 3, "\"pitchBendRangeDown\" is -1, outside 0 to 127"},
        {R"("pitchBendRange":4294967298)", 12, 12, "\"pitchBendRange\" is 4294967298, outside 0 to 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ranges);
        std::filesystem::remove_all(root() + "/Ostreline");
        writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", std::string(R"({"name":"P",)") + c.ranges + "}"}});
        alerts->clear();
        EXPECT_EQ(description().getPitchBendRangeUp(), c.up);
        EXPECT_EQ(description().getPitchBendRangeDown(), c.down);
        const Strings messages = alertMessages();
        ASSERT_EQ(messages.size(), *c.told ? 1u : 0u);
        if (*c.told) {
            EXPECT_EQ(messages[0].rfind("pluginDescription.json in " + p + ": " + c.told, 0), 0u) << messages[0];
            EXPECT_NE(messages[0].find("the bend ranges are up " + std::to_string(c.up) + " and down " +
                                       std::to_string(c.down)),
                      std::string::npos)
                << messages[0];
        }
        Corvane::Housekeeper::cleanup();
    }
}

TEST_F(EngineDescriptions, AFileThatIsNoArchiveHoldsNothing) {
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz", "not an archive");
    createBoth();
    const std::string p = mainContent();
    EXPECT_EQ(alertMessages(), (Strings{"pluginDescription.json in " + p + ": empty or missing",
                                        "Parameters.json in " + p + ": empty or missing"}));
}

TEST_F(EngineDescriptions, ReadOncePerLifetimeOfTheSingletons) {
    copyFolderContent();
    createBoth();
    EngineVst::Description* first = &description();

    // Later instances share the objects, whatever happened to the content.
    std::filesystem::remove_all(root() + "/Ostreline");
    createBoth();
    EXPECT_EQ(&description(), first);
    EXPECT_EQ(description().getName(), "Plumrose 2");
    EXPECT_TRUE(alertMessages().empty());

    // Once every instance is gone, the next one reads again.
    Corvane::Housekeeper::cleanup();
    EXPECT_EQ(*EngineVst::Description::getInstancePtr(true), nullptr);
    createBoth();
    EXPECT_EQ(alertMessages().size(), 1u) << "one alert for a missing content";
    expectEmpty();
}
