// Constants filled when the program image loads.

#include "src/products/vykEngine/EngineContent.h"
#include "src/products/vykEngine/VykKeys.h"
#include "src/products/vykEngine/VykProject.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A copy taken by another static object while the image loads, as the
// sampler's base folder is: the project's folder is filled before it.
const std::string samplesCopiedAtLoad = Vyk::VykProject::kDefaultSamplesFolder;

}  // namespace

TEST(EngineConstants, FolderNamesAreThereBeforeAnyCodeRuns) {
    EXPECT_EQ(samplesCopiedAtLoad, "samples/");
    EXPECT_EQ(Vyk::VykProject::kDefaultMultisamplesFolder, "multisamples/");
}

TEST(EngineConstants, ModuleStateKeys) {
    const std::pair<const std::string*, const char*> keys[] = {
        {&Vyk::key_isSealed, "isSealed"},
        {&Vyk::key_processingLevel, "processingLevel"},
        {&Vyk::key_timeDivManager, "timeDivManager"},
        {&Vyk::key_currentPresetParameters, "currentPresetParameters"},
        {&Vyk::key_pluginSettings, "pluginSettings"},
        {&Vyk::key_stash, "stash"},
        {&Vyk::key_customFeedbackPlugin, "customFeedbackPlugin"},
        {&Vyk::key_js, "js"},
        {&Vyk::key_ncpp, "ncpp"},
        {&Vyk::key_parameters, "parameters"},
        {&Vyk::key_json, "json"},
    };
    for (const auto& k : keys) EXPECT_EQ(*k.first, k.second);
}

TEST(EngineConstants, TheInstallDirectoryFollowsTheApplicationSupportFolder) {
    {
        TestSupport::ScopedEnv env("CORVANE_APPLICATION_SUPPORT", "/tmp/support/");
        EXPECT_EQ(Vyk::engineInstallDirectory(), "/tmp/support/Ostreline/Plumrose 2/");
        EXPECT_EQ(Vyk::mainContentPath(), "/tmp/support/Ostreline/Plumrose 2/Plumrose 2.vykz");
    }
    // Without the override: the first data folder holding the main content;
    // what is written goes below the user's data folder.
    TestSupport::TempDir temp;
    temp.write("sys/Ostreline/Plumrose 2/Plumrose 2.vykz", "");
    TestSupport::ScopedEnv unset("CORVANE_APPLICATION_SUPPORT", "");
    TestSupport::ScopedEnv home("XDG_DATA_HOME", temp.file("data"));
    TestSupport::ScopedEnv dirs("XDG_DATA_DIRS", temp.file("none") + ":" + temp.file("sys"));
    EXPECT_EQ(Vyk::engineInstallDirectory(), temp.file("sys/Ostreline/Plumrose 2/"));
    EXPECT_EQ(Vyk::engineUserDirectory(), temp.file("data/Ostreline/Plumrose 2/"));
    EXPECT_EQ(Vyk::engineContentSearchText(), temp.file("data") + ", " + temp.file("none") + ", " + temp.file("sys"));
    std::filesystem::remove(temp.file("sys/Ostreline/Plumrose 2/Plumrose 2.vykz"));
    EXPECT_EQ(Vyk::engineInstallDirectory(), temp.file("data/Ostreline/Plumrose 2/"));
}
