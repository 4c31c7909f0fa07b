// The settings record of modulators: every field written under its key,
// defaults restored before a read, keys of another JSON type ignored, a
// number out of its range refusing the whole record.

#include "src/products/vykEngine/modulators/ModulatorSettings.h"

#include "patterns/Json.h"

#include <gtest/gtest.h>

namespace {

class Record : public Vyk::ModulatorSettings {
public:
    Record() {
        bind("time", time, 250.0f, 0.0f, 1000.0f);
        bind("steps", steps, 4, -8, 8);
        bind("smooth", smooth, true);
        bind("shape", shape, "sine");
    }
    float time;
    std::int32_t steps;
    bool smooth;
    std::string shape;
};

picojson::value parse(const std::string& text) {
    picojson::value v;
    std::string error;
    EXPECT_TRUE(Corvane::Json::parse(v, text, error)) << error;
    return v;
}

}  // namespace

TEST(ModulatorSettings, WritesEveryFieldWithItsType) {
    Record r;
    r.time = 12.5f;
    r.steps = -3;
    r.smooth = false;
    r.shape = "saw";
    picojson::value state;
    r.getState(state);
    EXPECT_EQ(Corvane::Json::serialize(state), "{\n\t\"shape\":\"saw\",\n\t\"smooth\":false,\n\t\"steps\":-3,\n\t\"time\":12.50000000\n}");
    Record copy;
    EXPECT_TRUE(copy.setState(state));
    EXPECT_EQ(copy.time, 12.5f);
    EXPECT_EQ(copy.steps, -3);
    EXPECT_FALSE(copy.smooth);
    EXPECT_EQ(copy.shape, "saw");
}

TEST(ModulatorSettings, ReadsNumbersAsWrittenAndOtherKeysOfTheirOwnTypeOverTheDefaults) {
    Record r;
    r.time = 1.0f;
    r.steps = 9;
    r.smooth = false;
    r.shape = "x";
    // A number is the number written, however it is spelt; a switch of
    // another type counts as missing.
    EXPECT_TRUE(r.setState(parse(R"({"time":300,"steps":2.0,"smooth":"yes","shape":"tri","other":1})")));
    EXPECT_EQ(r.time, 300.0f);
    EXPECT_EQ(r.steps, 2);
    EXPECT_TRUE(r.smooth);
    EXPECT_EQ(r.shape, "tri");
    EXPECT_TRUE(r.setState(parse(R"({"time":2.5e2})")));
    EXPECT_EQ(r.time, 250.0f);
    EXPECT_EQ(r.steps, 4);

    r.time = 7.0f;
    EXPECT_FALSE(r.setState(parse("[1]")));
    EXPECT_EQ(r.time, 250.0f);
    EXPECT_EQ(r.shape, "sine");

    r.steps = 1;
    r.reset();
    EXPECT_EQ(r.steps, 4);
}

TEST(ModulatorSettings, ANumberOutOfItsRangeRefusesTheRecordAndChangesNothing) {
    for (const char* text : {R"({"time":1000.5,"shape":"tri"})", R"({"time":-0.5,"shape":"tri"})",
                             R"({"steps":9,"shape":"tri"})", R"({"shape":"tri","steps":-9})",
                             R"({"time":"300","shape":"tri"})", R"({"steps":2.5,"shape":"tri"})",
                             R"({"time":null,"shape":"tri"})"}) {
        SCOPED_TRACE(text);
        Record r;
        r.time = 12.5f;
        r.steps = -3;
        r.shape = "saw";
        try {
            r.setState(parse(text));
            ADD_FAILURE() << "accepted";
        } catch (const Corvane::Json::OutOfRange& refused) {
            EXPECT_TRUE(refused.member() == "time" || refused.member() == "steps") << refused.what();
        }
        EXPECT_EQ(r.time, 12.5f);
        EXPECT_EQ(r.steps, -3);
        EXPECT_EQ(r.shape, "saw");
    }
    // The ends of the range are in it.
    Record r;
    EXPECT_TRUE(r.setState(parse(R"({"time":1000.0,"steps":-8})")));
    EXPECT_EQ(r.time, 1000.0f);
    EXPECT_EQ(r.steps, -8);
}
