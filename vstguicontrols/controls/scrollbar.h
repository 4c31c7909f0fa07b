#pragma once
// Skinned scrollbars.
//
// ScrollbarDrawer paints every scrollbar of the toolkit from skin colours;
// its keys are read under a prefix (a class tag or an object's name), and a
// key the prefix lacks falls back to the global key of that name:
//
//     scrollerColor = #808080              // every scrollbar without its own
//     myList.scrollerColor = #FF8000       // this one
//     myList.scrollbarRoundStyle = true    // rounded scroller ends
//     myList.scrollerExtraWidth = -2       // scroller 2 pixels narrower each side
//
// Scrollbar<&Tag> is a scrollbar that is its own drawer and that reports its
// value to a scrollable view (IScrollable, such as a sample display) after
// every change.

#include "platform/vstgui/cscrollview.h"
#include "vstguicontrols/controls/sampleDisplayer/scrollable.h"
#include "vstguicontrols/namedObject.h"

namespace Corvane {

class ScrollbarDrawer : public VSTGUI::IScrollbarDrawer {
public:
    void drawScrollbarBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                                 VSTGUI::CScrollbar::ScrollbarDirection direction, VSTGUI::CScrollbar* bar) override;
    void drawScrollbarScroller(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                               VSTGUI::CScrollbar::ScrollbarDirection direction, VSTGUI::CScrollbar* bar) override;
    ~ScrollbarDrawer() override = default;

    // The drawn extent of a scroller: with the round style, a scroller that
    // is shorter than twice its thickness is drawn that long (from its top
    // left corner), so that its ends can be round.
    virtual double getDrawWidth(const VSTGUI::CRect& size, VSTGUI::CScrollbar::ScrollbarDirection direction) const;
    virtual double getDrawHeight(const VSTGUI::CRect& size, VSTGUI::CScrollbar::ScrollbarDirection direction) const;
    virtual VSTGUI::CColor getScrollbarBackgroundColor() const { return scrollbarBackgroundColor; }
    virtual VSTGUI::CColor getScrollbarFrameColor() const { return scrollbarFrameColor; }
    virtual VSTGUI::CColor getScrollerColor() const { return scrollerColor; }
    virtual VSTGUI::CColor getScrollerFrameColor() const { return scrollerFrameColor; }

    // Reads the look under `prefix` (see above).
    void initScrollbarProperties(const char* prefix);
    // The global "scrollbarWidth", or `def`.
    static int defaultScrollbarWidth(int def);

protected:
    bool roundStyle = false;
    VSTGUI::CColor scrollbarBackgroundColor = VSTGUI::kWhiteCColor;
    VSTGUI::CColor scrollbarFrameColor = VSTGUI::kWhiteCColor;
    VSTGUI::CColor scrollerColor = VSTGUI::kWhiteCColor;
    VSTGUI::CColor scrollerFrameColor = VSTGUI::kWhiteCColor;
    int scrollerExtraWidth = 0;
};

template <const char* Tag>
class Scrollbar : public VSTGUI::CScrollbar, public NamedObject<Tag>, public ScrollbarDrawer {
public:
    Scrollbar(const VSTGUI::CRect& size, VSTGUI::IControlListener* listener, int32_t tag,
              ScrollbarDirection direction, const VSTGUI::CRect& scrollSize)
        : VSTGUI::CScrollbar(size, listener, tag, direction, scrollSize) {
        initScrollbarProperties(Tag);
        setDrawer(this);
    }

    // Not owned; null for none.
    void setScrollable(IScrollable* s) { scrollable = s; }
    IScrollable* getScrollable() const { return scrollable; }

    void valueChanged() override {
        VSTGUI::CControl::valueChanged();
        if (scrollable)
            scrollable->setScroll(getValue(), this);
    }

private:
    IScrollable* scrollable = nullptr;
};

}  // namespace Corvane
