// The settings record of modulators: every field written under its key,
// defaults restored before a read, keys of another JSON type ignored.

#include "src/products/vykEngine/modulators/ModulatorSettings.h"

#include "patterns/Json.h"

#include <gtest/gtest.h>

namespace {

class Record : public Vyk::ModulatorSettings {
public:
    Record() {
        bind("time", time, 250.0f);
        bind("steps", steps, 4);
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

TEST(ModulatorSettings, ReadsOnlyKeysOfTheirOwnTypeOverTheDefaults) {
    Record r;
    r.time = 1.0f;
    r.steps = 9;
    r.smooth = false;
    r.shape = "x";
    // Integers where numbers belong and the other way round count as missing.
    EXPECT_TRUE(r.setState(parse(R"({"time":300,"steps":2.0,"smooth":"yes","shape":"tri","other":1})")));
    EXPECT_EQ(r.time, 250.0f);
    EXPECT_EQ(r.steps, 4);
    EXPECT_TRUE(r.smooth);
    EXPECT_EQ(r.shape, "tri");

    r.time = 7.0f;
    EXPECT_FALSE(r.setState(parse("[1]")));
    EXPECT_EQ(r.time, 250.0f);
    EXPECT_EQ(r.shape, "sine");

    r.steps = 1;
    r.reset();
    EXPECT_EQ(r.steps, 4);
}
