/*
 * Turns page descriptions and skin values into the items of a mini web page: link buttons, text
 * blocks and images. Each item's init runs the base item's init, then takes size or position from
 * the skin and content from the JSON description. A text block lays its text out as lines, which
 * are buttons that refuse presses, and then sets each of them up with its own description. A
 * released button climbs its parents to the nearest page and hands over its URL. An image gets its
 * file through the page being loaded, so it has pixels only when set up during a load.
 */
#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"

#include "vstguicontrols/controls/scrollingContainer/panelDescription.h"
#include "vstguicontrols/guiProperties.h"

#include "platform/vstgui/cbitmap.h"
#include "xplatform/CrossPlatform.h"

using namespace VSTGUI;

namespace Corvane {

namespace {

// The string of `key`, when the description has one; a value of another
// type is named in the system log and not used.
bool descriptionString(const picojson::value& description, const char* key, const std::string& itemName,
                       std::string& out) {
    // A wrong type ends here with a log line; an absent key is no problem and goes on to the last
    // test.
    std::string problem;
    if (!PanelDescription::optionalString(description, key, out, problem)) {
        const std::string line = "page item \"" + itemName + "\": " + problem;
        CrossPlatformLogMessage(line.c_str());
        return false;
    }
    // The object test must come first, since picojson's contains expects an object. False without
    // a log line means the key is absent, and callers then keep the value they had.
    return description.is<picojson::object>() && description.contains(key);
}

// key (default variant) or key.variant, with a default of its own.
template <class T>
T ownDefault(const Named* named, const char* key, const T& def, const char* variant) {
    return Named::NamedProperty<T>(named, key, def, variant).value;
}

// key over the store's default, then key.variant over that.
template <class T>
T noDefault(const Named* named, const char* key, const char* variant) {
    return Named::NamedProperty<T>(named, key, variant).value;
}

}  // namespace

// ---- Link button -------------------------------------------------------------------------------

MiniWebPage::CustomButton::CustomProperties::CustomProperties(const Named* named, const char* variant) {
    font = noDefault<CFontDesc*>(named, "font", variant);
    backgroundBitmap = ownDefault<CBitmap*>(named, "backgroundBitmap", nullptr, variant);
    borderWidth = ownDefault<int>(named, "borderWidth", 1, variant);
    borderColor = noDefault<CColor>(named, "borderColor", variant);
    backgroundColor = noDefault<CColor>(named, "backgroundColor", variant);
    // Falls back to the border colour just read, so borderColor has to be assigned before this
    // line.
    foregroundColor = ownDefault<CColor>(named, "foregroundColor", borderColor, variant);
    radius = ownDefault<int>(named, "radius", 0, variant);
    align = ownDefault<CHoriTxtAlign>(named, "align", kCenterText, variant);
    textPosition = ownDefault<CPoint>(named, "textPosition", CPoint(0, 0), variant);
    horizontalPadding = ownDefault<int>(named, "horizontalPadding", 0, variant);
}

MiniWebPage::CustomButton::CustomButton() : CustomPanelItemControl(std::string(), -1, nullptr, 0) {
    setText(std::string());
    textAlpha = 255;
    // The qualified call sets the value in the base control and bypasses any override of setValue.
    CControl::setValue(0.f);
}

CView* MiniWebPage::CustomButton::init(const picojson::value& description, const std::string& path,
                                       const std::string& itemName, PanelItemOwner* ui) {
    CustomPanelItem::init(description, path, itemName, ui);
    hasHover = Named::get<bool>("hasHover", true);
    const CPoint size = Named::get<CPoint>("size", CPoint(0, 0));
    CRect r = getViewSize();
    // Both sides must be set for the skin to count. With the view at 10, 5, a size of 80 by 20
    // gives right 90 and bottom 25, while 80 by 0 leaves the rectangle alone.
    if (size.x != 0 && size.y != 0) {
        r.right = r.left + size.x;
        r.bottom = r.top + size.y;
        setViewSize(r, true);
    }
    // Done outside the test above, so the mouse area follows the view's rectangle even when the
    // skin gives no size.
    setMouseableArea(getViewSize());
    std::string value;
    // Text lines come through here with the description of their block, so a line keeps its laid
    // out text as long as that description has no "label" string.
    if (descriptionString(description, "label", name, value)) setText(value);
    if (descriptionString(description, "url", name, value)) url = value;
    return this;
}

AbstractVectorBox::IProperties* MiniWebPage::CustomButton::getProperties(const char* variant) const {
    // A null variant means the default look. getTextProperties asks for the same record type in
    // the same way, so box and text are described by one set of skin keys.
    return getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE);
}

const TextVectorBox<CustomClassName>::PropertiesBase* MiniWebPage::CustomButton::getTextProperties(
    const char* variant) const {
    return getNamedProperties<CustomProperties>(variant ? variant : VARIANT_NONE);
}

