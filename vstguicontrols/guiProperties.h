#pragma once
// The skin store: the editor's look as one layered key=value configuration,
// with a colour table, cached bitmaps and cached fonts.
//
// Layers are ".properties" files (the skin folder's, then whatever the
// scripted panels and the front end add: their folders, assets, constants).
// A key is looked up from the first layer added to the last, so the first
// layer that holds a key wins. Typed reads parse the text with one grammar
// per type:
//
//     colour     "#RRGGBB", "#RRGGBBAA", "none" or a name of colors.properties
//                (never fails: magenta when it cannot be read)
//     int        "12", "-5", "12px" (trailing text ignored), "0x1F"
//     float      "0.5"
//     point      "3x4", "(3, 4)", "3*4"
//     rectangle  the keys KEY.position and KEY.size, both points
//     alignment  "left", "center", "right"
//     font       "name[-size][-bold][-italic][-underline][-strikeout]"
//     bitmap     a PNG path relative to the skin folder, an absolute path
//                inside a skin or asset folder, or a registered name
//                (never fails: null when it cannot be loaded)
//     bool       an integer, or true/yes/on/false/no/off in any case
//
//     auto& skin = *Corvane::GuiProperties::getInstancePtr()[0];
//     CColor c = skin.get<CColor>("Knob.color", kBlackCColor);
//     CFontDesc* f = skin.get<CFontDesc*>("Knob", "font", nullptr);  // "Knob.font"
//
// Values may refer to other keys with ${name}. Ints, floats, points,
// alignments and fonts that cannot be parsed throw Poco::SyntaxException
// naming the key (fonts: the offending word); the store is unchanged then.
//
// What a skin file may ask for is bounded: a value expands to at most
// kMaxExpandedLength characters through at most kMaxReferenceDepth levels
// of references, scanning at most kMaxExpansionWork characters (all values
// of one file together: kMaxFileExpansionWork); points (sizes, positions, grids) lie within
// +-kMaxCoordinate; a bitmap holds at most VSTGUI::IPlatformBitmap::kMaxPixels.
// Only regular files are opened (a pipe in place of a skin file would block
// the editor). A file refused for any of these is named in one alert
// (titled kAlertTitle) and leaves the store as it was.
//
// The store owns the bitmaps and fonts it hands out; callers keep raw
// pointers and never release them. It is destroyed with the other
// singletons when the last plug-in instance goes; it then drops only the
// references it holds or handed out, so a bitmap or font that some view
// remembered itself stays alive for that view.
//
// Threads: the UI context only. No lock of its own.

#include "patterns/Singleton.h"
#include "platform/vstgui/cbitmap.h"
#include "platform/vstgui/ccolor.h"
#include "platform/vstgui/cdrawcontext.h"
#include "platform/vstgui/cfont.h"
#include "platform/vstgui/crect.h"

#include <Poco/Path.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane {

// A bitmap made by the skin store.
class CBitmapEx : public VSTGUI::CBitmap {
public:
    using VSTGUI::CBitmap::CBitmap;
};

// A font made by the skin store: its platform font is looked up by the name
// without one leading "@".
class CFontDescEx : public VSTGUI::CFontDesc {
public:
    using VSTGUI::CFontDesc::CFontDesc;
    VSTGUI::IPlatformFont* getPlatformFont() override;
};

// The skin archives the process has extracted, by archive (its real path,
// size and time of change), each into a temporary folder of its own. The
// folders are removed when the singleton goes, with the last plug-in
// instance. UI thread only.
class ExtractedArchives {
    CORVANE_SINGLETON(ExtractedArchives)
public:
    // The key of the archive file at `archive`; empty when it is no regular
    // file.
    static std::string keyOf(const std::string& archive);
    // The folder extracted for `key`, when it still exists; empty otherwise.
    std::string find(const std::string& key) const;
    // Records the folder of `key`.
    void add(const std::string& key, const std::string& folder);
    // Every folder recorded.
    std::vector<std::string> allFolders() const;

private:
    ExtractedArchives();
    ~ExtractedArchives();

