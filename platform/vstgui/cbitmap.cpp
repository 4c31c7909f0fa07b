// Bitmaps on Cairo image surfaces. See cbitmap.h.
#include "platform/vstgui/cbitmap.h"

#include "platform/vstgui/cairo/cairobackend.h"
#include "platform/vstgui/cdrawcontext.h"

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VSTGUI {

namespace {

// Loads, creates and edits 32-bit ARGB images held in Cairo image surfaces. Files and memory
// blocks both go through decodePng(), which checks the size claimed by the header before Cairo
// decodes the bytes, and adopt() then turns the surface into a platform bitmap or null. CBitmap
// holds one reference to that result and treats null as not loaded. CBitmapPixelAccess works
// directly in the surface's memory, so it flushes the surface first and marks it dirty at the end.
class CairoBitmap : public IPlatformBitmap {
public:
    // Takes over the surface.
    explicit CairoBitmap(cairo_surface_t* surface) : surface(surface) {}
    ~CairoBitmap() override { cairo_surface_destroy(surface); }

    int getWidth() const override { return cairo_image_surface_get_width(surface); }
    int getHeight() const override { return cairo_image_surface_get_height(surface); }
    bool savePng(const std::string& path) const override {
        cairo_surface_flush(surface);
        return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }
    void* nativeSurface() const override { return surface; }

private:
    cairo_surface_t* surface;
};

// A surface in the one pixel format of the toolkit, or null.
IPlatformBitmap* adopt(cairo_surface_t* surface) {
    // The surface is taken over on every path. Cairo reports failure with a surface in an error
    // state rather than null, and that object has to be destroyed too.
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        if (surface)
            cairo_surface_destroy(surface);
        return nullptr;
    }
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32)
        return new CairoBitmap(surface);
    // Other PNG formats (RGB, grey) are copied into ARGB32.
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // If the copy cannot be created, Cairo turns the drawing calls below into no-ops, so its
    // status is looked at after them.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    return new CairoBitmap(copy);
}

// The cursor of one decode over bytes it does not own; position never exceeds size.
struct MemoryReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

cairo_status_t readMemory(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<MemoryReader*>(closure);
    // Subtracting is sound because position stays within size, and it avoids an overflowing sum. A
    // partial read is an error: with 10 bytes, position 8 and length 4, only 2 are left.
    if (r->size - r->position < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->position, length);
    r->position += length;
    return CAIRO_STATUS_SUCCESS;
}

// Takes wide integers because a PNG header can claim sides beyond the range of int. The sides are
// checked first, which keeps the product small. 8192 x 4096 is exactly kMaxPixels and passes; 8192
// x 4097 does not.
bool fits(long long width, long long height) {
    return width > 0 && height > 0 && width <= IPlatformBitmap::kMaxSide && height <= IPlatformBitmap::kMaxSide &&
           width * height <= IPlatformBitmap::kMaxPixels;
}

