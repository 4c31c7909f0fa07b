#pragma once
// Image checks for the drawing tests: comparison with a PNG committed under
// tests/platform/vstgui/golden (or, for a name with a "/", under tests/ at
// that path, such as "vstguicontrols/golden/box"), and pixel reading helpers.
//
// PLUMROSE_UPDATE_GOLDEN=1 writes the rendered image as the new reference
// instead of comparing (look at it before committing it). On a mismatch the
// rendered image is left in the build folder beside the reference's name.

#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/cdrawcontext.h"

#include <gtest/gtest.h>

#include <string>

namespace GuiTest {

// Every channel of every pixel within `tolerance`, except at most
// `maxOffPixels` pixels.
::testing::AssertionResult matchesGolden(VSTGUI::CBitmap* rendered, const std::string& name, int tolerance = 6,
                                         int maxOffPixels = 0);

VSTGUI::CColor pixel(VSTGUI::CBitmap* bitmap, int x, int y);

// The pixels of `shown` (what a window shows, opaque) whose colour differs
// by more than `tolerance` in a channel from `rendered` laid over black (a
// window's background); -1 when the sizes differ.
int pixelsOffOverBlack(VSTGUI::CBitmap* shown, VSTGUI::CBitmap* rendered, int tolerance = 2);

// The bounding box of the pixels that differ from `background` by more than
// `threshold` in some channel; empty when none does.
VSTGUI::CRect inkBounds(VSTGUI::CBitmap* bitmap, const VSTGUI::CColor& background, int threshold = 60);

// A context of that size painted opaque white.
VSTGUI::COffscreenContext* whiteCanvas(int width, int height);

}  // namespace GuiTest
