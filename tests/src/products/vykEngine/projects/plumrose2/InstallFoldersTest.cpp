// Where an instance finds its content without the override folder (the XDG
// data folders) and where it writes: with the content installed for every
// user in a system folder it cannot write to, the configuration it saves and
// the user's presets land in the user's data folder, and are read from there
// by the next instance, while the system folder stays exactly as installed.
#include "EngineFixture.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/vstkit/Configuration.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

using namespace EngineProductTest;
using Vyk::EngineVst;

namespace {

namespace fs = std::filesystem;

// Every file below `root` with its content.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = TestSupport::readFile(entry.path().string());
    }
    return files;
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

class InstallFoldersTest : public EngineTest {
protected:
    std::string system() const { return world.file("usr/share"); }
    std::string userData() const { return world.file("home/.local/share"); }
    std::string systemInstall() const { return system() + "/Ostreline/Plumrose 2/"; }
    std::string userInstall() const { return userData() + "/Ostreline/Plumrose 2/"; }

    TestSupport::TempDir world;
    TestSupport::ScopedEnv noOverride{"CORVANE_APPLICATION_SUPPORT", ""};
    TestSupport::ScopedEnv home{"HOME", world.file("home")};
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", ""};
    TestSupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", world.file("usr/local/share") + ":" + system()};
};

TEST_F(InstallFoldersTest, ASystemInstallIsReadThereAndWrittenBelowTheUsersDataFolder) {
    TestSupport::copyTree(TestSupport::binaryDir() + "/content", system());
    fs::create_directories(world.file("home"));
    // Read-only as a system folder is (root is not stopped by it: the
    // snapshot below is what shows that nothing was written there).
    for (const auto& entry : fs::recursive_directory_iterator(system()))
        fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    const auto installed = snapshot(system());

    {
        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        EXPECT_EQ(systemInstall(), engine->getInstallPath().toString());
        EXPECT_EQ(userInstall(), engine->getUserPath().toString());
        start(e);
        ASSERT_NE(nullptr, engine->getProject());
        ASSERT_NE(nullptr, engine->getProject()->getMainContent()->getFileSystem()) << "the system's content";
        ASSERT_NE(nullptr, engine->getConfiguration()) << "read from the system's config.properties";
        engine->getConfiguration()->setString("remembered", "yes");
        engine->getProject()->saveUserInstrument("Mine", "{\"layers\":[]}");
        EXPECT_TRUE(contains(engine->getProject()->getUserInstruments(), "Mine.vykp"));
        close(e);
        Corvane::Housekeeper::cleanup();  // the last instance: the configuration is saved
    }
    EXPECT_TRUE(alerts->alerts().empty()) << alerts->last().message;
    EXPECT_EQ(installed, snapshot(system())) << "nothing written into the system folder";
    EXPECT_TRUE(fs::is_regular_file(userInstall() + "presets/Mine.vykp"));
    ASSERT_TRUE(fs::is_regular_file(userInstall() + "config.properties"));
    EXPECT_NE(std::string::npos, TestSupport::readFile(userInstall() + "config.properties").find("remembered: yes"));
    EXPECT_FALSE(fs::exists(userInstall() + "Plumrose 2.vykz")) << "the content is not copied";

    // The next instance: the content is still the system's (the user's folder
    // holding the vendor's folder does not hide it), the user's files are
    // read first.
    {
        AEffect* e = create();
        EngineVst* engine = engineOf(e);
        EXPECT_EQ(systemInstall(), engine->getInstallPath().toString());
        start(e);
        ASSERT_NE(nullptr, engine->getConfiguration());
        EXPECT_EQ("yes", engine->getConfiguration()->getString("remembered", ""));
        EXPECT_TRUE(contains(engine->getProject()->getUserInstruments(), "Mine.vykp"));
        close(e);
    }
    EXPECT_TRUE(alerts->alerts().empty()) << alerts->last().message;
}

// Expansions are listed where the user can put them and where the system
// installed them, each opened from the folder it was found in.
TEST_F(InstallFoldersTest, ExpansionsComeFromTheUsersFolderAndTheInstallFolder) {
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", system());
    fs::create_directories(world.file("home"));
    const auto pack = [](const std::string& archive, const std::string& expansionId) {
        const std::string scratch = archive + ".folder";
        writeFile(scratch + "/contentDescription.json",
                                      "{\"expansionID\":\"" + expansionId + "\",\"vstid\":\"OsP2\",\"name\":\"" +
                                          expansionId + "\"}");
        writeFile(archive, "");
        ASSERT_TRUE(Vyk::VirtualFileSystem::writeArchiveHeader(archive));
        Vyk::PhysicalFileSystem source(scratch);
        Vyk::VirtualFileSystem target(archive);
        ASSERT_TRUE(target.copyAllFilesFrom(&source, {}));
        fs::remove_all(scratch);
    };
    pack(systemInstall() + "B.vykz", "BBBB");
    pack(userInstall() + "A.vykz", "AAAA");

    AEffect* e = create();
    EngineVst* engine = engineOf(e);
    start(e);
    const auto& expansions = engine->getProject()->getExpansions();
    ASSERT_EQ(3u, expansions.size());
    EXPECT_EQ("AAAA", expansions[1]->getId());
    EXPECT_EQ("BBBB", expansions[2]->getId());
    EXPECT_NE(nullptr, expansions[1]->getFileSystem());
    EXPECT_NE(nullptr, expansions[2]->getFileSystem());
    close(e);
}
