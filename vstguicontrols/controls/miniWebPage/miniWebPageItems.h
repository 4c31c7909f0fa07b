#pragma once
// The items only a mini web page makes: the text block ("text"), the text
// line its lines, bullets and headers are made of, the link button
// ("button") and the image ("image").
//
// Description keys: "text" (text block), "label" and "url" (link button),
// "url" (image); each must be a string.
// Skin keys under the item's name: "size", "lineHeight", "autofit" (text
// block); "hasHover", "size" (link button and text line; "size" only when
// both are not 0); "position" (image). A text block's lines read their look
// under the block's name followed by ".line". The link button's look:
// "font", "backgroundBitmap", "borderWidth", "borderColor",
// "backgroundColor", "foregroundColor", "radius", "align", "textPosition",
// "horizontalPadding", each with ".hover", ".selected", ".selected.hover".
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/miniWebPage/miniWebPage.h"
#include "vstguicontrols/controls/simpleMultiLineText.h"
#include "vstguicontrols/controls/textButtons.h"
#include "vstguicontrols/box.h"

#include <string>

namespace Corvane {

class MiniWebPage::CustomButton : public CustomPanelItemControl<TextVectorKickButton<CustomClassName>> {
public:
    // The look of one button name in one variant, shared by the buttons of
    // that name.
    struct CustomProperties : AbstractVectorBox::IProperties,
                              TextVectorBox<CustomClassName>::PropertiesBase,
                              Named::NamedProperties {
        CustomProperties(const Named* named, const char* variant);
    };

    // On the "CustomClass" rectangle, no listener, tag 0, no text, value 0.
    CustomButton();

    // Hover flag, "size", "label" and "url".
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    AbstractVectorBox::IProperties* getProperties(const char* variant) const override;
    const TextVectorBox<CustomClassName>::PropertiesBase* getTextProperties(const char* variant) const override;
    // A release (0) follows the link in the nearest page around the button.
    void changeValue(float value) override;

    const std::string& getUrl() const { return url; }

protected:
    std::string url;
};

class MiniWebPage::CustomTextLine : public MiniWebPage::CustomButton {
public:
    // A button placed at `rect`.
    explicit CustomTextLine(const VSTGUI::CRect& rect);
    // A line is never pressed: it follows no link.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // The name the line's look is read under.
    void setLineName(const std::string& lineName) { name = lineName; }
};

class MiniWebPage::CustomText
    : public CustomPanelItemControl<SimpleMultiLineText<CustomClassName, MiniWebPage::CustomTextLine>> {
public:
    CustomText();

    // Size and line height from the skin, the "text" laid out, then every
    // line set up as a link button of the class name + ".line".
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;
    // A line's look is read under the block's name + ".line".
    void newLineAdded(MiniWebPage::CustomTextLine* line) override;
};

class MiniWebPage::CustomImage : public CustomPanelItemControl<BitmapBox<CustomClassName>> {
public:
    CustomImage();
    ~CustomImage() override;

    // Inside a page, the "url" resource from the page's cache (downloaded
    // when not there yet); placed at "position", the bitmap's size (1 by 1
    // without one).
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;
    // The loaded bitmap for every variant.
    VSTGUI::CBitmap* getBitmap(const char* variant) const override;

private:
    VSTGUI::CBitmap* bitmap = nullptr;
};

}  // namespace Corvane
