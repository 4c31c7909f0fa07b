#pragma once
// A view that shows a window of something longer and can be scrolled to a
// position (0 the start, 1 the end): the sample displays. A skinned
// Scrollbar set to follow one hands it every new value of its own.
//
// Threads: the UI context only.

namespace VSTGUI {
class CView;
}

namespace Corvane {

class IScrollable {
public:
    virtual ~IScrollable() = default;
    // Stores the position, then tells the view (sender: who scrolled it).
    virtual void setScroll(float value, VSTGUI::CView* sender) {
        scroll = value;
        onScrollChanged(value, sender);
    }
    virtual void onScrollChanged(float value, VSTGUI::CView* sender) = 0;
    float getScroll() const { return scroll; }

protected:
    float scroll = 0.f;
};

}  // namespace Corvane
