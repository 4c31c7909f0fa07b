// Tempo-sync divisions: the default and complete lists, how a normalised
// value picks a division, what a division gives at a tempo, and a module's
// own list written to and read from its saved rates.

#include "src/products/vykEngine/TempoSyncDivisionsManager.h"

#include "patterns/Json.h"
#include "src/products/vykEngine/EngineVstDescriptions.h"
#include "src/products/vykEngine/VykProject.h"

#include "ContentFixture.h"

#include <cmath>
#include <limits>
#include <sstream>

using Vyk::AllTempoSyncDivisionsManager;
using Vyk::DefaultTempoSyncDivisionsManager;
using Vyk::TempoSyncDivisionsManager;
using TempoDiv = Vyk::TempoSyncDivisionsManager::TempoDiv;
using Strings = std::vector<std::string>;

namespace {

// The singleton is looked up on each call rather than kept in a static reference, because some
// tests below call Housekeeper::cleanup(), after which the stored instance pointer is null until
// the list is asked for again.
const TempoSyncDivisionsManager& defaultList() { return DefaultTempoSyncDivisionsManager::instance(); }
const TempoSyncDivisionsManager& allList() { return AllTempoSyncDivisionsManager::instance(); }

// Names are copied in list order, so comparing the result with an expected vector checks content,
// count and order at once.
Strings namesOf(const TempoSyncDivisionsManager& list) {
    Strings names;
    for (const TempoDiv& d : list.getDivisions()) names.push_back(d.name);
    return names;
}

// The value of a division's name in beats: "n", "p/q" or "w p/q".
double beatsOfName(const std::string& name) {
    std::istringstream in(name);
    // p = 0 and q = 1 make the fraction vanish for a plain name: "3" gives 3 + 0/1 = 3.
    double whole = 0, p = 0, q = 1;
    char slash = 0;
    // The space has to be looked for first, because a mixed name contains a slash as well. "2 1/2"
    // reads whole = 2, p = 1, q = 2 and gives 2.5; in the second branch its 2 would be taken as
    // the numerator.
    if (name.find(' ') != std::string::npos) {
        in >> whole >> p >> slash >> q;
    } else if (name.find('/') != std::string::npos) {
        in >> p >> slash >> q;
    } else {
        in >> whole;
    }
    return whole + p / q;
}

// A value that picks index i of a list of n (not flipped).
float valueForIndex(size_t i, size_t n) { return 1.0f - static_cast<float>(i) / static_cast<float>(n - 1); }

}  // namespace

TEST(TempoDivisions, ConstructorsComputeRateLengthAndName) {
    struct Case {
        TempoDiv division;
        const char* name;
        float length;
        float rate;
    };
    // Two integers are numerator and denominator, and three are a whole number followed by a
    // fraction, so (7, 3, 4) is 31/4 beats with rate 4/31. With a float and a name, the float is
    // the rate and the length is its reciprocal. Length and rate are reciprocals in all of these
    // forms.
    const Case cases[] = {
        {TempoDiv(1, 4), "1/4", 0.25f, 4.0f},
        {TempoDiv(3, 1), "3", 3.0f, 1.0f / 3.0f},
        {TempoDiv(10, 12), "10/12", 10.0f / 12.0f, 1.2f},  // not reduced
        {TempoDiv(2, 1, 2), "2 1/2", 2.5f, 0.4f},
        {TempoDiv(7, 3, 4), "7 3/4", 7.75f, 4.0f / 31.0f},
        {TempoDiv(0.75f, "odd"), "odd", 1.0f / 0.75f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.division.name, c.name);
        EXPECT_FLOAT_EQ(c.division.length, c.length);
        EXPECT_FLOAT_EQ(c.division.rate, c.rate);
    }
}

