/*
 * Builds the piano keys from skin values, shows held notes on them and can pass those notes on to
 * scripts. init makes the keys and joins the hub; from then on keyboard states arrive at setNoteOn
 * through the base class, and clicks leave as note requests. Both directions and findPadByNote use
 * the same hub pointer, so without a hub they do nothing. Removal from the view tree ends the
 * started notes but leaves the hub joined.
 */
#include "src/products/vykEngine/ui/mainKeyboard/CustomKeyboard.h"

#include "src/products/vykEngine/PluginEvents.h"
#include "src/products/vykEngine/ui/mainKeyboard/CustomMidiKey.h"

#include <algorithm>

namespace Vyk {

namespace {

// Keeps the keyboard alive while a script it calls may release it.
class Hold {
public:
    explicit Hold(VSTGUI::CView* view) : view(view) { view->remember(); }
    ~Hold() { view->forget(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    VSTGUI::CView* view;
};

}  // namespace

CustomKeyboard::CustomKeyboard(const std::string& className)
    : CustomVykItem<Corvane::CustomPanelItem>(className, -1) {}

CustomKeyboard::~CustomKeyboard() { releaseFromOwner(nullptr); }

VSTGUI::CView* CustomKeyboard::init(const picojson::value& description, const std::string& path,
                                    const std::string& name, Corvane::PanelItemOwner* ui) {
    Corvane::CustomPanelItem::init(description, path, name, ui);
    setLayout(Named::get<int>("firstNote", 21), Named::get<int>("numKeys", 88), Named::get<int>("blackKeysOffset", 0),
              Named::get<int>("whiteKeysSpacing", 0));
    const VSTGUI::CPoint position = Named::get<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
    VSTGUI::CRect size = getViewSize();
    if (getNbViews() == 0) {
        // The keys are made now rather than when the keyboard is first
        // shown, so that the keyboard has its size while the editor's
        // scripts lay the editor out and the editor is sized to hold it.
        keys.clear();
        const VSTGUI::CRect last = setupKeys(numKeys, firstNote);
        // The right edge of the returned rectangle becomes the width and its height the keyboard's
        // height: a rectangle from (1100, 0) to (1120, 90) gives 1120 by 90. The lower bound of 0
        // keeps the size from going negative.
        size.right = size.left + std::max<VSTGUI::CCoord>(0, last.right);
        size.bottom = size.top + std::max<VSTGUI::CCoord>(0, last.bottom - last.top);
    }
    size.moveTo(position);
    // The keyboard's own size: no recount of the keys.
    CViewContainer::setViewSize(size, true);
    setMouseableArea(size);
    setEvents(getPluginEvents());
    return itemView();
}

void CustomKeyboard::setNoteOn(int note, bool on) {
    Hold hold(itemView());
    Corvane::MidiKeyboardBase::setNoteOn(note, on);
    // With notes 60 and 64 held, a new state holding 64 and 67 calls whenNoteOff(60), then
    // whenNoteOn(64) and whenNoteOn(67).
    if (notifyNotes) callScriptCallback(on ? "whenNoteOn" : "whenNoteOff", note);
}

VSTGUI::CControl* CustomKeyboard::createWhiteKey(long note) const {
    return new CustomMidiKey(getName() + ".whiteKey", note);
}

VSTGUI::CControl* CustomKeyboard::createBlackKey(long note) const {
    return new CustomMidiKey(getName() + ".blackKey", note);
}

void CustomKeyboard::endStartedNotes() {
    for (VSTGUI::CControl* key : getKeys())
        if (auto* midiKey = dynamic_cast<CustomMidiKey*>(key)) midiKey->setLatched(false);
    // Each velocity-0 request clears the note's started bit, so the later call from the base
    // destructor does not send it again.
    MidiKeyboard::endStartedNotes();
    allNotesOff();
}

bool CustomKeyboard::removed(VSTGUI::CView* parent) {
    Hold hold(itemView());
    endStartedNotes();
    return MidiKeyboard::removed(parent);
}

std::string CustomKeyboard::findPadByNote(int note) {
    std::string pad;
    auto* events = dynamic_cast<PluginEvents*>(hub);
    if (!events || note < 0 || note > 127) return pad;
    // Handlers write the name through the pointer to the local string, so they must answer before
    // notify returns. The range check above also lets the note fit a signed char.
    events->queryPadByNote.notify(this, PluginEvents::PadByNoteQuery(static_cast<char>(note), &pad));
    return pad;
}

void CustomKeyboard::registerScripts(duk_context* heap) {
    dukglue_set_base_class<Corvane::CustomPanelItem, CustomKeyboard>(heap);
    Corvane::registerItemConstructor<CustomKeyboard, std::string>(heap, "Keyboard");
    dukglue_register_method(heap, &CustomKeyboard::scriptFindPadByNote, "findPadByNote");
    dukglue_register_property(heap, &CustomKeyboard::scriptGetNotifyNotes, &CustomKeyboard::scriptSetNotifyNotes,
                              "notifyNotes");
}

}  // namespace Vyk
