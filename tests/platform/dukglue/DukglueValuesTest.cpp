// Values crossing between scripts and native code: numbers, booleans, texts,
// null texts, arrays of texts, native objects; type errors before the native
// runs.
#include "DukglueFixture.h"

#include <climits>
#include <cmath>

using namespace DukglueTest;

namespace {

// Seeds the zoo for the tests below, which name animals by position: 0 is the Dog "rex", 1 the Cat
// "tom", 2 the Guide "ace". Adding or reordering animals here changes what zoo.get(n) means in
// each script.
class DukglueValues : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        zoo.animals.push_back(std::make_unique<Dog>("rex"));
        zoo.animals.push_back(std::make_unique<Cat>("tom"));
        zoo.animals.push_back(std::make_unique<Guide>("ace"));
        registerAll();
    }
};

// Scripts call the probe's take methods, then the test reads the native fields they filled, so a
// wrong conversion shows up as a wrong field and not as a script error.
TEST_F(DukglueValues, NumbersAndBooleans) {
    // One script with the three integer fields expected after it. The script makes three calls, so
    // one row compares how int, unsigned and byte treat the same input: -3.9 becomes -3, 0 and 0.
    struct Case {
        const char* code;
        int i;
        unsigned u;
        unsigned char b;
    };
    // Numbers are truncated and clamped to the native range; NaN gives 0.
    const Case cases[] = {
        {"probe.takeInt(3.9); probe.takeUnsigned(3.9); probe.takeByte(3.9)", 3, 3u, 3},
        {"probe.takeInt(-3.9); probe.takeUnsigned(-3.9); probe.takeByte(-3.9)", -3, 0u, 0},
        {"probe.takeInt(1e12); probe.takeUnsigned(1e12); probe.takeByte(1e12)", INT_MAX, UINT_MAX, 255},
        {"probe.takeInt(-1e12); probe.takeUnsigned(4294967295); probe.takeByte(255)", INT_MIN, UINT_MAX, 255},
        {"probe.takeInt(NaN); probe.takeUnsigned(NaN); probe.takeByte(NaN)", 0, 0u, 0},
        {"probe.takeInt(-2147483648); probe.takeUnsigned(2147483648); probe.takeByte(256)", INT_MIN, 2147483648u, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The value of a script is that of its last call, and takeByte gives nothing back. A
        // raised error would come back as text starting with "!" and fail here first.
        EXPECT_EQ(eval(c.code), "undefined");
        EXPECT_EQ(probe.i, c.i);
        EXPECT_EQ(probe.u, c.u);
        EXPECT_EQ(probe.b, c.b);
    }
    // 0.25 has an exact float form, so it comes back to the script with the same digits.
    EXPECT_EQ(eval("probe.takeFloat(0.25); probe.takeDouble(1e300); probe.float"), "0.25");
    EXPECT_EQ(probe.d, 1e300);
    // Floats are not clamped like the integers: 1e300 is beyond the largest float, about 3.4e38,
    // and becomes an infinity that keeps its sign.
    EXPECT_EQ(eval("probe.takeFloat(1e300); probe.float"), "Infinity");
    EXPECT_EQ(eval("probe.takeFloat(-1e300); probe.float"), "-Infinity");
    // NaN is unequal to itself, so the check is made with isNaN.
    EXPECT_EQ(eval("probe.takeFloat(NaN); isNaN(probe.float)"), "true");
    // Seven arguments of different kinds must each land in their own field. Two are read back
    // through script properties, the other five from the native side below.
    EXPECT_EQ(eval("probe.takeAll(-7, 7, 200, 1.5, 2.5, true, 'seven'); probe.int + ',' + probe.unsigned"), "-7,7");
    // 200 is above 127, so a signed byte on the way would show here as a negative number.
    EXPECT_EQ(probe.b, 200);
    EXPECT_EQ(probe.f, 1.5f);
    EXPECT_EQ(probe.d, 2.5);
    EXPECT_TRUE(probe.flag);
    EXPECT_EQ(probe.s, "seven");
    EXPECT_EQ(eval("probe.takeBool(false); probe.bool"), "false");
    // 4000000000 is above INT_MAX, so it survives only if both directions stay unsigned.
    EXPECT_EQ(eval("probe.takeUnsigned(4000000000); probe.unsigned"), "4000000000");
    // Extra arguments are ignored, as for any script function.
    EXPECT_EQ(eval("probe.takeInt(1, 2, 3); probe.int"), "1");
}

// An array read by a number that is no index (NaN, out of the 32-bit
// range, negative, a fraction) finds nothing and converts nothing out of
// range on the way; whole numbers in range find their element.
TEST_F(DukglueValues, AnArrayReadByANumberThatIsNoIndexFindsNothing) {
    struct Case {
        // Script source pasted between the brackets, not a number, so forms such as -NaN and -0
        // reach the engine as written.
        const char* index;
        const char* found;
    };
    const Case cases[] = {
        {"NaN", "undefined"},        {"-NaN", "undefined"},        {"1e300", "undefined"},
        {"-1e300", "undefined"},     {"Infinity", "undefined"},    {"-Infinity", "undefined"},
        {"4294967296", "undefined"}, {"4294967295", "undefined"}, {"-1", "undefined"},
        {"1.5", "undefined"},        {"-0", "10"},                 {"2", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // String() turns a missing element into the text "undefined", which lets found and missing
        // values share one column.
        EXPECT_EQ(eval(std::string("var a = [10, 11, 12]; String(a[") + c.index + "])"), c.found);
        // A write under a number that is no index makes an ordinary property, so the length stays
        // 3. 4294967295 is such a number, as the largest array index is one less. For -0 and 2 an
        // existing element is replaced, which keeps the length too.
        EXPECT_EQ(eval(std::string("var b = [10, 11, 12]; b[") + c.index + "] = 7; b.length"), "3");
    }
}

TEST_F(DukglueValues, TextsNullTextsAndArraysOfTexts) {
    // The doubled backslash leaves the escape for the script engine to decode, so the zero
    // character is made inside the script.
    EXPECT_EQ(eval("probe.takeString('a\\u0000b'); 'ok'"), "ok");
    // The explicit length 3 is needed: built from the bare literal, the expected text would end at
    // the zero and be just "a".
    EXPECT_EQ(probe.s, std::string("a\0b", 3));
    EXPECT_EQ(eval("probe.takeString('\\u00e9t\\u00e9'); 'ok'"), "ok");
    // The native side gets UTF-8: U+00E9 is the two bytes C3 A9. The hex escape ends before the t
    // because t is no hex digit.
    EXPECT_EQ(probe.s, "\xc3\xa9t\xc3\xa9");
    // Goes through the setter and then the getter, so both conversions must agree.
    EXPECT_EQ(eval("zoo.get(0).name = 'r\\u00e9x'; zoo.get(0).name === 'r\\u00e9x'"), "true");

    EXPECT_EQ(eval("probe.maybeText(false) === null"), "true");
    EXPECT_EQ(eval("probe.maybeText(true)"), "here");
    EXPECT_EQ(eval("probe.isNullText(null)"), "true");
    // An empty text must stay distinct from a null one.
    EXPECT_EQ(eval("probe.isNullText('')"), "false");

    EXPECT_EQ(eval("probe.joined(['a', 'b', 'c'])"), "a|b|c");
    EXPECT_EQ(eval("probe.joined([])"), "");
    EXPECT_EQ(eval("var parts = probe.split('x,,y'); Array.isArray(parts) && JSON.stringify(parts)"),
              "[\"x\",\"\",\"y\"]");
    // An empty text splits into no parts at all, not into one empty part, although the empty
    // middle part of 'x,,y' above is kept.
    EXPECT_EQ(eval("JSON.stringify(probe.split(''))"), "[]");
    // Setting a[2] makes the length 3 and leaves elements 0 and 1 missing. "!TypeError" is ten
    // characters, hence the cut.
    EXPECT_EQ(eval("var a = []; a[2] = 'z'; probe.joined(a)").substr(0, 10), "!TypeError");  // holes are undefined
}

TEST_F(DukglueValues, NativeObjectArgumentsAcceptDerivedClassesAndNull) {
    // The === holds only if the same native object gives the same script object each time, not a
    // fresh wrapper.
    EXPECT_EQ(eval("probe.takeAnimal(zoo.get(2)); probe.lastAnimal() === zoo.get(2)"), "true");
    EXPECT_EQ(probe.animal, zoo.get(2));
    EXPECT_EQ(eval("probe.takeDog(zoo.get(2)); probe.lastAnimal().lead()"), "ace leads");  // Guide is a Dog
    EXPECT_EQ(eval("probe.takeAnimal(null); probe.lastAnimal()"), "null");
    EXPECT_EQ(probe.animal, nullptr);
    // join() writes null as an empty text, so the expected result ends in a comma.
    EXPECT_EQ(eval("var both = probe.both(zoo.get(0), null); [both.length, both[0] === zoo.get(0), both[1]].join()"),
              "2,true,");
}

// Each row must fail while its arguments or its `this` are checked. The call counters show that no
// native method ran, even where the earlier arguments were good, as in takeAll with its seventh
// missing.
TEST_F(DukglueValues, WrongOrMissingArgumentsRaiseTypeErrorBeforeTheNativeRuns) {
    struct Case {
        const char* code;
        const char* message;  // start of the error text
    };
    const Case cases[] = {
        {"probe.takeInt('1')", "TypeError: takeInt: argument 1 must be a number, not a string"},
        {"probe.takeInt()", "TypeError: takeInt: argument 1 must be a number, not undefined"},
        {"probe.takeInt(true)", "TypeError: takeInt: argument 1 must be a number, not a boolean"},
        {"probe.takeByte(null)", "TypeError: takeByte: argument 1 must be a number, not null"},
        {"probe.takeFloat({})", "TypeError: takeFloat: argument 1 must be a number, not an object"},
        {"probe.takeBool(1)", "TypeError: takeBool: argument 1 must be a boolean, not a number"},
        {"probe.takeString(5)", "TypeError: takeString: argument 1 must be a string, not a number"},
        {"probe.takeString()", "TypeError: takeString: argument 1 must be a string, not undefined"},
        {"probe.isNullText()", "TypeError: isNullText: argument 1 must be a string or null, not undefined"},
        {"probe.isNullText(3)", "TypeError: isNullText: argument 1 must be a string or null, not a number"},
        {"probe.joined('a,b')", "TypeError: joined: argument 1 must be an array, not a string"},
        {"probe.joined(['a', 2])", "TypeError: element 1 of joined: argument 1 must be a string, not a number"},
        {"probe.takeAll(1, 2, 3, 4, 5, true)", "TypeError: takeAll: argument 7 must be a string, not undefined"},
        {"probe.takeAll(1, 2, 3, 'x', 5, true, 's')", "TypeError: takeAll: argument 4 must be a number"},
        {"probe.takeDog(zoo.get(1))",
         "TypeError: takeDog: argument 1 must be a DukglueTest::Dog object or null, not a DukglueTest::Cat object"},
        {"probe.takeDog({})", "TypeError: takeDog: argument 1 must be a DukglueTest::Dog object or null, not an object"},
        {"probe.takeAnimal()", "TypeError: takeAnimal: argument 1 must be a DukglueTest::Animal object or null"},
        {"probe.takeAnimal(zoo)", "TypeError: takeAnimal: argument 1 must be a DukglueTest::Animal object or null, "
                                  "not a DukglueTest::Zoo object"},
        // `this` of the wrong class, or none.
        {"Object.getPrototypeOf(probe).takeInt.call(zoo, 1)",
         "TypeError: takeInt called on a DukglueTest::Zoo object that is not a DukglueTest::Probe object"},
        {"var f = probe.takeInt; f(1)", "TypeError: takeInt called on a value that is not a DukglueTest::Probe"},
        {"Object.getPrototypeOf(zoo.get(0)).fetch.call(zoo.get(1), 'x')",
         "TypeError: fetch called on a DukglueTest::Cat object that is not a DukglueTest::Dog object"},
        {"Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Object.getPrototypeOf(zoo.get(0))), 'name')"
         ".set.call({}, 'x')",
         "TypeError: name called on a value that is not a DukglueTest::Animal object"},
        {"zoo.get(0).name = 5", "TypeError: name: argument 1 must be a string, not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Both counters restart for each row, so a native call is blamed on the script that made
        // it.
        nativeCalls = 0;
        probe.calls = 0;
        std::string result = eval(c.code);
        // rfind with position 0 can match only at the start, which makes this a prefix test. Some
        // expected messages therefore stop before the end of the real text.
        EXPECT_EQ(result.rfind(std::string("!") + c.message, 0), 0u) << result;
        EXPECT_EQ(probe.calls, 0);
        EXPECT_EQ(nativeCalls, 0);
    }
    // The last row tried to set this name to 5; the old one is still there.
    EXPECT_EQ(zoo.get(0)->getName(), "rex");
    // Caught like any script error.
    EXPECT_EQ(eval("try { probe.takeInt('x') } catch (e) { e instanceof TypeError }"), "true");
}

}  // namespace