TEST(TempoDivisions, DefaultListHoldsItsTwentySixDivisionsLongestFirst) {
    struct Entry {
        const char* name;
        double beats;
    };
    const Entry expected[] = {
        {"8", 8},         {"6", 6},         {"5", 5},         {"4", 4},         {"3 1/2", 3.5},
        {"3", 3},         {"2 1/2", 2.5},   {"2", 2},         {"1 3/4", 1.75},  {"1 2/3", 5.0 / 3},
        {"1 1/2", 1.5},   {"1 1/3", 4.0 / 3}, {"1 1/4", 1.25}, {"1", 1},        {"3/4", 0.75},
        {"2/3", 2.0 / 3}, {"1/2", 0.5},     {"1/3", 1.0 / 3}, {"1/4", 0.25},    {"1/5", 0.2},
        {"1/6", 1.0 / 6}, {"1/8", 0.125},   {"1/12", 1.0 / 12}, {"1/16", 1.0 / 16}, {"1/24", 1.0 / 24},
        {"1/32", 1.0 / 32},
    };
    const TempoSyncDivisionsManager& list = defaultList();
    // This must stop the test on a mismatch: the loop runs to list.size() but also indexes
    // expected, so a longer list would read past the array.
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_FLOAT_EQ(list[i].length, static_cast<float>(expected[i].beats));
        EXPECT_FLOAT_EQ(list[i].rate, static_cast<float>(1.0 / expected[i].beats));

        // What the value that picks this entry gives at a few tempos.
        const float x = valueForIndex(i, list.size());
        // Round trip through valueForIndex: for i = 13 of 26 the value is 1 - 13/25 = 0.48, and
        // the unflipped lookup turns that back into (1 - 0.48) x 25 = 13.
        EXPECT_EQ(list.divisionIndex(x, false), i);
        EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, x), expected[i].name);
        EXPECT_FLOAT_EQ(list.tempoSyncedCoefficient(nullptr, x), static_cast<float>(expected[i].beats));
        for (float bpm : {60.0f, 120.0f, 97.5f, 300.0f}) {
            SCOPED_TRACE(bpm);
            // Frequency is beats per second divided by the length in beats: at 120 bpm "1/4" gives
            // 2 / 0.25 = 8.
            EXPECT_FLOAT_EQ(list.tempoSyncedValueToFrequency(nullptr, bpm, x),
                            static_cast<float>(bpm / 60.0 / expected[i].beats));
            // The time conversion takes the reciprocal of the tempo, not the tempo itself. At 300
            // bpm "1/32" lasts 0.03125 x 60 / 300 = 0.00625 seconds.
            EXPECT_FLOAT_EQ(list.tempoSyncedValueToTime(nullptr, 1.0f / bpm, x),
                            static_cast<float>(expected[i].beats * 60.0 / bpm));
        }
    }
}

