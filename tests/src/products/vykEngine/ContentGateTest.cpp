// Readers on other threads and the UI thread's rescans: a reader is never
// left holding content that a rescan deletes, and entering costs no
// allocation and no wait.

#include "src/products/vykEngine/ContentGate.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/VykProject.h"
#include "src/products/vykEngine/filesystem/FileSystem.h"

#include "ContentFixture.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <memory>
#include <thread>

using Vyk::ContentGate;

TEST(ContentGate, AWriterWaitsForReadersAndTurnsNewOnesAway) {
    ContentGate gate;
    std::atomic<int> stage{0};
    std::atomic<bool> refusedWhileWriting{false};

    auto reader = std::make_unique<ContentGate::ReadScope>(gate);
    ASSERT_TRUE(*reader);

    std::thread writer([&] {
        ContentGate::WriteScope write(gate);
        stage = 1;  // only once the reader has left
        while (stage != 2) std::this_thread::yield();
    });
    // The writer is marked but waits for the reader inside.
    while (gate.readers() != 1) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_EQ(stage, 0);
    reader.reset();
    while (stage != 1) std::this_thread::yield();

    {
        ContentGate::ReadScope late(gate);
        refusedWhileWriting = !late;
    }
    EXPECT_TRUE(refusedWhileWriting);
    stage = 2;
    writer.join();

    ContentGate::ReadScope after(gate);
    EXPECT_TRUE(after);
    EXPECT_EQ(gate.readers(), 1);
}

TEST(ContentGate, TheWriterReadsItsOwnContentAndWritesNest) {
    ContentGate gate;
    ContentGate::WriteScope outer(gate);
    {
        ContentGate::WriteScope inner(gate);
        ContentGate::ReadScope read(gate);
        EXPECT_TRUE(read);
    }
    ContentGate::ReadScope read(gate);
    EXPECT_TRUE(read);
    EXPECT_EQ(gate.readers(), 0);
}

class ContentReaders : public EngineTest::ContentTest {};

TEST_F(ContentReaders, LookupsAllocateNothing) {
    writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", R"({"name":"Plumrose 2","vendorName":"Ostreline","vstid":"OsP2"})"}});
    writeArchive("A.vykz", {{"contentDescription.json", R"({"vstid":"OsP2","expansionID":"ABCD"})"}});
    Vyk::VykProject project(nullptr);
    project.loadProject();
    ASSERT_EQ(project.getExpansions().size(), 2u);

    std::string prefixed = "<ABCD>:samples/kick.vyks";
    std::string plain = "samples/kick.vyks";
    const std::string id = "ABCD";
    TestSupport::ScopedAllocationCounter counter;
    {
        ContentGate::ReadScope scope(project.getContentGate());
        EXPECT_TRUE(scope);
        EXPECT_NE(project.parsePath(prefixed), nullptr);
        EXPECT_NE(project.parsePath(plain), nullptr);
        EXPECT_NE(project.findExpansion(id), nullptr);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// A reader thread resolves paths and opens files the way the sampler does
// while the UI thread rescans and reloads everything again and again. Run
// under the sanitizer build, a file system or expansion deleted under the
// reader would show as a use after free.
TEST_F(ContentReaders, NeverRaceARescan) {
    writeFolder("Plumrose 2.vykz", {{"pluginDescription.json", R"({"name":"Plumrose 2","vendorName":"Ostreline","vstid":"OsP2"})"},
                                    {"samples/kick.vyks", "main kick"}});
    writeArchive("A.vykz", {{"contentDescription.json", R"({"vstid":"OsP2","expansionID":"ABCD"})"},
                            {"samples/kick.vyks", "expansion kick"}});
    Vyk::VykProject project(nullptr);
    project.loadProject();

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, refusals{0}, wrong{0};
    std::thread reader([&] {
        const std::string names[] = {"<ABCD>:samples/kick.vyks", "samples/kick.vyks"};
        const std::string expected[] = {"expansion kick", "main kick"};
        int i = 0;
        while (!stop) {
            ContentGate::ReadScope scope(project.getContentGate());
            if (!scope) {
                ++refusals;
                continue;
            }
            std::string path = names[i % 2];
            Vyk::VykExpansion* e = project.parsePath(path);
            if (e && e->getFileSystem()) {
                std::unique_ptr<Vyk::FileSystem::Handle> h(e->getFileSystem()->fopen(path, "rb"));
                char buffer[32] = {};
                const size_t n = h ? h->fread(buffer, 1, sizeof buffer) : 0;
                if (std::string(buffer, n) != expected[i % 2]) ++wrong;
                ++reads;
            }
            ++i;
        }
    });
    // Rescans go on until the reader has read many times while they run.
    while (reads < 10) std::this_thread::yield();
    for (int round = 0; round < 60 || reads < 2000; ++round) {
        project.reloadContents();
        if (round % 10 == 0) project.loadProject();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(reads, 2000);
}
