#pragma once
// Bitmaps: pixel images from PNG files or memory, drawn by copying pixels.
//
//     auto* bitmap = new CBitmap(IPlatformBitmap::createFromPath("knob.png"));
//     if (!bitmap->isLoaded()) ...        // not a PNG, or no such file
//     bitmap->draw(context, CRect(0, 0, 32, 32), CPoint(0, 32 * frame));  // one frame of a filmstrip
//     bitmap->forget();

#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/crect.h"
#include "platform/vstgui/vstguibase.h"

#include <cstddef>
#include <string>

namespace VSTGUI {

class CDrawContext;

// The pixels of a bitmap, 32 bits per pixel with premultiplied alpha.
class IPlatformBitmap : public CBaseObject {
public:
    // The most pixels one bitmap holds (128 MB of pixels): an image, an
    // offscreen or a cache larger than that is refused, and a PNG file is
    // refused by the size its header claims, before anything is decoded.
    // Neither side may exceed kMaxSide.
    static constexpr long long kMaxPixels = 1LL << 25;
    static constexpr int kMaxSide = 32767;

    // Null when the file is missing or is not a PNG image, or is refused:
    // a path that is no regular file (a pipe or a device would block) or an
    // image beyond kMaxPixels. `whyNot` (when given) then says why; it stays
    // empty for a missing file or bytes that are no PNG.
    static IPlatformBitmap* createFromPath(const std::string& path, std::string* whyNot = nullptr);
    // Null when the bytes are not a PNG image, or the image is beyond
    // kMaxPixels (`whyNot` says so).
    static IPlatformBitmap* createFromMemory(const void* data, std::size_t size, std::string* whyNot = nullptr);
    // A transparent bitmap of that size (null when empty or beyond kMaxSide
    // or kMaxPixels).
    static IPlatformBitmap* create(int width, int height);

    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // Writes the image as PNG; false when it cannot.
    virtual bool savePng(const std::string& path) const = 0;
    // The back end's surface (internal to the drawing back end).
    virtual void* nativeSurface() const = 0;
};

class CBitmap : public CBaseObject {
public:
    // Takes over the caller's reference to `platformBitmap` (may be null: the
    // bitmap is then not loaded).
    explicit CBitmap(IPlatformBitmap* platformBitmap);
    // A transparent bitmap of that size.
    CBitmap(CCoord width, CCoord height);
    ~CBitmap() override;

    bool isLoaded() const { return platformBitmap != nullptr; }
    CCoord getWidth() const;
    CCoord getHeight() const;
    CPoint getSize() const { return CPoint(getWidth(), getHeight()); }
    IPlatformBitmap* getPlatformBitmap() const { return platformBitmap; }

    // Copies the pixels that start at `offset` in the bitmap into `rect` of
    // the context, without scaling, with the given opacity (0 to 1). Parts
    // of `rect` beyond the bitmap stay untouched.
    virtual void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0),
                      float alpha = 1.f);

private:
    IPlatformBitmap* platformBitmap;
};

// Reads and writes single pixels of a bitmap. Changes reach the bitmap when
// the access object is forgotten.
class CBitmapPixelAccess : public CBaseObject {
public:
    // Null without a loaded bitmap. With alwaysPremultiplied the colours are
    // read and written with premultiplied alpha, as stored; without, the
    // colours are plain.
    static CBitmapPixelAccess* create(CBitmap* bitmap, bool alwaysPremultiplied = true);
    ~CBitmapPixelAccess() override;

    // False (position unchanged) outside the bitmap.
    bool setPosition(uint32_t x, uint32_t y);
    void getColor(CColor& color) const;
    void setColor(const CColor& color);
    uint32_t getBitmapWidth() const { return width; }
    uint32_t getBitmapHeight() const { return height; }

private:
    CBitmapPixelAccess(CBitmap* bitmap, bool premultiplied);
    CBitmap* bitmap;
    bool premultiplied;
    unsigned char* data = nullptr;
    int stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t* current = nullptr;
};

}  // namespace VSTGUI
