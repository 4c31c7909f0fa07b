/*
 * Connects a text box and its inline editor to the skin and to scripts. Looks are read from
 * records under the item's name, while text and value live in the box itself: the value selects a
 * filmstrip frame, the text is drawn after an optional trim. Typing flows from the editor into the
 * box, through a script callback and back into the editor if the script changed it. Mouse handlers
 * and text callbacks hold a reference to the box, since a script may drop it midway.
 */
#include "vstguicontrols/controls/customPanel/customEditableVectorBox.h"

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cfont.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

using namespace VSTGUI;

CustomEditableVectorBox::CustomProperties::CustomProperties(const Named* named, const char* variant) {
    font = Named::NamedProperty<CFontDesc*>(named, "font", variant).value;
    backgroundBitmap = Named::NamedProperty<CBitmap*>(named, "backgroundBitmap", nullptr, variant).value;
    borderWidth = Named::NamedProperty<int>(named, "borderWidth", 1, variant).value;
    borderColor = Named::NamedProperty<CColor>(named, "borderColor", variant).value;
    backgroundColor = Named::NamedProperty<CColor>(named, "backgroundColor", variant).value;
    // Falls back to the border colour read above, so borderColor has to be assigned first.
    foregroundColor = Named::NamedProperty<CColor>(named, "foregroundColor", borderColor, variant).value;
    radius = Named::NamedProperty<int>(named, "radius", 0, variant).value;
    rightTrim = Named::NamedProperty<int>(named, "rightTrim", 0, variant).value;
    numFrames = Named::NamedProperty<int>(named, "numFrames", 1, variant).value;
}

CustomEditableVectorBox::CustomTextProperties::CustomTextProperties(const Named* named, const char* variant) {
    align = Named::NamedProperty<CHoriTxtAlign>(named, "align", kCenterText, variant).value;
    textPosition = Named::NamedProperty<CPoint>(named, "textPosition", CPoint(0, 0), variant).value;
    horizontalPadding = Named::NamedProperty<int>(named, "horizontalPadding", 0, variant).value;
    useSelectedVariant = Named::NamedProperty<bool>(named, "useSelectedVariant", false, variant).value;
}

CustomEditableVectorBox::CustomEditableVectorBox(const std::string& name, int32_t parameter)
    : CustomPanelItemControl<CustomTextEditBase>(name, parameter, nullptr, 0) {
    // A press alone does not open the editor here; a script does so through editText. A derived
    // class may switch this on in its constructor.
    editOnClick = false;
}

CView* CustomEditableVectorBox::init(const picojson::value& description, const std::string& path,
                                     const std::string& itemName, PanelItemOwner* ui) {
    // Has to come first: it sets the name under which the skin keys are looked up, and the tag
    // that initSizeAndPosition copies.
    CustomPanelItem::init(description, path, itemName, ui);
    initSizeAndPosition();
    return this;
}

void CustomEditableVectorBox::initSizeAndPosition() {
    const CRect r = Named::getDefaultRectFromProperties();
    setViewSize(r, true);
    setMouseableArea(r);
    hasHover = Named::get<bool>("hasHover", true);
    // The item and the toolkit control each have a tag; this copies the item's into the control's.
    CControl::setTag(CustomPanelItem::tag);
}

AbstractVectorBox::IProperties* CustomEditableVectorBox::getProperties(const char* variant) const {
    return getNamedProperties<CustomProperties>(variant);
}

const CustomEditableVectorBox::PropertiesBase* CustomEditableVectorBox::getTextProperties(const char* variant) const {
    (void)variant;
    // The variant is ignored, so a variant changes the look of the box but not its text style.
    return getNamedProperties<CustomTextProperties>(VARIANT_NONE, "t");
}

bool CustomEditableVectorBox::usesSelectedVariant() const {
    // Asks for the record itself because getTextProperties returns the base type, while
    // useSelectedVariant is declared in the derived one.
    return getNamedProperties<CustomTextProperties>(VARIANT_NONE, "t")->useSelectedVariant;
}

// Trim and frame count are taken from this record, so they stay the same whichever variant is
// being drawn.
CustomEditableVectorBox::CustomProperties* CustomEditableVectorBox::defaultRecord() const {
    return getNamedProperties<CustomProperties>(VARIANT_NONE);
}

