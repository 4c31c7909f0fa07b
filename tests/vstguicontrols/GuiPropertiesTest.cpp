// The skin store: value grammars and defaults, layers, bitmaps, fonts,
// assets and archives, and what it does with bad input.

#include "SkinFixture.h"

#include "patterns/Singleton.h"
#include "platform/vstgui/cfont.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"
#include "vstguicontrols/guiProperties.h"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Corvane;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

using SkinTesting::SkinTest;

// Makes failed comparisons readable and includes alpha, so colours that differ only in
// transparency differ as text. std::to_string turns the byte channels into numbers; streaming them
// directly would print characters.
std::string colorText(const CColor& c) {
    return "(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) + ", " +
           std::to_string(c.alpha) + ")";
}

const std::string kTable = "RED = #FF0000\nGREEN = #00FF00\nALIAS = red\n# the brand\nPLUM = #5A2Z5C\nPETAL = rosy\n";

TEST_F(SkinTest, ColoursReadByCodeNameOrNoneAndNeverFail) {
    TestSupport::ScopedAlertRecorder alerts;
    writeSkin("colors.properties", kTable);
    // Here too the position of each entry matters: unknownName is the eleventh line and tooLong
    // the fifteenth, as the expected alerts say. Add new entries at the end.
    writeSkin("skin.properties",
              "orange = #FF8000\n"
              "orangeHalf = #FF800080\n"
              "short = #FFF\n"
              "lower = #ff8000\n"
              "none1 = none\n"
              "none2 = None\n"
              "none3 = NONE\n"
              "named = red\n"
              "namedUpper = GREEN\n"
              "aliasOfName = alias\n"
              "unknownName = chartreuse\n"
              "badCode = #GG0000\n"
              "hashOnly = #\n"
              "typo = #5A2Z5C\n"
              "tooLong = #FF00FF00FF\n"
              "plum = plum\n"
              "petal = PETAL\n");
    auto& s = openSkin();
    // The "short" case follows from reading the digits as one number: FFF is 0x000FFF, so red is
    // 0x00, green 0x0F = 15 and blue 0xFF = 255. The default (1, 2, 3, 4) equals none of the other
    // expected colours, so a fallback cannot pass for a value that was read.
    const struct {
        const char* key;
        CColor expected;
    } cases[] = {
        {"orange", CColor(255, 128, 0, 255)},
        {"orangeHalf", CColor(255, 128, 0, 128)},
        {"short", CColor(0, 15, 255, 255)},  // short forms are not expanded
        {"lower", CColor(255, 128, 0, 255)},
        {"none1", VSTGUI::kTransparentCColor},
        {"none2", VSTGUI::kTransparentCColor},
        {"none3", VSTGUI::kTransparentCColor},
        {"named", CColor(255, 0, 0, 255)},
        {"namedUpper", CColor(0, 255, 0, 255)},
        {"absent", CColor(1, 2, 3, 4)},  // the caller's default
    };
    for (const auto& c : cases)
        EXPECT_EQ(colorText(s.get<CColor>(c.key, CColor(1, 2, 3, 4))), colorText(c.expected)) << c.key;
    // The faulty entries are in the files by now, but none of them has been read. A fault is told
    // when its key is asked for, not when the layer is loaded.
    EXPECT_EQ(0u, alerts->count());

    // What is no colour reads as if it were not written (the caller's
    // default, not magenta), and is told once with the file and line that
    // write it.
    const std::string table = skin() + "colors.properties";
    const std::string file = skin() + "skin.properties";
    const struct {
        const char* key;
        std::string told;
    } faults[] = {
        {"aliasOfName", table + " line 3: ALIAS = red is not a colour code"},  // never a name
        {"unknownName", file + " line 11: unknownName = chartreuse names no colour of " + table},
        {"badCode", file + " line 12: badCode = #GG0000 is not a colour code"},
        {"hashOnly", file + " line 13: hashOnly = # is not a colour code"},
        {"typo", file + " line 14: typo = #5A2Z5C is not a colour code"},
        {"tooLong", file + " line 15: tooLong = #FF00FF00FF is not a colour code"},
        {"plum", table + " line 5: PLUM = #5A2Z5C is not a colour code"},
        {"petal", table + " line 6: PETAL = rosy is not a colour code"},
    };
    for (const auto& f : faults) {
        // Cleared for each key, so the count is 1 after the first read and has to stay 1 after the
        // second, which returns the same default quietly.
        alerts->clear();
        EXPECT_EQ(colorText(s.get<CColor>(f.key, CColor(1, 2, 3, 4))), colorText(CColor(1, 2, 3, 4))) << f.key;
        ASSERT_EQ(1u, alerts->count()) << f.key;
        EXPECT_NE(std::string::npos, alerts->last().message.find(f.told)) << alerts->last().message;
        EXPECT_EQ(colorText(s.get<CColor>(f.key, CColor(1, 2, 3, 4))), colorText(CColor(1, 2, 3, 4)));
        EXPECT_EQ(1u, alerts->count()) << "told once";
    }
    // The parser itself still answers magenta for what is no colour.
    EXPECT_EQ(colorText(s.parseColor("#5A2Z5C")), colorText(VSTGUI::kMagentaCColor));
    // The colour table is an ordinary layer too.
    EXPECT_EQ(s.get<std::string>("RED", ""), "#FF0000");
    // The direct conversion insists on the leading "#" and throws instead of giving a colour.
    EXPECT_THROW(GuiProperties::hexCodeToCColor("FF0000"), Poco::SyntaxException);
}

TEST_F(SkinTest, ColourNamesWithoutATableAreTheDefaultAndTold) {
    TestSupport::ScopedAlertRecorder alerts;
    writeSkin("skin.properties", "named = red\ncode = #102030\n");
    auto& s = openSkin();
    // Without colors.properties no name can be resolved, so the caller's black comes back with one
    // alert. The code on the second line needs no table and is read as usual.
    EXPECT_EQ(s.get<CColor>("named", VSTGUI::kBlackCColor), VSTGUI::kBlackCColor);
    ASSERT_EQ(1u, alerts->count());
    EXPECT_NE(std::string::npos, alerts->last().message.find(skin() + "skin.properties line 1: named = red"))
        << alerts->last().message;
    EXPECT_EQ(s.get<CColor>("code", VSTGUI::kBlackCColor), CColor(16, 32, 48, 255));
}

