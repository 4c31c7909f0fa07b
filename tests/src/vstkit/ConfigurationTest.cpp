// The per-installation configuration: one object per file path shared by the
// instances, written back when the singletons go, values kept byte for byte.
#include "src/vstkit/Configuration.h"
#include "support/RecordingAlertSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <tuple>

using Corvane::Configuration;
using Corvane::ConfigurationRegistry;
using Corvane::Housekeeper;
using TestSupport::readFile;

namespace fs = std::filesystem;

namespace {

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { Housekeeper::cleanup(); }
    void TearDown() override { Housekeeper::cleanup(); }

    // The folder with a config.properties holding `text`.
    std::string install(const std::string& text) {
        dir.write("config.properties", text);
        return dir.path();
    }
    std::string file() const { return dir.file("config.properties"); }
    // What the last instance going away does to the configurations.
    void lastInstanceGone() { Housekeeper::cleanup(); }

    TestSupport::TempDir dir;
    TestSupport::ScopedAlertRecorder alerts;
};

// Values that a plain property file would change on the way to the file and
// back.
const std::vector<std::pair<std::string, std::string>> kAwkwardValues = {
    {"reference", "${other}"},
    {"missingReference", "${nowhere} and $ { x }"},
    {"lines", "first\nsecond\r\nthird\rfourth"},
    {"tabs", "a\tb\t"},
    {"json", "{\n\t\"a\":1,\n\t\"b\":\"q\\\"uote\\\\\",\n\t\"c\":[1,2.50000000]\n}"},
    {"backslashes", "C:\\dir\\new \\\\ \\t \\"},
    {"blanksAtEnds", "  padded value \t "},
    {"onlyBlanks", " \t \v\f "},
    {"separators", "a: b = c"},
    {"commentLike", "# not a comment"},
    {"formFeed", "x\fy"},
    {"nul", std::string("before\0after", 12)},
    {"utf8", "D\xC3\xBC" "ster \xE2\x99\xAA"},
    {"empty", ""},
    {"other", "plain"},
};

}  // namespace

TEST_F(ConfigurationTest, SharedPerPathAndWrittenWhenTheLastInstanceGoes) {
    const std::string folder = install("volume: 0.5\n");
    Configuration* first = Configuration::create(folder);
    Configuration* second = Configuration::create(folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getPath(), folder + "/config.properties");
    EXPECT_EQ(first->getString("volume", ""), "0.5");

    first->setString("slotA", "Pad: warm");
    EXPECT_EQ(second->getString("slotA", ""), "Pad: warm");
    // Nothing reaches the file before the end.
    EXPECT_EQ(readFile(file()), "volume: 0.5\n");

    second->setString("zeta", "last");
    second->setString("alpha", "first");
    second->setString("slotA.state", "{\n\t\"a\":1\n}");
    lastInstanceGone();
    EXPECT_EQ(readFile(file()),
              "alpha: first\n"
              "slotA: Pad: warm\n"
              "slotA.state: {\\n\\t\"a\":1\\n}\n"
              "volume: 0.5\n"
              "zeta: last\n");
    EXPECT_EQ(alerts->count(), 0u);

    // A later instance reads the file afresh.
    fs::remove(file());
    install("volume: 0.7\n");
    Configuration* again = Configuration::create(folder);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getString("volume", ""), "0.7");
    EXPECT_EQ(again->getString("alpha", "none"), "none");
}