TEST(TempoDivisions, CompleteListHoldsItsNinetyFiveDivisionsLongestFirst) {
    const Strings expected = {
        "8",     "7 3/4", "7 2/3", "7 1/2", "7 1/3", "7 1/4", "7",     "6 3/4", "6 2/3", "6 1/2", "6 1/3", "6 1/4",
        "6",     "5 3/4", "5 2/3", "5 1/2", "5 1/3", "5 1/4", "5",     "4 3/4", "4 2/3", "4 1/2", "4 1/3", "4 1/4",
        "4",     "3 3/4", "3 2/3", "3 1/2", "3 1/3", "3 1/4", "3",     "2 3/4", "2 2/3", "2 1/2", "2 1/3", "2 1/4",
        "2",     "1 3/4", "1 2/3", "1 1/2", "1 1/3", "1 1/4", "1",     "31/32", "23/24", "15/16", "11/12", "29/32",
        "7/8",   "27/32", "10/12", "13/16", "19/24", "25/32", "3/4",   "23/32", "17/24", "11/16", "2/3",   "21/32",
        "5/8",   "19/32", "7/12",  "9/16",  "13/24", "17/32", "1/2",   "15/32", "11/24", "7/16",  "5/12",  "13/32",
        "3/8",   "11/32", "1/3",   "5/16",  "7/24",  "9/32",  "1/4",   "7/32",  "5/24",  "1/5",   "3/16",  "1/6",
        "5/32",  "1/8",   "3/32",  "1/12",  "1/16",  "1/24",  "1/32",  "1/48",  "1/64",  "1/96",  "1/128"};
    const TempoSyncDivisionsManager& list = allList();
    // This checks the table typed in above, not the list, so a slip in the table is told apart
    // from a change in the list.
    ASSERT_EQ(expected.size(), 95u);
    EXPECT_EQ(namesOf(list), expected);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        // The expected length is worked out from the displayed name, so a name that disagrees with
        // its own numbers fails here without a second table of values.
        const double beats = beatsOfName(list[i].name);
        EXPECT_FLOAT_EQ(list[i].length, static_cast<float>(beats));
        EXPECT_FLOAT_EQ(list[i].rate, static_cast<float>(1.0 / beats));
        // The first entry has no predecessor, and i - 1 would wrap round for an unsigned 0. The
        // comparison is strict, so two entries of equal rate, such as "10/12" next to a "5/6",
        // would fail as well.
        if (i > 0) {
            EXPECT_LT(list[i - 1].rate, list[i].rate);
        }
        // At 120 bpm a beat lasts half a second, hence beats x 0.5. With 95 entries the steps
        // between values are 1/94, so this also tries the index rounding on a much finer grid than
        // the default list does.
        EXPECT_FLOAT_EQ(list.tempoSyncedValueToTime(nullptr, 1.0f / 120.0f, valueForIndex(i, list.size())),
                        static_cast<float>(beats * 0.5));
    }
}

TEST(TempoDivisions, ValuesPickDivisionsFromShortestToLongest) {
    const TempoSyncDivisionsManager& list = defaultList();
    EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, 0.0f), "1/32");
    EXPECT_FLOAT_EQ(list.tempoSyncedCoefficient(nullptr, 0.0f), 1.0f / 32.0f);
    EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, 1.0f), "8");
    // A tie between two entries: 0.5 x 25 = 12.5, and adding 0.4999 gives 12.9999, which truncates
    // to 12. Adding a full 0.5 would give 13 and pick "1" instead.
    EXPECT_EQ(list.divisionIndex(0.5f, false), 12u);
    EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, 0.5f), "1 1/4");

    // The index is truncated after adding 0.4999: 25 x 0.02 + 0.4999 stays
    // below 1, 25 x 0.021 + 0.4999 does not.
    EXPECT_EQ(list.divisionIndex(0.02f, true), 0u);
    EXPECT_EQ(list.divisionIndex(0.021f, true), 1u);
    EXPECT_EQ(list.divisionIndex(0.0f, true), 0u);
    EXPECT_EQ(list.divisionIndex(1.0f, true), 25u);
}

TEST(TempoDivisions, ValuesOutsideTheRangeTakeTheNearerEnd) {
    const TempoSyncDivisionsManager& list = defaultList();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        size_t index;
    };
    // The huge and infinite values matter most: converting a float that does not fit the integer
    // type is undefined in C++, so the input has to be limited before it is truncated to an index.
    // Unflipped, low values end at 25, the shortest division, and high values at 0, the longest.
    const Case cases[] = {{-0.5f, 25}, {-inf, 25}, {1.5f, 0}, {1e30f, 0}, {inf, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(list.divisionIndex(c.value, false), c.index);
        // Flipping mirrors the index within 0 to 25, so the same input lands on the opposite end.
        EXPECT_EQ(list.divisionIndex(c.value, true), 25 - c.index);
        EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, c.value), list[c.index].name);
    }
    // NaN compares false with everything, so it has no nearer end. Only an index inside the list
    // is required, not a particular one.
    EXPECT_LT(list.divisionIndex(std::nanf(""), false), list.size());
}