CPoint CustomEditableVectorBox::getBackgroundBitmapOffset() const {
    const CustomProperties* p = defaultRecord();
    const int32_t frames = p->numFrames;
    if (frames < 2 || !p->backgroundBitmap)
        return CPoint(0, 0);
    // The value is stored unclamped (host values, scripts): the frame is
    // kept within the strip, and a value that is not a number shows the
    // first frame.
    double position = static_cast<double>(getValue()) * (frames - 1) + 0.5;
    // Written as a negation so that NaN, which fails any comparison, is caught along with negative
    // values; "position < 0" would let it through to the cast.
    if (!(position >= 0))
        position = 0;
    // Limited while still a double, because casting a number beyond the int range is undefined.
    position = std::min(position, static_cast<double>(frames - 1));
    const int frame = static_cast<int>(position);
    // Frames are stacked downwards, and each is taken to be as high as the view.
    return CPoint(0, frame * getViewSize().getHeight());
}

// The count is in bytes, not characters. With a trim of 3, "12.5 dB" becomes "12.5" and "abc"
// becomes empty, while "ab" is shorter than the trim and stays whole.
void CustomEditableVectorBox::modifyText(std::string& shown) {
    const int32_t n = defaultRecord()->rightTrim;
    if (n <= 0 || shown.size() < static_cast<size_t>(n))
        return;
    shown.resize(shown.size() - static_cast<size_t>(n));
}

void CustomEditableVectorBox::initEditorColors(CTextEdit* edit) const {
    edit->setBackColor(Named::get<CColor>("editorBackgroundColor", kMagentaCColor));
    edit->setFontColor(Named::get<CColor>("editorForegroundColor", kMagentaCColor));
    edit->setFont(Named::get<CFontDesc*>("editorFont", GuiProperties::getDefaultValue<CFontDesc*>()));
}

bool CustomEditableVectorBox::filterInputText(std::string& typed) const {
    // The editor asks through a const entry point; the box follows the
    // typing and lets its script answer, which changes the box.
    auto* self = const_cast<CustomEditableVectorBox*>(this);
    // The box takes the typed text before the callback, so a script reading "text" sees what the
    // user just typed.
    self->setText(typed);
    Hold hold(self);
    const GestureScope gesture(self);
    self->callScriptCallback("whenKeyPressed");
    // A difference means the script rewrote the text: if "12a" was typed and the script set "12",
    // the editor is handed "12" and true. False leaves the typed text alone.
    if (text == typed)
        return false;
    typed = text;
    return true;
}

void CustomEditableVectorBox::onNewTextEntered(const std::string& entered, bool accepted) {
    // Nothing is restored on a cancelled edit: filterInputText has already copied the typing into
    // the box.
    if (!accepted)
        return;
    // Stored before the callback so that the script reads the final text.
    setText(entered);
    Hold hold(this);
    const GestureScope gesture(this);
    callScriptCallback("whenTextEntered");
}

CMouseEventResult CustomEditableVectorBox::onMouseDown(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    dispatchMouseDownAction(buttons, where);
    // The script's press action runs first and may have removed the box from its parent, in which
    // case no editor is opened.
    if (editOnClick && stillShown())
        editText(this, text);
    return kMouseEventHandled;
}

CMouseEventResult CustomEditableVectorBox::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    // The base handler still runs on this object after the script's action, so the box must stay
    // alive until the return.
    Hold hold(this);
    dispatchMouseMovedAction(buttons, where);
    return CustomTextEditBase::onMouseMoved(where, buttons);
}

CMouseEventResult CustomEditableVectorBox::onMouseUp(CPoint& where, const CButtonState& buttons) {
    Hold hold(this);
    dispatchMouseUpAction(buttons, where);
    return CustomTextEditBase::onMouseUp(where, buttons);
}

void CustomEditableVectorBox::scriptEditText() { editText(this, text); }

int CustomEditableVectorBox::scriptGetStringWidth(const std::string& s) {
    // Adding 0.5 before the cast rounds to the nearest pixel: 41.4 gives 41, 41.5 gives 42.
    return static_cast<int>(getStringWidth(s) + 0.5);
}

void registerCustomEditableVectorBoxScripts(duk_context* heap) {
    using Box = CustomEditableVectorBox;
    // Makes the panel item's script members available on text boxes as well.
    dukglue_set_base_class<CustomPanelItem, Box>(heap);
    dukglue_register_property(heap, &Box::scriptGetText, &Box::scriptSetText, "text");
    dukglue_register_method(heap, &Box::scriptEditText, "editText");
    dukglue_register_method(heap, &Box::scriptGetStringWidth, "getStringWidth");
    registerItemConstructor<Box, std::string, int>(heap, "TextBox");
}

}  // namespace Corvane
