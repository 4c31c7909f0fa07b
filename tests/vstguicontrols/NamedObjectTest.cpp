// Looks by object name or class tag: the template fallback, variants and
// the shared property records.

#include "SkinFixture.h"

#include "patterns/Singleton.h"
#include "vstguicontrols/namedObject.h"

#include <gtest/gtest.h>

#include <set>

using namespace Corvane;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

using SkinTesting::SkinTest;

class TestObject : public Named {
public:
    explicit TestObject(const std::string& name) : Named(name) {}
};

// A record of one object's look, built by the registry.
struct BoxRecord : Named::NamedProperties {
    BoxRecord(const Named* named, const char* variant)
        : background(named, "backgroundColor", variant), width(named, "width", 0, variant) {
        ++built;
    }
    Named::NamedProperty<CColor> background;
    Named::NamedProperty<int> width;
    static int built;
};
int BoxRecord::built = 0;

struct OtherRecord : Named::NamedProperties {
    OtherRecord(const Named* named, const char* variant) : text(named, "text", std::string("-"), variant) {}
    Named::NamedProperty<std::string> text;
};

// A class whose look is shared by every instance, per tag and variant.
template <const char* Tag>
class TaggedBox : public NamedObject<Tag> {
public:
    template <const char* Variant>
    class Properties {
        CORVANE_SINGLETON(Properties)
    public:
        CColor background;
        CPoint inset;

    private:
        Properties()
            : background(typename NamedObject<Tag>::template NamedProperty<CColor, Variant>("backgroundColor")),
              inset(typename NamedObject<Tag>::template NamedProperty<CPoint, Variant>("inset", CPoint(1, 1))) {}
    };
};