void MiniWebPage::CustomButton::changeValue(float value) {
    TextVectorKickButton<CustomClassName>::changeValue(value);
    // A press arrives as a non-zero value and stops here; the link is followed on the return to 0.
    if (value != 0.f) return;
    // The search starts at the parent and ends at the first page found, so with nested pages only
    // the inner one loads. A button outside a page does nothing more.
    for (CView* p = getParentView(); p; p = p->getParentView()) {
        if (auto* page = dynamic_cast<MiniWebPage*>(p)) {
            page->invalid();
            page->followLink(url);
            return;
        }
    }
}

// ---- Text line ---------------------------------------------------------------------------------

MiniWebPage::CustomTextLine::CustomTextLine(const CRect& rect) {
    setViewSize(rect, true);
    setMouseableArea(rect);
}

// Refusing the press keeps the inherited button handling from starting, so clicking on text does
// not lead to changeValue and its search for a page.
CMouseEventResult MiniWebPage::CustomTextLine::onMouseDown(CPoint& where, const CButtonState& buttons) {
    (void)where;
    (void)buttons;
    return kMouseEventNotHandled;
}

// ---- Text block --------------------------------------------------------------------------------

MiniWebPage::CustomText::CustomText() : CustomPanelItemControl(std::string(), -1) {}

CView* MiniWebPage::CustomText::init(const picojson::value& description, const std::string& path,
                                     const std::string& itemName, PanelItemOwner* ui) {
    CustomPanelItem::init(description, path, itemName, ui);
    const CPoint size = Named::get<CPoint>("size", CPoint(0, 0));
    CRect r = getViewSize();
    // Unlike the button, the block applies the size unconditionally: without a "size" in the skin
    // it becomes 0 by 0.
    r.right = r.left + size.x;
    r.bottom = r.top + size.y;
    setViewSize(r, true);
    setMouseableArea(getViewSize());
    lineRect = CRect(0, 0, r.getWidth(), r.getHeight());
    // The top is 0, so the bottom is also the height: a block of 300 by 100 with a line height of
    // 14 gives a line rectangle of 0, 0, 300, 14.
    lineRect.bottom = Named::get<int>("lineHeight", 12);
    autofit = Named::get<bool>("autofit", false);
    std::string text;
    if (descriptionString(description, "text", name, text)) {
        invalid();
        // A repeated init must not add to the earlier lines, so they are removed and the layout
        // cell is emptied before the new text goes in.
        removeAll(true);
        strategy.cell = CRect(0, 0, 0, 0);
        addText(text, true);
        invalid();
    }
    const std::string lineClass = itemName + ".line";
    // Runs after addText because the lines exist only then; the cast passes over children of other
    // types.
    for (std::size_t i = 0; i < getNbViews(); ++i)
        if (auto* line = dynamic_cast<MiniWebPage::CustomTextLine*>(getView(i)))
            line->init(description, path, lineClass, nullptr);
    return this;
}

// Gives the line the same name that init passes to it later, such as "helpText.line" for the block
// "helpText".
void MiniWebPage::CustomText::newLineAdded(MiniWebPage::CustomTextLine* line) { line->setLineName(name + ".line"); }

// ---- Image -------------------------------------------------------------------------------------

MiniWebPage::CustomImage::CustomImage() : CustomPanelItemControl(std::string(), -1) {}

MiniWebPage::CustomImage::~CustomImage() {
    // Gives back the reference the image has held since it created the bitmap.
    if (bitmap) bitmap->forget();
}

CView* MiniWebPage::CustomImage::init(const picojson::value& description, const std::string& path,
                                      const std::string& itemName, PanelItemOwner* ui) {
    CustomPanelItem::init(description, path, itemName, ui);
    std::string url;
    MiniWebPage* page = MiniWebPage::pageBeingLoaded();
    if (page && descriptionString(description, "url", name, url)) {
        const std::string file = page->fetchResource(url);
        if (!file.empty()) {
            if (IPlatformBitmap* pixels = IPlatformBitmap::createFromPath(file)) {
                // The old bitmap is released only once new pixels exist, so a failed download or
                // an unreadable file leaves the earlier image in place.
                if (bitmap) bitmap->forget();
                bitmap = new CBitmap(pixels);
            }
        }
    }
    const CPoint position = Named::get<CPoint>("position", CPoint(0, 0));
    // At position 20, 10 a bitmap of 64 by 32 gives 20, 10, 84, 42; without a bitmap the view is
    // 20, 10, 21, 11.
    const CRect r(position.x, position.y, position.x + (bitmap ? bitmap->getWidth() : 1.0),
                  position.y + (bitmap ? bitmap->getHeight() : 1.0));
    setViewSize(r, true);
    setMouseableArea(r);
    postConstruct();
    // Set last, so nothing done above can leave hover switched on.
    hasHover = false;
    return this;
}

CBitmap* MiniWebPage::CustomImage::getBitmap(const char* variant) const {
    (void)variant;
    // No reference is added: the bitmap still belongs to the image and goes away with it.
    return bitmap;
}

}  // namespace Corvane
