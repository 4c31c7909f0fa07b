#pragma once
// Lists of boxes: the items of a data source shown as a grid of boxes in a
// vertically scrolling view, one box per item, rows of a fixed number of
// columns. The subclass says how big one box is and makes the box of an
// item:
//
//     class Presets : public Corvane::ScrollingBoxesListDisplayer {
//     public:
//         Presets(IAbstractDataSource* source)
//             : ScrollingBoxesListDisplayer("presetList", CRect(0, 0, 200, 300), 1, source) {}
//         void getOneItemSize(CRect& r) const override { r = CRect(0, 0, 200, 20); }
//         CView* createControl(const CRect& r, int index) const override { return new Row(r, index); }
//     };
//
// When the source announces a new size the list keeps its boxes and creates
// or destroys boxes only at the end; box k always shows item k (an item
// whose box could not be made leaves its place empty). When the source
// announces changed content every box is redrawn. A box can be brought into
// view at once or with an animated scroll; while the list is out of the view
// tree it has no boxes and remembers its scroll position.
//
// Skin keys of a list named N: "N.scrollbarWidth", "N.horizontalSpace",
// "N.verticalSpace", "N.backgroundColor", "N.borderColor" (a border is drawn
// only with a colour), and the scrollbar look of ScrollbarDrawer.
//
// UI thread only.

#include "platform/vstgui/animation.h"
#include "platform/vstgui/cscrollview.h"
#include "src/vstkit/IAbstractDataSource.h"
#include "vstguicontrols/controls/scrollbar.h"

#include <vector>

namespace Corvane {

class IScrollingBoxesListDisplayer : public VSTGUI::CScrollView,
                                     public VSTGUI::Animation::IAnimationTarget,
                                     public IAbstractDataSource::Observer {
public:
    using EasingFunction = float (*)(float);

    // `columns` below 1 count as 1.
    IScrollingBoxesListDisplayer(const VSTGUI::CRect& size, int columns, int scrollbarWidth,
                                 IAbstractDataSource* source);
    ~IScrollingBoxesListDisplayer() override;

    // The rectangle of one box with its origin at (0, 0).
    virtual void getOneItemSize(VSTGUI::CRect& size) const = 0;
    // A new view for item `index` placed at `rect`, handing its one reference
    // to the list; null when the item gets no box.
    virtual VSTGUI::CView* createControl(const VSTGUI::CRect& rect, int index) const = 0;
    // False makes every size change destroy all boxes and create them again.
    virtual bool reuseBoxes() const { return true; }
    // The unscrolled place of box `index`.
    virtual void getBoxDefaultPosition(int index, VSTGUI::CRect& rect) const;
    virtual EasingFunction getEasingFunction() const;

    // Scrolls box `index` into view: at once for a duration of 0, else
    // animated over that many milliseconds. While the position is locked
    // only the last request is remembered.
    virtual void makeBoxVisible(int index, int durationMs);
    // The scrollbar values that bring box `index` into view.
    void getScrollOffsetsForBox(int index, float& horizontal, float& vertical);
    // Unlocking brings the last box asked for while locked into view
    // (100 ms animation).
    void lockPosition(bool locked);
    bool isPositionLocked() const { return positionLocked; }

    void setVerticalScroll(float value);
    void setHorizontalScroll(float value);
    void saveInitialScrollValues();
    void applyInitialScrollValues();
    void removePendingAnimations();

    // Boxes for the next `count` items; boxes of the last `count` items
    // removed (at most as many as there are).
    void addBoxes(int count);
    void removeBoxes(int count);
    // The scrollable area and the wheel step from the boxes.
    void adjustContainerSize();
    void setAllBoxesDirty(bool dirty);
    // Nothing for an index without a box.
    void setBoxDirty(int index, bool dirty);
    // The box of item `index`, or null.
    VSTGUI::CView* getBox(int index) const;
    int getNbBoxes() const { return static_cast<int>(boxes.size()); }

    void onDataSourceChanged(const void* sender, const int& value) override;
    void onDataSourceSizeChanged(const void* sender, const int& numberOfItems) override;

    void animationStart(VSTGUI::CView* view, VSTGUI::IdStringPtr name) override;
    void animationTick(VSTGUI::CView* view, VSTGUI::IdStringPtr name, float pos) override;
    void animationFinished(VSTGUI::CView* view, VSTGUI::IdStringPtr name, bool wasCanceled) override;

    bool isDirty() const override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    using VSTGUI::CScrollView::onWheel;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;

protected:
    int columns;
    double horizontalSpace = 0;
    double verticalSpace = 0;
    // Box i shows item i; null where the item got no box. The views belong
    // to the scroll container.
    std::vector<VSTGUI::CView*> boxes;
    float savedHorizontalScroll = 0.f;
    float savedVerticalScroll = 0.f;
    bool positionLocked = false;
    int pendingBoxIndex = -1;
    VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;

private:
    // Sets a bar's value and moves the content with it.
    void applyScrollbarValue(VSTGUI::CScrollbar* bar, float value);
    void redrawAll();
};

class ScrollingBoxesListDisplayer : public IScrollingBoxesListDisplayer, private ScrollbarDrawer {
public:
    // With a name, the scrollbar width and the look come from the skin
    // under that name; without one, call initProperties later.
    ScrollingBoxesListDisplayer(const char* name, const VSTGUI::CRect& size, int columns,
                                IAbstractDataSource* source);

    void initProperties(const char* name);
};

}  // namespace Corvane