TEST_F(SkinTest, NumbersPointsAlignmentsAndBooleansFollowTheirGrammar) {
    auto& s = openSkin();
    // addConstants() takes text in the grammar of a properties file and adds it as a further
    // layer, so these cases need no files.
    s.addConstants(
        "hex = 0x1F\nupperHex = 0X1F\nnegative = -5\npixels = 12px\nspaced =   7\nword = abc\n"
        "half = 0.5\nfloatWord = x\n"
        "p1 = (3,4)\np2 = (3, 4)\np3 = 3x4\np4 = 3*4\np5 = (3,    4)\nbadPoint = 3 x 4\n"
        "left = left\ncenter = center\nright = right\nbadAlign = Center\n"
        "b1 = 1\nb0 = 0\nbYes = yes\nbOff = Off\nbTrue = TRUE\nbBad = maybe\nbEmpty =\n");
    EXPECT_EQ(s.get<int>("hex", 0), 31);
    // Only a lower case "0x" starts a hexadecimal number. "0X1F" is read as decimal up to the X,
    // which gives 0 and not the default 9.
    EXPECT_EQ(s.get<int>("upperHex", 9), 0);
    EXPECT_EQ(s.get<int>("negative", 0), -5);
    // Reading stops at the first character that is no digit, so a unit may follow the number. A
    // value that does not begin with a number, such as "abc", throws instead.
    EXPECT_EQ(s.get<int>("pixels", 0), 12);
    EXPECT_EQ(s.get<int>("spaced", 0), 7);
    EXPECT_FLOAT_EQ(s.get<float>("half", 0.f), 0.5f);
    // All five spellings mean (3, 4): brackets with a comma, with or without spaces after it, or
    // "x" or "*" between the numbers. Spaces around the "x" are not allowed, as badPoint shows
    // below.
    for (const char* key : {"p1", "p2", "p3", "p4", "p5"})
        EXPECT_EQ(s.get<CPoint>(key, CPoint(9, 9)), CPoint(3, 4)) << key;
    EXPECT_EQ(s.get<VSTGUI::CHoriTxtAlign>("left", VSTGUI::kRightText), VSTGUI::kLeftText);
    EXPECT_EQ(s.get<VSTGUI::CHoriTxtAlign>("center", VSTGUI::kLeftText), VSTGUI::kCenterText);
    EXPECT_EQ(s.get<VSTGUI::CHoriTxtAlign>("right", VSTGUI::kLeftText), VSTGUI::kRightText);
    EXPECT_TRUE(s.get<bool>("b1", false));
    EXPECT_FALSE(s.get<bool>("b0", true));
    EXPECT_TRUE(s.get<bool>("bYes", false));
    EXPECT_FALSE(s.get<bool>("bOff", true));
    EXPECT_TRUE(s.get<bool>("bTrue", false));
    EXPECT_TRUE(s.get<bool>("absent", true));

    // Malformed values throw a syntax error that names the key.
    const std::vector<std::pair<std::string, std::function<void()>>> bad = {
        {"word", [&] { s.get<int>("word", 0); }},
        {"floatWord", [&] { s.get<float>("floatWord", 0.f); }},
        {"badPoint", [&] { s.get<CPoint>("badPoint", CPoint()); }},
        {"badAlign", [&] { s.get<VSTGUI::CHoriTxtAlign>("badAlign", VSTGUI::kLeftText); }},
        {"bBad", [&] { s.get<bool>("bBad", false); }},
        {"bEmpty", [&] { s.get<bool>("bEmpty", false); }},
    };
    for (const auto& c : bad) {
        try {
            c.second();
            ADD_FAILURE() << c.first << " did not throw";
        } catch (const Poco::SyntaxException& e) {
            // The error text depends on the type. Keys that start with "b" are the booleans,
            // except badPoint and badAlign; for bBad and bEmpty the message speaks of the
            // conversion, for the others it contains the key.
            if (c.first[0] != 'b' || c.first == "badPoint" || c.first == "badAlign")
                EXPECT_NE(e.displayText().find(c.first), std::string::npos) << e.displayText();
            else
                EXPECT_NE(e.displayText().find("Cannot convert to boolean"), std::string::npos) << e.displayText();
        }
    }
    // parsePoint() has two forms. The one given a key and a value throws on a malformed value; the
    // one given a point to fill returns false and leaves that point as it was.
    EXPECT_THROW(GuiProperties::parsePoint("k", "3 x 4"), Poco::SyntaxException);
    CPoint untouched(5, 6);
    EXPECT_FALSE(GuiProperties::parsePoint("nothing", untouched));
    EXPECT_EQ(untouched, CPoint(5, 6));
}

TEST_F(SkinTest, EmptyAndAbsentValuesGiveTheDefaults) {
    auto& s = openSkin();
    s.addConstants("empty =\n");
    // Caller defaults for an empty value, every type but string and bool.
    EXPECT_EQ(s.get<int>("empty", 7), 7);
    EXPECT_FLOAT_EQ(s.get<float>("empty", 2.5f), 2.5f);
    EXPECT_EQ(s.get<CColor>("empty", VSTGUI::kBlueCColor), VSTGUI::kBlueCColor);
    EXPECT_EQ(s.get<CPoint>("empty", CPoint(1, 2)), CPoint(1, 2));
    EXPECT_EQ(s.get<VSTGUI::CHoriTxtAlign>("empty", VSTGUI::kRightText), VSTGUI::kRightText);
    EXPECT_EQ(s.get<VSTGUI::CBitmap*>("empty", nullptr), nullptr);
    EXPECT_EQ(s.get<VSTGUI::CFontDesc*>("empty", VSTGUI::kNormalFont), VSTGUI::kNormalFont);
    // For a string the empty value is a value, so "" comes back and not "def". The default applies
    // only to a key that is absent.
    EXPECT_EQ(s.get<std::string>("empty", "def"), "");
    EXPECT_EQ(s.get<std::string>("absent", "def"), "def");
    // When the caller passes no default, an absent string or boolean throws. CRect differs:
    // reading it without a default gives the default of the type, as checked below.
    EXPECT_THROW(s.get<std::string>("absent"), Poco::NotFoundException);
    EXPECT_THROW(s.get<bool>("absent"), Poco::NotFoundException);

    // The type defaults.
    EXPECT_EQ(GuiProperties::getDefaultValue<CColor>(), CColor(255, 0, 255, 255));
    EXPECT_EQ(GuiProperties::getDefaultValue<int>(), 0);
    EXPECT_EQ(GuiProperties::getDefaultValue<std::string>(), "");
    EXPECT_EQ(GuiProperties::getDefaultValue<VSTGUI::CHoriTxtAlign>(), VSTGUI::kLeftText);
    EXPECT_EQ(GuiProperties::getDefaultValue<VSTGUI::CBitmap*>(), nullptr);
    EXPECT_EQ(GuiProperties::getDefaultValue<CPoint>(), CPoint(0, 0));
    // The default rectangle is one unit wide and high, not empty.
    EXPECT_EQ(GuiProperties::getDefaultValue<CRect>(), CRect(0, 0, 1, 1));
    EXPECT_EQ(s.get<CRect>("absent"), CRect(0, 0, 1, 1));
    VSTGUI::CFontDesc* font = GuiProperties::getDefaultValue<VSTGUI::CFontDesc*>();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getName(), "arial");
    EXPECT_EQ(font->getSize(), 12);
    EXPECT_EQ(font->getStyle(), 0);
    EXPECT_NE(font->getPlatformFont(), nullptr);
    // The type default goes through the same cache as parsed fonts: "arial-12" under any key gives
    // this very object. The pointer belongs to the store, so it is not released here.
    EXPECT_EQ(font, s.parseFont("k", "arial-12"));  // one object per spec
}

