/*
 * Compares rendered bitmaps with reference PNGs from the source tree, and offers smaller pixel
 * checks for tests that have no reference. matchesGolden finds the reference by name, counts the
 * pixels outside the tolerance, and on a mismatch leaves the rendered image in the build folder;
 * with the update variable set it writes the reference instead. The comparisons share
 * channelsClose, and each pixel access that is created is given back with forget().
 */
#include "support/GoldenImage.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace VSTGUI;

namespace GuiTest {

namespace {

// A name with a slash is a path below tests/, so "a/b" means tests/a/b.png; a plain name is looked
// up in the vstgui golden folder.
std::string goldenPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return std::string(PLUMROSE_SOURCE_DIR) + "/tests/" + name + ".png";
    return std::string(PLUMROSE_SOURCE_DIR) + "/tests/platform/vstgui/golden/" + name + ".png";
}

// The name as one file name (for the rendered image left in the build folder).
std::string flatName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// Each channel is judged by itself and a difference equal to the tolerance passes. The bytes widen
// to int before the subtraction, so 3 - 5 is -2 and does not wrap.
bool channelsClose(const CColor& a, const CColor& b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

}  // namespace

// Reads the colour without premultiplied alpha. A position outside the bitmap gives transparent
// black, which looks the same as a pixel that really is so.
CColor pixel(CBitmap* bitmap, int x, int y) {
    CColor c(0, 0, 0, 0);
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(bitmap, false);
    if (access) {
        if (access->setPosition(uint32_t(x), uint32_t(y)))
            access->getColor(c);
        access->forget();
    }
    return c;
}

int pixelsOffOverBlack(CBitmap* shown, CBitmap* rendered, int tolerance) {
    // -1 says that no comparison was possible, so callers must not take it for a count; 0 means
    // equal within the tolerance.
    if (!shown || !rendered || shown->getSize() != rendered->getSize())
        return -1;
    // Premultiplied colours are the colours laid over black.
    CBitmapPixelAccess* s = CBitmapPixelAccess::create(shown, true);
    CBitmapPixelAccess* r = CBitmapPixelAccess::create(rendered, true);
    int off = 0;
    for (uint32_t y = 0; y < s->getBitmapHeight(); ++y)
        for (uint32_t x = 0; x < s->getBitmapWidth(); ++x) {
            s->setPosition(x, y);
            r->setPosition(x, y);
            CColor cs, cr;
            s->getColor(cs);
            r->getColor(cr);
            // Alpha is taken out of the comparison: white at alpha 128 premultiplies to about 128
            // and so matches an opaque grey of 128.
            cs.alpha = cr.alpha = 255;
            if (!channelsClose(cs, cr, tolerance))
                ++off;
        }
    s->forget();
    r->forget();
    return off;
}

CRect inkBounds(CBitmap* bitmap, const CColor& background, int threshold) {
    CBitmapPixelAccess* access = CBitmapPixelAccess::create(bitmap, false);
    if (!access)
        return CRect();
    // Starting values that the first ink pixel replaces; r stays at -1 when there is none, which
    // is the test for an empty result below.
    int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
    for (uint32_t y = 0; y < access->getBitmapHeight(); ++y)
        for (uint32_t x = 0; x < access->getBitmapWidth(); ++x) {
            access->setPosition(x, y);
            CColor c;
            access->getColor(c);
            if (!channelsClose(c, background, threshold)) {
                l = std::min(l, int(x));
                t = std::min(t, int(y));
                r = std::max(r, int(x));
                b = std::max(b, int(y));
            }
        }
    access->forget();
    if (r < 0)
        return CRect();
    // Right and bottom lie one past the last ink pixel, so a single one at (3, 4) gives (3, 4, 5 -
    // 1, 5), a size of 1 by 1.
    return CRect(l, t, r + 1, b + 1);
}

// The reference made by create() goes to the caller, who has to release it.
COffscreenContext* whiteCanvas(int width, int height) {
    COffscreenContext* context = COffscreenContext::create(width, height);
    context->setFillColor(kWhiteCColor);
    context->drawRect(CRect(0, 0, width, height), kDrawFilled);
    return context;
}

::testing::AssertionResult matchesGolden(CBitmap* rendered, const std::string& name, int tolerance,
                                         int maxOffPixels) {
    const std::string path = goldenPath(name);
    const char* update = std::getenv("PLUMROSE_UPDATE_GOLDEN");
    // Only the exact value "1" turns this on. Nothing is compared then: the test passes once the
    // file is written.
    if (update && std::string(update) == "1") {
        if (!rendered->getPlatformBitmap()->savePng(path))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    CBitmap golden(IPlatformBitmap::createFromPath(path));
    if (!golden.isLoaded())
        return ::testing::AssertionFailure() << "no reference image " << path;
    const std::string actualPath = std::string(PLUMROSE_BINARY_DIR) + "/golden-actual-" + flatName(name) + ".png";
    // Has to come before the loop, which takes its bounds from the rendered image and uses the
    // same positions in the reference.
    if (golden.getSize() != rendered->getSize()) {
        rendered->getPlatformBitmap()->savePng(actualPath);
        return ::testing::AssertionFailure() << name << ": size differs from the reference; rendered image in "
                                             << actualPath;
    }
    // Premultiplied, so fully transparent pixels are equal whatever colour they carried.
    CBitmapPixelAccess* a = CBitmapPixelAccess::create(rendered, true);
    CBitmapPixelAccess* g = CBitmapPixelAccess::create(&golden, true);
    int off = 0;
    std::ostringstream first;
    for (uint32_t y = 0; y < a->getBitmapHeight(); ++y)
        for (uint32_t x = 0; x < a->getBitmapWidth(); ++x) {
            a->setPosition(x, y);
            g->setPosition(x, y);
            CColor ca, cg;
            a->getColor(ca);
            g->getColor(cg);
            if (!channelsClose(ca, cg, tolerance)) {
                // Only the first differing pixel is described, to keep the message short; the int
                // casts print the channels as numbers, not as characters.
                if (off == 0)
                    first << " first at (" << x << ", " << y << "): rendered " << int(ca.red) << "," << int(ca.green)
                          << "," << int(ca.blue) << "," << int(ca.alpha) << " reference " << int(cg.red) << ","
                          << int(cg.green) << "," << int(cg.blue) << "," << int(cg.alpha);
                ++off;
            }
        }
    a->forget();
    g->forget();
    // The limit itself passes: with maxOffPixels at 5, five differing pixels are accepted and six
    // fail.
    if (off > maxOffPixels) {
        rendered->getPlatformBitmap()->savePng(actualPath);
        return ::testing::AssertionFailure() << name << ": " << off << " pixels differ from the reference"
                                             << first.str() << "; rendered image in " << actualPath;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace GuiTest
