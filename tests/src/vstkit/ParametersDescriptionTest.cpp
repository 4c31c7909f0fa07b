// The host parameter table: loading, names, automation flags and the VST
// parameter properties, with host calls that never throw or overrun.
#include "src/vstkit/ParametersDescription.h"

#include "platform/vst2/aeffectx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using Corvane::JsonParametersDescription;

namespace {

// Collects parse errors instead of reporting them, so that a test can check how many came and what
// they say.
class Table : public JsonParametersDescription {
public:
    Table() = default;
    // By the time this body runs the errors member exists and the override is in place, so a parse
    // error raised by setState lands in the list. A refused text fails the test but does not stop
    // it.
    explicit Table(const std::string& text) { EXPECT_TRUE(setState(text)) << text; }
    void jsonParseError(const std::string& message) override { errors.push_back(message); }
    std::vector<std::string> errors;
};

// The properties of one parameter, from a record filled with a marker byte
// so that fields left alone can be told from fields written.
struct Props {
    bool ok = false;
    VstParameterProperties p;
    Props(const JsonParametersDescription& t, int index) {
        // The fill has to come before the call: afterwards a byte that is still 0x5A counts as not
        // written.
        std::memset(&p, 0x5A, sizeof(p));
        ok = t.getParameterProperties(index, &p);
    }
    // Compares byte by byte, so it works for a field of whatever type. A field really written with
    // 0x5A in each byte would pass as untouched, so expected values must avoid that pattern.
    bool untouched(const void* field, size_t size) const {
        const unsigned char* b = static_cast<const unsigned char*>(field);
        for (size_t i = 0; i < size; ++i)
            if (b[i] != 0x5A) return false;
        return true;
    }
};

}  // namespace

TEST(ParametersDescription, EmptyAndOneEntry) {
    Table empty("[]");
    EXPECT_EQ(empty.getNumParameters(), 0);
    EXPECT_EQ(Table().getNumParameters(), 0);

    Table t(R"([{"n": "Cutoff"}])");
    ASSERT_EQ(t.getNumParameters(), 1);
    EXPECT_EQ(t.getParameterName(0), "Cutoff");
    EXPECT_EQ(t.getParameterShortName(0), "");
    EXPECT_TRUE(t.canParameterBeAutomated(0));
    Props props(t, 0);
    ASSERT_TRUE(props.ok);
    // Without "fl" the flags are written as 0, not left at the marker.
    EXPECT_EQ(props.p.flags, 0);
    EXPECT_STREQ(props.p.label, "Cutoff");
    EXPECT_STREQ(props.p.shortLabel, "");
    // Nothing else is written without flags.
    EXPECT_TRUE(props.untouched(&props.p.minInteger, sizeof(props.p.minInteger)));
    EXPECT_TRUE(props.untouched(&props.p.stepFloat, sizeof(props.p.stepFloat)));
    EXPECT_TRUE(props.untouched(&props.p.displayIndex, sizeof(props.p.displayIndex)));
    EXPECT_TRUE(props.untouched(props.p.categoryLabel, sizeof(props.p.categoryLabel)));

    // Starts with text in it, so that the empty result proves the call wrote a terminator.
    char label[kVstMaxParamStrLen] = "xx";
    t.getParameterLabel(0, label);
    EXPECT_STREQ(label, "");
}

