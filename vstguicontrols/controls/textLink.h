#pragma once
// A clickable line of text that opens a web address or a file with the
// system's default handler. Its whole look comes from the skin under
// "TextLink" (box colours, font, text style, "paddingX", "paddingY",
// "fixedHeight"), and it takes the size of its text at the next draw.
//
//     auto* link = new TextLinkUrl(CRect(10, 10, 20, 20), nullptr, 0);
//     link->setText("Manual");
//     link->setUrl("https://example.org/manual");

#include "vstguicontrols/controls/editableText.h"

#include <string>

class TextLink : public Corvane::AdjustingTextVectorBox<Corvane::TextLinkName> {
public:
    using AdjustingTextVectorBox::AdjustingTextVectorBox;
};

class TextLinkUrl : public TextLink {
public:
    TextLinkUrl(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag);

    void setUrl(const std::string& address) { url = address; }
    const std::string& getUrl() const { return url; }

    // A left click inside the link opens a non-empty address; every press is
    // taken, without its moves or release.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool isTypeOf(const char* name) const override;
    VSTGUI::CView* newCopy() const override;

private:
    std::string url;
};