// The comments that open the file (the shipped explanation of it) stay at
// its top when it is written back: a configuration nobody changed is
// written back as it was, byte for byte, and one that changed keeps them
// above its keys, in the user's copy of a system-wide file too. Comments
// further down are not kept.
TEST_F(ConfigurationTest, WrittenBackUnderTheCommentsThatOpenTheFile) {
    const std::string header = "# Settings of this installation.\n\n! Rewritten by the plug-in.\n";
    for (const auto& [shipped, change, written] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {header, "", header},
             {header + "volume: 0.5\n", "", header + "volume: 0.5\n"},
             {header + "volume: 0.5\n# below\nx: 1\n", "0.6", header + "volume: 0.6\nx: 1\n"},
             {"# no line break at the end", "0.6", "# no line break at the end\nvolume: 0.6\n"},
             {"volume: 0.5\n", "0.6", "volume: 0.6\n"}}) {
        SCOPED_TRACE(shipped);
        const std::string folder = install(shipped);
        Configuration* c = Configuration::create(folder);
        ASSERT_NE(c, nullptr);
        if (!change.empty()) c->setString("volume", change);
        lastInstanceGone();
        EXPECT_EQ(readFile(file()), written);

        const std::string user = dir.file("user");
        c = Configuration::create(folder, user);
        ASSERT_NE(c, nullptr);
        lastInstanceGone();
        EXPECT_EQ(readFile(user + "/config.properties"), written) << "the user's copy";
        fs::remove_all(user);
    }
    EXPECT_EQ(alerts->count(), 0u);
}

// A configuration whose text is the file's leaves the file as it is when
// the last instance goes: its bytes, its time, its inode, and its owner
// when another user's instances used it (a new file would be theirs).
// A change is written.
TEST_F(ConfigurationTest, AFileThatHoldsTheTextAlreadyIsLeftAsItIs) {
    const std::string text = "# Settings.\n\nvolume: 0.5\n";
    const std::string folder = install(text);
    const auto yesterday = fs::last_write_time(file()) - std::chrono::hours(24);
    fs::last_write_time(file(), yesterday);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(file().c_str(), 65534, 65534));
    }
    struct stat before {};
    ASSERT_EQ(0, stat(file().c_str(), &before));

    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    c->setString("volume", "0.6");
    c->setString("volume", "0.5");
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), text);
    EXPECT_EQ(fs::last_write_time(file()), yesterday);
    struct stat after {};
    ASSERT_EQ(0, stat(file().c_str(), &after));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);

    c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    c->setString("volume", "0.7");
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), "# Settings.\n\nvolume: 0.7\n");
    EXPECT_NE(fs::last_write_time(file()), yesterday);
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(ConfigurationTest, MissingFileAlertsAndTheInstanceRunsWithout) {
    EXPECT_EQ(Configuration::create(dir.path()), nullptr);
    EXPECT_EQ(alerts->count(), 0u);

    EXPECT_EQ(Configuration::createOrAlert(dir.path()), nullptr);
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->last().title, "Vykor Engine");
    EXPECT_EQ(alerts->last().message, "Unable to load configuration in " + dir.path() + "!");

    // Nothing is created, now or at the end.
    lastInstanceGone();
    EXPECT_FALSE(fs::exists(file()));

    // A folder where the file should be, or an unreadable path, is no configuration either.
    fs::create_directory(file());
    EXPECT_EQ(Configuration::create(dir.path()), nullptr);
    EXPECT_EQ(Configuration::create(dir.path() + "/no/such/folder"), nullptr);
}

TEST_F(ConfigurationTest, ExistingConfigurationNeedsNoAlert) {
    const std::string folder = install("");
    Configuration* c = Configuration::createOrAlert(folder);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(alerts->count(), 0u);
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), "");
}

TEST_F(ConfigurationTest, BothSpellingsOfOneFolderShareOneConfiguration) {
    // With and without the trailing slash: one file, one object, one
    // registry key without a doubled separator, so no change is lost.
    const std::string folder = install("k: original\n");
    Configuration* plain = Configuration::create(folder);
    Configuration* slashed = Configuration::create(folder + "/");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain, slashed);
    EXPECT_EQ(ConfigurationRegistry::instance().size(), 1u);
    EXPECT_EQ(ConfigurationRegistry::instance().find(folder + "/config.properties"), plain);
    plain->setString("k", "from plain");
    slashed->setString("j", "from slashed");
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), "j: from slashed\nk: from plain\n");
}

TEST_F(ConfigurationTest, DeletedFileGivesNoNewConfigurationButIsWrittenAgain) {
    const std::string folder = install("a: 1\n");
    Configuration* older = Configuration::create(folder);
    ASSERT_NE(older, nullptr);
    fs::remove(file());
    EXPECT_EQ(Configuration::create(folder), nullptr);
    older->setString("b", "2");
    EXPECT_EQ(older->getString("a", ""), "1");
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), "a: 1\nb: 2\n");
}

