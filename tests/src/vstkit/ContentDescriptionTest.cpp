// The installed content's descriptions and configuration, as the framework
// reads them: the instrument is what its files say, and the files are in the
// system's JSON text form.
#include "src/vstkit/Configuration.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"

#include "platform/vst2/aeffectx.h"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <filesystem>
#include <set>

using namespace Corvane;
using TestSupport::readFile;

namespace {

std::string contentRoot() { return TestSupport::sourceDir() + "/content"; }
std::string installDir() { return contentRoot() + "/Ostreline/Plumrose 2"; }
std::string mainContent(const std::string& file) { return installDir() + "/Plumrose 2.vykz/" + file; }

}  // namespace

TEST(ContentDescription, FilesAreInTheSystemTextForm) {
    for (const std::string name : {"pluginDescription.json", "parameters.json"}) {
        const std::string text = readFile(mainContent(name));
        picojson::value v;
        std::string error;
        // The test stops here on a parse failure, because v is serialized on the next line and
        // would hold nothing meaningful.
        ASSERT_TRUE(Json::parse(v, text, error)) << name << ": " << error;
        // The comparison is on the whole text, so a file that parses well still fails when its
        // spacing, line ends or key order differ from what Json::serialize writes.
        EXPECT_EQ(Json::serialize(v), text) << name;
    }
}

TEST(ContentDescription, PluginDescriptionOfTheInstrument) {
    const JsonPluginDescription d(readFile(mainContent("pluginDescription.json")));
    EXPECT_EQ(d.getName(), "Plumrose 2");
    EXPECT_EQ(d.getProductName(), "Plumrose 2");
    EXPECT_EQ(d.getVendorName(), "Ostreline");
    EXPECT_EQ(d.getPluginStringID().size(), 4u);
    // CCONST packs the four characters into one integer with the first in the highest byte, so
    // this is 0x4F735032.
    EXPECT_EQ(d.getPluginID(), CCONST('O', 's', 'P', '2'));
    EXPECT_TRUE(d.isSynth());
    EXPECT_EQ(d.getCategory(), kPlugCategSynth);
    EXPECT_EQ(d.getNumInputs(), 0);
    EXPECT_EQ(d.getNumOutputs(), 2);
    EXPECT_TRUE(d.hasMidiOut());
    EXPECT_TRUE(d.hasJavascriptSupport()) << "the editor is built by the content's scripts";
    EXPECT_EQ(d.getControlRate(), 128);
    EXPECT_GT(d.getEditorWidth(), 100);
    EXPECT_GT(d.getEditorHeight(), 100);
    EXPECT_EQ(d.getPitchBendRangeUp(), 2);
    EXPECT_EQ(d.getPitchBendRangeDown(), 2);
    const picojson::value& versions = d.getCustomOption("compatibleTemplateVersions");
    // The type and emptiness checks are ASSERTs because get needs a value that is an array, and an
    // empty one would let the loop below pass without checking anything.
    ASSERT_TRUE(versions.is<picojson::array>());
    ASSERT_FALSE(versions.get<picojson::array>().empty());
    for (const picojson::value& v : versions.get<picojson::array>()) EXPECT_TRUE(v.is<std::string>());
    // The names fit what hosts show.
    EXPECT_LT(d.getName().size(), size_t(kVstMaxEffectNameLen));
    // size() leaves out the terminating zero, so strictly less keeps one byte free for it.
    EXPECT_LT(d.getVendorName().size(), size_t(kVstMaxVendorStrLen));

    // Set before the install path is asked for: the expected path is this root followed by the
    // vendor and product names.
    TestSupport::ScopedEnv env("CORVANE_APPLICATION_SUPPORT", contentRoot());
    // The path ends in a slash, which is why the next line appends the folder name without a
    // separator.
    EXPECT_EQ(d.getInstallPath().toString(), installDir() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(d.getInstallPath().toString() + "Plumrose 2.vykz"));
}

TEST(ContentDescription, ParameterTableOfTheInstrument) {
    JsonParametersDescription t;
    ASSERT_TRUE(t.setState(readFile(mainContent("parameters.json"))));
    ASSERT_GE(t.getNumParameters(), 1);
    EXPECT_EQ(t.getParameterName(0), "Master Volume");
    std::set<std::string> ids;
    for (int i = 0; i < t.getNumParameters(); ++i) {
        SCOPED_TRACE(i);
        // Names and short names fit their host fields whole.
        EXPECT_FALSE(t.getParameterName(i).empty());
        EXPECT_LT(t.getParameterName(i).size(), size_t(kVstMaxLabelLen));
        EXPECT_LT(t.getParameterShortName(i).size(), size_t(kVstMaxShortLabelLen));
        EXPECT_TRUE(t.canParameterBeAutomated(i));
        std::string id;
        // An entry without a readable id ends the test before a stale or empty string could enter
        // the set.
        ASSERT_TRUE(Json::read(t.getParameterTable().get<picojson::array>()[i], "id", id));
        // insert reports false in second when the id is already there, so this holds every id to
        // be unique across the table.
        EXPECT_TRUE(ids.insert(id).second) << "id used twice: " << id;
    }
}

TEST(ContentDescription, InstallationConfigurationLoads) {
    Housekeeper::cleanup();
    TestSupport::TempDir support;
    // The test works on a copy, as setString below changes config.properties and would otherwise
    // alter the content itself.
    TestSupport::copyTree(contentRoot(), support.path());
    TestSupport::ScopedAlertRecorder alerts;
    const std::string dir = support.path() + "/Ostreline/Plumrose 2";
    Configuration* c = Configuration::createOrAlert(dir);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(alerts->count(), 0u);
    // Read before the new key is set, so the final comparison proves that the old text is kept
    // byte for byte and the key is added as one line at the end.
    const std::string shipped = readFile(dir + "/config.properties");
    c->setString("A", "Init");
    Housekeeper::cleanup();
    // The shipped explanation stays above the keys.
    EXPECT_EQ(readFile(dir + "/config.properties"), shipped + "A: Init\n");
}
