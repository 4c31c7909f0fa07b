// The links model: rows as JSON (written keys, legacy keys, defaults), row
// edits, and the size notification of a state read.
#include "src/vstkit/ModulationLinksModel.h"
#include "support/UiThreadFixture.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace Corvane;

namespace {

picojson::value parsed(const std::string& text) {
    picojson::value v;
    std::string error;
    // A parse failure is recorded with the parser's message, but the test carries on with whatever
    // value was left.
    EXPECT_TRUE(Json::parse(v, text, error)) << error;
    return v;
}

// Whole states are compared as text, which catches a changed key, value or number type in one
// check.
std::string stateText(ModulationLinksModel& model) {
    picojson::value state;
    model.getState(state);
    return Json::serialize(state);
}

// Keeps every notified size in order, so a test can check both how often the event fired and with
// what. The unused first argument is the sender that Poco passes along.
struct SizeRecorder {
    std::vector<int> sizes;
    void onSize(const void*, const int& n) { sizes.push_back(n); }
};

class ModulationLinksModelTest : public TestSupport::UiThreadTest {};

}  // namespace

TEST_F(ModulationLinksModelTest, NewRowsAndTheirJsonForm) {
    ModulationLinksModel model;
    EXPECT_EQ(model.getNumberOfLinks(), 0u);
    EXPECT_EQ(stateText(model), "[]");

    EXPECT_EQ(model.addLink(), 0u);
    EXPECT_EQ(model.addLink(), 1u);
    EXPECT_EQ(model.getNumberOfItems(), 2);
    model.setTargetUID(1, "20240101120000");
    model.setTargetParameter(1, 5);
    model.setSourceIndex(1, 2);
    model.setAmount(1, 0.25f);
    model.setLinkType(1, kLinkTypeBipolarOffset);

    // A new row has no "s"; integers and numbers keep their JSON types.
    const picojson::value state = parsed(stateText(model));
    const picojson::value& first = state.get<picojson::array>()[0];
    // The text also pins the number types: "k", "m" and "M" print with decimals, "p" and "t"
    // without.
    EXPECT_EQ(Json::serialize(first),
              "{\n\t\"M\":1.00000000,\n\t\"e\":true,\n\t\"k\":1.00000000,\n\t\"m\":0.00000000,\n"
              "\t\"o\":false,\n\t\"p\":0,\n\t\"t\":0,\n\t\"uid\":\"\"\n}");
    // The missing "s" reads as output 0.
    EXPECT_EQ(model.getSourceIndex(0), 0);
    const picojson::value& second = state.get<picojson::array>()[1];
    // Values written by the setters must keep the same types, so "s" and "p" stay integers and "k"
    // stays a floating-point number.
    EXPECT_TRUE(Json::sanitycheck<long>(second, "s"));
    EXPECT_TRUE(Json::sanitycheck<long>(second, "p"));
    EXPECT_TRUE(Json::sanitycheck<double>(second, "k"));

    EXPECT_EQ(model.getTargetUID(1), "20240101120000");
    EXPECT_EQ(model.getTargetParameter(1), 5);
    EXPECT_EQ(model.getSourceIndex(1), 2);
    EXPECT_FLOAT_EQ(model.getAmount(1), 0.25f);
    EXPECT_EQ(model.getLinkType(1), kLinkTypeBipolarOffset);
    EXPECT_TRUE(model.isEnabled(1));
    EXPECT_FALSE(model.isOnce(1));

    // The text form reads back into an equal model.
    ModulationLinksModel copy;
    EXPECT_TRUE(copy.setState(model.getState()));
    EXPECT_EQ(stateText(copy), stateText(model));
}

