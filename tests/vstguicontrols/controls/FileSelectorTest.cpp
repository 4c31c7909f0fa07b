// The file dialog wrapper: which chosen paths it keeps in each style, the
// default extension of save names, the initial folder and save name, the
// retry prompt, and the mouse release before the dialog.

#include "vstguicontrols/controls/fileSelector.h"

#include "support/RecordingAlertSink.h"
#include "platform/vstgui/cframe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Corvane;
using namespace VSTGUI;

namespace {

// Answers every dialog with `answer` (cancelled when `confirm` is false),
// after throwing `failures` times; records what each dialog was shown.
class ScriptedDialog {
public:
    // The back end is one static hook, and setDialogBackEnd hands back the one it replaces. The
    // lambda captures this, so the object must stay where it is until the destructor puts the old
    // back end back.
    ScriptedDialog() {
        previous = CNewFileSelector::setDialogBackEnd([this](CNewFileSelector& s, std::vector<std::string>& out) {
            // Counted and recorded before the throw, so a failed attempt shows in the numbers too:
            // two failures and one success make shown 3.
            ++shown;
            directory = s.getInitialDirectory();
            saveName = s.getDefaultSaveName();
            title = s.getTitle();
            multiple = s.getAllowMultiFileSelection();
            // A selector may have no default extension, so the null pointer is recorded as an
            // empty string.
            defaultExtension = s.getDefaultExtension() ? s.getDefaultExtension()->getExtension() : "";
            uti = s.getDefaultExtension() ? s.getDefaultExtension()->getUTI() : "";
            extensions = s.getFileExtensions().size();
            if (failures > 0) {
                --failures;
                throw std::runtime_error("no dialog");
            }
            // The answer is handed over even when confirm is false. A caller has to go by the
            // returned flag, not by whether out holds paths.
            out = answer;
            return confirm;
        });
    }
    ~ScriptedDialog() { CNewFileSelector::setDialogBackEnd(previous); }

    std::vector<std::string> answer;
    bool confirm = true;
    int failures = 0;
    int shown = 0;
    std::string directory, saveName, title, defaultExtension, uti;
    bool multiple = false;
    size_t extensions = 0;

private:
    CNewFileSelector::DialogBackEnd previous;
};

const VstFileType kWav("Wave", "", "wav", "wav");
const VstFileType kFxp("Preset", "", "fxp", "fxp");
// The last argument, the unix type, is empty here. A save name without an extension then has
// nothing to be completed with, and the table expects it to be dropped.
const VstFileType kFxpNoUnix("Preset", "", "fxp", "");

}  // namespace

