/*
 * Gets PNG bytes by saving a new platform bitmap to a temporary file and reading it back, empty
 * when creating or saving fails.
 */
#include "SkinFixture.h"

#include "support/TempDir.h"

namespace SkinTesting {

std::string pngBytes(int width, int height) {
    TestSupport::TempDir temp;
    VSTGUI::IPlatformBitmap* pixels = VSTGUI::IPlatformBitmap::create(width, height);
    const std::string path = temp.file("image.png");
    const bool saved = pixels && pixels->savePng(path);
    if (pixels)
        pixels->forget();
    return saved ? TestSupport::readFile(path) : std::string();
}

}  // namespace SkinTesting
