#pragma once
// The model of a box-and-wire diagram: boxes with pins along their four
// edges, joined by connections.
//
// A DiagramPinsContainer is one box: it keeps the pin controls of each edge
// (it does not own them, nor put them in a view tree) and lays them out
// with the edge's pin-positioning strategy. A DiagramBoxesContainer keeps
// the boxes and connections of a diagram: a new box goes to the right of the
// last one, a removed box takes its connections with it, and a moved box
// asks its connections to refresh.
//
//     box->addPins(DiagramPinsContainer::kLeftEdge, 3);   // three inputs, stacked from the top
//     diagram->addBox(box);                               // placed beside the last box
//
// Threads: the UI context only.

#include "platform/vstgui/ccontrol.h"

#include <cstddef>
#include <vector>

namespace Corvane {

class DiagramPinsContainer {
public:
    enum PinArea : int32_t { kTopEdge = 0, kBottomEdge = 1, kLeftEdge = 2, kRightEdge = 3 };
    static constexpr int kNumPinAreas = 4;

    // Places the pins of one edge of a box.
    class PinPositioningStrategy {
    public:
        virtual ~PinPositioningStrategy() = default;
        virtual void rearrangePins(DiagramPinsContainer* box, PinArea area) = 0;
    };
    // Pins of their own size packed from the start of the edge, a slot of
    // the pin size plus 5 pixels each.
    class PinPositioningStackLeft : public PinPositioningStrategy {
    public:
        void rearrangePins(DiagramPinsContainer* box, PinArea area) override;
    };
    // Square pins of the pin size spread over the edge, 10 pixels from
    // either end.
    class PinPositioningDistributeEvenly : public PinPositioningStrategy {
    public:
        void rearrangePins(DiagramPinsContainer* box, PinArea area) override;
    };

    virtual ~DiagramPinsContainer() = default;

    // The box's own view; may be null.
    virtual VSTGUI::CView* getBoxView() = 0;
    // The rectangle whose edges the pins line, in the pins' coordinates.
    virtual VSTGUI::CRect getBoxRect() = 0;
    // The horizontal edges spread their pins evenly, the vertical ones stack
    // them; both strategies are shared by every box.
    virtual PinPositioningStrategy* getPinPositioningStrategy(PinArea area);
    // The side of a pin slot in pixels.
    virtual int getPinSize() = 0;
    // A new pin that will be number `index` of the area, or null.
    virtual VSTGUI::CControl* createPin(PinArea area, std::size_t index) = 0;
    // Makes, keeps and places one more pin of the area; answers it (or
    // null when none was made).
    virtual VSTGUI::CControl* addPin(PinArea area);
    // Takes off the area's last pin and places the rest; answers it, or null
    // (changing nothing) when the area has none.
    virtual VSTGUI::CControl* removePin(PinArea area);
    virtual void rearrangePins(PinArea area);
    // addPin `count` times.
    void addPins(PinArea area, int count);

    // The pins of an area in the order they were added (empty for an area
    // that is none of the four).
    const std::vector<VSTGUI::CControl*>& getPins(PinArea area) const;

protected:
    static bool isValidArea(PinArea area) { return area >= kTopEdge && area <= kRightEdge; }

    std::vector<VSTGUI::CControl*> pins[kNumPinAreas];
};

// A connection as the diagram sees it: its two end boxes, and a refresh of
// its drawing from them.
class DiagramConnectionContainer {
public:
    DiagramConnectionContainer(DiagramPinsContainer* first, DiagramPinsContainer* second)
        : first(first), second(second) {}
    virtual ~DiagramConnectionContainer() = default;
    virtual void refresh() = 0;

    DiagramPinsContainer* getFirstBox() const { return first; }
    DiagramPinsContainer* getSecondBox() const { return second; }
    bool joins(const DiagramPinsContainer* box) const { return box && (box == first || box == second); }

protected:
    DiagramPinsContainer* first;
    DiagramPinsContainer* second;
};

class DiagramBoxesContainer {
public:
    // The lists own nothing: destruction only forgets the boxes and
    // connections.
    virtual ~DiagramBoxesContainer();

    // Where the next box goes: 10 pixels right of the last box's view, at its
    // top; (50, 50) in an empty diagram.
    virtual VSTGUI::CPoint getInitialBoxPlacement() const;
    // Moves the box's view to the next place (keeping its size) and keeps
    // the box.
    virtual void addBox(DiagramPinsContainer* box);
    // Forgets the box and every connection that starts or ends at it.
    virtual void removeBox(DiagramPinsContainer* box);
    virtual void addConnection(DiagramConnectionContainer* connection);
    virtual void removeConnection(DiagramConnectionContainer* connection);
    // Refreshes every connection that starts or ends at the box.
    virtual void refreshConnections(DiagramPinsContainer* box);

    const std::vector<DiagramPinsContainer*>& getBoxes() const { return boxes; }
    const std::vector<DiagramConnectionContainer*>& getConnections() const { return connections; }

protected:
    std::vector<DiagramPinsContainer*> boxes;
    std::vector<DiagramConnectionContainer*> connections;
};

}  // namespace Corvane
