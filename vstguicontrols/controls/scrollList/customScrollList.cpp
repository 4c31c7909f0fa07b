/*
 * Builds a one-column list whose rows all come from a single JSON description. init reads the
 * list's look and size from the skin, then keeps the "rows" object, the row size and the path.
 * createControl uses those stored values each time a box is needed, asking the owner UI's factory
 * for a fresh item. A faulty description is logged rather than thrown, and createControl checks
 * the stored parts again before it builds.
 */
#include "vstguicontrols/controls/scrollList/customScrollList.h"

#include "vstguicontrols/controls/customPanel/customContainer.h"
#include "vstguicontrols/controls/scrollingContainer/panelDescription.h"

#include "xplatform/CrossPlatform.h"

using namespace VSTGUI;

namespace Corvane {

CustomScrollList::CustomScrollList()
    : CustomPanelItemControl(std::string(), -1, nullptr, CRect(0, 0, 1, 1), 1, nullptr) {}

CView* CustomScrollList::init(const picojson::value& description, const std::string& path, const std::string& itemName,
                              PanelItemOwner* ui) {
    using namespace PanelDescription;
    CustomPanelItem::init(description, path, itemName, ui);
    initProperties(name.c_str());
    const CRect rect = Named::getDefaultRectFromProperties();
    setViewSize(rect, true);
    setMouseableArea(rect);
    setContainerSize(rect, false);
    listName = path;
    // Cleared first, so a repeated init with no usable "rows" does not go on building rows from
    // the previous description.
    rowsDescription = picojson::value();
    rowRect = CRect();
    std::string problem;
    if (description.is<picojson::object>() && description.contains("rows")) {
        const picojson::value& rows = description.get("rows");
        if (!rows.is<picojson::object>()) {
            problem = std::string("\"rows\" must be an object, not ") + typeName(rows);
        } else {
            // Stored before "class" and "type" are checked: a wrong type in either is only logged
            // here, and createControl then refuses to build.
            rowsDescription = rows;
            std::string text;
            if (!optionalString(rows, "class", text, problem))
                problem = "rows: " + problem;
            else if (rows.contains("class"))
                rowRect = NamedLookup::defaultRect(text);
            if (problem.empty() && !optionalString(rows, "type", text, problem)) problem = "rows: " + problem;
        }
    } else if (!description.is<picojson::object>() && !description.is<picojson::null>()) {
        problem = std::string("the description must be an object, not ") + typeName(description);
    }
    if (!problem.empty()) {
        const std::string line = "scroll list \"" + name + "\": " + problem;
        CrossPlatformLogMessage(line.c_str());
    }
    return this;
}

CView* CustomScrollList::createControl(const CRect& rect, int index) const {
    (void)index;
    // Rows are the owner UI's item classes: no owner, no rows.
    auto* uiPanel = dynamic_cast<CustomContainer*>(ownerUI);
    // The object test must precede get, which picojson allows only on objects. A missing key
    // yields null, so a missing "type" fails below while a missing "class" becomes an empty name.
    if (!uiPanel || !rowsDescription.is<picojson::object>()) return nullptr;
    const picojson::value& type = rowsDescription.get("type");
    const picojson::value& rowClass = rowsDescription.get("class");
    if (!type.is<std::string>() || !(rowClass.is<std::string>() || rowClass.is<picojson::null>())) return nullptr;
    CustomPanelItem* row = uiPanel->getFactory().create(type.get<std::string>());
    if (!row) return nullptr;
    CView* view = row->init(rowsDescription, listName,
                            rowClass.is<std::string>() ? rowClass.get<std::string>() : std::string(), ownerUI);
    if (!view) {
        // The row item exists even though init gave no view, so its own view is released here.
        if (CView* own = row->itemView()) own->forget();
        return nullptr;
    }
    view->setViewSize(rect, true);
    view->setMouseableArea(rect);
    return view;
}

}  // namespace Corvane