TEST(ParametersDescription, ObjectFormAndRefusedStates) {
    Table t(R"({"p": [{"n": "A"}, {"n": "B"}], "c": [{"cl": "Main", "n": 2}]})");
    EXPECT_EQ(t.getNumParameters(), 2);
    EXPECT_EQ(t.getParameterName(1), "B");
    ASSERT_TRUE(t.getCategoryTable().is<picojson::array>());

    // "c" without "p": refused, both tables stay.
    EXPECT_FALSE(t.setState(std::string(R"({"c": []})")));
    // A state that is neither an array nor an object is refused too. The two checks below show
    // that neither refusal emptied a table.
    EXPECT_FALSE(t.setState(picojson::value(int64_t(3))));
    EXPECT_EQ(t.getNumParameters(), 2);
    EXPECT_EQ(t.getCategoryTable().get<picojson::array>().size(), 1u);

    // An array keeps the categories; an object without "c" drops them.
    EXPECT_TRUE(t.setState(std::string(R"([{"n": "C"}])")));
    EXPECT_EQ(t.getParameterName(0), "C");
    EXPECT_TRUE(t.getCategoryTable().is<picojson::array>());
    EXPECT_TRUE(t.setState(std::string(R"({"p": []})")));
    EXPECT_TRUE(t.getCategoryTable().is<picojson::null>());

    // A "p" that is not an array gives no parameters.
    EXPECT_TRUE(t.setState(std::string(R"({"p": 5})")));
    // The state was accepted, so the earlier table is gone: the wrong type counts as an empty
    // list, not as a reason to keep the old one.
    EXPECT_EQ(t.getNumParameters(), 0);

    // Text that does not parse returns false like the other refusals, but it also reports once
    // through jsonParseError; the refusals above left no message.
    EXPECT_FALSE(t.setState(std::string("[{")));
    ASSERT_EQ(t.errors.size(), 1u);
    // rfind with position 0 can only match at the start, so this tests the beginning of the
    // message and leaves the rest of its wording free.
    EXPECT_EQ(t.errors[0].rfind("syntax error at line 1", 0), 0u) << t.errors[0];
}

TEST(ParametersDescription, PropertiesPerFlag) {
    // Rows mostly set one bit of "fl" each, once without the optional members to show the defaults
    // and once with them. The Props below address rows by position, so a new row belongs at the
    // end.
    Table t(R"({"p": [
        {"n": "int", "fl": 2},
        {"n": "int set", "fl": 2, "mi1": -5, "mi2": 5},
        {"n": "float", "fl": 4},
        {"n": "float set", "fl": 4, "sf1": 0.5, "sf2": 0.25, "sf3": 0.75},
        {"n": "steps", "fl": 8},
        {"n": "display", "fl": 16},
        {"n": "display set", "fl": 16, "di": 2},
        {"n": "beyond", "fl": 32, "cat": 2},
        {"n": "category", "fl": 32, "cat": 1},
        {"n": "category 0", "fl": 33, "cat": 0},
        {"n": "ramp", "fl": 64, "mi1": 9}
    ], "c": [{"cl": "Filter", "n": 3}, {"n": 4}]})");

    Props intDefault(t, 0);
    EXPECT_EQ(intDefault.p.flags, 2);
    EXPECT_EQ(intDefault.p.minInteger, 0);
    EXPECT_EQ(intDefault.p.maxInteger, 100);
    // Bit 2 brings the minimum and maximum only; the integer step belongs to bit 8 and stays
    // unwritten here.
    EXPECT_TRUE(intDefault.untouched(&intDefault.p.stepInteger, sizeof(VstInt32)));

    Props intSet(t, 1);
    EXPECT_EQ(intSet.p.minInteger, -5);
    EXPECT_EQ(intSet.p.maxInteger, 5);

    Props floatDefault(t, 2);
    EXPECT_FLOAT_EQ(floatDefault.p.stepFloat, 0.01f);
    EXPECT_FLOAT_EQ(floatDefault.p.smallStepFloat, 0.001f);
    EXPECT_FLOAT_EQ(floatDefault.p.largeStepFloat, 0.1f);
    EXPECT_TRUE(floatDefault.untouched(&floatDefault.p.minInteger, sizeof(VstInt32)));

    Props floatSet(t, 3);
    EXPECT_FLOAT_EQ(floatSet.p.stepFloat, 0.5f);
    EXPECT_FLOAT_EQ(floatSet.p.smallStepFloat, 0.25f);
    EXPECT_FLOAT_EQ(floatSet.p.largeStepFloat, 0.75f);

    Props steps(t, 4);
    // Row 4 gives no step members, so 1 and 2 are the defaults for the step and the large step.
    EXPECT_EQ(steps.p.stepInteger, 1);
    EXPECT_EQ(steps.p.largeStepInteger, 2);

    EXPECT_EQ(Props(t, 5).p.displayIndex, 5);  // its own index
    EXPECT_EQ(Props(t, 6).p.displayIndex, 2);

    // Category 2 is not below the table's size: set, but no label or count.
    Props beyond(t, 7);
    EXPECT_EQ(beyond.p.category, 2);
    EXPECT_TRUE(beyond.untouched(beyond.p.categoryLabel, sizeof(beyond.p.categoryLabel)));
    EXPECT_TRUE(beyond.untouched(&beyond.p.numParametersInCategory, sizeof(VstInt16)));

    // Entry 1 has no label: only the count.
    Props second(t, 8);
    EXPECT_EQ(second.p.category, 1);
    // The count is the category's own "n", not a count of the rows that name it: two rows here
    // have "cat" 1 or 0, while the counts are 4 and 3.
    EXPECT_EQ(second.p.numParametersInCategory, 4);
    EXPECT_TRUE(second.untouched(second.p.categoryLabel, sizeof(second.p.categoryLabel)));

    Props first(t, 9);
    // 33 is 32 + 1: the extra bit is passed to the host as it is and does not disturb the category
    // fields.
    EXPECT_EQ(first.p.flags, 33);
    EXPECT_EQ(first.p.category, 0);
    EXPECT_EQ(first.p.numParametersInCategory, 3);
    EXPECT_STREQ(first.p.categoryLabel, "Filter");

    // Flag 0x40 is passed on but reads nothing further.
    Props ramp(t, 10);
    EXPECT_EQ(ramp.p.flags, 64);
    // The row has "mi1" 9, but without bit 2 in its flags that member is not read.
    EXPECT_TRUE(ramp.untouched(&ramp.p.minInteger, sizeof(VstInt32)));
}