TEST_F(SkinTest, ReferencesExpandAndCyclesAreReported) {
    auto& s = openSkin();
    // `a` becomes "arial-12" by putting in the value of `b`. `missing` names a key that no layer
    // has and keeps its reference as written. c1 and c2 refer to each other, so expanding either
    // would never end.
    s.addConstants("a = ${b}-12\nb = arial\nmissing = ${nowhere}/x\nc1 = ${c2}\nc2 = ${c1}\n");
    EXPECT_EQ(s.get<std::string>("a", ""), "arial-12");
    // References are expanded before the value is parsed as a font, so the result is the object
    // cached for "arial-12".
    EXPECT_EQ(s.get<VSTGUI::CFontDesc*>("a", nullptr), s.parseFont("k", "arial-12"));
    EXPECT_EQ(s.get<std::string>("missing", ""), "${nowhere}/x");
    EXPECT_THROW(s.get<std::string>("c1", ""), Poco::CircularReferenceException);
    // A default does not hide a cycle: the read throws for a number just as it does for a string.
    EXPECT_THROW(s.get<int>("c1", 0), Poco::CircularReferenceException);
}

TEST_F(SkinTest, FontSpecsGiveNameSizeAndStyle) {
    auto& s = openSkin();
    // Style words are added up, with bold counting 2, italic 4, underline 8 and strikeout 16. Bold
    // and italic make 6, underline and strikeout 24. Bold written twice makes 2 + 2 = 4, the value
    // of italic, because the words are summed and not combined as flags.
    const struct {
        const char* spec;
        const char* name;
        double size;
        int32_t style;
    } cases[] = {
        {"arial-12", "arial", 12, 0},
        {"arial", "arial", 12, 0},
        {"arial-14-bold-italic", "arial", 14, 6},
        {"arial-bold-bold", "arial", 12, 4},  // a repeated word adds again
        {"arial-14pt", "arial", 14, 0},
        {"arial-10-20", "arial", 20, 0},  // the last size wins
        {"arial-underline-strikeout", "arial", 12, 24},
        {"@arial-10", "@arial", 10, 0},  // one leading "@" is not part of the family
    };
    for (const auto& c : cases) {
        VSTGUI::CFontDesc* font = s.parseFont("key", c.spec);
        ASSERT_NE(font, nullptr) << c.spec;
        EXPECT_EQ(font->getName(), c.name) << c.spec;
        EXPECT_EQ(font->getSize(), c.size) << c.spec;
        EXPECT_EQ(font->getStyle(), c.style) << c.spec;
        EXPECT_NE(font->getPlatformFont(), nullptr) << c.spec;
        // Another key with the same spec gives the same object: fonts are cached by spec, and the
        // key serves only for error messages.
        EXPECT_EQ(font, s.parseFont("other", c.spec)) << c.spec;
    }
    // What the message names depends on the fault: the whole spec when a word is empty, the word
    // itself when it is unknown, and the key when the family does not exist.
    const struct {
        const char* spec;
        const char* named;  // what the error carries
    } bad[] = {
        {"arial--12", "arial--12"},  // the empty word
        {"arial-Bold", "Bold"},      // words are case-sensitive
        {"arial-heavy", "heavy"},
        {"nosuchfamilyanywhere-12", "fontKey"},  // no such font: the key
    };
    for (const auto& c : bad) {
        try {
            s.parseFont("fontKey", c.spec);
            ADD_FAILURE() << c.spec << " did not throw";
        } catch (const Poco::SyntaxException& e) {
            EXPECT_NE(e.displayText().find(c.named), std::string::npos) << e.displayText();
        }
        // Nothing is cached for a failed spec: it fails again.
        EXPECT_THROW(s.parseFont("fontKey", c.spec), Poco::SyntaxException) << c.spec;
    }
}

TEST_F(SkinTest, TheFirstLayerAddedWins) {
    writeSkin("a.properties", "shared = from a\nonlyA = a\n");
    writeSkin("b.properties", "shared = from b\nonlyB = b\n");
    writeSkin("notes.txt", "shared = not a layer\n");
    // The key onlyC further down proves that this file was not read, as `shared` alone could not:
    // it would lose to a.properties anyway.
    writeSkin("sub/c.properties", "shared = sub folders are not read\nonlyC = c\n");
    std::filesystem::create_directories(assets() + "pack");
    dir.write("UiAssets/pack/pack.properties", "shared = from the asset\nonlyAsset = asset\n");
    // The layers are added in the order skin folder, asset, constants, and a key is answered by
    // the first layer that has it. `shared` is in all of them and gives "from a"; each other key
    // is found only in its own layer.
    auto& s = openSkin();
    s.loadAsset("pack");
    s.addConstants("shared = from constants\nonlyConstants = k\n");
    EXPECT_EQ(s.get<std::string>("shared", ""), "from a");
    EXPECT_EQ(s.get<std::string>("onlyB", ""), "b");
    EXPECT_EQ(s.get<std::string>("onlyAsset", ""), "asset");
    EXPECT_EQ(s.get<std::string>("onlyConstants", ""), "k");
    EXPECT_EQ(s.get<std::string>("onlyC", "none"), "none");

    // A skin key beats the same key of an asset merged later; the asset
    // beats later constants.
    s.addConstants("onlyAsset = later\n");
    EXPECT_EQ(s.get<std::string>("onlyAsset", ""), "asset");
}