TEST_F(SkinTest, TheTemplateGivesDefaultsOneLevelDeep) {
    writeSkin("skin.properties",
              "knob1.template = bigKnob\n"
              "knob2.template = bigKnob\n"
              "knob2.color = #00FF00\n"
              "bigKnob.color = #FF0000\n"
              "bigKnob.template = hugeKnob\n"
              "hugeKnob.color = #0000FF\n"
              "hugeKnob.width = 99\n"
              "knob3.template = nothingHere\n"
              "CustomClass.template = baseClass\n"
              "baseClass.backgroundColor = #102030\n"
              "baseClass.frameColor = #405060\n"
              "CustomClass.frameColor = #708090\n");
    openSkin();
    const struct {
        const char* object;
        const char* key;
        CColor expected;
    } cases[] = {
        {"knob1", "color", CColor(255, 0, 0)},      // from its template
        {"knob2", "color", CColor(0, 255, 0)},      // its own value wins
        {"bigKnob", "color", CColor(255, 0, 0)},
        {"knob3", "color", CColor(1, 1, 1)},        // a template with no keys
        {"nobody", "color", CColor(1, 1, 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestObject(c.object).get<CColor>(c.key, CColor(1, 1, 1)), c.expected) << c.object;
    // The template's own template is not followed.
    EXPECT_EQ(TestObject("knob1").get<int>("width", -1), -1);

    // A class tag reads "CustomClass.key", then its template's key, then the default.
    using Custom = NamedObject<CustomClassName>;
    EXPECT_EQ(Custom::get<CColor>("frameColor", CColor()), CColor(0x70, 0x80, 0x90));
    EXPECT_EQ(Custom::get<CColor>("backgroundColor", CColor()), CColor(0x10, 0x20, 0x30));
    EXPECT_EQ(Custom::get<CColor>("textColor", CColor(9, 9, 9)), CColor(9, 9, 9));
}

TEST_F(SkinTest, VariantsReadTheirSuffixedKeys) {
    writeSkin("skin.properties",
              "plain.color = #FF0000\n"
              "both.color = #FF0000\n"
              "both.color.hover = #00FF00\n"
              "both.color.default = #0000FF\n"
              "both.color.selected.hover = #FFFF00\n");
    openSkin();
    const TestObject plain("plain"), both("both"), neither("neither");
    using P = Named::NamedProperty<CColor>;
    // Without a default: the variant key over the plain key over magenta.
    EXPECT_EQ(P(&plain, "color", VARIANT_HOVER).value, CColor(255, 0, 0));
    EXPECT_EQ(P(&both, "color", VARIANT_HOVER).value, CColor(0, 255, 0));
    EXPECT_EQ(P(&both, "color", VARIANT_SELECTED_HOVER).value, CColor(255, 255, 0));
    EXPECT_EQ(P(&neither, "color", VARIANT_HOVER).value, VSTGUI::kMagentaCColor);
    EXPECT_EQ(P(&both, "color", VARIANT_NONE).value, CColor(255, 0, 0));
    // With a default: no fall back to the plain key.
    EXPECT_EQ(P(&plain, "color", VSTGUI::kBlackCColor, VARIANT_HOVER).value, VSTGUI::kBlackCColor);
    EXPECT_EQ(P(&both, "color", VSTGUI::kBlackCColor, VARIANT_HOVER).value, CColor(0, 255, 0));
    // Variants are compared by address: another "default" is a suffix.
    static const char otherDefault[] = "default";
    EXPECT_EQ(P(&both, "color", otherDefault).value, CColor(0, 0, 255));
    EXPECT_EQ(P(&plain, "color", VSTGUI::kBlackCColor, otherDefault).value, VSTGUI::kBlackCColor);
    // The no-default forms of the other types start from the type defaults.
    EXPECT_EQ(Named::NamedProperty<CPoint>(&neither, "p", VARIANT_HOVER).value, CPoint(0, 0));
    EXPECT_EQ(Named::NamedProperty<CRect>(&neither, "r", VARIANT_HOVER).value, CRect(0, 0, 1, 1));
    EXPECT_EQ(Named::NamedProperty<std::string>(&neither, "s", VARIANT_HOVER).value, "");
    EXPECT_EQ(Named::NamedProperty<VSTGUI::CBitmap*>(&neither, "b", VARIANT_HOVER).value, nullptr);
    VSTGUI::CFontDesc* font = Named::NamedProperty<VSTGUI::CFontDesc*>(&neither, "font", VARIANT_HOVER).value;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getName(), "arial");
    EXPECT_EQ(font->getSize(), 12);
}

TEST_F(SkinTest, RectanglesComeFromPositionAndSize) {
    writeSkin("skin.properties",
              "placed.position = (10, 20)\nplaced.size = 30x40\n"
              "sized.size = 5x6\n"
              "base.position = 1*2\nbase.size = 3x4\n"
              "child.template = base\nchild.position = (7, 8)\n");
    openSkin();
    EXPECT_EQ(TestObject("placed").getDefaultRectFromProperties(), CRect(10, 20, 40, 60));
    EXPECT_EQ(TestObject("sized").getDefaultRectFromProperties(), CRect(0, 0, 5, 6));
    EXPECT_EQ(TestObject("nothing").getDefaultRectFromProperties(), CRect(0, 0, 1, 1));
    EXPECT_EQ(TestObject("child").getDefaultRectFromProperties(), CRect(7, 8, 10, 12));
    EXPECT_EQ(NamedObject<CustomClassName>::getDefaultRectFromProperties(), CRect(0, 0, 1, 1));
}

TEST_F(SkinTest, RecordsAreSharedPerNameVariantAndSubKey) {
    writeSkin("skin.properties",
              "volume.backgroundColor = #FF0000\nvolume.backgroundColor.hover = #00FF00\nvolume.width = 5\n");
    openSkin();
    BoxRecord::built = 0;
    const TestObject volume("volume"), sameName("volume"), other("pan");
    BoxRecord* plain = volume.getNamedProperties<BoxRecord>(VARIANT_NONE);
    EXPECT_EQ(plain->background.value, CColor(255, 0, 0));
    EXPECT_EQ(plain->width.value, 5);
    EXPECT_EQ(volume.getNamedProperties<BoxRecord>(VARIANT_NONE), plain);
    EXPECT_EQ(sameName.getNamedProperties<BoxRecord>(VARIANT_NONE), plain);
    BoxRecord* hover = volume.getNamedProperties<BoxRecord>(VARIANT_HOVER);
    EXPECT_NE(hover, plain);
    EXPECT_EQ(hover->background.value, CColor(0, 255, 0));
    EXPECT_EQ(hover->width.value, 0);  // with a default: the hover key only
    EXPECT_NE(other.getNamedProperties<BoxRecord>(VARIANT_NONE), plain);
    EXPECT_NE(volume.getNamedProperties<BoxRecord>(VARIANT_NONE, "t"), plain);
    EXPECT_EQ(BoxRecord::built, 4);

    // A record of another type for the same name and variant is kept apart:
    // asking for either again gives the one built first (a view reading both
    // builds no new record at each draw).
    OtherRecord* text = volume.getNamedProperties<OtherRecord>(VARIANT_NONE);
    EXPECT_EQ(text->text.value, "-");
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(volume.getNamedProperties<BoxRecord>(VARIANT_NONE), plain);
        EXPECT_EQ(volume.getNamedProperties<OtherRecord>(VARIANT_NONE), text);
    }
    EXPECT_EQ(BoxRecord::built, 4);

    // Records keep the values of the moment they were built.
    store().addConstants("pan.width = 9\n");
    EXPECT_EQ(other.getNamedProperties<BoxRecord>(VARIANT_NONE)->width.value, 0);
}