TEST(ParametersDescription, CategoryWithoutTableAndMalformedEntries) {
    // Three cases in one bare array: a category number with no category table, an entry that is a
    // plain number, and an entry whose members have the wrong types.
    Table t(R"([{"n": "c", "fl": 32, "cat": 0}, 7, {"n": 3, "fl": 2.5, "cba": "no"}])");
    Props c(t, 0);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.p.category, 0);
    EXPECT_TRUE(c.untouched(c.p.categoryLabel, sizeof(c.p.categoryLabel)));

    // An entry that is not an object, or members of another type, read as absent.
    EXPECT_EQ(t.getParameterName(1), "");
    // The number 7 still takes up index 1, so later parameters keep their indexes. Its properties
    // succeed, with flags 0.
    EXPECT_TRUE(Props(t, 1).ok);
    EXPECT_EQ(Props(t, 1).p.flags, 0);
    EXPECT_EQ(t.getParameterName(2), "");
    // 2.5 is not a whole number, so the flags become 0 and not 2.
    EXPECT_EQ(Props(t, 2).p.flags, 0);
    // The text "no" is not a boolean, so "cba" counts as absent, and absent means the parameter
    // can be automated.
    EXPECT_TRUE(t.canParameterBeAutomated(2));
}

TEST(ParametersDescription, TextsAreCutToTheirFieldsAndTerminated) {
    // Longer than the label field, so the copy has to be cut to the field's size less one byte for
    // the terminator.
    const std::string name70(70, 'N');
    Table t("[{\"n\": \"" + name70 + "\", \"sn\": \"Eight888\"}, {\"n\": \"Gain\", \"sn\": \"G\"}]");
    Props props(t, 0);
    EXPECT_EQ(std::string(props.p.label), std::string(sizeof(props.p.label) - 1, 'N'));
    // Eight characters do not fit with a terminator, so the last 8 is dropped.
    EXPECT_EQ(std::string(props.p.shortLabel), "Eight88");

    // The buffer forms: limit bytes, cut, terminated and padded with zeros.
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    t.getParameterName(1, buffer, 8);
    EXPECT_STREQ(buffer, "Gain");
    // "Gain" takes bytes 0 to 3 and the zeros fill 4 to 7. Byte 8 is past the limit and has to
    // keep its mark, although the buffer itself is longer.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[8], '#');

    std::memset(buffer, '#', sizeof(buffer));
    t.getParameterName(0, buffer, 8);
    // A limit of 8 leaves seven characters and the terminator.
    EXPECT_EQ(std::string(buffer), "NNNNNNN");
    EXPECT_EQ(buffer[8], '#');

    std::memset(buffer, '#', sizeof(buffer));
    t.getParameterShortName(1, buffer, 4);
    EXPECT_STREQ(buffer, "G");

    // A limit of 0 or no buffer writes nothing.
    std::memset(buffer, '#', sizeof(buffer));
    t.getParameterName(0, buffer, 0);
    EXPECT_EQ(buffer[0], '#');
    // Nothing to compare here: the check is that the call returns without touching the null
    // pointer.
    t.getParameterName(0, nullptr, 8);
}