    std::map<std::string, std::string> folders;
};

class GuiProperties : public Poco::Util::LayeredConfiguration {
    CORVANE_SINGLETON(GuiProperties)
public:
    static constexpr std::size_t kMaxExpandedLength = 16384;
    static constexpr int kMaxReferenceDepth = 10;
    // Characters scanned to expand one value, and all values of one file.
    static constexpr long long kMaxExpansionWork = 1 << 20;
    static constexpr long long kMaxFileExpansionWork = 1 << 24;
    static constexpr int kMaxCoordinate = 1000000;
    static const char* const kAlertTitle;

    // A property file whose "png" values are rewritten to point into the
    // file's own folder.
    class BitmapFixupProperties : public Poco::Util::PropertyFileConfiguration {
    public:
        // Throws Poco::FileException (or the like) when the file cannot be
        // read or is no regular file.
        explicit BitmapFixupProperties(const std::string& path);
    };

    // Keeps files out of a merge by their base name.
    class PropertiesMergeChecker {
    public:
        virtual ~PropertiesMergeChecker() {}
        virtual bool canMergePropertyFile(const std::string& baseName) = 0;
    };

    // ---- Set-up (before the store is first created) ------------------------------------
    // The skin folder; the assets folder becomes its "../UiAssets/". An
    // empty path clears both.
    static void setHomePath(const std::string& path);
    static void setAssetsPath(const std::string& path);
    static const std::string& getHomePath() { return homePath(); }
    static const std::string& getAssetsPath() { return assetsPath(); }

    // ---- Feeding --------------------------------------------------------------------------
    // Appends one ".properties" file, or every ".properties" file of a folder
    // (in listing order, no recursion), as layers. A single file that cannot
    // be read is skipped. In a folder every file is read before any is added:
    // a file that cannot be read throws Poco::FileException naming it and
    // nothing of the folder is added. An existing folder is taken as a folder
    // with or without a trailing "/".
    void mergeProperties(const std::string& path, bool fixupBitmaps, PropertiesMergeChecker* checker);
    // Appends the text, in ".properties" syntax, as one layer.
    void addConstants(const std::string& text);
    // Why the layer may not join the store (one of its values, read with the
    // layer added last, expands beyond the bounds above); empty when it may.
    std::string refusalOf(const Poco::Util::MapConfiguration& layer) const;
    // Every key of a property layer with its raw value, in key order.
    static std::vector<std::pair<std::string, std::string>> entriesOf(const Poco::Util::MapConfiguration& layer);
    // Tells the user, once per file and store, that a skin file was refused.
    void reportRefusedFile(const std::string& file, const std::string& why) const;
    // Remembers where the keys of a layer added to the store come from (the
    // file as the user knows it, and its text), so that a value that does
    // not read is told with its file and line. The store's own files are
    // remembered as they are merged.
    void noteLayerSource(const Poco::Util::AbstractConfiguration* layer, const std::string& file,
                         const std::string& text);
    // "<file> line <n>" of the layer that gives `key` its value; empty when
    // that is not known.
    std::string whereIsKey(const std::string& key) const;
    // Merges the asset folder or ".zip" archive `name` of the assets folder,
    // once per store (fixing its "png" values). A name not found is not
    // remembered: a later call looks again. A name that is absolute or climbs
    // out of the assets folder throws Poco::InvalidArgumentException.
    void loadAsset(const std::string& name);
    // Resolves a folder, or a ".zip" archive extracted into a temporary
    // folder, to a folder path (in folder form); any other existing file to
    // itself; an empty path when nothing exists there or the archive is
    // broken, holds an entry whose path would leave its folder, a link, an
    // encrypted entry or one named twice, or passes the archive limits (then
    // the alert titled "Vykor Engine" says why, and nothing of it stays on
    // disk). The temporary folder is a new one with a name nobody can
    // foresee (CrossPlatformMakeTempFolder), never one that was there. An archive is extracted once per process
    // (the same file, unchanged, gives the same folder to every instance
    // and every editor opened), and its folder is removed with the other
    // singletons when the last plug-in instance goes (ExtractedArchives).
    static Poco::Path extractZipToPath(const std::string& path);
    // What one skin archive may unpack to: its entries (files and folders)
    // and the bytes of its files together. Process-wide.
    struct ArchiveLimits {
        uint64_t maxUnpackedBytes = uint64_t(256) << 20;
        size_t maxEntries = 10000;
    };
    static constexpr const char* kArchiveAlertTitle = "Vykor Engine";
    static void setArchiveLimits(const ArchiveLimits& limits);
    static ArchiveLimits getArchiveLimits();
    // Makes the ".ttf" files of the folder's "fonts" sub-folder usable by
    // their family names in this process.
    static void loadCustomFonts(const Poco::Path& folder);
    // Makes the font in `bytes` usable by its family name (`name` is unused).
    void registerFontFromMemory(const std::string& name, const std::string& bytes);
    // Decodes a PNG and caches it under `name` (any case): later values
    // naming it give this bitmap. Null when the bytes are no image.
    VSTGUI::CBitmap* registerBitmapFromMemory(const std::string& name, const void* data, unsigned size);

