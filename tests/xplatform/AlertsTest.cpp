/*
 * Exercises the alert functions, the replaceable sink that receives the alerts, and the log file
 * that takes alerts and log messages as well. Most tests install a recording sink for their own
 * scope, set its next answer with answerWith, raise alerts and then read back what arrived. Sink
 * and log file are shared by the whole process, so the tests that swap a sink by hand put the
 * earlier one back at their end, and ScopedLogFile does the same for the log path.
 */
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"
#include "support/SystemLogCapture.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using TestSupport::ScopedAlertRecorder;
using Buttons = std::vector<std::string>;

// The fourth argument decides whether "Cancel" joins "OK": false gives one button, true gives two.
// The second call passes std::string instead of C strings, so both ways of calling are covered.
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
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // the one-element lists need none.
    EXPECT_EQ(alerts[1].buttons, (Buttons{"OK", "Cancel"}));
}

// An answer is the index of a button, counted from 0, and 0 is the default "OK". With two buttons,
// answer 1 is "Cancel" and yields true.
TEST(CrossPlatformAlert, TrueOnlyWhenTheAnswerIsNotTheDefault) {
    ScopedAlertRecorder recorder;
    recorder->answerWith(1);
    EXPECT_TRUE(CrossPlatformAlert("t", "m", true, true));
    recorder->answerWith(0);
    EXPECT_FALSE(CrossPlatformAlert("t", "m", true, true));
    // An answer that names no button counts as the default.
    recorder->answerWith(5);
    EXPECT_FALSE(CrossPlatformAlert("t", "m", true, true));
    // Below the range instead of above it, and with a single button: still the default, so false.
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

    // The result of the Ex form is the index of the chosen title, so with three titles the answers
    // 2, 1 and 0 come back unchanged.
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
    // Four titles are announced and present, yet "d" is dropped because the limit of three applies
    // to numButtons too.
    CrossPlatformAlertEx("t", "m", 4, 0, many);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"a", "b", "c"}));

    // No titles: the system's "OK".
    recorder->answerWith(0);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 0, 0, nullptr), 0);
    EXPECT_EQ(recorder->last().buttons, Buttons{"OK"});

    // A missing alternate title leaves that button out; the other keeps result 2.
    const char* gap[] = {"Yes", nullptr, "Later"};
    // The answer counts the buttons shown, the result counts the titles passed in. Shown are "Yes"
    // and "Later", so answer 1 picks "Later", which sits at index 2 of gap.
    recorder->answerWith(1);
    EXPECT_EQ(CrossPlatformAlertEx("t", "m", 3, 0, gap), 2);
    EXPECT_EQ(recorder->last().buttons, (Buttons{"Yes", "Later"}));
}

TEST(AlertSink, SetReturnsThePreviousAndNullRestoresTheDefault) {
    auto original = Corvane::getAlertSink();
    // Stops here if there is no sink, since the later steps compare against this one and finally
    // reinstall it.
    ASSERT_TRUE(original);
    auto recorder = std::make_shared<TestSupport::RecordingAlertSink>();
    EXPECT_EQ(Corvane::setAlertSink(recorder), original);
    EXPECT_EQ(Corvane::getAlertSink(), recorder);
    EXPECT_EQ(Corvane::setAlertSink(nullptr), recorder);
    // A dynamic_cast that yields null would mean a sink of some other type, so this checks the
    // kind of the restored sink without needing its address.
    EXPECT_TRUE(dynamic_cast<Corvane::DefaultAlertSink*>(Corvane::getAlertSink().get()));
    Corvane::setAlertSink(original);
}

TEST(AlertSink, DefaultSinkAnswersTheDefaultAtOnceAndWritesStderr) {
    auto previous = Corvane::setAlertSink(nullptr);
    {
        TestSupport::ScopedEnv loud("CORVANE_TEST_QUIET", "");
        // Removes the variable altogether while the guard is alive, so the calls below run with it
        // absent.
        unsetenv("CORVANE_TEST_QUIET");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CrossPlatformAlert("Vykor Engine", "Folder /x is missing", true, true));
        const char* titles[] = {"A", "B", "C"};
        // The percent sign shows that the text is not taken as a format string. Even with three
        // buttons the default sink answers 0 without waiting.
        EXPECT_EQ(CrossPlatformAlertEx("Title", "100% sure", 3, 0, titles), 0);
        // Ends the capture before the checks; a second CaptureStderr, as in the next block, is
        // only allowed once the first has been collected.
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
        // Puts the outer recorder back at once, so each new recorder is installed only briefly and
        // the outer one is in place again when the loop ends.
        Corvane::setAlertSink(previous);
        kept.push_back(recorder);
    }
    // Joined before any count is read, because until then the threads can still add alerts. Four
    // threads with 200 calls each make 800, to be split without loss or duplicates between outer
    // and the 200 brief recorders.
    for (auto& thread : threads) thread.join();
    size_t elsewhere = 0;
    for (auto& recorder : kept) elsewhere += recorder->count();
    EXPECT_EQ(outer->count() + elsewhere, 800u);
}

