// The file dialog drawn on the toolkit: what it lists, how clicks, keys and
// its buttons choose paths in each style, and what it draws.

#include "support/GoldenImage.h"
#include "support/TempDir.h"

#include "platform/vst2/aeffectx.h"
#include "platform/vstgui/cframe.h"
#include "platform/vstgui/filedialogview.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

// Each test runs the real dialog in a frame that has no window: SetUp fills a folder and installs
// a stand-alone back end, open builds a selector and a dialog over it, and the click and key
// helpers feed input through the frame, so that modal and focus routing take part. The tests then
// read the dialog's entries, state and chosen paths. Only the latest dialog is tracked, so a test
// that opens a second one first takes the old one out of the frame.
class FileDialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.write("lib/b.WAV", "x");
        tmp.write("lib/a.wav", "x");
        tmp.write("lib/notes.txt", "x");
        tmp.write("lib/.hidden.wav", "x");
        tmp.write("lib/Sub/deep.wav", "x");
        // The back end is static state shared by all tests, so the old one is kept for TearDown.
        // With one installed, create also succeeds for the null frame that open passes.
        previous = CNewFileSelector::setDialogBackEnd([](CNewFileSelector&, std::vector<std::string>&) { return false; });
        frame = new CFrame(CRect(0, 0, 500, 400), nullptr);
    }
    void TearDown() override {
        // A test that never calls open leaves dialog null and has no modal or focus view to clear.
        if (dialog) {
            frame->setModalView(nullptr);
            frame->setFocusView(nullptr);
        }
        // The frame goes before the selectors, because the dialog in it was built on a reference
        // to one of them.
        frame->forget();
        for (CNewFileSelector* s : selectors)
            s->forget();
        CNewFileSelector::setDialogBackEnd(previous);
    }

    // A dialog of that style over lib/, modal and focused in the frame.
    FileDialogView* open(CNewFileSelector::Style style, bool multiple = false, const std::string& saveName = "") {
        CNewFileSelector* s = CNewFileSelector::create(nullptr, style);
        // The list keeps the reference that create returned until TearDown, even after the
        // selector's dialog has left the frame.
        selectors.push_back(s);
        s->setInitialDirectory(folder());
        s->setDefaultExtension(CFileExtension("Wave", "wav"));
        s->setAllowMultiFileSelection(multiple);
        s->setDefaultSaveName(saveName);
        s->setTitle("Pick");
        dialog = new FileDialogView(CRect(40, 30, 460, 350), *s);
        frame->setModalView(dialog);
        frame->addView(dialog);
        frame->setFocusView(dialog);
        return dialog;
    }
    std::string folder() const { return tmp.path() + "/lib/"; }

    // A click on list row i, in frame coordinates.
    void clickRow(size_t i, int32_t buttons = kLButton) {
        CRect r = dialog->rowRect(i);
        // A fatal assertion returns from this helper only; the calling test carries on without the
        // click.
        ASSERT_FALSE(r.isEmpty());
        click(CPoint(r.left + 10, r.top + 5), buttons);
    }
    void click(CPoint local, int32_t buttons = kLButton) {
        // Row and button rectangles are relative to the dialog, while the frame expects its own
        // coordinates. With the dialog at (40, 30), local (10, 5) becomes (50, 35).
        CPoint where(local.x + dialog->getViewSize().left, local.y + dialog->getViewSize().top);
        frame->platformOnMouseDown(where, CButtonState(buttons));
        frame->platformOnMouseUp(where, CButtonState(buttons));
    }
    void key(unsigned char virt, char c = 0) {
        // Zeroed first, so no modifier is set. Typed text goes in as virt 0 with a character,
        // special keys as virt alone.
        VstKeyCode k{};
        k.virt = virt;
        k.character = c;
        frame->platformOnKeyDown(k);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The slash marks folders, so the parent entry ".." reads "../" in the expected lists.
        for (const auto& e : dialog->getEntries())
            out.push_back(e.folder ? e.name + "/" : e.name);
        return out;
    }

    TestSupport::TempDir tmp;
    CNewFileSelector::DialogBackEnd previous;
    std::vector<CNewFileSelector*> selectors;
    CFrame* frame = nullptr;
    FileDialogView* dialog = nullptr;
};
using FileDialogTest = FileDialogFixture;
using GuiFileDialogTest = FileDialogFixture;

}  // namespace

TEST_F(FileDialogTest, ListsFoldersThenFilesOfItsExtensions) {
    open(CNewFileSelector::kSelectFile);
    EXPECT_EQ(dialog->getFolder(), folder());
    // notes.txt fails the extension filter and .hidden.wav is left out, while b.WAV shows that the
    // extension's case does not matter. Later tests rely on these rows: 2 is a.wav and 3 is b.WAV.
    EXPECT_EQ(names(), (std::vector<std::string>{"../", "Sub/", "a.wav", "b.WAV"}));

    clickRow(1);
    EXPECT_EQ(dialog->getFolder(), folder() + "Sub/");
    EXPECT_EQ(names(), (std::vector<std::string>{"../", "deep.wav"}));
    clickRow(0);
    EXPECT_EQ(dialog->getFolder(), folder());

    // The folder style lists folders only.
    frame->setModalView(nullptr);
    // From here until open assigns the new dialog, the pointer must not be used.
    frame->removeView(dialog);
    open(CNewFileSelector::kSelectDirectory);
    EXPECT_EQ(names(), (std::vector<std::string>{"../", "Sub/"}));
    clickRow(1);
    click(dialog->okButton().getCenter());
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kConfirmed);
    EXPECT_EQ(dialog->getChosen(), (std::vector<std::string>{folder() + "Sub/"}));
}

