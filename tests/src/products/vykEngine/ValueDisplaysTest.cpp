// The texts modules show for their parameters, and the multiplier tables:
// units, rounding, the boundaries between units, and inputs far outside
// their range.

#include "src/products/vykEngine/ValueDisplays.h"

#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/VykProject.h"

#include "ContentFixture.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

using namespace Vyk::ValueDisplays;

namespace {

// Non-finite inputs for the tables below. Converting such a float straight to int is undefined in
// C++, so the rows that use them pin a definite result.
const float kInf = std::numeric_limits<float>::infinity();
// NaN compares false with everything, so where it ends up depends on how a range check is written.
// The rows below fix it: the low end for multipliers, integers and pan, and 0 Hz for frequencies.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Only zero is OFF, and -0.0f compares equal to it. There is no threshold at one half: even 1e-30f
// reads ON.
TEST(ValueDisplays, OnOff) {
    EXPECT_EQ(onOffValueDisplay(0.0f), "OFF");
    EXPECT_EQ(onOffValueDisplay(-0.0f), "OFF");
    EXPECT_EQ(onOffValueDisplay(0.1f), "ON");
    EXPECT_EQ(onOffValueDisplay(1.0f), "ON");
    EXPECT_EQ(onOffValueDisplay(1e-30f), "ON");
}

// The step is x times 8 rounded to the nearest whole number, and the speed factor is 2 to the
// power (step - 4). So 0.06 gives 0.48, step 0, "/16"; 0.07 gives 0.56, step 1, "/8"; and the tie
// 0.5625 gives 4.5, which goes up to step 5, "x2".
TEST(ValueDisplays, MultiplierStepsAreCentredOnEighths) {
    struct Case {
        float x;
        const char* speed;
        float speedFactor;
        float timeFactor;
    };
    const Case cases[] = {
        {0.0f, "/16", 0.0625f, 16.0f}, {0.06f, "/16", 0.0625f, 16.0f}, {0.07f, "/8", 0.125f, 8.0f},
        {0.25f, "/4", 0.25f, 4.0f},    {0.375f, "/2", 0.5f, 2.0f},     {0.5f, "x1", 1.0f, 1.0f},
        {0.5625f, "x2", 2.0f, 0.5f},   {0.75f, "x4", 4.0f, 0.25f},     {0.875f, "x8", 8.0f, 0.125f},
        {0.9f, "x8", 8.0f, 0.125f},    {1.0f, "x16", 16.0f, 0.0625f},
        // Outside 0 to 1: the nearer end of the table.
        {-0.3f, "/16", 0.0625f, 16.0f}, {-kInf, "/16", 0.0625f, 16.0f}, {kNaN, "/16", 0.0625f, 16.0f},
        {1.2f, "x16", 16.0f, 0.0625f},  {1e30f, "x16", 16.0f, 0.0625f}, {kInf, "x16", 16.0f, 0.0625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(speedMultiplierValueDisplay(c.x), c.speed);
        // Exact comparison holds here because every factor is a power of two. The time factor is
        // the reciprocal of the speed factor: 4 times the speed is 0.25 of the time.
        EXPECT_EQ(speedMultiplierCoefficient(c.x), c.speedFactor);
        EXPECT_EQ(timeMultiplierCoefficient(c.x), c.timeFactor);
    }
    // Eighths are exact in a float, so each centre must land on its own step with no rounding to
    // help it.
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(multiplierStep(static_cast<float>(i) / 8.0f), i);
}

// The unit is chosen from the value before it is rounded: 0.99999 is below one second and stays
// "999.99 ms". Negative times are below one second too, whatever their size, which is why minus
// infinity reads in ms and plus infinity in s.
TEST(ValueDisplays, TimeInMillisecondsBelowOneSecond) {
    struct Case {
        float seconds;
        const char* text;
    };
    const Case cases[] = {
        {0.5f, "500.00 ms"},   {1.0f, "1.00 s"},     {0.0f, "0.00 ms"},       {0.99999f, "999.99 ms"},
        {0.0123f, "12.30 ms"}, {2.345f, "2.35 s"},   {-0.25f, "-250.00 ms"}, {123456.0f, "123456.00 s"},
        {kInf, "inf s"},       {-kInf, "-inf ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(timeValueDisplay(c.seconds), c.text) << c.seconds;
}

// The value is min + trunc((max - min) * x + 0.4999), so an exact half goes down. With 0 to 3, x =
// 0.51 gives trunc(1.53 + 0.4999) = 2, while x = 0.5 still gives 1. In the last rows the span from
// INT_MIN to INT_MAX does not fit an int itself.
TEST(ValueDisplays, IntegerValuesRoundJustBelowHalf) {
    struct Case {
        float x;
        int min, max;
        int value;
    };
    const Case cases[] = {
        {0.5f, 0, 3, 1},  // 1.5 + 0.4999 stays below 2
        {1.0f, 0, 3, 3},
        {0.0f, 0, 3, 0},
        {0.51f, 0, 3, 2},
        {0.5f, -12, 12, 0},
        {0.75f, 1, 5, 4},
        {0.5f, 10, 0, 6},  // a reversed range counts down: 10 + trunc(-4.5001)
        // Outside 0 to 1: the nearer end of the range.
        {-1.0f, 0, 3, 0},
        {2.0f, 0, 3, 3},
        {kInf, 1, 5, 5},
        {-kInf, 1, 5, 1},
        {kNaN, 1, 5, 1},
        {1e30f, 10, 0, 1},  // 10 + trunc(-9.5001), as x = 1 gives
        // The widest range does not overflow.
        {1.0f, INT_MIN, INT_MAX, INT_MAX},
        {0.0f, INT_MIN, INT_MAX, INT_MIN},
        {1.0f, INT_MAX, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " in " << c.min << ".." << c.max);
        EXPECT_EQ(integerValue(c.x, c.min, c.max), c.value);
        // The text is the bare number with no unit, so it must agree with integerValue() on every
        // row, the clamped ones included.
        EXPECT_EQ(integerValueDisplay(c.x, c.min, c.max), std::to_string(c.value));
    }
}

// Hertz are shown as trunc(hz + 0.5), and the unit is chosen before that rounding. So 999.6 is
// still under the limit and reads "1000 Hz", not "1.00 kHz". The kHz text prints a float, so
// infinity stays "inf" there but becomes the largest int in Hz.
TEST(ValueDisplays, FrequencyInKilohertzFromOneThousand) {
    struct Case {
        float hz;
        bool allowKilo;
        const char* text;
    };
    const Case cases[] = {
        {999.6f, true, "1000 Hz"},      {1000.0f, true, "1.00 kHz"},      {1000.0f, false, "1000 Hz"},
        {999.4f, true, "999 Hz"},       {440.0f, true, "440 Hz"},         {0.0f, true, "0 Hz"},
        {0.49f, false, "0 Hz"},         {0.5f, false, "1 Hz"},            {12346.0f, true, "12.35 kHz"},
        {22050.0f, false, "22050 Hz"},  {-3.7f, false, "-3 Hz"},          // trunc(-3.2)
        // Beyond what "%d" holds: the nearest int.
        {1e20f, false, "2147483647 Hz"}, {-1e20f, true, "-2147483648 Hz"}, {kInf, false, "2147483647 Hz"},
        {kNaN, false, "0 Hz"},           {kNaN, true, "0 Hz"},             {kInf, true, "inf kHz"},
    };
    for (const Case& c : cases) EXPECT_EQ(frequencyValueDisplay(c.hz, c.allowKilo), c.text) << c.hz << " " << c.allowKilo;
}

// The text is 20 * log10(gain) with one decimal: 0.5 gives -6.02, shown as -6.0. Exactly -60 dB is
// still a number; 0.0009 is about -60.9 dB and reads "-oo", as do zero and negative gains, which
// have no logarithm to show.
TEST(ValueDisplays, GainInDecibelsDownToMinusSixty) {
    struct Case {
        float gain;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "0.0 dB"},    {0.5f, "-6.0 dB"},  {2.0f, "6.0 dB"},    {0.1f, "-20.0 dB"}, {0.001f, "-60.0 dB"},
        {0.0009f, "-oo"},    {0.0f, "-oo"},      {-1.0f, "-oo"},      {-kInf, "-oo"},     {10.0f, "20.0 dB"},
        {kInf, "inf dB"},
    };
    for (const Case& c : cases) EXPECT_EQ(gainValueDisplay(c.gain), c.text) << c.gain;
}

// The right share is trunc(100 * x) and the left share is the rest to 100, each with two digits.
// 0.999 gives 99 and reads "01:99", so "R" needs the full 100. 0.52f lies a little below 0.52, so
// it gives 51 and reads "49:51".
TEST(ValueDisplays, PanFromLeftToRight) {
    struct Case {
        float x;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, "L"},      {0.5f, "C"},      {1.0f, "R"},     {0.25f, "75:25"}, {0.07f, "93:07"},
        {0.009f, "L"},    {0.999f, "01:99"}, {0.505f, "C"},  {0.52f, "49:51"},
        {0.51f, "C"},  // 0.51f is a little below 0.51: 50.99... truncates to 50
        // Outside 0 to 1: the nearer side.
        {-0.5f, "L"},     {1.5f, "R"},      {kInf, "R"},     {-kInf, "L"},     {kNaN, "L"},
    };
    for (const Case& c : cases) EXPECT_EQ(panValueDisplay(c.x), c.text) << c.x;
}

// The octave is note / 12 + offset and the name comes from note % 12. Note 69 with offset -1 is 5
// - 1 = 4 and remainder 9, "A4". The sum needs more than an int: note 255 with INT_MAX gives 21 +
// 2147483647 = 2147483668.
TEST(ValueDisplays, MidiNoteNamesAndOctaves) {
    struct Case {
        unsigned char note;
        int offset;
        const char* text;
    };
    const Case cases[] = {
        {60, 0, "C5"},  {60, -2, "C3"},   {61, 0, "C#5"}, {0, 0, "C0"},      {0, -2, "C-2"},
        {11, -1, "B-1"}, {69, -1, "A4"},  {127, 0, "G10"}, {255, 0, "D#21"}, {70, 1, "A#6"},
        {0, INT_MIN, "C-2147483648"},     {255, INT_MAX, "D#2147483668"},
    };
    // The cast makes a failure print the note as a number; an unsigned char would be streamed as a
    // character.
    for (const Case& c : cases) EXPECT_EQ(midiNoteValueDisplay(c.note, c.offset), c.text) << int(c.note);
}

// These inputs give the longest texts, so a result cut to a short fixed length would fail here.
TEST(ValueDisplays, TextsAreAsLongAsTheirNumbers) {
    // The largest float printed whole: 39 digits.
    EXPECT_EQ(timeValueDisplay(FLT_MAX), "340282346638528859811704183484516925440.00 s");
    // FLT_MAX / 1000 has 36 digits before the point. Only the first 15 are compared, about as many
    // as a double holds reliably; the length and the ending cover the rest.
    const std::string khz = frequencyValueDisplay(FLT_MAX, true);
    EXPECT_EQ(khz.substr(0, 15), "340282346638528");
    EXPECT_EQ(khz.size(), 36 + 3 + 4u);
    EXPECT_EQ(khz.substr(khz.size() - 4), " kHz");
    const std::string ms = timeValueDisplay(-FLT_MAX);
    EXPECT_EQ(ms.substr(0, 16), "-340282346638528");
    // Sign, 42 digits (FLT_MAX times 1000), ".00" and " ms": 49 characters.
    EXPECT_EQ(ms.size(), 1 + 42 + 3 + 3u);
    EXPECT_EQ(ms.substr(ms.size() - 6), ".00 ms");
    EXPECT_EQ(gainValueDisplay(FLT_MAX), "770.6 dB");
}

// "midiNoteDisplayOffset" of the description, reached through the project.
class ValueDisplaysOfContent : public EngineTest::ContentTest {
protected:
    // Puts a new description in place and has it read. The extra text goes inside the JSON object
    // after the last key, so it must be empty or start with a comma. The cleanup comes first so
    // that the instance fetched below is built from the new file and not kept from the case
    // before. No value used here may raise an alert.
    void writeDescription(const std::string& extra) {
        Corvane::Housekeeper::cleanup();
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2")" + extra + "}"}});
        Vyk::EngineVst::Description::getInstancePtr();
        ASSERT_TRUE(alertMessages().empty());
    }
    // One project serves all the descriptions of a test, so the offset has to be looked up at each
    // call and not kept from when the project was made.
    Vyk::VykProject project{nullptr};
};