    // ---- Reading ------------------------------------------------------------------------
    // The key's value parsed as T, or def when the key is absent or empty
    // (string: when absent; bool: when absent, an empty value throws).
    template <class T>
    T get(const std::string& key, const T& def) const;
    // The same for the key "prefix.key".
    template <class T>
    T get(const std::string& prefix, const std::string& key, const T& def) const {
        return get<T>(prefix + "." + key, def);
    }
    // Without a default: bool and string throw Poco::NotFoundException for an
    // absent key; a rectangle starts from (0, 0, 1, 1).
    template <class T>
    T get(const std::string& key) const;

    template <class T>
    static T getDefaultValue();

    // ---- Parsers (the key only names the value in errors) ----------------------------------
    VSTGUI::CColor parseColor(const std::string& value) const;
    VSTGUI::CColor parseColor(const std::string& key, const std::string& value) const;
    static VSTGUI::CColor hexCodeToCColor(const std::string& text);
    VSTGUI::CFontDesc* parseFont(const std::string& key, const std::string& value) const;
    VSTGUI::CBitmap* parseBitmap(const std::string& key, const std::string& value) const;
    VSTGUI::CBitmap* loadBitmap(const std::string& value) const;
    VSTGUI::CHoriTxtAlign parseAlignment(const std::string& key, const std::string& value) const;
    static int parseInt(const std::string& key, const std::string& value);
    static float parseFloat(const std::string& key, const std::string& value);
    static bool parsePoint(const std::string& text, VSTGUI::CPoint& out);
    static VSTGUI::CPoint parsePoint(const std::string& key, const std::string& value);
    // The rectangle of key.position and key.size (read through the store)
    // over def.
    static VSTGUI::CRect parseRect(const std::string& key, const VSTGUI::CRect& def);

    // The names of the assets merged into this store so far.
    const std::map<std::string, int>& loadedAssets() const { return loadedAssetNames; }

protected:
    GuiProperties();
    ~GuiProperties() override;

private:
    static std::string& homePath();
    static std::string& assetsPath();

    // The text of a key with ${name} references expanded; def when absent.
    // Throws Poco::CircularReferenceException naming the key when it
    // expands beyond the bounds.
    std::string readText(const std::string& key, const std::string& def) const;
    // The raw value of a key (the first layer holding it wins).
    bool rawValue(const std::string& key, std::string& value) const { return getRaw(key, value); }
    // True when `file` (made absolute and normalised) lies in the skin
    // folder, the assets folder or a folder a layer was merged from.
    bool isInsideSkinFolders(const std::string& file) const;
    // A property layer of one file; null when the checker refuses it or its
    // extension is not "properties".
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> makeLayer(const Poco::Path& file, bool fixupBitmaps,
                                                                   PropertiesMergeChecker* checker) const;
    void appendLayer(const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>& layer, const std::string& folder);
    // noteLayerSource for a layer read from the file at `path`.
    void noteFileLayer(const Poco::Util::AbstractConfiguration* layer, const std::string& path);