TEST(TempoDivisions, ConversionsAtATempo) {
    const TempoSyncDivisionsManager& list = defaultList();
    const float quarter = valueForIndex(18, list.size());  // "1/4"
    const float whole = valueForIndex(13, list.size());    // "1"
    // The positions 18 and 13 are written by hand. If an entry is added to or removed from the
    // default list, these two checks stop the test before the numbers below fail in a confusing
    // way.
    ASSERT_EQ(list.tempoSyncedValueDisplay(nullptr, quarter), "1/4");
    ASSERT_EQ(list.tempoSyncedValueDisplay(nullptr, whole), "1");
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToFrequency(nullptr, 120.0f, quarter), 8.0f);
    // Time and frequency are reciprocal for the same division and tempo: 0.25 x 60 / 120 = 0.125
    // seconds against 8 per second above.
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToTime(nullptr, 1.0f / 120.0f, quarter), 0.125f);
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToFrequency(nullptr, 120.0f, whole), 2.0f);
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToTime(nullptr, 1.0f / 120.0f, whole), 0.5f);
    EXPECT_FLOAT_EQ(list.tempoSyncedCoefficient(nullptr, quarter), 0.25f);
}

TEST(TempoDivisions, AnEmptyListGivesNothing) {
    TempoSyncDivisionsManager list;
    // With no entries there is no valid index, so the selection itself reports null, and the
    // conversions below answer zero or an empty text in place of a division's values.
    EXPECT_EQ(list.selectDivision(nullptr, 0.5f), nullptr);
    EXPECT_EQ(list.tempoSyncedValueToFrequency(nullptr, 120.0f, 0.5f), 0.0f);
    EXPECT_EQ(list.tempoSyncedValueToTime(nullptr, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(list.tempoSyncedCoefficient(nullptr, 0.5f), 0.0f);
    EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, 0.5f), "");
}

TEST(TempoDivisions, EditingKeepsTheListSortedByRate) {
    TempoSyncDivisionsManager list;
    list.addDivision(1, 4);
    list.addDivision(2, 1);
    list.addDivision(1, 1, 2);
    // The float is a rate, so "triplet" is a third of a beat long and not three beats. The rates
    // added here are 4, 0.5, 2/3, 3 and 3, which explains the order expected below.
    list.addDivision(3.0f, "triplet");
    list.addDivision(1, 3);  // the same rate again: after the first one
    EXPECT_EQ(namesOf(list), (Strings{"2", "1 1/2", "triplet", "1/3", "1/4"}));
    EXPECT_TRUE(list.hasDivision(3.0f));
    // The lookup is by rate and narrow: a difference of about 0.0001 is already no match.
    EXPECT_FALSE(list.hasDivision(3.0001f));

    // The argument serves only as a rate to match; its name plays no part, so "triplet" goes
    // together with "1/3".
    list.removeDivision(TempoDiv(1, 3));  // every division of rate 3
    EXPECT_EQ(namesOf(list), (Strings{"2", "1 1/2", "1/4"}));
    // This overload removes by position, and index 1 is "1 1/2" at this point. A position past the
    // end leaves the list unchanged.
    list.removeDivision(size_t{1});
    list.removeDivision(size_t{7});  // none there
    EXPECT_EQ(namesOf(list), (Strings{"2", "1/4"}));

    // Copies are independent.
    TempoSyncDivisionsManager copy = list;
    copy.addDivision(1, 8);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
}