// A number counts only if it is whole: -2.0 does, but -2.5 is not truncated and the string "-2" is
// not converted, so both give the default 0. A whole number beyond int is held at the nearest int.
TEST_F(ValueDisplaysOfContent, TheDescriptionShiftsNoteOctaves) {
    struct Case {
        const char* extra;
        int offset;
    };
    const Case cases[] = {
        {R"(,"midiNoteDisplayOffset":-2)", -2},
        {R"(,"midiNoteDisplayOffset":1)", 1},
        {"", 0},
        {R"(,"midiNoteDisplayOffset":-2.0)", -2},  // however it is spelt
        {R"(,"midiNoteDisplayOffset":-2.5)", 0},   // no whole number
        {R"(,"midiNoteDisplayOffset":"-2")", 0},
        {R"(,"midiNoteDisplayOffset":-99999999999)", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        writeDescription(c.extra);
        EXPECT_EQ(midiNoteDisplayOffset(&project), c.offset);
    }
    // The description of the last case, with INT_MIN, is still in place, so this 0 comes from the
    // missing project.
    EXPECT_EQ(midiNoteDisplayOffset(nullptr), 0);

    writeDescription(R"(,"midiNoteDisplayOffset":-2)");
    // Note 60 is in octave 60 / 12 = 5, and 5 - 2 = 3.
    EXPECT_EQ(midiNoteValueDisplay(60, midiNoteDisplayOffset(&project)), "C3");
}
