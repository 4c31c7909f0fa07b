// One unit of content: its description, its file system and the lists of
// what it holds, in folder and archive form.

#include "src/products/vykEngine/VykExpansion.h"

#include "src/products/vykEngine/filesystem/FileSystem.h"

#include "ContentFixture.h"

#include <Poco/Delegate.h>

#include <stdexcept>

using EngineTest::ContentTest;
using EngineTest::Files;
using Vyk::VykExpansion;
using Strings = std::vector<std::string>;

// A key of the wrong type counts as absent. The id falls back to the plug-in id, so that one has
// to be settled first: with "expansionID":7 the result is "OsP2". Valid JSON that is no object,
// such as "[1,2]", still gets the defaults, unlike text that does not parse.
TEST(ContentDescription, KeysTakeTheirDefaultsWhenAbsentOrOfAnotherType) {
    struct Case {
        const char* text;
        Strings expected;  // name, vendor, vstid, expansionID
    };
    const Case cases[] = {
        {"{}", {"Factory", "", "", ""}},
        {R"({"name":"Strings","vendor":"Ostreline","vstid":"OsP2","expansionID":"STR1"})",
         {"Strings", "Ostreline", "OsP2", "STR1"}},
        // The id defaults to the plug-in id.
        {R"({"vstid":"XYZW"})", {"Factory", "", "XYZW", "XYZW"}},
        {R"({"name":12,"vendor":true,"vstid":"OsP2","expansionID":7})", {"Factory", "", "OsP2", "OsP2"}},
        {"[1,2]", {"Factory", "", "", ""}},
        // A syntax error leaves the description as it was built: empty.
        {R"({"name":"Broken",)", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        // A new description for each case, so that no value is left over from the one before.
        VykExpansion::ContentDescription d;
        d.setState(std::string(c.text));
        EXPECT_EQ((Strings{d.name, d.vendor, d.vstid, d.expansionID}), c.expected) << c.text;
    }
}

// getState() adds its keys to the object it is given and leaves "extra" alone. The id is written
// as it was resolved, "OsP2", although the input had none, and the vendor is written even when
// empty. The keys come out in alphabetical order because picojson keeps an object in a sorted map.
TEST(ContentDescription, WritesItsKeysAndKeepsTheOthers) {
    VykExpansion::ContentDescription d;
    d.setState(std::string(R"({"name":"Pads","vstid":"OsP2"})"));
    picojson::value state = Corvane::Json::emptyObject();
    Corvane::Json::set(state, "extra", 1);
    d.getState(state);
    EXPECT_EQ(Corvane::Json::serialize(state),
              "{\n\t\"expansionID\":\"OsP2\",\n\t\"extra\":1,\n\t\"name\":\"Pads\",\n\t\"vendor\":\"\",\n\t"
              "\"vstid\":\"OsP2\"\n}");
}

class Expansion : public ContentTest {
protected:
    // Used for both the folder and the archive test, so the two forms must give the same lists.
    // Several entries are there to be left out.
    const Files content{
        {"contentDescription.json", R"({"name":"Extra","vstid":"OsP2","expansionID":"EXT1"})"},
        {"presets/Bass.vykp", "{}"},
        {"presets/Leads/Mono/Saw.vykp", "{}"},
        {"presets/Leads/notes.txt", "not a preset"},
        {"multisamples/Piano.vykm", "{}"},
        {"multisamples/Extra/Strings.vykm", "{}"},  // one folder down: not listed
        {"multisamples/Organ.vykm", "{}"},
        {"samples/kick.vyks", "{}"},
        {"samples/Kick.VYKS", "{}"},     // the extension test is exact
        {"samples/.hidden.vyks", "{}"},  // hidden files are not content
        {"samples/drums/snare.vyks", "{}"},
        {"samples/drums/snare.vykr", "frames"},
    };

    // Paths are relative to the folder of their kind, without "presets/" or "samples/". Presets
    // and samples are found at any depth shown here, multisamples only directly in their folder.
    // The lists are sorted before comparing, so this check does not depend on the order of either
    // form.
    void expectLists(const VykExpansion& e) {
        ASSERT_NE(e.getFileSystem(), nullptr);
        EXPECT_EQ(e.getDescription().name, "Extra");
        EXPECT_EQ(e.getId(), "EXT1");
        EXPECT_EQ(sortedCopy(e.getPresets()), (Strings{"Bass.vykp", "Leads/Mono/Saw.vykp"}));
        EXPECT_EQ(sortedCopy(e.getMultisamples()), (Strings{"Organ.vykm", "Piano.vykm"}));
        EXPECT_EQ(sortedCopy(e.getSamples()), (Strings{"drums/snare.vyks", "kick.vyks"}));
    }
    // Takes its argument by value, so the list of the expansion keeps its own order.
    static Strings sortedCopy(Strings v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(Expansion, ListsWhatAFolderHoldsInListingOrder) {
    writeFolder("Extra.vykz", content);
    VykExpansion e(nullptr, install() + "Extra.vykz");
    expectLists(e);
    // Folder listing: sub-folders first, then files.
    EXPECT_EQ(e.getSamples(), (Strings{"drums/snare.vyks", "kick.vyks"}));
    EXPECT_EQ(e.getPath(), install() + "Extra.vykz");
}

TEST_F(Expansion, ListsWhatAnArchiveHolds) {
    writeArchive("Extra.vykz", content);
    VykExpansion e(nullptr, install() + "Extra.vykz");
    expectLists(e);
}

// The description is looked for inside the archive first and then in the folder that holds it.
// This one has no expansionID, so the id is its plug-in id.
TEST_F(Expansion, AnArchiveWithoutItsOwnDescriptionTakesTheOneBesideIt) {
    writeArchive("Extra.vykz", {{"presets/A.vykp", "{}"}});
    dir.write("Ostreline/Plumrose 2/contentDescription.json", R"({"name":"Beside","vstid":"OsP2"})");
    VykExpansion e(nullptr, install() + "Extra.vykz");
    EXPECT_EQ(e.getDescription().name, "Beside");
    EXPECT_EQ(e.getId(), "OsP2");
    EXPECT_EQ(e.getPresets(), Strings{"A.vykp"});
}

// A path that cannot be opened is no error for the constructor. The description takes the same
// defaults as "{}" does, with the name "Factory".
TEST_F(Expansion, APathThatDoesNotOpenHasNoFileSystemAndEmptyLists) {
    VykExpansion e(nullptr, install() + "Nothing.vykz");
    EXPECT_EQ(e.getFileSystem(), nullptr);
    EXPECT_TRUE(e.getPresets().empty() && e.getMultisamples().empty() && e.getSamples().empty());
    EXPECT_EQ(e.getDescription().name, "Factory");
    EXPECT_EQ(e.getId(), "");
}

TEST_F(Expansion, ARescanFollowsTheDisk) {
    writeFolder("Extra.vykz", {{"presets/A.vykp", "{}"}});
    VykExpansion e(nullptr, install() + "Extra.vykz");
    EXPECT_EQ(e.getPresets(), Strings{"A.vykp"});

    // Adds to the folder and removes nothing, so A.vykp is still there for the rescan to find
    // beside B.vykp.
    writeFolder("Extra.vykz", {{"presets/B.vykp", "{}"}, {"samples/s.vyks", "{}"}});
    e.reloadExpansionContents();
    EXPECT_EQ(e.getPresets(), (Strings{"A.vykp", "B.vykp"}));
    EXPECT_EQ(e.getSamples(), Strings{"s.vyks"});

    std::filesystem::remove_all(install() + "Extra.vykz");
    // With the folder gone, the rescan drops the file system as well as the lists, just as if the
    // path had never opened.
    e.reloadExpansionContents();
    EXPECT_EQ(e.getFileSystem(), nullptr);
    EXPECT_TRUE(e.getPresets().empty() && e.getSamples().empty());
}

// Rows follow the order of the lists, not the order of writing: "Organ.vykm" is row 0 although
// Piano was written first.
TEST_F(Expansion, ListDataSourcesShowSamplesAndMultisamples) {
    writeFolder("Extra.vykz", {{"samples/a.vyks", "{}"},
                               {"samples/b.vyks", "{}"},
                               {"samples/c.vyks", "{}"},
                               {"multisamples/Piano.vykm", "{}"},
                               {"multisamples/Organ.vykm", "{}"}});
    VykExpansion e(nullptr, install() + "Extra.vykz");
    const VykExpansion::SamplesDataSource& samples = e.getSamplesDataSource();
    const VykExpansion::MultiSamplesDataSource& multisamples = e.getMultiSamplesDataSource();
    EXPECT_EQ(samples.getNumberOfItems(), 3);
    EXPECT_EQ(multisamples.getNumberOfItems(), 2);
    EXPECT_EQ(samples.getRowText(1), "b.vyks");
    EXPECT_EQ(multisamples.getRowText(0), "Organ.vykm");
    EXPECT_EQ(&samples.getExpansion(), &e);
    // Two items make rows 0 and 1, so 2 is the first index past the end. It throws, as a negative
    // one does, and gives no empty text.
    EXPECT_THROW(multisamples.getRowText(2), std::out_of_range);
    EXPECT_THROW(samples.getRowText(-1), std::out_of_range);
}

namespace {

// One log serves both sources. The sender tells them apart, and the vector keeps the order in
// which the events came.
struct SizeLog {
    void onSize(const void* sender, const int& count) { sizes.emplace_back(sender, count); }
    std::vector<std::pair<const void*, int>> sizes;
};

}  // namespace

TEST_F(Expansion, ARescanTellsTheListSourcesTheirSizesSamplesFirst) {
    writeFolder("Extra.vykz", {{"samples/a.vyks", "{}"}, {"multisamples/Piano.vykm", "{}"}});
    VykExpansion e(nullptr, install() + "Extra.vykz");
    SizeLog log;
    // Connected after the constructor's own scan, so the log holds only what the rescans send.
    e.getSamplesDataSource().sizeChangedEvent += Poco::delegate(&log, &SizeLog::onSize);
    e.getMultiSamplesDataSource().sizeChangedEvent += Poco::delegate(&log, &SizeLog::onSize);

    writeFolder("Extra.vykz", {{"samples/b.vyks", "{}"}});
    e.reloadExpansionContents();
    using Sizes = std::vector<std::pair<const void*, int>>;
    // Samples are 2 because a.vyks is still there. The multisamples did not change and are
    // reported all the same: a rescan sends the size even if it is the old one.
    EXPECT_EQ(log.sizes, (Sizes{{&e.getSamplesDataSource(), 2}, {&e.getMultiSamplesDataSource(), 1}}));

    // A content that is gone empties the views too.
    std::filesystem::remove_all(install() + "Extra.vykz");
    log.sizes.clear();
    e.reloadExpansionContents();
    EXPECT_EQ(log.sizes, (Sizes{{&e.getSamplesDataSource(), 0}, {&e.getMultiSamplesDataSource(), 0}}));

    // The log was made after the expansion and is destroyed before it, so the sources must let go
    // of it here.
    e.getSamplesDataSource().sizeChangedEvent -= Poco::delegate(&log, &SizeLog::onSize);
    e.getMultiSamplesDataSource().sizeChangedEvent -= Poco::delegate(&log, &SizeLog::onSize);
}