TEST_F(SkinTest, MergeCheckerKeepsFilesOutByBaseName) {
    writeSkin("extra/pc.properties", "key = pc\n");
    writeSkin("extra/mac.properties", "key = mac\nmacOnly = yes\n");
    auto& s = openSkin();
    struct NoPc : GuiProperties::PropertiesMergeChecker {
        // The checker is given the file's name without its folder and extension, "pc" for
        // pc.properties. It is passed as a pointer to this local object, which outlives both
        // merges.
        bool canMergePropertyFile(const std::string& baseName) override { return baseName != "pc"; }
    } checker;
    s.mergeProperties(skin() + "extra/", false, &checker);
    EXPECT_EQ(s.get<std::string>("key", ""), "mac");
    // The checker is handed over for a single file too, not only for a folder.
    s.mergeProperties(skin() + "extra/pc.properties", false, &checker);
    EXPECT_EQ(s.get<std::string>("key", ""), "mac");
}

TEST_F(SkinTest, BitmapFixupPointsPngValuesIntoTheLayersFolder) {
    const std::string file = writeSkin("pack/skin.properties",
                                       "knob = img/knob.png\nupper = knob.PNG\ncolour = #FF0000\n"
                                       "jpeg = photo.jpg\n");
    // The folder put in front is that of the layer's own file, so img/knob.png becomes a full path
    // under pack/. Only values that end in a lower case ".png" are changed; "knob.PNG", the colour
    // and the ".jpg" stay as they were written.
    GuiProperties::BitmapFixupProperties layer(file);
    EXPECT_EQ(layer.getString("knob"), skin() + "pack/img/knob.png");
    EXPECT_EQ(layer.getString("upper"), "knob.PNG");
    EXPECT_EQ(layer.getString("colour"), "#FF0000");
    EXPECT_EQ(layer.getString("jpeg"), "photo.jpg");
}

TEST_F(SkinTest, BitmapsAreCachedByValueInAnyCase) {
    const std::string png = SkinTesting::pngBytes(6, 4);
    writeSkin("Knob.png", png);
    writeSkin("skin.properties", "a = Knob.png\nb = knob.png\nmissing = later.png\nnone = none\n");
    auto& s = openSkin();
    // Reading `a` loads the file under its exact name. `b` spells it in lower case and still gets
    // the same object, because the cache compares values without regard to case.
    VSTGUI::CBitmap* a = s.get<VSTGUI::CBitmap*>("a", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getWidth(), 6);
    EXPECT_EQ(s.get<VSTGUI::CBitmap*>("b", nullptr), a);
    // "none" is a word of the grammar for bitmaps as well and means no bitmap, not a file of that
    // name.
    EXPECT_EQ(s.get<VSTGUI::CBitmap*>("none", nullptr), nullptr);

    // A missing file is not remembered: once it exists it loads.
    EXPECT_EQ(s.get<VSTGUI::CBitmap*>("missing", nullptr), nullptr);
    writeSkin("later.png", png);
    EXPECT_NE(s.get<VSTGUI::CBitmap*>("missing", nullptr), nullptr);

    // A registered bitmap is found by any value naming it, in any case.
    VSTGUI::CBitmap* registered = s.registerBitmapFromMemory("Panel/Back.png", png.data(), unsigned(png.size()));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(s.loadBitmap("panel/back.PNG"), registered);
    // The name is already taken, apart from case, so the first bitmap is returned and the new
    // bytes are not used: "junk" would not decode. Bytes that do not decode under a new name give
    // null, as the next line shows.
    EXPECT_EQ(s.registerBitmapFromMemory("PANEL/BACK.PNG", "junk", 4), registered);
    EXPECT_EQ(s.registerBitmapFromMemory("broken", "not a png", 9), nullptr);
    // The bytes are a valid image, but "none" is reserved and cannot be registered.
    EXPECT_EQ(s.registerBitmapFromMemory("none", png.data(), unsigned(png.size())), nullptr);
}

TEST_F(SkinTest, AbsoluteBitmapPathsKeepTheirCase) {
    const std::string png = SkinTesting::pngBytes(3, 3);
    const std::string upper = writeSkin("Images/Upper.png", png);
    auto& s = openSkin();
    VSTGUI::CBitmap* bitmap = s.loadBitmap(upper);
    ASSERT_NE(bitmap, nullptr) << upper;
    // Another spelling is another file on this system.
    std::string lower = upper;
    // std::tolower is undefined for negative values, so each character goes through unsigned char
    // first.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(s.loadBitmap(lower), nullptr);
}

TEST_F(SkinTest, ABitmapStillRememberedOutlivesTheStore) {
    writeSkin("k.png", SkinTesting::pngBytes(5, 5));
    auto& s = openSkin();
    VSTGUI::CBitmap* bitmap = s.loadBitmap("k.png");
    ASSERT_NE(bitmap, nullptr);
    // The bitmap now has two references, the store's and this one. The same is done for the font
    // below.
    bitmap->remember();  // a view keeps it
    VSTGUI::CFontDesc* font = s.parseFont("k", "arial-11");
    font->remember();
    // Destroys the singletons, the store among them, so `s` must not be used from here on.
    Housekeeper::cleanup();
    EXPECT_EQ(*GuiProperties::getInstancePtr(true), nullptr);
    // Exactly one reference is left, the one taken above. Had the store released too few or too
    // many, the count would be off or the object gone.
    EXPECT_EQ(bitmap->getNbReference(), 1);
    EXPECT_EQ(bitmap->getWidth(), 5);
    EXPECT_EQ(font->getNbReference(), 1);
    EXPECT_EQ(font->getSize(), 11);
    bitmap->forget();
    font->forget();
}

