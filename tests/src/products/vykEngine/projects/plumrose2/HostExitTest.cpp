// Hosts that crash, are stopped by their user or quit without closing their
// plug-ins exit with instances open: whatever the instances' threads are
// doing then (a reverb's impulses loading and being transformed) runs on
// while the process exits, and must find nothing of the process gone from
// under it. Each run is a process of its own (exit-host): four instances
// take a reverb preset's state, render a block and the process exits a
// moment later, the moments spread over the quarter second a load takes.

#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

TEST(SlowHostExit, AHostExitingWhileReverbsLoadNeverCrashes) {
    TestSupport::TempDir dir;
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", dir.path());
    const std::string content = dir.file("Ostreline/Plumrose 2/Plumrose 2.vykz");
    // The impulses the reverb presets name, made as the build makes them.
    const TestSupport::ProcessResult gen = TestSupport::runProcess({TestSupport::binaryDir() + "/bin/sample-gen", content});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    const std::string smallRoom = content + "/presets/Small Room Pad.vykp";
    const std::string longHall = content + "/presets/Long Hall Pad.vykp";

    constexpr int kRuns = 50;
    for (int run = 0; run < kRuns; ++run) {
        // 0 to 245 ms after the loads.
        const int delayMs = run * 250 / kRuns;
        const TestSupport::ProcessResult exited = TestSupport::runProcess(
            {TestSupport::binaryDir() + "/bin/exit-host", TestSupport::pluginPath("Plumrose2"), std::to_string(delayMs),
             smallRoom, longHall, smallRoom, longHall},
            {{"CORVANE_APPLICATION_SUPPORT", dir.path()}, {"CORVANE_TEST_QUIET", "1"}});
        EXPECT_EQ(exited.exitCode, 0) << "the process exiting " << delayMs << " ms after the loads: " << exited.err;
    }
}