TEST(FileSelectorTest, KeepsPathsByStyleAndType) {
    struct Case {
        const char* what;
        CNewFileSelector::Style style;
        std::vector<const VstFileType*> types;
        std::vector<std::string> chosen;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> mixed{"/s/Kick.WAV", "/s/notes.txt", "/s/noext", "/s/snare.wav"};
    // Opening keeps a path whose extension matches in any case, so Kick.WAV passes for wav. Saving
    // completes a bare name, /p/preset to /p/preset.fxp, and leaves b.FXP spelled as it is.
    // Folders are not filtered, even with a type given.
    const Case cases[] = {
        {"open", CNewFileSelector::kSelectFile, {&kWav}, mixed, {"/s/Kick.WAV", "/s/snare.wav"}},
        {"open, all dropped", CNewFileSelector::kSelectFile, {&kWav}, {"/s/notes.txt", "/s/noext"}, {}},
        {"save", CNewFileSelector::kSelectSaveFile, {&kFxp}, {"/p/preset", "/p/b.FXP"}, {"/p/preset.fxp", "/p/b.FXP"}},
        {"save, no unix type", CNewFileSelector::kSelectSaveFile, {&kFxpNoUnix}, {"/p/preset"}, {}},
        {"save, no types", CNewFileSelector::kSelectSaveFile, {}, {"/p/preset", "/p/a.fxp"}, {}},
        {"folder", CNewFileSelector::kSelectDirectory, {&kWav}, {"/s/Drums", "/s/x.txt"}, {"/s/Drums", "/s/x.txt"}},
        {"nothing chosen", CNewFileSelector::kSelectFile, {&kWav}, {}, {}},
    };
    ScriptedDialog dialog;
    for (const Case& c : cases) {
        dialog.answer = c.chosen;
        // Each row gets a fresh selector, so paths kept for one row cannot show up in the next.
        FileSelector selector(nullptr, c.style, c.types, false);
        // The result says whether anything is left to use.
        EXPECT_EQ(selector.run("Pick", "/s/", false), !c.kept.empty()) << c.what;
        EXPECT_EQ(selector.selectedFiles, c.kept) << c.what;
    }

    dialog.answer = {"/s/a.wav"};
    // The back end still fills in /s/a.wav, which would pass the wav filter. Only the cancel can
    // keep the selection empty.
    dialog.confirm = false;
    FileSelector cancelled(nullptr, CNewFileSelector::kSelectFile, {&kWav}, false);
    EXPECT_FALSE(cancelled.run("Pick", "/s/", false));
    EXPECT_TRUE(cancelled.selectedFiles.empty());
}

TEST(FileSelectorTest, TypesAndInitialFolder) {
    ScriptedDialog dialog;
    dialog.answer = {"/x/a.fxb"};
    FileSelector selector(nullptr, CNewFileSelector::kSelectSaveFile, {&kFxp, &kWav}, true);
    VstFileType bank("Bank", "", "fxb", "fxb");
    selector.addFileType(bank);
    bank.dosType[0] = '\0';  // the selector keeps its own copy
    // Only the type added after construction accepts fxb, and the comparison ignores case.
    EXPECT_TRUE(selector.fileHasAcceptableExtension("/x/A.FxB"));
    // The dot belongs to a folder name. The extension is looked for after the last slash, where
    // noext has none.
    EXPECT_FALSE(selector.fileHasAcceptableExtension("/x.fxp/noext"));

    struct Case {
        const char* initial;
        std::string directory, saveName;
    };
    // The path is cut after its last slash, without asking whether it names a folder. So
    // /home/u/Presets gives the folder /home/u/ and the save name Presets, while a trailing slash
    // leaves the name empty.
    const Case cases[] = {
        {"/home/u/Presets/Bass.fxp", "/home/u/Presets/", "Bass.fxp"},
        {"/home/u/Presets/", "/home/u/Presets/", ""},
        {"/home/u/Presets", "/home/u/", "Presets"},
    };
    for (const Case& c : cases) {
        // One selector runs three times and gets one path each time. A run that kept the earlier
        // selection would leave three entries for the check on selectedFiles below.
        EXPECT_TRUE(selector.run("Save preset", c.initial, false));
        EXPECT_EQ(dialog.directory, c.directory) << c.initial;
        EXPECT_EQ(dialog.saveName, c.saveName) << c.initial;
    }
    EXPECT_EQ(dialog.title, "Save preset");
    EXPECT_TRUE(dialog.multiple);
    // The default extension comes from the first type passed to the constructor, not from wav or
    // the fxb added later.
    EXPECT_EQ(dialog.defaultExtension, "fxp");
    EXPECT_EQ(dialog.uti, "fxp");
    EXPECT_EQ(dialog.extensions, 2u);
    EXPECT_EQ(selector.selectedFiles, (std::vector<std::string>{"/x/a.fxb"}));

    // No initial path: no initial folder is set.
    dialog.directory = "unchanged";
    EXPECT_TRUE(selector.run("Save", static_cast<const char*>(nullptr), false));
    // The marker set above is gone, which shows that the dialog did open and was given an empty
    // folder.
    EXPECT_EQ(dialog.directory, "");
}

TEST(FileSelectorTest, RetriesUntilCancelAndFailsWithoutADialog) {
    // Held by pointer so that it can be deleted before the last part, which swaps the back end
    // itself. The two replacements must be undone in reverse order.
    ScriptedDialog* dialog = new ScriptedDialog;
    dialog->answer = {"/s/a.wav"};
    dialog->failures = 2;
    {
        TestSupport::ScopedAlertRecorder alerts;
        // The number is an index into the buttons checked below, Cancel at 0 and Retry at 1.
        alerts->answerWith(1);  // Retry
        FileSelector selector(nullptr, CNewFileSelector::kSelectFile, {&kWav}, false);
        EXPECT_TRUE(selector.run("Pick", "/s/", false));
        EXPECT_EQ(dialog->shown, 3);
        ASSERT_EQ(alerts->count(), 2u);
        EXPECT_EQ(alerts->last().title, "Error opening file selector");
        EXPECT_EQ(alerts->last().message, "An error occured while opening a file selector. Retry ?");
        EXPECT_EQ(alerts->last().buttons, (std::vector<std::string>{"Cancel", "Retry"}));
        EXPECT_EQ(selector.selectedFiles, (std::vector<std::string>{"/s/a.wav"}));

        // Cancel ends the loop; a dialog that always fails is not retried
        // by an alert nobody answers (the default button is Cancel).
        dialog->failures = 1000;
        // Reset so that the count of 1 below covers this run alone.
        dialog->shown = 0;
        alerts->answerWith(0);
        EXPECT_FALSE(selector.run("Pick", "/s/", false));
        EXPECT_EQ(dialog->shown, 1);
        // The run before left /s/a.wav in this same selector, so a failed run has to clear the old
        // selection as well.
        EXPECT_TRUE(selector.selectedFiles.empty());
    }
    delete dialog;

    // No back end, no dialog: false, nothing selected.
    CNewFileSelector::DialogBackEnd saved = CNewFileSelector::setDialogBackEnd(nullptr);
    FileSelector selector(nullptr, CNewFileSelector::kSelectFile, {&kWav}, false);
    EXPECT_FALSE(selector.run("Pick", "/s/", false));
    EXPECT_TRUE(selector.selectedFiles.empty());
    // Without this, later tests in the same process would run with no back end.
    CNewFileSelector::setDialogBackEnd(saved);
}

namespace {
class PressRecorder : public CView {
public:
    PressRecorder() : CView(CRect(0, 0, 100, 100)) {}
    // A handled press makes the frame remember this view as the one holding the mouse. Without
    // that answer no release would be sent to it.
    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override { return kMouseEventHandled; }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override {
        ups.push_back(buttons.getButtonState());
        at = where;
        return kMouseEventHandled;
    }
    std::vector<int32_t> ups;
    CPoint at;
};
}  // namespace

TEST(FileSelectorTest, AHeldButtonIsReleasedBeforeTheDialog) {
    auto* frame = new CFrame(CRect(0, 0, 200, 200), nullptr);
    auto* view = new PressRecorder;
    frame->addView(view);
    CPoint where(30, 40);
    frame->platformOnMouseDown(where, CButtonState(kLButton));
    {
        // The selector is built and destroyed but not run, so the release does not depend on a
        // dialog being shown.
        FileSelector selector(frame, CNewFileSelector::kSelectFile, {&kWav}, false);
    }
    // The release carries the button that was pressed and the position of the press, 30, 40.
    EXPECT_EQ(view->ups, (std::vector<int32_t>{kLButton}));
    EXPECT_EQ(view->at, CPoint(30, 40));
    {
        FileSelector again(frame, CNewFileSelector::kSelectFile, {&kWav}, false);
    }
    // The first selector ended the press, so the second finds no button held and must not send
    // another release.
    EXPECT_EQ(view->ups.size(), 1u);
    // The frame owns the view, so the recorder may not be read after this.
    frame->forget();
}
