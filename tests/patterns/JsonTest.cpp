// The JSON text form: the exact writer output, the reader's number rule and
// error messages, typed tests and reads, and hostile input.
#include "patterns/Json.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <vector>
#include <cstdint>
#include <random>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Corvane;
using picojson::array;
using picojson::object;
using picojson::value;

namespace {

// A failed parse is recorded but does not end the test: the caller goes on with the null value, as
// parse leaves its target alone on failure.
value parsed(const std::string& text) {
    value v;
    std::string error;
    EXPECT_TRUE(Json::parse(v, text, error)) << text << ": " << error;
    return v;
}

// Expects the parse to fail and hands back the message, so a caller that only cares about the
// refusal can drop the result.
std::string parseError(const std::string& text) {
    value v;
    std::string error;
    EXPECT_FALSE(Json::parse(v, text, error)) << text;
    return error;
}

// Equality that tells integers from numbers (picojson's == does not).
bool sameValue(const value& a, const value& b) {
    // Integers are settled first because picojson's get<double> turns a stored integer into a
    // double in place, even through a const reference. Once past this line neither side is an
    // integer, so the get<double> calls below change nothing.
    if (Json::isInteger(a) || Json::isInteger(b))
        return Json::isInteger(a) && Json::isInteger(b) && a.get<int64_t>() == b.get<int64_t>();
    if (Json::isNumber(a) || Json::isNumber(b))
        return Json::isNumber(a) && Json::isNumber(b) && a.get<double>() == b.get<double>();
    if (a.is<array>()) {
        if (!b.is<array>() || a.get<array>().size() != b.get<array>().size()) return false;
        for (size_t i = 0; i < a.get<array>().size(); ++i)
            if (!sameValue(a.get<array>()[i], b.get<array>()[i])) return false;
        return true;
    }
    if (a.is<object>()) {
        // With equal sizes, finding each key of a in b is enough to show that both have the same
        // keys.
        if (!b.is<object>() || a.get<object>().size() != b.get<object>().size()) return false;
        for (const auto& m : a.get<object>()) {
            const value* other = Json::find(b, m.first);
            if (!other || !sameValue(m.second, *other)) return false;
        }
        return true;
    }
    // What is left is strings, booleans and null, where picojson's own comparison is exact.
    return a == b;
}

value nan() { return Json::number(std::numeric_limits<double>::quiet_NaN()); }

// A value with every type, nested objects inside arrays and arrays inside
// objects; `width` members per level.
value sample(int depth, int width) {
    value v = Json::emptyObject();
    for (int i = 0; i < width; ++i) {
        std::string k = "k" + std::to_string(i);
        // Starts negative: member 0 holds -7 and member 1 holds 999996, so both signs are written.
        Json::set(v, k + "int", int64_t(i) * 1000003 - 7);
        Json::set(v, k + "num", i * 0.125 - 3.0);
        Json::set(v, k + "str", "line\n\"" + k + "\"/\t\x01\x7f\xc3\xa9");
        Json::set(v, k + "bool", i % 2 == 0);
        Json::setMember(v, k + "null", value());
        if (depth > 0) {
            Json::setMember(v, k + "obj", sample(depth - 1, width));
            // The object inside the array has width 1, which keeps the sample from growing by the
            // full width twice at each level.
            array a{Json::integer(i), Json::number(0.5), sample(depth - 1, 1), value(array{})};
            Json::setMember(v, k + "arr", value(a));
        }
    }
    return v;
}

}  // namespace

TEST(JsonText, TheDocumentedExample) {
    // Integers are written bare and numbers with eight decimals, so 1 and 2.5 in one array show
    // their types in the text.
    value v = Json::emptyObject();
    Json::set(v, "a", 1);
    Json::setMember(v, "b", value(array{Json::integer(1), Json::number(2.5)}));
    value k = Json::emptyObject();
    Json::set(k, "m", true);
    Json::setMember(v, "k", k);
    EXPECT_EQ(Json::serialize(v),
              "{\n"
              "\t\"a\":1,\n"
              "\t\"b\":[1,2.50000000],\n"
              "\t\"k\":{\n"
              "\t\t\"m\":true\n"
              "\t}\n"
              "}");
}