TEST_F(FileDialogTest, OpenStyleSelectsOneOrSeveralFiles) {
    open(CNewFileSelector::kSelectFile, true);
    // OK with nothing selected keeps the dialog open.
    click(dialog->okButton().getCenter());
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kOpen);
    clickRow(2);
    clickRow(3, kLButton | kControl);
    EXPECT_EQ(dialog->getSelection().size(), 2u);
    // Two Control clicks on the same row must cancel out, leaving rows 2 and 3 selected. The
    // chosen paths follow list order, not click order.
    clickRow(2, kLButton | kControl);
    clickRow(2, kLButton | kControl);
    click(dialog->okButton().getCenter());
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kConfirmed);
    EXPECT_EQ(dialog->getChosen(), (std::vector<std::string>{folder() + "a.wav", folder() + "b.WAV"}));

    // Without multiple selection Control does not add; a double click confirms.
    frame->setModalView(nullptr);
    frame->removeView(dialog);
    open(CNewFileSelector::kSelectFile, false);
    clickRow(2);
    clickRow(3, kLButton | kControl);
    EXPECT_EQ(dialog->getSelection(), (std::set<size_t>{3}));
    // A double click is an ordinary press carrying an extra flag, so one call is enough.
    clickRow(2, kLButton | kDoubleClick);
    EXPECT_EQ(dialog->getChosen(), (std::vector<std::string>{folder() + "a.wav"}));
}

TEST_F(FileDialogTest, SaveStyleTakesATypedNameAndEndsByKeysOrButtons) {
    open(CNewFileSelector::kSelectSaveFile, false, "Bass");
    EXPECT_EQ(dialog->getName(), "Bass");
    // Keys edit the end of the name: "Bass" becomes "Bass2", two backspaces leave "Bas", and x
    // makes "Basx".
    key(0, '2');
    key(VKEY_BACK);
    key(VKEY_BACK);
    key(0, 'x');
    EXPECT_EQ(dialog->getName(), "Basx");
    clickRow(3);  // a listed file becomes the name
    EXPECT_EQ(dialog->getName(), "b.WAV");
    // Five backspaces for the five characters of "b.WAV".
    for (int i = 0; i < 5; ++i)
        key(VKEY_BACK);
    EXPECT_EQ(dialog->getName(), "");
    key(VKEY_RETURN);  // no name: stays open
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kOpen);
    // A name is one entry of the folder: a separator or ".." is refused.
    for (const char* typed : {"../x", ".."}) {
        for (const char* c = typed; *c; ++c)
            key(0, *c);
        key(VKEY_RETURN);
        EXPECT_EQ(dialog->getState(), FileDialogView::State::kOpen) << typed;
        // A refused name stays in the field, so it is emptied before the next one is typed.
        while (!dialog->getName().empty())
            key(VKEY_BACK);
    }
    key(0, 'k');
    key(VKEY_RETURN);
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kConfirmed);
    // The name is taken as typed: the default extension wav is not appended.
    EXPECT_EQ(dialog->getChosen(), (std::vector<std::string>{folder() + "k"}));

    frame->setModalView(nullptr);
    frame->removeView(dialog);
    open(CNewFileSelector::kSelectSaveFile, false, "Lead");
    key(VKEY_ESCAPE);
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kCancelled);
    // Cancelling yields no path although the name field held "Lead".
    EXPECT_TRUE(dialog->getChosen().empty());
    frame->setModalView(nullptr);
    frame->removeView(dialog);
    open(CNewFileSelector::kSelectSaveFile, false, "Lead");
    click(dialog->cancelButton().getCenter());
    EXPECT_EQ(dialog->getState(), FileDialogView::State::kCancelled);
}

TEST_F(FileDialogTest, NoWindowNoDialog) {
    // TearDown puts the saved back end back, so this needs no undoing here. The fixture's frame
    // was made without a window, so create fails with it just as it does with null.
    CNewFileSelector::setDialogBackEnd(nullptr);
    EXPECT_EQ(CNewFileSelector::create(frame, CNewFileSelector::kSelectFile), nullptr);
    EXPECT_EQ(CNewFileSelector::create(nullptr, CNewFileSelector::kSelectFile), nullptr);
}

TEST_F(GuiFileDialogTest, DrawsTheListWithTheSelection) {
    open(CNewFileSelector::kSelectFile);
    clickRow(2);
    CBitmap* image = frame->renderToBitmap();
    ASSERT_NE(image, nullptr);
    const CRect dv = dialog->getViewSize();
    const CRect sel = dialog->rowRect(2), other = dialog->rowRect(3);
    // Sampled near the row's right edge, clear of the short file names, so the pixel shows the
    // row's background.
    EXPECT_EQ(GuiTest::pixel(image, int(dv.left + sel.right) - 3, int(dv.top + sel.top) + 2), CColor(60, 110, 200));
    EXPECT_EQ(GuiTest::pixel(image, int(dv.left + other.right) - 3, int(dv.top + other.top) + 2),
              CColor(255, 255, 255));
    // Text is drawn in the rows.
    int ink = 0;
    for (int y = int(dv.top + other.top); y < int(dv.top + other.bottom); ++y)
        for (int x = int(dv.left + other.left); x < int(dv.left + other.left) + 60; ++x)
            ink += GuiTest::pixel(image, x, y) == CColor(255, 255, 255) ? 0 : 1;
    // A low bound on non-white pixels proves that text is there without depending on exact glyph
    // shapes.
    EXPECT_GT(ink, 10);
    image->forget();
}