// What the header of a PNG claims: its first chunk is the image header,
// whose first two fields are the width and the height. False for bytes
// that do not start like a PNG (the decoder then refuses them itself).
bool pngSize(const unsigned char* data, std::size_t size, long long& width, long long& height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 24 bytes are the signature (8), the chunk's length and type (4 each), then width and
    // height (4 each), which puts the two fields at 16 and 20.
    if (size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    auto field = [data](std::size_t at) {
        // Big-endian: 00 00 02 80 gives 2 * 256 + 128 = 640. The top byte is widened first, so a
        // value of 0x80 or more does not shift into an int's sign bit.
        return (static_cast<long long>(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    };
    width = field(16);
    height = field(20);
    return true;
}

// Decodes a PNG held in memory after checking the size its header claims.
IPlatformBitmap* decodePng(const unsigned char* data, std::size_t size, std::string* whyNot) {
    long long width = 0, height = 0;
    if (pngSize(data, size, width, height) && !fits(width, height)) {
        if (whyNot)
            *whyNot = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than the " + std::to_string(IPlatformBitmap::kMaxPixels) + " a bitmap holds";
        return nullptr;
    }
    // The reader can live on the stack, since Cairo calls readMemory() only during the call below.
    MemoryReader reader{data, size, 0};
    return adopt(cairo_image_surface_create_from_png_stream(readMemory, &reader));
}

}  // namespace

IPlatformBitmap* IPlatformBitmap::createFromPath(const std::string& path, std::string* whyNot) {
    if (path.empty())
        return nullptr;
    // Opened without waiting: a pipe in place of the file must not block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    std::vector<unsigned char> bytes;
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A PNG stores at most a few bytes per pixel; a file much larger than
    // the largest bitmap is not read.
    const bool tooLarge = regular && st.st_size > kMaxPixels * 5;
    if (regular && !tooLarge) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read() may deliver less than asked for, so it repeats until the buffer is full, the file
        // ends or a read fails.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Drops the unread tail, so the decoder sees a short file and not zeros as padding.
        bytes.resize(got);
    }
    ::close(fd);
    if (!regular || tooLarge) {
        if (whyNot)
            *whyNot = !regular ? "it is not a regular file" : "the file is larger than any bitmap it could hold";
        return nullptr;
    }
    return decodePng(bytes.data(), bytes.size(), whyNot);
}

IPlatformBitmap* IPlatformBitmap::createFromMemory(const void* data, std::size_t size, std::string* whyNot) {
    if (!data || size < 8)
        return nullptr;
    return decodePng(static_cast<const unsigned char*>(data), size, whyNot);
}

IPlatformBitmap* IPlatformBitmap::create(int width, int height) {
    if (!fits(width, height))
        return nullptr;
    // Cairo clears a new image surface, and zero in ARGB32 is fully transparent.
    return adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

// ---- CBitmap ------------------------------------------------------------------------

CBitmap::CBitmap(IPlatformBitmap* platformBitmap) : platformBitmap(platformBitmap) {}

// Sizes round to the nearest pixel: 31.5 becomes 32 and 10.4 becomes 10. A refused size, such as
// 0.4 rounded to 0, leaves the bitmap not loaded.
CBitmap::CBitmap(CCoord width, CCoord height)
    : platformBitmap(IPlatformBitmap::create(int(width + 0.5), int(height + 0.5))) {}

CBitmap::~CBitmap() {
    if (platformBitmap)
        platformBitmap->forget();
}

CCoord CBitmap::getWidth() const { return platformBitmap ? platformBitmap->getWidth() : 0; }
CCoord CBitmap::getHeight() const { return platformBitmap ? platformBitmap->getHeight() : 0; }

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha) {
    if (context && platformBitmap)
        context->drawPlatformBitmap(platformBitmap, rect, offset, alpha);
}

// ---- Pixel access --------------------------------------------------------------------

CBitmapPixelAccess* CBitmapPixelAccess::create(CBitmap* bitmap, bool alwaysPremultiplied) {
    // The constructor uses the platform bitmap without a check, so an unloaded bitmap has to stop
    // here.
    if (!bitmap || !bitmap->isLoaded())
        return nullptr;
    return new CBitmapPixelAccess(bitmap, alwaysPremultiplied);
}

CBitmapPixelAccess::CBitmapPixelAccess(CBitmap* bitmap, bool premultiplied)
    : bitmap(bitmap), premultiplied(premultiplied) {
    // Keeps the surface alive, as data and current point into its memory.
    bitmap->remember();
    auto* surface = static_cast<cairo_surface_t*>(bitmap->getPlatformBitmap()->nativeSurface());
    // Pending drawing must reach the memory before it is accessed directly.
    cairo_surface_flush(surface);
    data = cairo_image_surface_get_data(surface);
    stride = cairo_image_surface_get_stride(surface);
    width = uint32_t(cairo_image_surface_get_width(surface));
    height = uint32_t(cairo_image_surface_get_height(surface));
    current = reinterpret_cast<uint32_t*>(data);
}

CBitmapPixelAccess::~CBitmapPixelAccess() {
    // Tells Cairo that the pixels changed without its drawing calls. It must precede forget(),
    // which may free the surface.
    cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(bitmap->getPlatformBitmap()->nativeSurface()));
    bitmap->forget();
}

bool CBitmapPixelAccess::setPosition(uint32_t x, uint32_t y) {
    if (x >= width || y >= height)
        return false;
    // The stride counts bytes and x counts pixels, so the row is found before the cast. With a
    // stride of 40, (3, 2) lies at byte 2 * 40 + 3 * 4 = 92.
    current = reinterpret_cast<uint32_t*>(data + std::size_t(y) * std::size_t(stride)) + x;
    return true;
}

void CBitmapPixelAccess::getColor(CColor& color) const {
    const uint32_t p = *current;  // native-endian ARGB, premultiplied
    uint8_t a = uint8_t(p >> 24), r = uint8_t(p >> 16), g = uint8_t(p >> 8), b = uint8_t(p);
    // Divides the alpha out again, rounding to nearest: a stored 64 at alpha 128 gives (64 * 255 +
    // 64) / 128 = 128. Alpha 0 would divide by zero, and alpha 255 needs no change.
    if (!premultiplied && a != 0 && a != 255) {
        r = uint8_t((r * 255 + a / 2) / a);
        g = uint8_t((g * 255 + a / 2) / a);
        b = uint8_t((b * 255 + a / 2) / a);
    }
    color = CColor(r, g, b, a);
}

void CBitmapPixelAccess::setColor(const CColor& color) {
    uint32_t r = color.red, g = color.green, b = color.blue;
    const uint32_t a = color.alpha;
    // Scales by alpha with rounding: 128 at alpha 128 stores (16384 + 127) / 255 = 64. At alpha 0
    // the colour is lost and reads back as black. In premultiplied mode the caller supplies
    // channels already scaled.
    if (!premultiplied) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
    }
    *current = (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace VSTGUI
