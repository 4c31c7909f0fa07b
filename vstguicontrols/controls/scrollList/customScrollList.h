#pragma once
// A panel item whose view is a vertically scrolling list of boxes, one
// column, where every row is a panel item made from the one "rows"
// description:
//
//     {"rows": {"type": "Panel", "class": "presetRow", ...}}
//
// Each row item gets the same description, name and class name; rows differ
// only by the rectangle the list gives them ("presetRow.position" and
// "presetRow.size" give the size of one row). Rows come from the list's
// data source: the item attaches none, so code that builds a list attaches
// one (setSource) for rows to appear. Rows are made from the owner UI's item
// classes; a list set up without owner UI makes none.
//
// Skin keys of the list's class name: "position", "size", "horizontalSpace",
// "verticalSpace", "backgroundColor", "borderColor" and the scrollbar look.
// A description part of the wrong JSON type builds nothing and is named in
// the system log.
//
// No script constructor and no factory entry: code creates the item and
// calls init.
//
// Threads: the UI context only.

#include "vstguicontrols/controls/customPanel/customPanelItemControl.h"
#include "vstguicontrols/controls/scrollList.h"
#include "vstguicontrols/controls/scrollingContainer/withDefaultVariant.h"

#include <picojson.h>

#include <string>

namespace Corvane {

class CustomScrollList : public CustomPanelItemControl<WithDefaultVariant<ScrollingBoxesListDisplayer>> {
public:
    CustomScrollList();

    // The list's look and size from the skin of `name`, the "rows"
    // description and the size of one row. Returns the list's scroll view.
    VSTGUI::CView* init(const picojson::value& description, const std::string& path, const std::string& name,
                        PanelItemOwner* ui) override;

    void getOneItemSize(VSTGUI::CRect& size) const override { size = rowRect; }
    // A row item made from the description, placed at `rect`; null without
    // owner UI, for a type without item class, or a row that gives no view.
    VSTGUI::CView* createControl(const VSTGUI::CRect& rect, int index) const override;

    const picojson::value& getRowsDescription() const { return rowsDescription; }
    const VSTGUI::CRect& getRowRect() const { return rowRect; }

private:
    picojson::value rowsDescription;
    VSTGUI::CRect rowRect;
    std::string listName;
};

}  // namespace Corvane