TEST_F(SkinTest, RegistryKeysOfDifferentPartsNeverCollide) {
    static const char t[] = "t";
    static const char ht[] = "hovert";
    const std::vector<std::string> keys = {
        Named::registryKey("volume", VARIANT_HOVER, nullptr),
        Named::registryKey("volumeh", "over", nullptr),
        Named::registryKey("volume", VARIANT_HOVER, t),
        Named::registryKey("volume", ht, nullptr),
        Named::registryKey("volumehover", VARIANT_NONE, nullptr),
        Named::registryKey("volume", VARIANT_NONE, "hover"),
        Named::registryKey("", VARIANT_NONE, nullptr),
        Named::registryKey("", VARIANT_NONE, ""),
    };
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // Two objects whose name and variant run together the same way get
    // their own records.
    const TestObject a("volume"), b("volumeh");
    static const char over[] = "over";
    EXPECT_NE(static_cast<void*>(a.getNamedProperties<BoxRecord>(VARIANT_HOVER)),
              static_cast<void*>(b.getNamedProperties<BoxRecord>(over)));
}

TEST_F(SkinTest, TaggedRecordsAreSharedAndBuiltAgainAfterTheLastInstance) {
    writeSkin("skin.properties",
              "CustomClass.backgroundColor = #FF0000\n"
              "CustomClass.backgroundColor.hover = #00FF00\n"
              "CustomClass.inset.hover = 3x3\n"
              "DragBox.template = CustomClass\n"
              "DragBox.inset = 7x7\n");
    openSkin();
    using CustomBox = TaggedBox<CustomClassName>;
    using DragBox = TaggedBox<DragBoxName>;
    auto& plain = CustomBox::Properties<VARIANT_NONE>::instance();
    auto& hover = CustomBox::Properties<VARIANT_HOVER>::instance();
    EXPECT_EQ(&plain, &CustomBox::Properties<VARIANT_NONE>::instance());
    EXPECT_EQ(plain.background, CColor(255, 0, 0));
    EXPECT_EQ(plain.inset, CPoint(1, 1));
    EXPECT_EQ(hover.background, CColor(0, 255, 0));
    EXPECT_EQ(hover.inset, CPoint(3, 3));
    // The drag box reads its own keys over CustomClass's.
    auto& drag = DragBox::Properties<VARIANT_NONE>::instance();
    EXPECT_EQ(drag.background, CColor(255, 0, 0));
    EXPECT_EQ(drag.inset, CPoint(7, 7));
    EXPECT_EQ(DragBox::Properties<VARIANT_HOVER>::instance().background, CColor(0, 255, 0));

    // When the last instance goes, the store and the records go together;
    // the next request builds both again from the skin as it is then.
    writeSkin("aaa.properties", "CustomClass.backgroundColor = #0000FF\n");
    Housekeeper::cleanup();
    EXPECT_EQ(*CustomBox::Properties<VARIANT_NONE>::getInstancePtr(true), nullptr);
    EXPECT_EQ(*GuiProperties::getInstancePtr(true), nullptr);
    EXPECT_EQ(CustomBox::Properties<VARIANT_NONE>::instance().background, CColor(0, 0, 255));

    // The registry too.
    BoxRecord::built = 0;
    TestObject("x").getNamedProperties<BoxRecord>(VARIANT_NONE);
    Housekeeper::cleanup();
    EXPECT_EQ(*Named::Registry::getInstancePtr(true), nullptr);
    TestObject("x").getNamedProperties<BoxRecord>(VARIANT_NONE);
    EXPECT_EQ(BoxRecord::built, 2);
}

TEST_F(SkinTest, LookupErrorsReachTheCaller) {
    writeSkin("skin.properties", "broken.width = wide\nbroken.template = alsoBroken\nalsoBroken.height = tall\n");
    openSkin();
    const TestObject broken("broken");
    EXPECT_THROW(broken.get<int>("width", 0), Poco::SyntaxException);
    EXPECT_THROW(broken.get<int>("height", 0), Poco::SyntaxException);
    EXPECT_THROW(broken.getNamedProperties<BoxRecord>(VARIANT_NONE), Poco::SyntaxException);
    // Nothing half-built was kept: the next request tries again.
    EXPECT_THROW(broken.getNamedProperties<BoxRecord>(VARIANT_NONE), Poco::SyntaxException);
}

}  // namespace