TEST(ParametersDescription, IndexesOutsideTheTableNeverThrowForTheHost) {
    Table t(R"([{"n": "A", "sn": "a"}])");
    // With one entry, 1 is the first index past the end; the negative values catch a check that
    // looks at the upper bound only.
    for (int index : {-1, 1, 1000, INT32_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(t.getParameterName(index), "");
        EXPECT_EQ(t.getParameterShortName(index), "");
        EXPECT_FALSE(t.canParameterBeAutomated(index));
        Props props(t, index);
        EXPECT_FALSE(props.ok);
        EXPECT_TRUE(props.untouched(&props.p, sizeof(props.p)));
        char buffer[8];
        std::memset(buffer, '#', sizeof(buffer));
        t.getParameterName(index, buffer, sizeof(buffer));
        // The text is empty but the buffer is still written: a host that ignores the bad index
        // reads a terminated string, not old bytes.
        EXPECT_STREQ(buffer, "");
        // The engine's own requests get an error to report.
        EXPECT_THROW(t.enableParameterAutomation(index, false), std::out_of_range);
    }
    // The index is valid here, so it is the missing record alone that makes the call fail.
    EXPECT_FALSE(t.getParameterProperties(0, nullptr));
}

TEST(ParametersDescription, AutomationFlags) {
    Table t(R"([{"n": "a"}, {"n": "b", "cba": false}, {"n": "c", "cba": true}])");
    EXPECT_TRUE(t.canParameterBeAutomated(0));
    EXPECT_FALSE(t.canParameterBeAutomated(1));
    EXPECT_TRUE(t.canParameterBeAutomated(2));

    t.enableParameterAutomation(0, false);
    EXPECT_FALSE(t.canParameterBeAutomated(0));
    t.enableParameterAutomation(1, true);
    EXPECT_TRUE(t.canParameterBeAutomated(1));

    // A new table starts again from its own flags.
    EXPECT_TRUE(t.setState(std::string(R"([{"n": "a"}])")));
    EXPECT_TRUE(t.canParameterBeAutomated(0));
    // The new table has one entry, so index 1 is now outside it. The automation switched on for it
    // above does not survive.
    EXPECT_FALSE(t.canParameterBeAutomated(1));

    picojson::value state;
    t.getState(state);
    // getState leaves the value null, so automation changes made at run time are not part of a
    // saved state.
    EXPECT_TRUE(state.is<picojson::null>());
}

TEST(ParametersDescription, AcquireTakesTheTablesWithoutCopying) {
    Table t;
    picojson::value v;
    std::string error;
    // Stops the test on failure, since the steps after it need the parsed value.
    ASSERT_TRUE(Corvane::Json::parse(v, R"({"p": [{"n": "x"}], "c": [{"cl": "k"}]})", error));
    // The value may be emptied by this call, so it is not read again; the checks go through the
    // table.
    EXPECT_TRUE(t.setStateAcquire(v));
    EXPECT_EQ(t.getParameterName(0), "x");
    EXPECT_EQ(t.getCategoryTable().get<picojson::array>().size(), 1u);

    picojson::value bare;
    ASSERT_TRUE(Corvane::Json::parse(bare, R"([{"n": "y"}, {"n": "z"}])", error));
    EXPECT_TRUE(t.setStateAcquire(bare));
    // The bare array form is accepted here as well, and its two entries replace the single earlier
    // one.
    EXPECT_EQ(t.getNumParameters(), 2);
    // Index 2 is one past the end, where the answer is false and not the default of true.
    EXPECT_FALSE(t.canParameterBeAutomated(2));
}
