/*
 * Turns lists of pins and boxes into rectangles. Adding or removing a pin changes one edge's list
 * and then lays out the whole edge again through its strategy, which reads the pins, the box
 * rectangle and the pin size back from the box. The diagram half keeps plain pointer lists: a new
 * box is placed from the last one's view, and connections are matched to boxes by pointer. Nothing
 * here deletes a pin, box or connection, so whoever does must take it off its list first.
 */
#include "vstguicontrols/controls/diagram.h"

#include <algorithm>

using namespace VSTGUI;

namespace Corvane {

namespace {

// The mouseable area is a rectangle of its own: without the second call, clicks would still land
// where the pin was before.
void place(CControl* pin, const CRect& r) {
    pin->setViewSize(r, true);
    pin->setMouseableArea(r);
}

bool horizontal(DiagramPinsContainer::PinArea area) {
    return area == DiagramPinsContainer::kTopEdge || area == DiagramPinsContainer::kBottomEdge;
}

// The first pin slot's top left corner relative to the box's: `along` from
// the start of the edge, a square of `s` against the edge.
CPoint firstSlot(DiagramPinsContainer::PinArea area, const CRect& box, CCoord along, CCoord s) {
    switch (area) {
        case DiagramPinsContainer::kTopEdge:
            return CPoint(along, 0);
        case DiagramPinsContainer::kBottomEdge:
            return CPoint(along, box.getHeight() - s);
        case DiagramPinsContainer::kLeftEdge:
            return CPoint(0, along);
        default:
            return CPoint(box.getWidth() - s, along);
    }
}

}  // namespace

// ---- DiagramPinsContainer -----------------------------------------------------------------------------

DiagramPinsContainer::PinPositioningStrategy* DiagramPinsContainer::getPinPositioningStrategy(PinArea area) {
    static PinPositioningDistributeEvenly distributeEvenly;
    static PinPositioningStackLeft stackLeft;
    if (!isValidArea(area))
        return nullptr;
    // The cast gives both arms one pointer type; the two strategy classes do not convert to each
    // other.
    return horizontal(area) ? static_cast<PinPositioningStrategy*>(&distributeEvenly) : &stackLeft;
}

const std::vector<CControl*>& DiagramPinsContainer::getPins(PinArea area) const {
    // Static, so that the reference answered for an invalid area outlives the call.
    static const std::vector<CControl*> none;
    return isValidArea(area) ? pins[area] : none;
}

CControl* DiagramPinsContainer::addPin(PinArea area) {
    if (!isValidArea(area))
        return nullptr;
    // The size before the push is the new pin's index: 0 for the first pin of an edge.
    CControl* pin = createPin(area, pins[area].size());
    if (pin)
        pins[area].push_back(pin);
    rearrangePins(area);
    return pin;
}

CControl* DiagramPinsContainer::removePin(PinArea area) {
    if (!isValidArea(area) || pins[area].empty())
        return nullptr;
    CControl* pin = pins[area].back();
    pins[area].pop_back();
    rearrangePins(area);
    return pin;
}

void DiagramPinsContainer::addPins(PinArea area, int count) {
    for (int i = 0; i < count; ++i)
        addPin(area);
}

void DiagramPinsContainer::rearrangePins(PinArea area) {
    if (PinPositioningStrategy* strategy = getPinPositioningStrategy(area))
        strategy->rearrangePins(this, area);
}

// Whole-pixel division rounds the gap towards zero, so the last pin may stop short of the 10 pixel
// margin. Four pins of 10 on an edge of 200: gap (200 - 20 - 40) / 3 = 46, pins at 10, 66, 122 and
// 178, the last ending at 188.
void DiagramPinsContainer::PinPositioningDistributeEvenly::rearrangePins(DiagramPinsContainer* box, PinArea area) {
    if (!box)
        return;
    const std::vector<CControl*>& list = box->getPins(area);
    const long n = long(list.size());
    if (n == 0)
        return;
    const CRect b = box->getBoxRect();
    const long s = box->getPinSize();
    const long span = long(horizontal(area) ? b.getWidth() : b.getHeight());
    // Negative when the pins do not fit: they overlap, nothing is clipped.
    const long gap = n > 1 ? (span - 20 - s * n) / (n - 1) : 0;
    CPoint at = firstSlot(area, b, 10, CCoord(s)).offset(b.left, b.top);
    for (CControl* pin : list) {
        place(pin, CRect(at.x, at.y, at.x + s, at.y + s));
        if (horizontal(area))
            at.x += s + gap;
        else
            at.y += s + gap;
    }
}

void DiagramPinsContainer::PinPositioningStackLeft::rearrangePins(DiagramPinsContainer* box, PinArea area) {
    if (!box)
        return;
    const std::vector<CControl*>& list = box->getPins(area);
    if (list.empty())
        return;
    const CRect b = box->getBoxRect();
    const CCoord s = box->getPinSize();
    const CPoint first = firstSlot(area, b, horizontal(area) ? 10 : 23, s).offset(b.left, b.top);
    CRect slot(first.x, first.y, first.x + s, first.y + s);
    for (CControl* pin : list) {
        const CCoord w = pin->getViewSize().getWidth(), h = pin->getViewSize().getHeight();
        CRect r = slot;
        if (horizontal(area)) {
            r.left = slot.left - CCoord(long((w - slot.getWidth()) * 0.5));
            r.right = r.left + w;
            if (area == kTopEdge) {
                r.bottom = r.top + h;
            } else {
                r.top = r.bottom - h;
            }
        } else {
            r.top = slot.top - CCoord(long((h - slot.getHeight()) * 0.5));
            r.bottom = r.top + h;
            if (area == kLeftEdge) {
                r.right = r.left + w;
            } else {
                r.left = r.right - w;
            }
        }
        place(pin, r);
        slot = r;
        if (horizontal(area))
            slot.offset(s + 5, 0);
        else
            slot.offset(0, s + 5);
    }
}

// ---- DiagramBoxesContainer --------------------------------------------------------------------------------

DiagramBoxesContainer::~DiagramBoxesContainer() {
    boxes.clear();
    connections.clear();
}

// A last view spanning (50, 50) to (150, 90) gives (160, 50). A last box without a view gives the
// same place as an empty diagram.
CPoint DiagramBoxesContainer::getInitialBoxPlacement() const {
    if (!boxes.empty())
        if (CView* last = boxes.back()->getBoxView())
            return CPoint(last->getViewSize().right + 10, last->getViewSize().top);
    return CPoint(50, 50);
}

void DiagramBoxesContainer::addBox(DiagramPinsContainer* box) {
    if (!box)
        return;
    if (CView* view = box->getBoxView()) {
        CRect r = view->getViewSize();
        // The place must be read before the box joins the list; afterwards the box would be the
        // last one and be placed beside itself.
        r.moveTo(getInitialBoxPlacement());
        view->setViewSize(r, true);
        view->setMouseableArea(r);
    }
    boxes.push_back(box);
}

// Takes out every entry of the box, should it have been added twice. The connections are asked
// whether they join it, so they must still be alive here.
void DiagramBoxesContainer::removeBox(DiagramPinsContainer* box) {
    boxes.erase(std::remove(boxes.begin(), boxes.end(), box), boxes.end());
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [box](DiagramConnectionContainer* c) { return c && c->joins(box); }),
                      connections.end());
}

void DiagramBoxesContainer::addConnection(DiagramConnectionContainer* connection) {
    if (connection)
        connections.push_back(connection);
}

void DiagramBoxesContainer::removeConnection(DiagramConnectionContainer* connection) {
    connections.erase(std::remove(connections.begin(), connections.end(), connection), connections.end());
}

void DiagramBoxesContainer::refreshConnections(DiagramPinsContainer* box) {
    // A refresh may change the list; the connections are those of the call.
    const std::vector<DiagramConnectionContainer*> now = connections;
    for (DiagramConnectionContainer* c : now)
        if (c && c->joins(box) && std::find(connections.begin(), connections.end(), c) != connections.end())
            c->refresh();
}

}  // namespace Corvane
