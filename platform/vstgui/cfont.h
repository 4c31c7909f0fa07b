#pragma once
// Fonts: a description (family name, size in pixels, style) and the
// platform font made from it.
//
// Names go through the system's font configuration, so a name the system
// maps to a metric-compatible family (for example "arial" to Liberation
// Sans) gives that family, and a name it does not know gives no platform
// font at all (getPlatformFont() answers null) instead of some fallback
// face: callers can tell "no such font" from a font.

#include "platform/vstgui/crect.h"
#include "platform/vstgui/vstguibase.h"

#include <list>
#include <string>

namespace VSTGUI {

enum CTxtFace : int32_t {
    kNormalFace = 0,
    kBoldFace = 1 << 1,
    kItalicFace = 1 << 2,
    kUnderlineFace = 1 << 3,
    kStrikethroughFace = 1 << 4,
};

// A font of the platform, made for one description. Measuring needs no
// drawing context.
class IPlatformFont : public CBaseObject {
public:
    // Null when the platform has no font of that family name.
    static IPlatformFont* create(const std::string& name, CCoord size, int32_t style);
    // The family that `name` resolves to ("" when none does).
    static std::string resolveFamily(const std::string& name);
    // Makes the fonts of a font file known to this process (true when the
    // file held at least one font). Only a regular file is read.
    static bool registerFontFile(const std::string& path);

    virtual CCoord getAscent() const = 0;
    virtual CCoord getDescent() const = 0;
    // Width in pixels of one line of UTF-8 text.
    virtual CCoord getStringWidth(const std::string& utf8, bool antialias = true) const = 0;
    // The family the name resolved to.
    virtual const std::string& getFamily() const = 0;
};

class CFontDesc : public CBaseObject {
public:
    explicit CFontDesc(const std::string& name = "", CCoord size = 0, int32_t style = kNormalFace);
    ~CFontDesc() override;

    const std::string& getName() const { return name; }
    CCoord getSize() const { return size; }
    int32_t getStyle() const { return style; }
    // A change drops the platform font; the next use makes a new one.
    virtual void setName(const std::string& newName);
    virtual void setSize(CCoord newSize);
    virtual void setStyle(int32_t newStyle);

    // Made on first use and kept; null when the platform has no such font.
    virtual IPlatformFont* getPlatformFont();
    virtual void freePlatformFont();

    // The family names the platform knows, sorted.
    static bool getAllPlatformFontFamilies(std::list<std::string>& result);

protected:
    IPlatformFont* platformFont = nullptr;

private:
    std::string name;
    CCoord size;
    int32_t style;
};

using CFontRef = CFontDesc*;

// Fonts every view may use: the sans family of the system ("arial") at 12
// pixels (kNormalFont and kSystemFont), 10, 11, 14 and 18 pixels.
extern const CFontRef kSystemFont;
extern const CFontRef kNormalFontVerySmall;
extern const CFontRef kNormalFontSmall;
extern const CFontRef kNormalFont;
extern const CFontRef kNormalFontBig;
extern const CFontRef kNormalFontVeryBig;

}  // namespace VSTGUI