TEST_F(SkinTest, AssetsMergeOnceAndAreLookedForAgainWhenMissing) {
    auto& s = openSkin();
    s.loadAsset("later");
    // An asset that was not found is not entered as loaded, and this is what lets the second
    // loadAsset() look for it again.
    EXPECT_EQ(s.loadedAssets().count("later"), 0u);
    const std::string png = SkinTesting::pngBytes(4, 2);
    dir.write("UiAssets/later.zip",
              SkinTesting::makeZip({{"skin.properties", "fromZip = yes\nzipImage = img/a.png\n"},
                                    {"img/a.png", png}}));
    s.loadAsset("later");
    EXPECT_EQ(s.loadedAssets().count("later"), 1u);
    EXPECT_EQ(s.get<std::string>("fromZip", ""), "yes");
    // The value img/a.png is relative to the archive and is found in the folder it was unpacked
    // to.
    VSTGUI::CBitmap* image = s.get<VSTGUI::CBitmap*>("zipImage", nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 4);

    // A folder asset named without a trailing "/" contributes its files.
    dir.write("UiAssets/folder/a.properties", "fromFolder = yes\nfolderImage = b.png\n");
    dir.write("UiAssets/folder/b.png", png);
    s.loadAsset("folder");
    EXPECT_EQ(s.get<std::string>("fromFolder", ""), "yes");
    EXPECT_NE(s.get<VSTGUI::CBitmap*>("folderImage", nullptr), nullptr);

    // Once per store: a changed asset is not merged again...
    dir.write("UiAssets/folder/c.properties", "second = yes\n");
    s.loadAsset("folder");
    EXPECT_EQ(s.get<std::string>("second", "no"), "no");
    // ...but a store built again after the last instance went merges it.
    Housekeeper::cleanup();
    // `s` referred to the store that cleanup() destroyed, so from here the new one is reached
    // through store(). It has no record of loaded assets, merges the folder afresh and thereby
    // finds c.properties.
    store().loadAsset("folder");
    EXPECT_EQ(store().get<std::string>("second", "no"), "yes");
    EXPECT_EQ(store().get<std::string>("fromFolder", ""), "yes");
}

TEST_F(SkinTest, ExtractZipToPathResolvesFoldersArchivesAndFiles) {
    dir.write("things/plain.txt", "x");
    dir.write("things/a.zip", SkinTesting::makeZip({{"d/e.properties", "k = v\n"}}));
    // The result tells the cases apart: an empty path for something that does not exist, the
    // folder with a trailing "/" for a folder, the unchanged path for a plain file, and the folder
    // of the unpacked files for an archive.
    EXPECT_EQ(GuiProperties::extractZipToPath(dir.path() + "/nothing").toString(), "");
    EXPECT_EQ(GuiProperties::extractZipToPath(dir.path() + "/things").toString(), dir.path() + "/things/");
    EXPECT_EQ(GuiProperties::extractZipToPath(dir.path() + "/things/plain.txt").toString(),
              dir.path() + "/things/plain.txt");
    const Poco::Path extracted = GuiProperties::extractZipToPath(dir.path() + "/things/a.zip");
    ASSERT_FALSE(extracted.toString().empty());
    EXPECT_TRUE(extracted.isDirectory());
    EXPECT_EQ(TestSupport::readFile(extracted.toString() + "d/e.properties"), "k = v\n");
    // Removes the unpacked folder with all it holds.
    Poco::File(extracted).remove(true);
}

// Each editor that opens resolves its skin archive: every instance of the
// process shares one extraction, which stays while any instance lives and
// is removed with the singletons when the last one goes (the next instance
// unpacks it again). An archive that changes is unpacked anew, beside.
TEST_F(SkinTest, ASkinArchiveIsUnpackedOncePerProcessAndGoesWithTheLastInstance) {
    const std::string path = dir.write("things/skin.zip", SkinTesting::makeZip({{"d/e.properties", "k = v\n"}}));
    const std::string first = GuiProperties::extractZipToPath(path).toString();
    const std::string second = GuiProperties::extractZipToPath(path).toString();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second, first);
    // One folder is on record after two calls, so the second call did not unpack the archive
    // again.
    EXPECT_EQ(ExtractedArchives::instance().allFolders().size(), 1u);
    EXPECT_EQ(TestSupport::readFile(first + "d/e.properties"), "k = v\n");

    Housekeeper::cleanup();  // the last instance goes
    EXPECT_FALSE(std::filesystem::exists(first));

    // The next request unpacks anew. Only the contents are compared, as the folder may well have
    // another name than the first.
    const std::string again = GuiProperties::extractZipToPath(path).toString();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(TestSupport::readFile(again + "d/e.properties"), "k = v\n");
    // The path is the same as before and only the contents and the time of change differ, so the
    // path alone cannot decide whether an earlier extraction still serves.
    dir.write("things/skin.zip", SkinTesting::makeZip({{"d/e.properties", "k = changed\n"}}));
    // A later time of change than the first write, whatever the clock's grain.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    const std::string changed = GuiProperties::extractZipToPath(path).toString();
    EXPECT_EQ(TestSupport::readFile(changed + "d/e.properties"), "k = changed\n");
    // The skin store may still read the old folder's bitmaps: it stays too.
    EXPECT_TRUE(std::filesystem::exists(again));
    // Both extractions are on record, the outdated one too, so the cleanup removes both.
    Housekeeper::cleanup();
    EXPECT_FALSE(std::filesystem::exists(changed));
    EXPECT_FALSE(std::filesystem::exists(again));
}

namespace {

// An archive whose headers declare `declared` bytes for every entry, whatever it holds.
std::string withDeclaredSizes(std::string zip, uint32_t declared) {
    // Writes `declared` over four bytes, lowest byte first, as zip headers store numbers: 10
    // becomes 0A 00 00 00.
    auto put = [&zip, declared](size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + size_t(i)] = char((declared >> (8 * i)) & 0xff);
    };
    // In a zip file each entry has a local header and another one in the central directory, and
    // both declare the unpacked size, at offsets 22 and 24. Both are overwritten so that neither
    // gives the true size. The search runs over the whole archive, so the entries' data must not
    // contain these signatures.
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
        put(at + 22);
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
        put(at + 24);
    return zip;
}

}  // namespace