    struct CachedBitmap {
        VSTGUI::CBitmap* bitmap = nullptr;
        int references = 0;  // held by the store or handed out by it
    };
    struct CachedFont {
        VSTGUI::CFontDesc* font = nullptr;
        int references = 0;
    };

    // Where a layer's keys are written: its file and the line of each key.
    struct LayerSource {
        const Poco::Util::AbstractConfiguration* layer = nullptr;
        std::string file;
        std::map<std::string, int> lines;
    };
    static LayerSource sourceOf(const Poco::Util::AbstractConfiguration* layer, const std::string& file,
                                const std::string& text);
    // Reads a colour as parseColor does; false on a value that is no colour,
    // with what is wrong and where in `why`.
    bool readColor(const std::string& key, const std::string& value, VSTGUI::CColor& color, std::string& why) const;

    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> colorTable;
    LayerSource colorTableSource;
    std::vector<LayerSource> layerSources;
    // Colour faults told so far (each once per store).
    mutable std::set<std::string> reportedColours;
    mutable std::unordered_map<std::string, CachedBitmap> bitmaps;
    mutable std::unordered_map<std::string, CachedFont> fonts;
    // Folders (ending with "/") whose files bitmap values may name.
    std::vector<std::string> skinFolders;
    // Kept with the store: a store built again after the last instance went
    // merges the assets again when asked.
    std::map<std::string, int> loadedAssetNames;
    // Files refused so far (each is reported once; a refused bitmap is not
    // decoded again).
    mutable std::set<std::string> refusedFiles;
};

// ---- Typed reads ---------------------------------------------------------------------------
template <> int GuiProperties::get<int>(const std::string& key, const int& def) const;
template <> float GuiProperties::get<float>(const std::string& key, const float& def) const;
template <> bool GuiProperties::get<bool>(const std::string& key, const bool& def) const;
template <> std::string GuiProperties::get<std::string>(const std::string& key, const std::string& def) const;
template <> VSTGUI::CColor GuiProperties::get<VSTGUI::CColor>(const std::string& key, const VSTGUI::CColor& def) const;
template <> VSTGUI::CPoint GuiProperties::get<VSTGUI::CPoint>(const std::string& key, const VSTGUI::CPoint& def) const;
template <> VSTGUI::CRect GuiProperties::get<VSTGUI::CRect>(const std::string& key, const VSTGUI::CRect& def) const;
template <> VSTGUI::CHoriTxtAlign GuiProperties::get<VSTGUI::CHoriTxtAlign>(const std::string& key,
                                                                          const VSTGUI::CHoriTxtAlign& def) const;
template <> VSTGUI::CFontDesc* GuiProperties::get<VSTGUI::CFontDesc*>(const std::string& key,
                                                                     VSTGUI::CFontDesc* const& def) const;
template <> VSTGUI::CBitmap* GuiProperties::get<VSTGUI::CBitmap*>(const std::string& key,
                                                                 VSTGUI::CBitmap* const& def) const;
template <> bool GuiProperties::get<bool>(const std::string& key) const;
template <> std::string GuiProperties::get<std::string>(const std::string& key) const;
template <> VSTGUI::CRect GuiProperties::get<VSTGUI::CRect>(const std::string& key) const;

template <> std::string GuiProperties::getDefaultValue<std::string>();
template <> int GuiProperties::getDefaultValue<int>();
template <> VSTGUI::CColor GuiProperties::getDefaultValue<VSTGUI::CColor>();
template <> VSTGUI::CHoriTxtAlign GuiProperties::getDefaultValue<VSTGUI::CHoriTxtAlign>();
template <> VSTGUI::CFontDesc* GuiProperties::getDefaultValue<VSTGUI::CFontDesc*>();
template <> VSTGUI::CBitmap* GuiProperties::getDefaultValue<VSTGUI::CBitmap*>();
template <> VSTGUI::CPoint GuiProperties::getDefaultValue<VSTGUI::CPoint>();
template <> VSTGUI::CRect GuiProperties::getDefaultValue<VSTGUI::CRect>();

}  // namespace Corvane
