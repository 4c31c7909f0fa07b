// Objects with a JSON state (text, file and reload forms) and the JSON file
// object.
#include "patterns/JsonObject.h"
#include "patterns/Serializable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <filesystem>

using namespace Corvane;
using TestSupport::TempDir;
using TestSupport::readFile;

namespace {

// Keeps a gain (number) and a count (integer); counts what it is asked.
class Unit : public Serializable {
public:
    using Serializable::getState;
    using Serializable::setState;

    void getState(picojson::value& state) override {
        ++writes;
        Json::set(state, "count", count);
        Json::set(state, "gain", gain);
    }
    bool setState(const picojson::value& state) override {
        ++reads;
        if (!state.is<picojson::object>()) return false;
        Json::read(state, "count", count);
        Json::read(state, "gain", gain);
        return true;
    }
    void jsonParseError(const std::string& message) override { parseErrors.push_back(message); }

    long count = 1;
    double gain = 0.5;
    int writes = 0, reads = 0;
    std::vector<std::string> parseErrors;
};

// Takes the parsed value's contents instead of copying them.
class Acquirer : public Unit {
public:
    bool setStateAcquire(picojson::value& state) override {
        ++acquires;
        taken.swap(state);
        return Unit::setState(static_cast<const picojson::value&>(taken));
    }
    int acquires = 0;
    picojson::value taken;
};

}  // namespace

TEST(Serializable, StateAsText) {
    Unit u;
    EXPECT_EQ(u.getState(), "{\n\t\"count\":1,\n\t\"gain\":0.50000000\n}");

    // Empty text: false, and nothing at all happens.
    EXPECT_FALSE(u.setState(std::string()));
    EXPECT_EQ(u.reads, 0);
    EXPECT_TRUE(u.parseErrors.empty());

    // A parse error goes to jsonParseError.
    EXPECT_FALSE(u.setState(std::string("{")));
    ASSERT_EQ(u.parseErrors.size(), 1u);
    EXPECT_EQ(u.parseErrors[0], "syntax error at line 1 near: ");
    EXPECT_EQ(u.reads, 0);

    // A number as written: 4.0 is the count 4; a fraction is no count.
    EXPECT_TRUE(u.setState(std::string("{\"count\":4.5,\"gain\":0.25}")));
    EXPECT_EQ(u.count, 1);
    EXPECT_EQ(u.gain, 0.25);
    EXPECT_TRUE(u.setState(std::string("{\"count\":4.0,\"gain\":1}")));
    EXPECT_EQ(u.count, 4);
    EXPECT_EQ(u.gain, 1.0);
    u.count = 1;
    EXPECT_TRUE(u.setState(std::string("{\"count\":4}")));
    EXPECT_EQ(u.count, 4);
    // The object's own verdict is the result.
    EXPECT_FALSE(u.setState(std::string("[1]")));

    // The text form goes through setStateAcquire.
    Acquirer a;
    EXPECT_TRUE(a.setState(std::string("{\"count\":9}")));
    EXPECT_EQ(a.acquires, 1);
    EXPECT_EQ(a.count, 9);
    EXPECT_TRUE(Json::sanitycheck<long>(a.taken, "count"));
}

TEST(Serializable, ReloadStateReadsItsOwnText) {
    Unit u;
    u.count = 3;
    u.gain = 0.123456789;  // only eight decimals survive the text
    u.reloadState();
    EXPECT_EQ(u.writes, 1);
    EXPECT_EQ(u.reads, 1);
    EXPECT_EQ(u.count, 3);
    EXPECT_EQ(u.gain, 0.12345679);
}

TEST(Serializable, FileForms) {
    TempDir dir;
    Unit u;
    u.count = 12;
    Poco::Path file(dir.file("unit.json"));
    u.writeState(file);
    EXPECT_EQ(readFile(file.toString()), "{\n\t\"count\":12,\n\t\"gain\":0.50000000\n}");

    Unit v;
    EXPECT_TRUE(v.loadState(file));
    EXPECT_EQ(v.count, 12);
    EXPECT_TRUE(Json::lastError().empty());

    // A shorter state truncates the file.
    v.count = 2;
    v.writeState(file);
    EXPECT_EQ(readFile(file.toString()), "{\n\t\"count\":2,\n\t\"gain\":0.50000000\n}");

    // Missing and broken files.
    Poco::Path missing(dir.file("missing.json"));
    EXPECT_FALSE(v.loadState(missing));
    Poco::Path broken(dir.write("broken.json", "{\n\"count\":,\n}"));
    int readsBefore = v.reads;
    EXPECT_FALSE(v.loadState(broken));
    EXPECT_EQ(Json::lastError(), "syntax error at line 2 near: ,");
    EXPECT_EQ(v.reads, readsBefore);
    EXPECT_TRUE(v.parseErrors.empty());  // only the text form reports there

    // A file that cannot be opened is silently not written.
    Poco::Path nowhere(dir.file("no/such/folder/unit.json"));
    EXPECT_NO_THROW(v.writeState(nowhere));
    EXPECT_FALSE(std::filesystem::exists(nowhere.toString()));
}

