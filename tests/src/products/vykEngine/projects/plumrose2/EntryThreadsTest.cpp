// Hosts that scan plug-ins in parallel call the entry from several threads at
// once and open and close what it gives them there. The process-wide set-up
// the entry does (the editor's hooks into the skin store, the front end's
// script classes, the editor factory) happens once, and nothing of it is
// raced for: this suite runs under ThreadSanitizer too.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace EngineProductTest;

namespace {

class ThreadsPluginEntry : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        copyFolderContent();
    }
};

}  // namespace

TEST_F(ThreadsPluginEntry, EightThreadsMakeOpenAndCloseInstancesAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kInstances = 100;
    std::atomic<int> opened{0};
    for (int made = 0; made < kInstances; made += kThreads) {
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads && made + t < kInstances; ++t) {
            hosts.emplace_back([&, started] {
                started.wait();
                AEffect* e = VSTPluginMain(&Host::callback);
                if (!e) return;
                dispatch(e, effOpen);
                if (engineOf(e)->getProject()) ++opened;
                dispatch(e, effClose);
            });
        }
        go.set_value();
        for (std::thread& h : hosts) h.join();
    }
    EXPECT_EQ(opened.load(), kInstances);
}