TEST_F(ModulationLinksModelTest, LegacyKeysAndMissingOptionalKeys) {
    ModulationLinksModel model;
    // Row 0 has only legacy keys for target and type, row 1 has old and new keys that disagree,
    // and row 2 leaves out the optional keys and carries an unknown "x".
    ASSERT_TRUE(model.setState(parsed(R"([
        {"d":"old","p":1,"k":1.0,"t":0,"e":true,"b":true},
        {"uid":"new","d":"ignored","p":2,"k":0.5,"t":1,"e":false,"b":false},
        {"uid":"new","p":3,"k":1.0,"t":3,"e":true,"x":7}
    ])")));
    // "d" stands in for a missing "uid" and stays when saved again.
    EXPECT_EQ(model.getTargetUID(0), "old");
    EXPECT_EQ(model.getTargetUID(1), "new");
    EXPECT_TRUE(model.hasLinksForTarget("old"));
    // The search resolves the target as getTargetUID does, so a "d" beside a "uid" is not matched.
    EXPECT_FALSE(model.hasLinksForTarget("ignored"));
    // "b" became "t" and is gone.
    EXPECT_EQ(model.getLinkType(0), kLinkTypeBipolarOffset);
    // Here "b" false wins over the stored "t" of 1, which would have read as
    // kLinkTypeBipolarOffset.
    EXPECT_EQ(model.getLinkType(1), kLinkTypeScaleToZero);
    // Missing "m", "M", "o", "s".
    EXPECT_FLOAT_EQ(model.getMin(2), 0.0f);
    EXPECT_FLOAT_EQ(model.getMax(2), 1.0f);
    EXPECT_FALSE(model.isOnce(2));
    EXPECT_EQ(model.getSourceIndex(2), 0);

    // A setter replaces its key and keeps the others, unknown ones included.
    model.setMax(2, 0.5f);
    const picojson::value state = parsed(stateText(model));
    const picojson::array& rows = state.get<picojson::array>();
    // Defaults are supplied on reading and not stored: row 0 gains no "m", "M" or "o", while its
    // "t" went from 0 to 1 because "b" was true.
    EXPECT_EQ(Json::serialize(rows[0]),
              "{\n\t\"d\":\"old\",\n\t\"e\":true,\n\t\"k\":1.00000000,\n\t\"p\":1,\n\t\"t\":1\n}");
    EXPECT_FALSE(Json::has(rows[1], "b"));
    EXPECT_EQ(Json::serialize(rows[2]),
              "{\n\t\"M\":0.50000000,\n\t\"e\":true,\n\t\"k\":1.00000000,\n\t\"p\":3,\n\t\"t\":3,\n"
              "\t\"uid\":\"new\",\n\t\"x\":7\n}");
}

TEST_F(ModulationLinksModelTest, RemovingRows) {
    ModulationLinksModel model;
    ASSERT_TRUE(model.setState(parsed(R"([
        {"uid":"a","p":0,"k":1.0,"t":0,"e":true},
        {"uid":"b","p":1,"k":1.0,"t":0,"e":true},
        {"d":"b","p":2,"k":1.0,"t":0,"e":true},
        {"uid":"c","p":3,"k":1.0,"t":0,"e":true},
        {"uid":"b","p":4,"k":1.0,"t":0,"e":true}
    ])")));
    EXPECT_EQ(model.removeLinksForTarget("nothing"), 0u);
    // Rows 1, 2 and 4 go. Rows 1 and 2 are neighbours, so a loop that steps on after erasing would
    // skip the second one.
    EXPECT_EQ(model.removeLinksForTarget("b"), 3u);  // adjacent rows and a "d" row
    ASSERT_EQ(model.getNumberOfLinks(), 2u);
    // The parameters tell the survivors apart: the former rows 0 and 3, still in order.
    EXPECT_EQ(model.getTargetParameter(0), 0);
    EXPECT_EQ(model.getTargetParameter(1), 3);

    model.removeLink(0);
    ASSERT_EQ(model.getNumberOfLinks(), 1u);
    EXPECT_EQ(model.getTargetUID(0), "c");
    model.removeLink(5);  // beyond the rows: nothing
    EXPECT_EQ(model.getNumberOfLinks(), 1u);

    model.clear();
    EXPECT_EQ(model.getNumberOfLinks(), 0u);
    EXPECT_EQ(stateText(model), "[]");
}

TEST_F(ModulationLinksModelTest, IndexesBeyondTheRowsAndMalformedRowsReadAsNewRows) {
    ModulationLinksModel model;
    // Row 0 is not an object at all. Row 1 is one, but its values do not fit: a fractional
    // parameter, an amount and an enabled flag given as strings, and a type of 2^32, whose low 32
    // bits are all zero.
    ASSERT_TRUE(model.setState(parsed(R"([3, {"p":2.5,"k":"0","t":4294967296,"e":"yes"}])")));
    // Indexes 0 and 1 are the malformed rows, 2 is the first past the end, and the largest 64-bit
    // value would wrap to 0 if a bounds check added one to it.
    for (uint64_t index : {uint64_t(0), uint64_t(1), uint64_t(2), ~uint64_t(0)}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(model.getTargetUID(index), "");
        EXPECT_EQ(model.getTargetParameter(index), 0);
        EXPECT_FLOAT_EQ(model.getAmount(index), 1.0f);
        EXPECT_TRUE(model.isEnabled(index));
        EXPECT_FALSE(model.isOnce(index));
    }
    EXPECT_EQ(model.getLinkType(0), kLinkTypeScaleToZero);
    // A type beyond 32 bits saturates instead of wrapping onto type 0.
    EXPECT_EQ(model.getLinkType(1), static_cast<LinkType>(INT32_MAX));
    // The setters below return nothing, so the unchanged text is the proof that they had no
    // effect.
    const std::string before = stateText(model);
    model.setAmount(0, 0.5f);   // not an object: left as it is
    model.setAmount(2, 0.5f);   // beyond the rows
    model.setEnabled(~uint64_t(0), false);
    EXPECT_EQ(stateText(model), before);
}

TEST_F(ModulationLinksModelTest, StateReadsTellTheListOnlyWhenTheyTakeEffect) {
    ModulationLinksModel model;
    SizeRecorder recorder;
    // Subscribed before the first addLink, so a notification from that call would be recorded as
    // well.
    model.sizeChangedEvent += Poco::delegate(&recorder, &SizeRecorder::onSize);
    model.addLink();
    // Each text is valid JSON but not an array; the last is a string that merely contains
    // brackets.
    for (const char* bad : {"{}", "3", "null", "\"[]\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(model.setState(parsed(bad)));
    }
    // A refused read keeps the row that was there before.
    EXPECT_EQ(model.getNumberOfLinks(), 1u);
    EXPECT_TRUE(recorder.sizes.empty());
    // Nor do the row edits.
    model.addLink();
    model.removeLink(0);
    EXPECT_TRUE(recorder.sizes.empty());

    ASSERT_TRUE(model.setState(parsed(R"([{"p":0,"k":1.0,"t":0,"e":true},{"p":1,"k":1.0,"t":0,"e":true}])")));
    // One notification for the whole read, carrying the new row count and not one call per row.
    EXPECT_EQ(recorder.sizes, std::vector<int>({2}));
    // A newly built delegate for the same object and method matches the registered one. The
    // recorder is declared after the model and destroyed first, so it is taken off here.
    model.sizeChangedEvent -= Poco::delegate(&recorder, &SizeRecorder::onSize);
}