TEST_F(SkinTest, SkinArchivesPastTheirLimitsAreRefusedWithAnAlert) {
    TestSupport::ScopedAlertRecorder alerts;
    // The limits are shared by the whole process, so they are saved here and put back at the end;
    // other tests would otherwise run with the small ones.
    const GuiProperties::ArchiveLimits before = GuiProperties::getArchiveLimits();
    // At most 1000 unpacked bytes and 4 entries.
    GuiProperties::setArchiveLimits({1000, 4});
    struct Case {
        const char* what;
        std::string zip;
        const char* alert;  // a part of the alert; null: none, the archive is unpacked
    };
    // The first case is exactly at both limits: 500 + 499 + 1 = 1000 bytes in four entries, of
    // which the folder is one. The fourth has 600 + 401 = 1001 bytes. The last declares 10 bytes
    // but holds 5000, so it is refused only if the bytes are counted while unpacking and the
    // header is not relied on.
    const std::vector<Case> cases = {
        {"at both limits", SkinTesting::makeZip({{"a/", ""}, {"a/b.properties", std::string(500, 'b')},
                                                 {"c.png", std::string(499, 'c')}, {"d", "d"}}),
         nullptr},
        {"one entry too many",
         SkinTesting::makeZip({{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}, {"5", "x"}}), "more than 4 entries"},
        {"a folder entry counts", SkinTesting::makeZip({{"a/", ""}, {"b/", ""}, {"c/", ""}, {"d/", ""}, {"e", "x"}}),
         "more than 4 entries"},
        {"one byte too many", SkinTesting::makeZip({{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}}),
         "unpacks to more than"},
        {"sizes that lie", withDeclaredSizes(SkinTesting::makeZip({{"a", std::string(5000, 'a')}}), 10),
         "unpacks to more than"},
    };
    for (const Case& c : cases) {
        alerts->clear();
        const std::string path = dir.write(std::string("archives/") + c.what + ".zip", c.zip);
        const std::string extracted = GuiProperties::extractZipToPath(path).toString();
        // A null alert marks the case that has to pass: the archive is unpacked, nothing is
        // reported, and the folder is removed again.
        if (!c.alert) {
            EXPECT_FALSE(extracted.empty()) << c.what;
            EXPECT_EQ(alerts->count(), 0u) << c.what;
            if (!extracted.empty())
                Poco::File(extracted).remove(true);
            continue;
        }
        EXPECT_TRUE(extracted.empty()) << c.what;
        ASSERT_EQ(alerts->count(), 1u) << c.what;
        EXPECT_EQ(alerts->last().title, "Vykor Engine") << c.what;
        EXPECT_NE(alerts->last().message.find(c.alert), std::string::npos) << c.what << ": " << alerts->last().message;
        EXPECT_NE(alerts->last().message.find(path), std::string::npos) << c.what;
    }
    GuiProperties::setArchiveLimits(before);
}

// Bad input: a clear error or nothing, and the store keeps what it had.
TEST_F(SkinTest, BadAssetsArchivesAndPathsChangeNothing) {
    writeSkin("skin.properties", "kept = yes\ninside = in.png\n");
    writeSkin("in.png", SkinTesting::pngBytes(2, 2));
    dir.write("outside.png", SkinTesting::pngBytes(2, 2));
    dir.write("secret.properties", "kept = stolen\n");
    ::symlink((dir.path() + "/outside.png").c_str(), (skin() + "link.png").c_str());
    // One entry of this archive is in order and the other leads out of its folder. The archive is
    // refused as a whole, so the good entry is not merged either.
    dir.write("UiAssets/escape.zip", SkinTesting::makeZip({{"ok.properties", "kept = zip\n"},
                                                            {"../escaped.properties", "kept = escaped\n"}}));
    dir.write("UiAssets/absolute.zip", SkinTesting::makeZip({{"/tmp/plumrose-absolute-entry.properties", "x = y\n"}}));
    dir.write("UiAssets/garbage.zip", "PK\x03\x04 this is not an archive");
    auto& s = openSkin();

    // Asset names that leave the assets folder.
    for (const std::string name : {"../secret.properties", "../skin", "/etc", "a/../../secret.properties", ""}) {
        // A name that leads out of the assets folder, or is empty, is an error of the caller and
        // throws. The archives below have proper names and faulty contents: loading them does not
        // throw, and they are just not entered as loaded.
        EXPECT_THROW(s.loadAsset(name), Poco::InvalidArgumentException) << name;
        EXPECT_EQ(s.loadedAssets().count(name), 0u) << name;
    }
    // Archives that are broken or whose entries leave their folder.
    for (const std::string name : {"escape", "absolute", "garbage"}) {
        s.loadAsset(name);
        EXPECT_EQ(s.loadedAssets().count(name), 0u) << name;
    }
    // Nothing may have been written outside the folder of the extraction, neither beside it nor at
    // an absolute path.
    EXPECT_FALSE(Poco::File(dir.path() + "/UiAssets/escaped.properties").exists());
    EXPECT_FALSE(Poco::File("/tmp/plumrose-absolute-entry.properties").exists());
    EXPECT_EQ(s.get<std::string>("kept", ""), "yes");

    // Bitmap values that leave the skin and asset folders give no bitmap.
    EXPECT_NE(s.get<VSTGUI::CBitmap*>("inside", nullptr), nullptr);
    // The values reach the outside in different ways: by "..", through a folder that does not
    // exist, by an absolute path, by a path that begins with the skin folder and then leaves it,
    // and by a link inside the skin folder whose target is elsewhere. What counts is where the
    // value finally leads, not how it begins.
    for (const std::string& value : std::vector<std::string>{"../outside.png", "img/../../outside.png", dir.path() + "/outside.png",
                                    skin() + "../outside.png", "link.png"})
        EXPECT_EQ(s.loadBitmap(value), nullptr) << value;
}