TEST(JsonText, ScalarTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // DBL_MAX has 309 digits before the point; with the point and eight decimals that makes 318
    // characters, which the buffer holds with its terminator.
    char maxText[400];
    snprintf(maxText, sizeof(maxText), "%.8f", DBL_MAX);
    struct Case {
        value v;
        std::string text;
    } cases[] = {
        {Json::number(0.5), "0.50000000"},
        {Json::number(1e-9), "0.00000000"},
        {Json::number(-0.0), "-0.00000000"},
        {Json::number(2.0), "2.00000000"},
        {Json::number(-1234.567890123), "-1234.56789012"},
        {nan(), "0.00000000"},
        {Json::number(-std::numeric_limits<double>::quiet_NaN()), "0.00000000"},
        // The text form has no infinity: the nearest value it can hold.
        {Json::number(inf), maxText},
        {Json::number(-inf), std::string("-") + maxText},
        {Json::integer(-3), "-3"},
        {Json::integer(0), "0"},
        {Json::integer(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {Json::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {value(true), "true"},
        {value(false), "false"},
        {value(), "null"},
    };
    for (const auto& c : cases) {
        // For numbers, booleans and null both forms give the same text; they part for strings and
        // containers, as the checks after the loop show.
        EXPECT_EQ(Json::toStr(c.v), c.text);
        EXPECT_EQ(Json::serialize(c.v), c.text);
    }
    // toStr gives strings bare and names containers.
    EXPECT_EQ(Json::toStr(value("a\"b/c")), "a\"b/c");
    EXPECT_EQ(Json::toStr(Json::emptyArray()), "array");
    EXPECT_EQ(Json::toStr(Json::emptyObject()), "object");
    // An infinity written out reads back as a finite number.
    value back = parsed(Json::serialize(Json::number(-inf)));
    ASSERT_TRUE(Json::isNumber(back));
    // The text holds all the digits of DBL_MAX, so it reads back exactly. A text that came out as
    // infinity would be refused by the reader.
    EXPECT_EQ(back.get<double>(), -DBL_MAX);
}

// A host may set a locale whose decimal point is a comma; the text form keeps
// its full stop both ways.
TEST(JsonText, NumbersIgnoreTheProcessLocale) {
    TestSupport::TempDir dir;
    // The test builds its own locale with a decimal comma, so it does not depend on which locales
    // the machine has installed.
    dir.write("comma.src",
              "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
              "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    std::string src = dir.file("comma.src"), out = dir.file("xx_COMMA");
    // The -c makes localedef write its output despite warnings, and an output name with a path
    // puts the locale in that directory instead of the system's archive.
    const char* argv[] = {"localedef", "-c", "-i", src.c_str(), "-f", "ANSI_X3.4-1968", out.c_str(), nullptr};
    pid_t pid;
    int status = -1;
    posix_spawn_file_actions_t quiet;  // localedef warns about the categories left out
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // A failure to start localedef needs no handling here: the locale is then missing, setlocale
    // fails below and the test is skipped.
    if (posix_spawnp(&pid, "localedef", &quiet, nullptr, const_cast<char* const*>(argv), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&quiet);
    // Has to be set before the setlocale call that looks for xx_COMMA, as LOCPATH is where glibc
    // searches for it.
    TestSupport::ScopedEnv locpath("LOCPATH", dir.path());
    // Copied into a string, since a later setlocale call may overwrite the text the returned
    // pointer leads to.
    std::string old = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, "xx_COMMA")) GTEST_SKIP() << "cannot build a locale with a decimal comma";
    char printed[16];
    // A control: printf must show the comma, or the checks on the JSON text would prove nothing
    // about the locale.
    snprintf(printed, sizeof(printed), "%.1f", 0.5);
    std::string text = Json::serialize(value(array{Json::number(0.5)}));
    value back;
    std::string error;
    bool ok = Json::parse(back, "[2.25]", error);
    // Restored before the first check, because a failing ASSERT returns from the test at once and
    // would leave the comma in force for the tests that follow.
    setlocale(LC_NUMERIC, old.c_str());
    EXPECT_STREQ(printed, "0,5");  // the locale is in effect
    EXPECT_EQ(text, "[0.50000000]");
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(back.get<array>()[0].get<double>(), 2.25);
}

TEST(JsonText, StringEscapes) {
    // Each text is checked both ways. The strings built with a length of 1 matter for the zero
    // byte, which would otherwise end the literal and leave an empty string.
    struct Case {
        std::string raw, text;
    } cases[] = {
        {"", "\"\""},
        {"a/b", "\"a\\/b\""},
        {"tab\there", "\"tab\\there\""},
        {std::string("\x01", 1), "\"\\u0001\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x1f", "\"\\u001f\""},
        {"\x7f", "\"\\u007f\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},  // UTF-8 kept as it is
        {" ~", "\" ~\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::serialize(value(c.raw)), c.text);
        // and back
        value back = parsed(c.text);
        // Fatal on purpose: get<std::string> below needs a value that holds a string.
        ASSERT_TRUE(back.is<std::string>());
        EXPECT_EQ(back.get<std::string>(), c.raw);
    }
    // Keys take the same escapes.
    value v = Json::emptyObject();
    Json::set(v, "a/b", 1);
    EXPECT_EQ(Json::serialize(v), "{\n\t\"a\\/b\":1\n}");
}

TEST(JsonText, LayoutOfContainers) {
    // The opening brace and the closing one each bring their own line break, so an empty object
    // has a blank line inside, while an empty array has nothing.
    EXPECT_EQ(Json::serialize(Json::emptyObject()), "{\n\n}");
    EXPECT_EQ(Json::serialize(Json::emptyArray()), "[]");

    // Keys in byte order whatever the order of insertion.
    value v = Json::emptyObject();
    // Upper case sorts before lower case in byte order: M is 0x4D, a is 0x61 and z is 0x7A.
    Json::set(v, "z", 1);
    Json::set(v, "a", 2);
    Json::set(v, "M", 3);
    EXPECT_EQ(Json::serialize(v), "{\n\t\"M\":3,\n\t\"a\":2,\n\t\"z\":1\n}");

    // Objects inside arrays use the indentation of where they stand; an empty
    // object nested in an object closes on the indentation of its member.
    value inner = Json::emptyObject();
    Json::set(inner, "x", 1);
    value outer = Json::emptyObject();
    Json::setMember(outer, "list", value(array{inner, Json::emptyArray(), value("s")}));
    Json::setMember(outer, "none", Json::emptyObject());
    EXPECT_EQ(Json::serialize(outer),
              "{\n"
              "\t\"list\":[{\n"
              "\t\t\"x\":1\n"
              "\t},[],\"s\"],\n"
              "\t\"none\":{\n"
              "\n"
              "\t}\n"
              "}");
    // A top-level array of objects.
    EXPECT_EQ(Json::serialize(value(array{inner, inner})), "[{\n\t\"x\":1\n},{\n\t\"x\":1\n}]");
}

TEST(JsonText, StreamAndAppendFormsGiveTheSameText) {
    value v = sample(3, 4);  // large enough to pass the stream buffer many times
    std::string expected = Json::serialize(v);
    // Guards the sample itself: if it shrank, the stream form would no longer be tried on a long
    // text.
    ASSERT_GT(expected.size(), 20000u);
    std::ostringstream os;
    Json::serialize(v, os);
    EXPECT_EQ(os.str(), expected);
    std::string appended = "prefix";
    // This form adds to the string it is given, so a caller that reuses a string has to clear it
    // first.
    Json::serialize(v, appended);
    EXPECT_EQ(appended, "prefix" + expected);
}

TEST(JsonText, RoundTripKeepsTypesAndValues) {
    value v = sample(2, 3);
    Json::set(v, "tiny", 1e-9);           // only eight decimals survive
    Json::set(v, "third", 1.0 / 3.0);
    // The cast comes before the shift, as shifting a plain int by 62 places would be undefined.
    Json::set(v, "big", int64_t(1) << 62);
    Json::set(v, "negzero", -0.0);
    std::string text = Json::serialize(v);
    value back = parsed(text);
    // Decimals are lost in the first writing alone; what was read back writes the same text again.
    EXPECT_EQ(Json::serialize(back), text);

    value expected = v;
    // The two members that eight decimals cannot hold: 1e-9 becomes 0.00000000 and a third becomes
    // 0.33333333.
    Json::set(expected, "tiny", 0.0);
    Json::set(expected, "third", 0.33333333);
    EXPECT_TRUE(sameValue(back, expected));
    EXPECT_TRUE(Json::sanitycheck<long>(back, "big"));
    // The sign bit is asked for because -0.0 == 0.0 holds, so the comparison above would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(back.get<object>().at("negzero").get<double>()));
    // 2.0 stays a number and 2 an integer.
    value two = parsed("[2,2.0]");
    EXPECT_TRUE(Json::isInteger(two.get<array>()[0]));
    EXPECT_TRUE(Json::isNumber(two.get<array>()[1]));
    EXPECT_EQ(Json::serialize(two), "[2,2.00000000]");
}

// numberAsWritten is what writing a number and reading it back gives, to
// the bit: floats drawn from every range a module's value takes and
// beyond, every float bit pattern at random, the values halfway between two
// eighth decimals, doubles that are no float, and the edges.
TEST(JsonText, ANumberAsWrittenIsWhatItsTextGivesBack) {
    std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 0.5, 1.0 / 3.0, 0.1, 1e-9, -1e-9, 5e-9, 67108863.0,
                                   67108864.0, 1e300, -1e300, DBL_MAX, DBL_MIN, FLT_MIN, FLT_MAX, FLT_TRUE_MIN};
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-3.0f, 3.0f), large(-7e7f, 7e7f);
    for (int i = 0; i < 40000; ++i) {
        numbers.push_back(double(unit(random)));
        numbers.push_back(double(wide(random)));
        numbers.push_back(double(large(random)));
        const std::uint32_t bits = std::uint32_t(random());
        float f = 0.0f;
        // Copying the bits reaches any float there is, very small ones included. Patterns that are
        // NaN or infinite are left out here, since they do not come back as themselves; the last
        // two checks take them.
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) numbers.push_back(double(f));
    }
    // Halfway between two eighth decimals: odd multiples of 2^-9 (k/512).
    for (int k = -2048; k <= 2048; ++k) numbers.push_back(double(k) / 512.0);
    for (double number : numbers) {
        array one{value(number)};
        const value back = parsed(Json::serialize(value(one)));
        const double read = back.get<array>()[0].get<double>();
        const double kept = Json::numberAsWritten(number);
        // Compares bits, so -0.0 and 0.0 count as different. It is fatal, so one fault does not
        // print a message for each of the more than 120000 numbers.
        ASSERT_EQ(std::memcmp(&read, &kept, sizeof read), 0) << std::hexfloat << number << " read " << read
                                                             << " kept " << kept;
    }
    // What the writer makes of what a text cannot hold.
    EXPECT_EQ(Json::numberAsWritten(std::nan("")), 0.0);
    EXPECT_EQ(Json::numberAsWritten(std::numeric_limits<double>::infinity()), DBL_MAX);
}

TEST(JsonText, TwoThreadsWritingAtOnceGiveCorrectTexts) {
    const value a = sample(3, 3);
    value b = sample(2, 5);
    // Makes the two texts differ in a key as well, so output that strayed from one thread into the
    // other could not pass.
    Json::set(b, "only-in-b", true);
    // The expected texts are made before the threads start, while nothing else is writing.
    const std::string textA = Json::serialize(a), textB = Json::serialize(b);
    std::atomic<int> wrong{0};
    // Each thread writes its own value over and over in both forms. Mismatches go into an atomic
    // counter that is checked after both joins, so the threads share no other result.
    auto work = [&](const value& v, const std::string& expected) {
        for (int i = 0; i < 40; ++i) {
            std::string s;
            Json::serialize(v, s);
            std::ostringstream os;
            Json::serialize(v, os);
            if (s != expected || os.str() != expected) ++wrong;
        }
    };
    // std::thread copies its arguments unless they are wrapped; the references stay valid because
    // both threads are joined before a, b and the texts go out of scope.
    std::thread t1(work, std::cref(a), std::cref(textA));
    std::thread t2(work, std::cref(b), std::cref(textB));
    t1.join();
    t2.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(JsonParse, NumberRule) {
    // A point or an exponent makes a number, and digits alone make an integer. An integer beyond
    // 64 bits is held at the nearer end, so 9223372036854775808 reads as 9223372036854775807. A
    // number too large for a double is an error, while one too small becomes 0. Leading zeros are
    // taken, and a point may follow a minus sign directly but may not start a number.
    struct Case {
        const char* text;
        bool ok;
        bool integer;
        double number;   // when not integer
        int64_t whole;   // when integer
    } cases[] = {
        {"[1e5]", true, false, 100000.0, 0},
        {"[1E+2]", true, false, 100.0, 0},
        {"[1e-310]", true, false, 1e-310, 0},
        {"[1e-400]", true, false, 0.0, 0},
        {"[1e]", false, false, 0, 0},
        {"[1e999]", false, false, 0, 0},
        {"[1.0e5]", true, false, 100000.0, 0},
        {"[1.5e2]", true, false, 150.0, 0},
        {"[1.5E-2]", true, false, 0.015, 0},
        {"[12]", true, true, 0, 12},
        {"[12.0]", true, false, 12.0, 0},
        {"[1.]", true, false, 1.0, 0},
        {"[-.5]", true, false, -0.5, 0},
        {"[-0]", true, true, 0, 0},
        {"[007]", true, true, 0, 7},
        {"[9223372036854775807]", true, true, 0, std::numeric_limits<int64_t>::max()},
        {"[9223372036854775808]", true, true, 0, std::numeric_limits<int64_t>::max()},
        {"[123456789012345678901234567890]", true, true, 0, std::numeric_limits<int64_t>::max()},
        {"[-9223372036854775808]", true, true, 0, std::numeric_limits<int64_t>::min()},
        {"[-9223372036854775809]", true, true, 0, std::numeric_limits<int64_t>::min()},
        {"[1.2.3]", false, false, 0, 0},
        {"[1-2]", false, false, 0, 0},
        {"[-]", false, false, 0, 0},
        {"[--1]", false, false, 0, 0},
        {"[1e]", false, false, 0, 0},
        {"[+1]", false, false, 0, 0},
        {"[.5]", false, false, 0, 0},
        {"[1.0e999]", false, false, 0, 0},  // no infinity in the text form
        {"[1.0e-999]", true, false, 0.0, 0},
    };
    for (const auto& c : cases) {
        value v;
        std::string error;
        bool ok = Json::parse(v, c.text, error);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!ok) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the prefix.
            EXPECT_EQ(error.rfind("syntax error at line 1 near: ", 0), 0u) << error;
            continue;
        }
        // The number stands in an array so that a bracket has to follow it: in [1.2.3] the second
        // point is then an error, where a bare value would leave it as trailing text.
        const value& n = v.get<array>().at(0);
        if (c.integer) {
            ASSERT_TRUE(Json::isInteger(n)) << c.text;
            EXPECT_EQ(n.get<int64_t>(), c.whole) << c.text;
        } else {
            ASSERT_TRUE(Json::isNumber(n)) << c.text;
            // Allows a few units in the last place, so this table checks the rule for the type and
            // the size, not the exact rounding.
            EXPECT_DOUBLE_EQ(n.get<double>(), c.number) << c.text;
        }
    }
}

TEST(JsonParse, ErrorMessages) {
    // The message quotes the input from where reading stopped to the end of that line: the third
    // case gives x} and not the next line. Control characters are left out of the quote, and
    // nothing follows the colon when the input simply ended.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"{", "syntax error at line 1 near: "},
        {"", "syntax error at line 1 near: "},
        {"{\n\"a\":1,\n\"b\":x}\nmore", "syntax error at line 3 near: x}"},
        {"[1e, 2]\n", "syntax error at line 1 near: , 2]"},
        {"  nul", "syntax error at line 1 near: "},
        {"{\"a\" 1}", "syntax error at line 1 near: 1}"},
        {"[1,\n2,\n\t\x01@]", "syntax error at line 3 near: @]"},  // 0x01 dropped
        {"\"bad \\q escape\"", "syntax error at line 1 near: q escape\""},
        {"[1 2]", "syntax error at line 1 near: 2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

TEST(JsonParse, KeysTrailingTextAndFailureLeavesTarget) {
    // The later of two equal keys wins, and reading stops after the first complete value, so the
    // garbage behind it is no error.
    value v = parsed("{\"k\":1,\"k\":\"last\"} trailing [garbage");
    ASSERT_TRUE(Json::sanitycheck<std::string>(v, "k"));
    EXPECT_EQ(v.get<object>().size(), 1u);
    EXPECT_EQ(v.get<object>().at("k").get<std::string>(), "last");
    EXPECT_TRUE(parsed(" \t\r\n true x").get<bool>());
    EXPECT_TRUE(parsed("null").is<picojson::null>());

    value kept = Json::emptyObject();
    Json::set(kept, "x", 1);
    std::string error;
    // The fault comes after y was read, so an unchanged target shows that members are not stored
    // in it along the way.
    EXPECT_FALSE(Json::parse(kept, "{\"y\":2,", error));
    EXPECT_EQ(Json::serialize(kept), "{\n\t\"x\":1\n}");
}

TEST(JsonParse, UnicodeEscapes) {
    // The expected literal is split before the A because a hex escape takes as many hex digits as
    // follow, and A is one.
    EXPECT_EQ(parsed("\"\\u00e9\\u20AC\\u0041\"").get<std::string>(), "\xc3\xa9\xe2\x82\xac" "A");
    // The two halves join into one character: 0xD83D gives 0x3D and 0xDE00 gives 0x200, so 0x10000
    // + 0x3D * 0x400 + 0x200 is 0x1F600, four bytes in UTF-8.
    EXPECT_EQ(parsed("\"\\ud83d\\ude00\"").get<std::string>(), "\xf0\x9f\x98\x80");
    const char* bad[] = {
        "\"\\ud83d\"",          // high half alone
        "\"\\ud83dx\"",         // high half followed by text
        "\"\\ud83d\\u0041\"",   // high half followed by no low half
        "\"\\ude00\"",          // low half alone
        "\"\\u12g4\"",          // not hex
        "\"\\u12",              // cut short
        "\"abc",                // unterminated
        "\"a\nb\"",             // raw control character
        "\"\\",
    };
    // The check is the expectation inside parseError; the wording of these messages does not
    // matter here.
    for (const char* t : bad) parseError(t);
}

TEST(JsonParse, HostileInputFailsCleanly) {
    // Nesting is bounded: deep enough for any real state, an error beyond.
    auto nested = [](int depth, char open, char close) {
        // A depth of 3 with brackets gives [[[]]], valid but for its depth, so a refusal can come
        // from the bound alone.
        std::string s(size_t(depth), open);
        return s + std::string(size_t(depth), close);
    };
    // The bound itself is still accepted and one level more is refused, which pins kMaxParseDepth
    // as the deepest nesting allowed.
    parsed(nested(Json::kMaxParseDepth, '[', ']'));
    parseError(nested(Json::kMaxParseDepth + 1, '[', ']'));
    // Without a bound, a reader that calls itself for each bracket would run out of stack here
    // instead of reporting an error.
    parseError(std::string(1000000, '['));
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
    parseError(deepObject);
    std::string mixed;
    // Arrays and objects in turn, so a bound kept for just one of the two kinds would be noticed.
    for (int i = 0; i < 100000; ++i) mixed += "[{\"a\":";
    parseError(mixed);

    // Every proper prefix of a document is an error, never a crash.
    const std::string doc = Json::serialize(sample(1, 2));
    // Stops one short of the full text. The document is an object whose closing brace is its last
    // character, so any shorter piece, the empty one included, is incomplete.
    for (size_t n = 0; n < doc.size(); ++n) {
        value v;
        std::string error;
        EXPECT_FALSE(Json::parse(v, doc.substr(0, n), error)) << n;
    }
    // Bytes of every value where a value may stand.
    for (int b = 0; b < 256; ++b) {
        value v;
        std::string error;
        // The results are ignored: what counts is that the call returns for any byte, both at the
        // start of a value and inside a key.
        Json::parse(v, std::string("[") + char(b), error);
        Json::parse(v, std::string("{\"") + char(b), error);
    }
}

TEST(JsonParse, StreamFormRecordsTheLastError) {
    std::istringstream twoValues("{\"a\":1}[2]");
    value v;
    // Starts with a text so that the check below shows a successful parse clearing it.
    std::string error = "stale";
    ASSERT_TRUE(Json::parse(v, twoValues, error));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(Json::lastError().empty());
    EXPECT_TRUE(Json::sanitycheck<long>(v, "a"));
    ASSERT_TRUE(Json::parse(v, twoValues, error));  // the stream stood just after the first value
    EXPECT_TRUE(v.is<array>());

    // Reading stops at the brace where the e of true should stand, on the second line, so the
    // message quotes just that brace.
    std::istringstream broken("{\n\"a\":tru}\nnext line");
    EXPECT_FALSE(Json::parse(v, broken, error));
    EXPECT_EQ(error, "syntax error at line 2 near: }");
    EXPECT_EQ(Json::lastError(), error);

    // The slot belongs to the thread.
    std::string seenByOther = "unset";
    // Runs while this thread's slot still holds the failure. The join comes before the check, so
    // the string is no longer being written when it is read.
    std::thread([&] { seenByOther = Json::lastError(); }).join();
    EXPECT_EQ(seenByOther, "");
    std::istringstream good("1");
    EXPECT_TRUE(Json::parse(v, good, error));
    // A success clears the slot, so lastError tells of this thread's latest stream parse and not
    // of an older failure.
    EXPECT_TRUE(Json::lastError().empty());
}

TEST(JsonRead, TypedMemberTest) {
    value v = parsed(R"({"n":2,"d":2.0,"s":"2","b":true,"a":[],"o":{},"z":null})");
    // At most one type fits a member: 2 is a long and no double, 2.0 the reverse. A null member
    // fits none, so these tests answer the same for it as for a missing key.
    struct Row {
        const char* key;
        bool isString, isLong, isDouble, isBool, isArray, isObject;
    } rows[] = {
        {"n", false, true, false, false, false, false},
        {"d", false, false, true, false, false, false},
        {"s", true, false, false, false, false, false},
        {"b", false, false, false, true, false, false},
        {"a", false, false, false, false, true, false},
        {"o", false, false, false, false, false, true},
        {"z", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Json::sanitycheck<std::string>(v, r.key), r.isString) << r.key;
        EXPECT_EQ(Json::sanitycheck<long>(v, r.key), r.isLong) << r.key;
        EXPECT_EQ(Json::sanitycheck<double>(v, r.key), r.isDouble) << r.key;
        EXPECT_EQ(Json::sanitycheck<bool>(v, r.key), r.isBool) << r.key;
        EXPECT_EQ(Json::sanitycheck<array>(v, r.key), r.isArray) << r.key;
        EXPECT_EQ(Json::sanitycheck<object>(v, r.key), r.isObject) << r.key;
    }
    // An array around a fitting object, an object without the key, null, and a string equal to the
    // key: each gives false.
    for (const value& notObject : {parsed("[{\"n\":2}]"), Json::emptyObject(), value(), value("n")})
        EXPECT_FALSE(Json::sanitycheck<long>(notObject, "n"));
    // The tests leave an integer an integer (picojson's get<double> would not).
    EXPECT_TRUE(Json::isInteger(v.get<object>().at("n")));
}

TEST(JsonRead, TypedReadsTakeNumbersAsWrittenAndRefuseOtherTypes) {
    const value v = parsed(R"({"n":2,"big":4294967297,"d":2.5,"huge":1.0e300,"s":"2","b":true,"a":[1],"o":{"x":1},"wholeD":3.0})");
    // The start values differ from what the reads should give, so a read that answered true
    // without storing anything would be noticed.
    long l = -1;
    long long ll = -1;
    int i = -1;
    double d = -1;
    float f = -1;
    bool b = false;
    std::string s = "default";
    array a;
    object o;

    EXPECT_TRUE(Json::read(v, "n", l));
    EXPECT_EQ(l, 2);
    EXPECT_TRUE(Json::read(v, "n", ll));
    EXPECT_EQ(ll, 2);
    // 4294967297 is 2^32 + 1, so the low 32 bits that fit an int are 1. This plain read does not
    // check the range; readInRange refuses the same member.
    EXPECT_TRUE(Json::read(v, "big", i));
    EXPECT_EQ(i, 1);  // truncated to int
    EXPECT_TRUE(Json::read(v, "d", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(Json::read(v, "d", f));
    EXPECT_EQ(f, 2.5f);
    // 1e300 is far beyond a float; the result is the largest finite float and not infinity.
    EXPECT_TRUE(Json::read(v, "huge", f));
    EXPECT_EQ(f, FLT_MAX);
    EXPECT_TRUE(Json::read(v, "b", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(Json::read(v, "s", s));
    EXPECT_EQ(s, "2");
    EXPECT_TRUE(Json::read(v, "a", a));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(Json::read(v, "o", o));
    EXPECT_EQ(o.count("x"), 1u);

    // A number of the other spelling is the number written: an integer
    // where a number is read, a number with no fraction where an integer is.
    EXPECT_TRUE(Json::read(v, "n", d));
    EXPECT_EQ(d, 2.0);
    EXPECT_TRUE(Json::read(v, "n", f));
    EXPECT_EQ(f, 2.0f);
    EXPECT_TRUE(Json::read(v, "wholeD", ll));
    EXPECT_EQ(ll, 3);
    // Reading n as a double and as a float must not have changed the stored integer into a number.
    EXPECT_TRUE(Json::isInteger(v.get<object>().at("n")));

    // Another type, a fraction where an integer is read, a missing key or a
    // value that is no object: the default stays.
    l = ll = i = 7;
    d = f = 7;
    b = false;
    s = "default";
    // The first source has the members but of the wrong type; the other two are no objects, so
    // there the same keys fail for that reason.
    const value sources[] = {v, parsed("[1]"), value()};
    for (const value& src : sources) {
        // 2.5 is refused and not cut to 2, and the string \"2\" is not turned into a number.
        for (const char* key : {"d", "s", "missing"}) {
            EXPECT_FALSE(Json::read(src, key, l));
            EXPECT_FALSE(Json::read(src, key, ll));
            EXPECT_FALSE(Json::read(src, key, i));
        }
        for (const char* key : {"s", "b", "missing"}) {
            EXPECT_FALSE(Json::read(src, key, d));
            EXPECT_FALSE(Json::read(src, key, f));
        }
        EXPECT_FALSE(Json::read(src, "n", b));
        EXPECT_FALSE(Json::read(src, "n", s));
        EXPECT_FALSE(Json::read(src, "o", a));
        EXPECT_FALSE(Json::read(src, "a", o));
    }
    EXPECT_EQ(l, 7);
    EXPECT_EQ(ll, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(f, 7);
    EXPECT_FALSE(b);
    EXPECT_EQ(s, "default");
    EXPECT_TRUE(Json::isInteger(v.get<object>().at("n")));
}

// A number a state sets, held to its range where it is read: in it (its
// ends included) it is taken; out of it (beyond 32 bits for an int, before
// any truncation) it is refused naming the member, its value and its range,
// and the target keeps its value; a member missing or of another type is
// no number of the state, as read() has it.
TEST(JsonRead, RangedReadsTakeTheirRangeAndRefuseTheRest) {
    const value v = parsed(R"({"n":7,"low":-3,"big":4294967297,"d":2.5,"neg":-0.5,"huge":1.0e300,"whole":10,"s":"2","twelve":12.0,"exp":1e2,"nul":null,"o":{},"a":[1],"b":true,"bigWhole":1e300})");
    long long ll = -1;
    int i = -1;
    double d = -1;
    float f = -1;
    // Both ends belong to the range: 7 is taken with 7 as its upper end here, and -3 with -3 as
    // its lower end below.
    EXPECT_TRUE(Json::readInRange(v, "n", ll, 0LL, 7LL));
    EXPECT_EQ(ll, 7);
    EXPECT_TRUE(Json::readInRange(v, "low", i, -3, 3));
    EXPECT_EQ(i, -3);
    EXPECT_TRUE(Json::readInRange(v, "d", d, 0.0, 2.5));
    EXPECT_EQ(d, 2.5);
    // A number however it is spelt: a whole number where a number is read,
    // a number without a fraction where a whole number is.
    EXPECT_TRUE(Json::readInRange(v, "whole", f, 0.0f, 10.0f));
    EXPECT_EQ(f, 10.0f);
    EXPECT_TRUE(Json::readInRange(v, "d", f, 0.0f, 10.0f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(Json::readInRange(v, "twelve", ll, 0LL, 12LL));
    EXPECT_EQ(ll, 12);
    // Written with an exponent, 1e2 is stored as a number and not as an integer; it has no
    // fraction, so it can still be read as a whole number.
    EXPECT_TRUE(Json::readInRange(v, "exp", i, 0, 100));
    EXPECT_EQ(i, 100);

    // The range is checked on the value as written: cut to an int, 4294967297 would be 1 and pass
    // as inside 0 to 100. A member that is present but of another type, null included, is refused
    // by an exception too, with its own wording.
    const struct {
        std::function<void()> read;
        const char* said;
    } refused[] = {
        {[&] { Json::readInRange(v, "n", ll, 0LL, 6LL); }, "\"n\" is 7, outside 0 to 6"},
        {[&] { Json::readInRange(v, "big", i, 0, 100); }, "\"big\" is 4294967297, outside 0 to 100"},
        {[&] { Json::readInRange(v, "neg", d, 0.0, 1.0); }, "\"neg\" is -0.5, outside 0 to 1"},
        {[&] { Json::readInRange(v, "huge", f, 0.0f, 1000.0f); }, "\"huge\" is 1e+300, outside 0 to 1000"},
        {[&] { Json::readInRange(v, "whole", f, 0.0f, 9.5f); }, "\"whole\" is 10, outside 0 to 9.5"},
        {[&] { Json::readInRange(v, "bigWhole", ll, 0LL, 100LL); }, "\"bigWhole\" is 1e+300, outside 0 to 100"},
        {[&] { Json::readInRange(v, "d", ll, 0LL, 100LL); }, "\"d\" is 2.5, not a whole number"},
        {[&] { Json::readInRange(v, "s", d, 0.0, 100.0); }, "\"s\" is \"2\", not a number"},
        {[&] { Json::readInRange(v, "nul", f, 0.0f, 100.0f); }, "\"nul\" is null, not a number"},
        {[&] { Json::readInRange(v, "o", i, 0, 100); }, "\"o\" is an object, not a whole number"},
        {[&] { Json::readInRange(v, "a", d, 0.0, 100.0); }, "\"a\" is an array, not a number"},
        {[&] { Json::readInRange(v, "b", ll, 0LL, 100LL); }, "\"b\" is true, not a whole number"},
        {[] { Json::checkInRange("x", std::numeric_limits<double>::quiet_NaN(), -1.0, 1.0); },
         "\"x\" is NaN, outside -1 to 1"},
        {[] { Json::checkInRange("x", -std::numeric_limits<double>::infinity(), -1.0, 1.0); },
         "\"x\" is -Infinity, outside -1 to 1"},
    };
    // Set anew so that the checks after the loop show that no refused read stored a value, not
    // even a clamped or shortened one.
    ll = i = 5;
    d = f = 5;
    for (const auto& r : refused) {
        try {
            r.read();
            // Reached when the read returned without throwing, which would mean that the value was
            // taken.
            ADD_FAILURE() << "taken: " << r.said;
        } catch (const Json::OutOfRange& e) {
            EXPECT_STREQ(e.what(), r.said);
        }
    }
    EXPECT_EQ(ll, 5);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(f, 5);

    // A missing member is the one case that answers false without an exception, so a caller can
    // keep its default.
    EXPECT_FALSE(Json::readInRange(v, "missing", ll, 0LL, 1LL));
    EXPECT_FALSE(Json::readInRange(v, "missing", d, 0.0, 1.0));
    EXPECT_EQ(ll, 5);

    // Past an end, the members that play as that end.
    EXPECT_TRUE(Json::readClamped(v, "n", ll, 1LL, 5LL));
    EXPECT_EQ(ll, 5);
    // The value moves to the nearer end: -3 lies below 1 to 5 and gives 1, and 1e300 above -1 to 1
    // gives 1.
    EXPECT_TRUE(Json::readClamped(v, "low", ll, 1LL, 5LL));
    EXPECT_EQ(ll, 1);
    EXPECT_TRUE(Json::readClamped(v, "huge", d, -1.0, 1.0));
    EXPECT_EQ(d, 1.0);
    // Clamping covers a value outside the range and nothing more: a string is still refused with
    // an exception, and a missing member still answers false.
    EXPECT_THROW(Json::readClamped(v, "s", d, -1.0, 1.0), Json::OutOfRange);
    EXPECT_FALSE(Json::readClamped(v, "missing", d, -1.0, 1.0));

    // Where the member is: the first place said stays.
    try {
        Json::readInRange(v, "n", ll, 0LL, 6LL);
    } catch (Json::OutOfRange& e) {
        // The exception is caught by a reference that is not const because within() adds the place
        // to its message. Handlers nearest the failure run first, so keeping the first place names
        // the innermost module.
        e.within("the module \"inner\"");
        e.within("the module \"outer\"");
        // The bare member name stays available apart from the message, which within() has
        // extended.
        EXPECT_EQ(e.member(), "n");
        EXPECT_STREQ(e.what(), "\"n\" is 7, outside 0 to 6 in the module \"inner\"");
    }
}

TEST(JsonRead, BuildersNeverThrow) {
    value v;  // null becomes an object
    // picojson's own constructor throws when given NaN or an infinity; set() takes both and still
    // stores a number.
    Json::set(v, "nan", std::numeric_limits<double>::quiet_NaN());
    Json::set(v, "inf", std::numeric_limits<float>::infinity());
    Json::set(v, "i", 5);
    Json::set(v, "u", 5u);
    Json::set(v, "f", 0.25f);
    Json::set(v, "b", false);
    // A string literal is a pointer, which C++ would rather convert to bool than to std::string,
    // so this checks that the text arrives as a string.
    Json::set(v, "c", "text");
    Json::set(v, "s", std::string("str"));
    Json::set(v, "arr", array{value(true)});
    EXPECT_TRUE(Json::sanitycheck<double>(v, "nan"));
    EXPECT_TRUE(Json::sanitycheck<double>(v, "inf"));
    EXPECT_TRUE(Json::sanitycheck<long>(v, "i"));
    EXPECT_TRUE(Json::sanitycheck<long>(v, "u"));
    EXPECT_TRUE(Json::sanitycheck<double>(v, "f"));
    EXPECT_TRUE(Json::sanitycheck<bool>(v, "b"));
    EXPECT_TRUE(Json::sanitycheck<std::string>(v, "c"));
    EXPECT_TRUE(Json::sanitycheck<std::string>(v, "s"));
    EXPECT_TRUE(Json::sanitycheck<array>(v, "arr"));
    value notObject("x");
    // A value that is no object is replaced by one: the string is gone afterwards and the new
    // member is there, even though it is null.
    Json::setMember(notObject, "k", value());
    EXPECT_TRUE(Json::has(notObject, "k"));
}
