// The offscreen back end of the frame: no window. See platformframes.h.
#include "platform/vstgui/platformframes.h"

namespace VSTGUI {

namespace {

class OffscreenPlatformFrame : public IPlatformFrame {
public:
    void invalidRect(const CRect&) override {}
    void setSize(const CRect&) override {}
    void setCursor(CCursorType) override {}
};

}  // namespace

IPlatformFrame* createOffscreenPlatformFrame(CFrame*) { return new OffscreenPlatformFrame(); }

}  // namespace VSTGUI