TEST_F(SkinTest, UnreadablePropertyFilesAreReportedOrSkipped) {
    writeSkin("good.properties", "good = yes\n");
    // Covers the grammar of a line: a key without a separator has an empty value, spaces around
    // key and value are dropped, ":" separates as "=" does, and "!" or "#" begins a comment only
    // at the start of a line, so #FF0000 survives as a value.
    writeSkin("odd.properties", "noSeparator\n  spaced   =   trimmed value  \n! bang comment\n# hash comment\n"
                                "colon: value\nhashValue = #FF0000\n");
    auto& s = openSkin();
    EXPECT_EQ(s.get<std::string>("spaced", ""), "trimmed value");
    EXPECT_EQ(s.get<std::string>("colon", ""), "value");
    // The key exists with an empty value, so the string is "" and not the default, while the
    // number on the next line falls back to 3.
    EXPECT_EQ(s.get<std::string>("noSeparator", "absent"), "");
    EXPECT_EQ(s.get<int>("noSeparator", 3), 3);
    EXPECT_EQ(s.get<CColor>("hashValue", VSTGUI::kBlackCColor), VSTGUI::kRedCColor);

    // A folder with a file that cannot be read: an error naming it, and
    // none of the folder's files are merged.
    dir.write("more/a.properties", "fromMore = yes\n");
    ::symlink((dir.path() + "/nowhere").c_str(), (dir.path() + "/more/b.properties").c_str());
    // b.properties is a link to a file that does not exist: it appears in the folder's listing but
    // cannot be opened.
    try {
        s.mergeProperties(dir.path() + "/more/", false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Poco::FileException& e) {
        EXPECT_NE(e.displayText().find("b.properties"), std::string::npos) << e.displayText();
    }
    // a.properties is readable, yet it was not merged: a folder is taken whole or not at all.
    EXPECT_EQ(s.get<std::string>("fromMore", "no"), "no");
    // The same file merged alone is skipped; so are missing paths.
    s.mergeProperties(dir.path() + "/more/b.properties", false, nullptr);
    s.mergeProperties(dir.path() + "/missing/", false, nullptr);
    s.mergeProperties(dir.path() + "/missing.properties", false, nullptr);
    EXPECT_EQ(s.get<std::string>("good", ""), "yes");
    // A file merged alone must be a ".properties" file.
    dir.write("more/c.txt", "fromText = yes\n");
    s.mergeProperties(dir.path() + "/more/c.txt", false, nullptr);
    EXPECT_EQ(s.get<std::string>("fromText", "no"), "no");
}

// A PNG of zero pixels (grey, 8 bits) of any size, made without holding
// its pixels.
std::string blankPng(uint32_t width, uint32_t height) {
    // PNG stores its numbers with the highest byte first.
    auto u32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
    // checksum covers the type and the data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        const std::string typed = type + data;
        crc.update(typed.data(), static_cast<unsigned>(typed.size()));
        return u32(static_cast<uint32_t>(data.size())) + typed + u32(crc.checksum());
    };
    std::ostringstream compressed;
    {
        // The rows are compressed one at a time, so only one row and the compressed result are in
        // memory. At 20000 x 20000 the raw image would take some 400 MB.
        Poco::DeflatingOutputStream deflate(compressed, Poco::DeflatingStreamBuf::STREAM_ZLIB, 1);
        const std::string row(width + 1, '\0');  // filter byte, then the pixels
        for (uint32_t y = 0; y < height; ++y)
            deflate.write(row.data(), static_cast<std::streamsize>(row.size()));
        // close() writes out the rest of the compressed stream; without it compressed.str() would
        // be cut short.
        deflate.close();
    }
    // The thirteen header bytes are the width, the height, a depth of 8 bits, colour type 0 for
    // grey, and the standard compression and filter without interlacing.
    const std::string header = u32(width) + u32(height) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed.str()) +
           chunk("IEND", "");
}

// Skin files that ask for more than any skin needs are refused, each with
// one alert naming it, and leave the store as it was; a pipe in place of a
// skin file is never opened (it would block the editor for good).
TEST_F(SkinTest, HostileSkinFilesAreRefusedWithOneAlertNamingThem) {
    TestSupport::ScopedAlertRecorder alerts;
    // Seven levels of references, each ten times the one below: 100 MB.
    std::string bomb = "bomb0 = 0123456789\n";
    for (int level = 1; level <= 7; ++level) {
        bomb += "bomb" + std::to_string(level) + " = ";
        // Each level repeats the one below ten times: bomb1 expands to 10 x 10 = 100 characters,
        // bomb2 to 1000, and so on up to bomb7.
        for (int i = 0; i < 10; ++i) bomb += "${bomb" + std::to_string(level - 1) + "}";
        bomb += "\n";
    }
    writeSkin("bomb.properties", bomb);
    writeSkin("good.properties", "good = yes\n");
    // This pipe stands where the colour table would be and the next one where an ordinary layer
    // would be, so both ways of reading a properties file are covered. Opening a pipe for reading
    // waits until someone writes to it.
    ASSERT_EQ(0, ::mkfifo((skin() + "colors.properties").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((skin() + "pipe.properties").c_str(), 0600));
    writeSkin("huge.png", blankPng(20000, 20000));
    writeSkin("small.png", blankPng(4, 3));

    auto& s = openSkin();
    EXPECT_EQ(s.get<std::string>("good", ""), "yes");
    // bomb1 alone would be only 100 characters long. It is missing because the file is refused as
    // a whole, not just its largest entries.
    EXPECT_EQ(s.get<std::string>("bomb1", "refused"), "refused");
    EXPECT_EQ(s.get<CColor>("c", VSTGUI::kBlackCColor), VSTGUI::kBlackCColor);
    // Bitmaps: the header's claim is refused before anything is decoded;
    // an image within the bounds loads.
    EXPECT_EQ(s.loadBitmap("huge.png"), nullptr);
    // Asked for twice on purpose: the second refusal must not add an alert to the count checked
    // below.
    EXPECT_EQ(s.loadBitmap("huge.png"), nullptr);
    ASSERT_NE(s.loadBitmap("small.png"), nullptr);
    EXPECT_EQ(s.loadBitmap("small.png")->getWidth(), 4);

    // The same bomb spread over two layers is bounded where it is read.
    dir.write("late/upper.properties", "late = ${bomb7}\n");
    s.mergeProperties(dir.path() + "/late/upper.properties", false, nullptr);
    s.addConstants(bomb);
    EXPECT_THROW(s.get<std::string>("late", ""), Poco::CircularReferenceException);

    // One alert for each refused file, whatever the number of reads.
    std::multiset<std::string> named;
    for (const auto& alert : alerts->alerts()) {
        EXPECT_EQ(alert.title, "Vykor Engine");
        for (const char* file : {"bomb.properties", "colors.properties", "pipe.properties", "huge.png"})
            if (alert.message.find(file) != std::string::npos) named.insert(file);
    }
    EXPECT_EQ(named, (std::multiset<std::string>{"bomb.properties", "colors.properties", "pipe.properties",
                                                 "huge.png"}));
    // Four alerts in all: the oversized expansion over two layers threw but added no alert of its
    // own.
    EXPECT_EQ(alerts->count(), 4u);
    // The pipe in place of the colour table is no table: names read as
    // magenta.
    EXPECT_EQ(s.parseColor("red"), VSTGUI::kMagentaCColor);
}

// Points beyond any screen (sizes, positions, grids) are refused by the
// grammar, as other malformed points are.
TEST_F(SkinTest, PointsBeyondTheCoordinateBoundAreRefused) {
    auto& s = openSkin();
    // The bound of 1000000 is itself allowed, in both signs. 4294967306 is 2^32 + 10 and would
    // become 10 if it were cut to 32 bits, so it has to be refused before it is narrowed. The
    // absolute value of -2147483648 does not fit a 32 bit integer.
    s.addConstants("edge = 1000000x-1000000\nfar = -2147483648x0\nwrapped = 4294967306x3\n");
    EXPECT_EQ(s.get<CPoint>("edge", CPoint()), CPoint(1000000, -1000000));
    EXPECT_THROW(s.get<CPoint>("far", CPoint()), Poco::SyntaxException);
    EXPECT_THROW(s.get<CPoint>("wrapped", CPoint()), Poco::SyntaxException);
}

TEST_F(SkinTest, WithoutAHomeEveryReadGivesItsDefault) {
    // store() is used without openSkin(), so there is no skin folder. Colours give their default,
    // bitmaps null, and an asset with a valid name is passed over without an exception.
    auto& s = store();
    EXPECT_EQ(s.get<CColor>("Frame.backgroundColor", VSTGUI::kBlueCColor), VSTGUI::kBlueCColor);
    EXPECT_EQ(s.loadBitmap("knob.png"), nullptr);
    s.loadAsset("anything");
    EXPECT_TRUE(s.loadedAssets().empty());
}

// The family name inside a copy of the content's font is changed, so that
// each test registers a family that no other test did.
std::string renamedFont(const std::string& bytes, const std::string& family) {
    // The font's name is stored as UTF-16 with the high byte first, so each ASCII character is a
    // zero byte followed by the character.
    auto utf16 = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += '\0';
            out += c;
        }
        return out;
    };
    // The new family must have as many characters as the old one. Fonts find their tables by
    // offsets, and a longer or shorter name would shift everything after it.
    const std::string from = utf16("Plumrose Pixel");
    const std::string to = utf16(family);
    std::string result = bytes;
    for (std::size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size()))
        result.replace(at, from.size(), to);
    return result;
}