TEST_F(ConfigurationTest, ValuesComeBackByteForByte) {
    const std::string folder = install("");
    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    for (const auto& [key, value] : kAwkwardValues) c->setString(key, value);
    for (const auto& [key, value] : kAwkwardValues) EXPECT_EQ(c->getString(key, "?"), value) << key;
    EXPECT_EQ(c->getString("reference"), "${other}");

    lastInstanceGone();
    const std::string text = readFile(file());
    // One line per key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kAwkwardValues.size())) << text;
    EXPECT_NE(text.find("lines: first\\nsecond\\r\\nthird\\rfourth\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tabs: a\\tb\\t\n"), std::string::npos) << text;

    Configuration* reread = Configuration::create(folder);
    ASSERT_NE(reread, nullptr);
    for (const auto& [key, value] : kAwkwardValues) EXPECT_EQ(reread->getString(key, "?"), value) << key;
}

TEST_F(ConfigurationTest, KeysComeBackByteForByte) {
    const std::vector<std::string> keys = {"a:b", "x=y", "#hash", "!bang", " spaced ", "tab\tkey",
                                           "back\\slash", "multi\nline", "dots.and-dashes_1"};
    const std::string folder = install("");
    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) c->setString(keys[i], "v" + std::to_string(i));
    lastInstanceGone();

    const std::string text = readFile(file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(keys.size())) << text;
    EXPECT_NE(text.find("dots.and-dashes_1: v8\n"), std::string::npos);
    Configuration* reread = Configuration::create(folder);
    ASSERT_NE(reread, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(reread->getString(keys[i], "?"), "v" + std::to_string(i)) << keys[i];
}

TEST_F(ConfigurationTest, ReadsThePropertyFileForms) {
    const std::string folder = install(
        "# a comment\n"
        "! another: comment\n"
        "\n"
        "   indented = equals sign   \n"
        "colon:no blank\r\n"
        "continued: one \\\n"
        "two\n"
        "escaped: a\\tb\\nc\\\\d\\qe\n"
        "keyOnly\n"
        "last: no newline");
    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getString("indented", "?"), "equals sign");
    EXPECT_EQ(c->getString("colon", "?"), "no blank");
    EXPECT_EQ(c->getString("continued", "?"), "one two");
    EXPECT_EQ(c->getString("escaped", "?"), "a\tb\nc\\dqe");
    EXPECT_EQ(c->getString("keyOnly", "?"), "");
    EXPECT_EQ(c->getString("last", "?"), "no newline");
    EXPECT_FALSE(c->has("# a comment"));
    EXPECT_FALSE(c->has("! another"));
}

TEST_F(ConfigurationTest, PlainPropertyReadersUnderstandTheFile) {
    // What an ordinary property-file reader makes of our text: the same
    // values, as long as they do not start or end with blanks.
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : kAwkwardValues) {
        if (key != "blanksAtEnds" && key != "onlyBlanks" && key != "nul" && key != "tabs") values[key] = value;
    }
    std::istringstream in(Configuration::toText(values));
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> plain(new Poco::Util::PropertyFileConfiguration(in));
    for (const auto& [key, value] : values) EXPECT_EQ(plain->getRawString(key), value) << key;
}

TEST_F(ConfigurationTest, InitReplacesTheContentOnly) {
    const std::string folder = install("a: 1\n");
    const std::string other = dir.write("other/config.properties", "b: 2\n");
    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    c->init(other);
    EXPECT_EQ(c->getPath(), other);
    EXPECT_FALSE(c->has("a"));
    EXPECT_EQ(c->getString("b", ""), "2");
    // Still registered under the first path.
    EXPECT_EQ(Configuration::create(folder), c);
    EXPECT_THROW(c->init(dir.file("missing")), Poco::FileException);
    EXPECT_EQ(c->getPath(), other);

    c->setString("c", "3");
    lastInstanceGone();
    EXPECT_EQ(readFile(other), "b: 2\nc: 3\n");
    EXPECT_EQ(readFile(file()), "a: 1\n");
}