TEST(TempoDivisions, OwnListReadsOnlyRatesOfTheCompleteListInSavedOrder) {
    picojson::value saved;
    std::string error;
    // The saved numbers are rates, not lengths: 4 stands for "1/4" and 0.5 for "2". No division of
    // the complete list has the rate 3.3.
    ASSERT_TRUE(Corvane::Json::parse(saved, "[4, 0.5, 3.3]", error));
    TempoSyncDivisionsManager list;
    // Dropping an unknown rate does not make the read fail; the result is true because the value
    // was an array.
    ASSERT_TRUE(list.fromJson(saved));
    // Reading does not sort. addDivision would have put "2" with its lower rate first, but a saved
    // list keeps the order it was written in.
    EXPECT_EQ(namesOf(list), (Strings{"1/4", "2"}));

    picojson::value written;
    // The target is still a null value here, and toJson turns it into an array itself.
    list.toJson(written);
    ASSERT_TRUE(written.is<picojson::array>());
    const picojson::array& rates = written.get<picojson::array>();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_DOUBLE_EQ(rates[0].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(rates[1].get<double>(), 0.5);

    // Elements that are not numbers are skipped like unknown rates; reading
    // replaces what the list held.
    ASSERT_TRUE(Corvane::Json::parse(saved, R"([0.125, "4", null, [4], 128, 7])", error));
    // 0.125 gives "8" and 128 gives "1/128". The text "4" is skipped although the number 4 would
    // match, and 7 is dropped because the complete list has no "1/7".
    ASSERT_TRUE(list.fromJson(saved));
    EXPECT_EQ(namesOf(list), (Strings{"8", "1/128"}));

    // Anything but an array leaves the list as it was.
    for (const char* text : {"{}", "4", "null", R"("4")"}) {
        ASSERT_TRUE(Corvane::Json::parse(saved, text, error));
        EXPECT_FALSE(list.fromJson(saved)) << text;
        EXPECT_EQ(namesOf(list), (Strings{"8", "1/128"}));
    }

    // toJson appends to an existing array.
    picojson::value more = Corvane::Json::emptyArray();
    more.get<picojson::array>().push_back(Corvane::Json::number(1.0));
    list.toJson(more);
    // One element was there before and the list adds its two.
    EXPECT_EQ(more.get<picojson::array>().size(), 3u);
}

TEST(TempoDivisions, EveryDivisionSurvivesTheSavedTextForm) {
    // The complete list reversed, written as preset text and read back:
    // every rate must match again, and the order must be kept.
    TempoSyncDivisionsManager reversed;
    picojson::value rates = Corvane::Json::emptyArray();
    allList().toJson(rates);
    picojson::array& a = rates.get<picojson::array>();
    // Reversed, the rates run from high to low, the opposite of the sorted order, so any sorting
    // during the read would show up in the final comparison.
    std::reverse(a.begin(), a.end());

    picojson::value read;
    std::string error;
    // Going through text is the point of the test: a rate such as 4/31 has no finite decimal form,
    // so the printed digits must still be close enough for the lookup to find its division. A rate
    // that failed to match would be dropped and shorten the list.
    ASSERT_TRUE(Corvane::Json::parse(read, Corvane::Json::serialize(rates), error)) << error;
    ASSERT_TRUE(reversed.fromJson(read));
    Strings expected = namesOf(allList());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(namesOf(reversed), expected);
}

TEST(TempoDivisions, ModulesFollowTheDefaultListUnlessTheirOwnHoldsDivisions) {
    EXPECT_EQ(&TempoSyncDivisionsManager::listFor(nullptr), &defaultList());
    TempoSyncDivisionsManager own;
    // An own list that exists but is empty counts the same as none, and a single division is
    // enough to switch over. The addresses are compared, so listFor must return the list itself
    // and not a copy.
    EXPECT_EQ(&TempoSyncDivisionsManager::listFor(&own), &defaultList());
    own.addDivision(1, 4);
    EXPECT_EQ(&TempoSyncDivisionsManager::listFor(&own), &own);
}

TEST(TempoDivisions, ListsAreProcessWideSingletonsBuiltOnFirstUse) {
    // Earlier tests in the same process may already have built both lists, so they are cleared
    // first.
    Corvane::Housekeeper::cleanup();
    // Passing true gives access to the stored pointer without building the list, which is what
    // allows the test to see null here.
    EXPECT_EQ(*DefaultTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
    EXPECT_EQ(*AllTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
    // Reading an own list builds the complete list only.
    TempoSyncDivisionsManager list;
    // Even an empty array is enough to build the complete list, though there is no rate to look up
    // in it.
    list.fromJson(Corvane::Json::emptyArray());
    EXPECT_EQ(*DefaultTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
    EXPECT_NE(*AllTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
    // Asking for the fallback is what builds the default list, and the stored pointer then refers
    // to that same object.
    EXPECT_EQ(&TempoSyncDivisionsManager::listFor(nullptr), *DefaultTempoSyncDivisionsManager::getInstancePtr(true));
    Corvane::Housekeeper::cleanup();
    EXPECT_EQ(*DefaultTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
    EXPECT_EQ(*AllTempoSyncDivisionsManager::getInstancePtr(true), nullptr);
}

// The description's "flipTempoSyncTimes", reached through the project.
class TempoDivisionsOfContent : public EngineTest::ContentTest {
protected:
    // The extra text is pasted in directly before the closing brace, so it must be empty or start
    // with a comma to keep the JSON valid.
    void writeDescription(const std::string& extra) {
        writeFolder("Plumrose 2.vykz",
                    {{"pluginDescription.json", R"({"name":"Plumrose 2","vstid":"OsP2")" + extra + "}"}});
        // The description is requested only after the file has been written, and the alert check
        // follows so that a complaint about the content fails here.
        Vyk::EngineVst::Description::getInstancePtr();
        // A failed ASSERT returns from this helper only; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(alertMessages().empty());
    }
    // The project is constructed before the test body writes any description, so the flip option
    // has to be looked up later, when it is asked for.
    Vyk::VykProject project{nullptr};
};

TEST_F(TempoDivisionsOfContent, TheDescriptionMayReverseTheOrder) {
    writeDescription(R"(,"flipTempoSyncTimes":true)");
    const TempoSyncDivisionsManager& list = defaultList();
    EXPECT_TRUE(TempoSyncDivisionsManager::flipTempoSyncTimes(&project));
    // Flipped, the value is used as it is instead of 1 - value: 0 x 25 + 0.4999 truncates to index
    // 0, which is "8". The figures below follow from its 8 beats: 120 / 60 / 8 = 0.25 and 8 x 60 /
    // 120 = 4.
    EXPECT_EQ(list.tempoSyncedValueDisplay(&project, 0.0f), "8");
    EXPECT_EQ(list.tempoSyncedValueDisplay(&project, 1.0f), "1/32");
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToFrequency(&project, 120.0f, 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(list.tempoSyncedValueToTime(&project, 1.0f / 120.0f, 0.0f), 4.0f);
    EXPECT_FLOAT_EQ(list.tempoSyncedCoefficient(&project, 0.0f), 8.0f);
    // Without a project nothing is reversed.
    EXPECT_EQ(list.tempoSyncedValueDisplay(nullptr, 0.0f), "1/32");
}

TEST_F(TempoDivisionsOfContent, AnAbsentOrMistypedOptionKeepsTheOrder) {
    // The last case is a number rather than a boolean, and it counts as not set instead of as
    // true.
    for (const char* extra : {"", R"(,"flipTempoSyncTimes":false)", R"(,"flipTempoSyncTimes":1)"}) {
        SCOPED_TRACE(extra);
        // The singletons are dropped on each pass so that the description is built again from the
        // text just written, not kept from the pass before. The default list goes too, which is
        // why it is fetched again at the end of the loop.
        Corvane::Housekeeper::cleanup();
        writeDescription(extra);
        EXPECT_FALSE(TempoSyncDivisionsManager::flipTempoSyncTimes(&project));
        EXPECT_EQ(defaultList().tempoSyncedValueDisplay(&project, 0.0f), "1/32");
    }
}