const std::string kContentUi = "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/ui";

TEST_F(SkinTest, FontsAreUsableByNameAfterRegistration) {
    const std::string bytes = TestSupport::readFile(TestSupport::sourceDir() + kContentUi + "/fonts/PlumrosePixel.ttf");
    auto& s = openSkin();
    const std::string family = "Plumrose Mem01";  // as long as the original name
    // Before the registration the family is unknown and parsing throws. As failures are not
    // cached, the same spec succeeds once the font is registered.
    EXPECT_EQ(VSTGUI::IPlatformFont::resolveFamily(family), "");
    EXPECT_THROW(s.parseFont("f", family + "-14"), Poco::SyntaxException);
    // The first argument does not name the font: the family found afterwards is the one written
    // inside the bytes.
    s.registerFontFromMemory("unused", renamedFont(bytes, family));
    EXPECT_EQ(VSTGUI::IPlatformFont::resolveFamily(family), family);
    VSTGUI::CFontDesc* font = s.parseFont("f", family + "-14");
    ASSERT_NE(font->getPlatformFont(), nullptr);
    EXPECT_EQ(font->getPlatformFont()->getFamily(), family);

    // From a folder's "fonts" sub-folder: only ".ttf" files.
    const std::string folderFamily = "Plumrose Dir02";
    const std::string upperFamily = "Plumrose Dir03";
    // Each file carries a family of its own, so it can be told which one was loaded: ".ttf" is,
    // ".TTF" is not, as the extension is compared with its case.
    dir.write("pack/fonts/a.ttf", renamedFont(bytes, folderFamily));
    dir.write("pack/fonts/b.TTF", renamedFont(bytes, upperFamily));
    GuiProperties::loadCustomFonts(Poco::Path(dir.path() + "/pack/"));
    EXPECT_EQ(VSTGUI::IPlatformFont::resolveFamily(folderFamily), folderFamily);
    EXPECT_EQ(VSTGUI::IPlatformFont::resolveFamily(upperFamily), "");
    // A folder that does not exist is passed over without an exception.
    GuiProperties::loadCustomFonts(Poco::Path(dir.path() + "/no-such-folder/"));
}

// The instrument's own skin, read as the editor reads it.
TEST_F(SkinTest, TheContentSkinReadsWhole) {
    // The content's skin over the install's skin folder, which holds the
    // colour table.
    TestSupport::copyTree(TestSupport::sourceDir() + kContentUi, skin());
    // The second copy goes into the same skin folder, so both sources are in place before
    // openSkin() reads it.
    TestSupport::copyTree(TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/skin", skin());
    auto& s = openSkin();
    // This form of get() takes the class and the property apart; the reads below write both in one
    // key, joined by a dot.
    VSTGUI::CBitmap* background = s.get<VSTGUI::CBitmap*>("Frame", "background", nullptr);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->getWidth(), 32);
    VSTGUI::CBitmap* knob = s.get<VSTGUI::CBitmap*>("knobTemplate.backgroundBitmap", nullptr);
    ASSERT_NE(knob, nullptr);
    // The knob's image is a strip of frames one above the other, each 40 pixels high, so its
    // height has to agree with the frame count that the skin itself gives.
    EXPECT_EQ(knob->getHeight(), 40 * s.get<int>("knobTemplate.frames", 0));
    EXPECT_EQ(s.get<CColor>("Frame.backgroundColor", VSTGUI::kWhiteCColor), CColor(0x1E, 0x1A, 0x22, 255));
    EXPECT_EQ(s.get<CColor>("CustomClass.backgroundColor.selected", VSTGUI::kWhiteCColor), CColor(0xE0, 0x70, 0xA0));
    EXPECT_EQ(s.get<CColor>("DragBox.backgroundColor", VSTGUI::kWhiteCColor), CColor(0, 0, 0, 0x80));
    VSTGUI::CFontDesc* font = s.get<VSTGUI::CFontDesc*>("CustomClass.font", nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getName(), "Plumrose Pixel");
    EXPECT_EQ(font->getSize(), 14);
    ASSERT_NE(font->getPlatformFont(), nullptr);
    // The family is checked on the platform font too, which shows that the skin's own font file
    // was loaded and no other font took its place.
    EXPECT_EQ(font->getPlatformFont()->getFamily(), "Plumrose Pixel");
    EXPECT_EQ(s.get<VSTGUI::CFontDesc*>("CustomClass.font.hover", nullptr)->getStyle(), VSTGUI::kUnderlineFace);
    // Rectangles are read without a default here. A missing key would give (0, 0, 1, 1), which
    // differs from both expected values.
    EXPECT_EQ(s.get<CRect>("logo"), CRect(8, 8, 56, 56));
    EXPECT_EQ(s.get<CRect>("Frame"), CRect(0, 0, 800, 520));
    EXPECT_EQ(s.get<VSTGUI::CHoriTxtAlign>("CustomClass.align", VSTGUI::kLeftText), VSTGUI::kCenterText);
    EXPECT_EQ(s.get<CPoint>("CustomClass.textInset", CPoint()), CPoint(4, 2));
    EXPECT_FLOAT_EQ(s.get<float>("CustomClass.frameWidth", 0.f), 1.f);
}

}  // namespace
