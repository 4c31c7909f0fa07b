#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"
#include "support/SystemLogCapture.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using TestSupport::ScopedAlertRecorder;
using Buttons = std::vector<std::string>;

TEST(CrossPlatformAlert, ShowsTitleMessageAndButtons) {
    ScopedAlertRecorder recorder;
    EXPECT_FALSE(CrossPlatformAlert("Vykor Engine", "Unable to load configuration in /x!", true, false));
    EXPECT_FALSE(CrossPlatformAlert(std::string("Error"), std::string("Not compatible"), false, true));
    auto alerts = recorder->alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "Vykor Engine");
    EXPECT_EQ(alerts[0].message, "Unable to load configuration in /x!");
    EXPECT_EQ(alerts[0].buttons, Buttons{"OK"});
    EXPECT_EQ(alerts[1].title, "Error");
    EXPECT_EQ(alerts[1].buttons, (Buttons{"OK", "Cancel"}));
}

TEST(CrossPlatformAlert, TrueOnlyWhenTheAnswerIsNotTheDefault) {
    ScopedAlertRecorder recorder;
    recorder->answerWith(1);
    EXPECT_TRUE(CrossPlatformAlert("t", "m", true, true));
    recorder->answerWith(0);
    EXPECT_FALSE(CrossPlatformAlert("t", "m", true, true));
    // An answer that names no button counts as the default.
    recorder->answerWith(5);
    EXPECT_FALSE(CrossPlatformAlert("t", "m", true, true));
    recorder->answerWith(-1);
    EXPECT_FALSE(CrossPlatformAlert("t", "m", true, false));
}

TEST(CrossPlatformAlert, NullTextsAreEmpty) {
    ScopedAlertRecorder recorder;
    CrossPlatformAlert(nullptr, nullptr);
    EXPECT_EQ(recorder->last().title, "");
    EXPECT_EQ(recorder->last().message, "");
}

TEST(CrossPlatformAlertEx, ButtonsAndResults) {
    ScopedAlertRecorder recorder;
    const char* titles[] = {"Save", "Discard", "Keep"};

    recorder->answerWith(2);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 3, 0, titles), 2);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"Save", "Discard", "Keep"}));
    recorder->answerWith(1);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 3, 0, titles), 1);
    recorder->answerWith(0);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 3, 0, titles), 0);

    // Only the first numButtons titles are shown, three at most.
    recorder->answerWith(1);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 2, 0, titles), 1);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"Save", "Discard"}));
    const char* many[] = {"a", "b", "c", "d"};
    CrossPlatformAlertEx("t", "m", 4, 0, many);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"a", "b", "c"}));

    // No titles: the system's "OK".
    recorder->answerWith(0);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 0, 0, nullptr), 0);
    EXPECT_EQ(recorder->last().buttons, Buttons{"OK"});

    // A missing alternate title leaves that button out; the other keeps result 2.
    const char* gap[] = {"Yes", nullptr, "Later"};
    recorder->answerWith(1);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 3, 0, gap), 2);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"Yes", "Later"}));
}

TEST(AlertSink, SetReturnsThePreviousAndNullRestoresTheDefault) {
    auto original = Corvane::getAlertSink();
    ASSERT_TRUE(original);
    auto recorder = std::make_shared<TestSupport::RecordingAlertSink>();
    EXPECT_EQ(Corvane::setAlertSink(recorder), original);
    EXPECT_EQ(Corvane::getAlertSink(), recorder);
    EXPECT_EQ(Corvane::setAlertSink(nullptr), recorder);
    EXPECT_TRUE(dynamic_cast<Corvane::DefaultAlertSink*>(Corvane::getAlertSink().get()));
    Corvane::setAlertSink(original);
}

TEST(AlertSink, DefaultSinkAnswersTheDefaultAtOnceAndWritesStderr) {
    auto previous = Corvane::setAlertSink(nullptr);
    {
        TestSupport::ScopedEnv loud("CORVANE_TEST_QUIET", "");
        unsetenv("CORVANE_TEST_QUIET");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CrossPlatformAlert("Vykor Engine", "Folder /x is missing", true, true));
        const char* titles[] = {"A", "B", "C"};
        EXPECT_EQ(CrossPlatformAlertEx("Title", "100% sure", 3, 0, titles), 0);
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_NE(written.find("Vykor Engine: Folder /x is missing\n"), std::string::npos);
        EXPECT_NE(written.find("Title: 100% sure\n"), std::string::npos);
    }
    {
        TestSupport::ScopedEnv quiet("CORVANE_TEST_QUIET", "1");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CrossPlatformAlert("quiet", "nothing on stderr"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    Corvane::setAlertSink(previous);
}

TEST(AlertSink, SwappingSinksWhileOtherThreadsAlert) {
    // Every alert reaches exactly one of the sinks installed meanwhile.
    ScopedAlertRecorder outer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) CrossPlatformAlert("t", "m");
        });
    std::vector<std::shared_ptr<TestSupport::RecordingAlertSink>> kept;
    for (int i = 0; i < 200; ++i) {
        auto recorder = std::make_shared<TestSupport::RecordingAlertSink>();
        auto previous = Corvane::setAlertSink(recorder);
        Corvane::setAlertSink(previous);
        kept.push_back(recorder);
    }
    for (auto& thread : threads) thread.join();
    size_t elsewhere = 0;
    for (auto& recorder : kept) elsewhere += recorder->count();
    EXPECT_EQ(outer->count() + elsewhere, 800u);
}

TEST(CrossPlatformLogMessage, WritesTheMessageUnchanged) {
    const std::string written = TestSupport::systemLogWhile([] {
        CrossPlatformLogMessage("Cannot open 100% %s %d %n %% sample.wav");
        CrossPlatformLogMessage(nullptr);
    });
    EXPECT_NE(written.find("Cannot open 100% %s %d %n %% sample.wav"), std::string::npos) << written;
}

TEST(AlertOnceScope, ANoticeShowsOnceWithinTheOutermostScopeOfItsThread) {
    ScopedAlertRecorder recorder;
    {
        Corvane::AlertOnceScope load;
        CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
        {
            Corvane::AlertOnceScope inner;
            CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
        }
        CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
        CrossPlatformAlert("Error", "Missing sample: samples/b.vyks");
        CrossPlatformAlert("Other", "Missing sample: samples/a.vyks");
        // A question is asked every time.
        CrossPlatformAlert("Error", "Missing sample: samples/a.vyks", true, true);
        // Another thread's alerts are its own.
        std::thread([] { CrossPlatformAlert("Error", "Missing sample: samples/a.vyks"); }).join();
    }
    EXPECT_EQ(recorder->count(), 5u);
    // Once the scope ends the same notice shows again.
    CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
    CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
    EXPECT_EQ(recorder->count(), 7u);
}