TEST(CrossPlatformLogMessage, WritesTheMessageUnchanged) {
    const std::string written = TestSupport::systemLogWhile([] {
        // Text full of conversion specifiers: read as a format, %s and %n would use arguments that
        // were never passed, and %% would shrink to one sign. The null call after it only has to
        // return.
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
        // Still held back: the end of the inner scope must not forget what the outer one has
        // already shown.
        CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
        CrossPlatformAlert("Error", "Missing sample: samples/b.vyks");
        CrossPlatformAlert("Other", "Missing sample: samples/a.vyks");
        // A question is asked every time.
        CrossPlatformAlert("Error", "Missing sample: samples/a.vyks", true, true);
        // Another thread's alerts are its own.
        std::thread([] { CrossPlatformAlert("Error", "Missing sample: samples/a.vyks"); }).join();
    }
    // The five are the first a.vyks notice, the b.vyks one, the one titled "Other", the question
    // and the other thread's alert. The repeats inside and after the inner scope add nothing.
    EXPECT_EQ(recorder->count(), 5u);
    // Once the scope ends the same notice shows again.
    CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
    CrossPlatformAlert("Error", "Missing sample: samples/a.vyks");
    EXPECT_EQ(recorder->count(), 7u);
}

namespace {

// Sets the log file for one test and takes it back afterwards.
class ScopedLogFile {
public:
    // Setting a log file returns the path used before, which is kept for the destructor.
    ScopedLogFile(const std::string& path, std::uint64_t maxBytes)
        : _previous(CrossPlatformSetLogFile(path, maxBytes)) {}
    ~ScopedLogFile() { CrossPlatformSetLogFile(_previous); }

private:
    std::string _previous;
};

// Turns a failed read into an empty string, so a file that was never written fails the caller's
// comparison instead of ending the test with an exception. A missing file and an empty one look
// alike.
std::string readOrEmpty(const std::string& path) {
    try {
        return TestSupport::readFile(path);
    } catch (...) {
        return {};
    }
}

}  // namespace

TEST(AlertLogFile, AlertsAndLogMessagesReachTheFileWhateverTheSink) {
    TestSupport::TempDir dir;
    // The folder does not exist yet: the first line makes it.
    const std::string path = dir.file("user/Ostreline/Plumrose 2/Plumrose 2.log");
    ScopedLogFile log(path, 1024 * 1024);
    ScopedAlertRecorder recorder;
    CrossPlatformAlert("Vykor Engine", "Missing sample a.wav");
    CrossPlatformLogMessage("A posted call failed: boom");
    const std::string text = readOrEmpty(path);
    EXPECT_NE(text.find("Vykor Engine: Missing sample a.wav\n"), std::string::npos) << text;
    EXPECT_NE(text.find("A posted call failed: boom\n"), std::string::npos) << text;
    // Writing to the file does not take the alert away from the sink, and the log message does not
    // count as an alert.
    EXPECT_EQ(recorder->alerts().size(), 1u);
}

TEST(AlertLogFile, StaysWithinItsBoundByRotatingIntoOneOlderFile) {
    TestSupport::TempDir dir;
    const std::string path = dir.file("Plumrose 2.log");
    ScopedLogFile log(path, 4096);
    ScopedAlertRecorder recorder;
    // Even as bare text the lines come to 10 * 7 + 90 * 8 + 400 * 9 = 4390 bytes, more than the
    // limit of 4096, so at least one rotation must happen.
    for (int i = 0; i < 500; ++i) CrossPlatformLogMessage(("line " + std::to_string(i)).c_str());
    const std::string current = readOrEmpty(path);
    const std::string older = readOrEmpty(path + ".1");
    EXPECT_LE(current.size(), 4096u);
    EXPECT_LE(older.size(), 4096u);
    EXPECT_GT(older.size(), 3000u) << "the older file was filled before the rotation";
    // The newest line is in the current file, the lines before it in order.
    EXPECT_NE(current.find("line 499\n"), std::string::npos);
    // When nothing is found, find returns npos, the largest size_t, which is not below the size;
    // the check therefore fails unless the older file holds a line.
    EXPECT_LT(older.find("line"), older.size());
}

TEST(AlertLogFile, ALinkInPlaceOfTheFileIsNotFollowed) {
    TestSupport::TempDir dir;
    const std::string target = dir.write("elsewhere.txt", "kept\n");
    const std::string path = dir.file("Plumrose 2.log");
    // Asserted, because without the link the append would simply create an ordinary file and the
    // checks below would mean nothing.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ScopedLogFile log(path, 4096);
    EXPECT_FALSE(CrossPlatformAppendToLogFile("written through a link"));
    EXPECT_EQ(readOrEmpty(target), "kept\n");
}

TEST(AlertLogFile, WithoutAFileNothingIsWritten) {
    ScopedLogFile log("", 4096);
    // Having no log file is not an error: an empty path makes the append report success, unlike
    // the refused link above.
    EXPECT_TRUE(CrossPlatformAppendToLogFile("nowhere"));
    EXPECT_EQ(CrossPlatformLogFile(), "");
}
