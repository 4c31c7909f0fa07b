/*
 * Opens the stored address on a left click, answers type-name queries and makes copies that carry
 * the address.
 */
#include "vstguicontrols/controls/textLink.h"

#include "xplatform/CrossPlatform.h"

#include <cstring>

using namespace VSTGUI;

TextLinkUrl::TextLinkUrl(const CRect& size, CControlListener* listener, long tag) : TextLink(size, listener, tag) {}

CMouseEventResult TextLinkUrl::onMouseDown(CPoint& where, const CButtonState& buttons) {
    // The address goes to the system's opener as its one argument, never
    // through a shell.
    if (buttons.isLeftButton() && !url.empty() && getViewSize().pointInside(where))
        SystemOpenFile(url);
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// The base class's names are matched here as literal strings; a name outside the list goes on to
// the base class.
bool TextLinkUrl::isTypeOf(const char* name) const {
    for (const char* own : {"TextLinkUrl", "TextLink", "AdjustingTextVectorBox<name>"})
        if (std::strcmp(name, own) == 0)
            return true;
    return TextLink::isTypeOf(name);
}

CView* TextLinkUrl::newCopy() const {
    auto* copy = new TextLinkUrl(getViewSize(), listener, tag);
    copyStateTo(copy);
    // These fields are copied one by one, so that the copy sizes itself and opens the same address
    // as this link.
    copy->needsResize = needsResize;
    copy->centerOnResize = centerOnResize;
    copy->padded = padded;
    copy->url = url;
    return copy;
}
