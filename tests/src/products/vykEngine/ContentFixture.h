#pragma once
// An Application Support root in a temporary folder, pointed to by
// CORVANE_APPLICATION_SUPPORT for the fixture's lifetime, with helpers that
// write content in its folder form and pack folders into archives. The
// process-wide singletons (descriptions, configurations) are destroyed before
// and after each test, and alerts are recorded.

#include "patterns/Singleton.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"
#include "support/UiThreadFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace EngineTest {

using Files = std::map<std::string, std::string>;

class ContentTest : public TestSupport::UiThreadTest {
protected:

    std::string root() const { return dir.path(); }
    // The install directory, ending with '/'.
    std::string install() const { return dir.path() + "/Ostreline/Plumrose 2/"; }
    std::string mainContent() const { return install() + "Plumrose 2.vykz"; }

    // Writes every file below `folder` (relative to the install directory).
    void writeFolder(const std::string& folder, const Files& files) const {
        for (const auto& f : files) dir.write("Ostreline/Plumrose 2/" + folder + "/" + f.first, f.second);
    }
    // Writes the files into a packed archive `archive` of the install
    // directory (built through a scratch folder).
    void writeArchive(const std::string& archive, const Files& files) const {
        const std::string scratch = "scratch/" + archive;
        for (const auto& f : files) dir.write(scratch + "/" + f.first, f.second);
        const std::string path = install() + archive;
        dir.write("Ostreline/Plumrose 2/" + archive, "");
        if (!Vyk::VirtualFileSystem::writeArchiveHeader(path)) throw std::runtime_error("cannot write " + path);
        Vyk::PhysicalFileSystem source(dir.file(scratch));
        Vyk::VirtualFileSystem target(path);
        if (!target.copyAllFilesFrom(&source, {})) throw std::runtime_error("cannot pack " + path);
    }
    // content/ of the repository (the folder form of the main content).
    void copyFolderContent() const { TestSupport::copyTree(TestSupport::sourceDir() + "/content", root()); }
    // The build's content (the packed main content).
    void copyPackedContent() const { TestSupport::copyTree(TestSupport::binaryDir() + "/content", root()); }

    std::vector<std::string> alertMessages() {
        std::vector<std::string> messages;
        for (const auto& a : alerts->alerts()) messages.push_back(a.message);
        return messages;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
    TestSupport::ScopedAlertRecorder alerts;
};

}  // namespace EngineTest