TEST(JsonObject, LoadErrors) {
    TempDir dir;
    JsonObject o;
    EXPECT_TRUE(o.fromString("{\"keep\":1}"));

    EXPECT_FALSE(o.load(dir.file("missing.json")));
    EXPECT_EQ(Json::lastError(), "File not found");

    EXPECT_FALSE(o.load(dir.write("bad.json", "{\"a\":1,\n\"b\":}")));
    EXPECT_EQ(Json::lastError(), "syntax error at line 2 near: }");

    EXPECT_FALSE(o.load(dir.write("array.json", "[1,2]")));
    EXPECT_EQ(Json::lastError(), "File is not a json object");

    // Every failure keeps what was held.
    EXPECT_EQ(o.get<int>("keep", 0), 1);

    EXPECT_TRUE(o.load(dir.write("good.json", "{\"w\":640}")));
    EXPECT_TRUE(Json::lastError().empty());
    EXPECT_EQ(o.get<int>("w", 0), 640);
    EXPECT_EQ(o.get<int>("keep", 0), 0);
}

TEST(JsonObject, TypedGettersAndSetters) {
    JsonObject o;
    EXPECT_TRUE(o.fromString(R"({"i":7,"big":4294967298,"f":0.25,"b":true,"s":"x","n":2.0})"));
    EXPECT_EQ(o.get<int>("i", -1), 7);
    EXPECT_EQ(o.get<int>("big", -1), 2);  // truncated to int
    EXPECT_EQ(o.get<float>("f", -1.f), 0.25f);
    EXPECT_TRUE(o.get<bool>("b", false));
    // A number as written, whichever way it is spelt.
    EXPECT_EQ(o.get<int>("n", -1), 2);
    EXPECT_EQ(o.get<float>("i", -1.f), 7.f);
    // Missing or of another type: the default.
    EXPECT_EQ(o.get<int>("f", -1), -1);
    EXPECT_EQ(o.get<int>("s", -1), -1);
    EXPECT_FALSE(o.get<bool>("i", false));
    EXPECT_EQ(o.get<int>("missing", 42), 42);

    EXPECT_FALSE(o.fromString("{\"broken\""));
    EXPECT_EQ(o.get<int>("i", -1), 7);  // kept

    // Any value parses; getters on a non-object give defaults and setters
    // start a new object.
    EXPECT_TRUE(o.fromString("[1]"));
    EXPECT_EQ(o.get<int>("i", -1), -1);
    o.set<int>("i", 3);
    o.set<long>("l", 5000000000L);
    o.set<float>("f", 0.5f);
    o.set<double>("d", -2.0);
    o.set<bool>("b", false);
    o.set<int>("i", 4);  // replaced
    EXPECT_EQ(Json::serialize(o.value()),
              "{\n\t\"b\":false,\n\t\"d\":-2.00000000,\n\t\"f\":0.50000000,\n\t\"i\":4,\n\t\"l\":5000000000\n}");
}

TEST(JsonObject, SaveAndReload) {
    TempDir dir;
    JsonObject o;
    o.set<int>("width", 800);
    o.set<float>("zoom", 1.5f);
    std::string path = dir.file("settings.json");
    ASSERT_TRUE(o.save(path));
    EXPECT_EQ(readFile(path), "{\n\t\"width\":800,\n\t\"zoom\":1.50000000\n}");

    JsonObject back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.get<int>("width", 0), 800);
    EXPECT_EQ(back.get<float>("zoom", 0.f), 1.5f);

    EXPECT_FALSE(o.save(dir.file("no/such/folder/settings.json")));
    EXPECT_EQ(Json::lastError(), "File not found");
    // A write that fails is not reported as success.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(o.save("/dev/full"));
        EXPECT_EQ(Json::lastError(), "Unable to write file");
    }
}