TEST_F(ConfigurationTest, FailedSaveAlertsAndLeavesNoTemporaryFile) {
    const std::string folder = install("a: 1\n");
    Configuration* c = Configuration::create(folder);
    ASSERT_NE(c, nullptr);
    // Something that cannot be replaced by a file now stands at its path.
    fs::remove(file());
    fs::create_directory(file());
    fs::create_directory(file() + "/keep");
    lastInstanceGone();
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->last().title, "Vykor Engine");
    EXPECT_EQ(alerts->last().message, "Unable to save configuration " + file() + "!");
    EXPECT_TRUE(fs::is_directory(file()));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".config.properties."), std::string::npos) << entry.path();
}

TEST_F(ConfigurationTest, SavingKeepsTheFileModeAndFollowsALink) {
    const std::string real = dir.write("shared/config.properties", "a: 1\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directory(dir.file("install"));
    fs::create_symlink(real, dir.file("install/config.properties"));
    Configuration* c = Configuration::create(dir.file("install"));
    ASSERT_NE(c, nullptr);
    c->setString("b", "2");
    lastInstanceGone();
    EXPECT_TRUE(fs::is_symlink(dir.file("install/config.properties")));
    EXPECT_EQ(readFile(real), "a: 1\nb: 2\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The text of the file is bounded: textBytes is what save writes, a change
// that would grow the text past the limit is refused whole, one that keeps
// it within (or shrinks it) is made, and the file's own setting moves the
// limit within its bounds.
TEST_F(ConfigurationTest, TheTextStaysWithinItsLimitAndTheFileSetsTheLimit) {
    const struct {
        const char* setting;  // the value of kMaxBytesKey in the file, or null
        size_t limit;
    } limits[] = {
        {nullptr, Configuration::kDefaultMaxBytes},
        {"100000", 100000},
        {"12", Configuration::kLeastMaxBytes},
        {"999999999999999", Configuration::kMostMaxBytes},
        {"-5", Configuration::kDefaultMaxBytes},
        {"lots", Configuration::kDefaultMaxBytes},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.setting ? l.setting : "(none)");
        Housekeeper::cleanup();
        const std::string setting = l.setting ? std::string(Configuration::kMaxBytesKey) + ": " + l.setting + "\n" : "";
        Configuration* c = Configuration::create(install("a: 1\n" + setting));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getMaxBytes(), l.limit);
    }

    Housekeeper::cleanup();
    Configuration* c = Configuration::create(install(std::string(Configuration::kMaxBytesKey) + ": 70000\n"));
    ASSERT_NE(c, nullptr);
    for (const auto& [key, value] : kAwkwardValues) c->setString(key, value);
    std::ostringstream text;
    c->save(text);
    EXPECT_EQ(c->textBytes(), text.str().size());

    const std::string big(30000, 'x');
    EXPECT_TRUE(c->setWithinLimit({{"one", big}}));
    EXPECT_TRUE(c->setWithinLimit({{"two", big}}));
    // Past the limit: neither key of the change is set.
    EXPECT_FALSE(c->setWithinLimit({{"three", "small"}, {"four", big}}));
    EXPECT_FALSE(c->has("three"));
    EXPECT_FALSE(c->has("four"));
    // Replacing a value with a shorter one always goes.
    EXPECT_TRUE(c->setWithinLimit({{"two", "short"}, {"three", "small"}}));
    c->remove("one");
    std::ostringstream after;
    c->save(after);
    EXPECT_EQ(c->textBytes(), after.str().size());
    EXPECT_LE(c->textBytes(), c->getMaxBytes());
}

// However the content grew (a plain setString), the file is never
// rewritten larger than its limit: it keeps its last good text, and the
// user is told.
TEST_F(ConfigurationTest, AFileIsNeverRewrittenLargerThanItsLimit) {
    const std::string original = std::string(Configuration::kMaxBytesKey) + ": 65536\nkept: yes\n";
    Configuration* c = Configuration::create(install(original));
    ASSERT_NE(c, nullptr);
    c->setString("huge", std::string(70000, 'y'));
    EXPECT_GT(c->textBytes(), c->getMaxBytes());
    lastInstanceGone();
    EXPECT_EQ(readFile(file()), original);
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->last().message, "Unable to save configuration " + file() + "!");
}
