// The small roads that content (a skin archive, a script) has around the
// user's files and the user's attention, each as an attacker would take it
// on a real instance: a temporary folder made beforehand by someone else, a
// skin archive whose entries leave their folder or are links, a script that
// raises alerts without end or writes a forged line into the log, a link in
// the log's place, a timer whose tick throws, a hard link that leads out of
// the content. Each is refused (or bounded) and said, once.
#include "EngineFixture.h"

#include "vstguicontrols/guiProperties.h"
#include "xplatform/AlertSink.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Checksum.h>
#include <Poco/TemporaryFile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineProductTest;

namespace {

// A zip archive of stored entries written byte by byte, so that an entry's
// name and its mode (a symbolic link's included) are exactly as given.
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;
};

std::string zipOf(const std::vector<ZipEntry>& entries) {
    auto le = [](std::string& out, unsigned long value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
    };
    std::string local, central;
    for (const ZipEntry& e : entries) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(e.data);
        const unsigned long offset = local.size();
        le(local, 0x04034b50, 4);
        for (unsigned long v : {20ul, 0ul, 0ul, 0ul, 0x21ul}) le(local, v, 2);
        le(local, crc.checksum(), 4);
        le(local, e.data.size(), 4);
        le(local, e.data.size(), 4);
        le(local, e.name.size(), 2);
        le(local, 0, 2);
        local += e.name + e.data;
        le(central, 0x02014b50, 4);
        for (unsigned long v : {0x0314ul, 20ul, 0ul, 0ul, 0ul, 0x21ul}) le(central, v, 2);
        le(central, crc.checksum(), 4);
        le(central, e.data.size(), 4);
        le(central, e.data.size(), 4);
        le(central, e.name.size(), 2);
        for (int i = 0; i < 4; ++i) le(central, 0, 2);  // extra, comment, disk, internal attributes
        le(central, static_cast<unsigned long>(e.mode) << 16, 4);
        le(central, offset, 4);
        central += e.name;
    }
    std::string zip = local + central;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, entries.size(), 2);
    le(zip, entries.size(), 2);
    le(zip, central.size(), 4);
    le(zip, local.size(), 4);
    le(zip, 0, 2);
    return zip;
}

// The name Poco::TemporaryFile gives after `name` in this process ("tmp",
// the process id, then a counter in six letters, lowest first).
std::string nextPocoTempName(const std::string& name) {
    std::string next = name;
    for (size_t i = next.size() - 6; i < next.size(); ++i) {
        if (next[i] != 'z') {
            ++next[i];
            break;
        }
        next[i] = 'a';
    }
    return next;
}

class ContentRefusalsTest : public EngineTest {
protected:
    void TearDown() override {
        if (effect) close(effect);
        EngineTest::TearDown();
    }
    std::string eval(const std::string& code) { return evalIn(effect, code); }
    std::string log() { return TestSupport::readFile(CrossPlatformLogFile()); }
    size_t alertsWith(const std::string& part) {
        size_t n = 0;
        for (const auto& a : alerts->alerts()) n += a.message.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    AEffect* effect = nullptr;
};

}  // namespace

TEST_F(ContentRefusalsTest, EachSmallRoadIsClosedAndSaidOnce) {
    copyFolderContent();
    effect = create();
    start(effect);
    const std::string outside = dir.write("outside.txt", "the user's own file");
    namespace fs = std::filesystem;

    struct Case {
        const char* road;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"a temporary folder made beforehand, with a link in it",
         [&] {
             fs::create_directories(dir.file("tmp"));
             const TestSupport::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
             // The folders that the next temporary names would be, each
             // with a link where the archive's entry goes.
             std::string name = Poco::TemporaryFile::tempName();
             std::vector<std::string> planted;
             for (int i = 0; i < 4; ++i) {
                 name = nextPocoTempName(name);
                 fs::create_directories(name);
                 fs::create_symlink(outside, name + "/ui.properties");
                 planted.push_back(name);
             }
             const std::string archive = dir.write("skins/plain.zip", zipOf({{"ui.properties", "a.b = 1\n"}}));
             const std::string folder = Corvane::GuiProperties::extractZipToPath(archive).toString();
             ASSERT_FALSE(folder.empty());
             EXPECT_EQ("the user's own file", TestSupport::readFile(outside));
             for (const std::string& p : planted) EXPECT_NE(0u, folder.rfind(p, 0)) << folder;
             EXPECT_EQ("a.b = 1\n", TestSupport::readFile(folder + "ui.properties"));
             struct stat info {};
             ASSERT_EQ(0, ::stat(folder.c_str(), &info));
             EXPECT_EQ(0700u, info.st_mode & 0777u) << "the folder is the user's alone";
         }},
        {"a skin archive entry that leaves its folder",
         [&] {
             const std::string archive = dir.write("skins/out.zip", zipOf({{"a/../../escaped.txt", "x"}}));
             EXPECT_EQ("", Corvane::GuiProperties::extractZipToPath(archive).toString());
             EXPECT_EQ(1u, alertsWith("a/../../escaped.txt\" leaves its folder"));
         }},
        {"a skin archive entry that is a link",
         [&] {
             const std::string archive =
                 dir.write("skins/link.zip", zipOf({{"ui.properties", outside, 0120777}, {"b.txt", "b"}}));
             EXPECT_EQ("", Corvane::GuiProperties::extractZipToPath(archive).toString());
             EXPECT_EQ(1u, alertsWith("\"ui.properties\" is a link"));
         }},
        {"a storm of alerts from a script, then a refusal",
         [&] {
             // The storm spends the second's alerts; the refusal of what the
             // script then tries is of another kind, and is told all the same
             // (its text, not only a count).
             eval("for (var i = 0; i < 100; ++i) alert('storm ' + i); throw new Error('a refusal past the flood')");
             EXPECT_EQ(size_t(Corvane::kMaxAlertsPerSecond), alertsWith("storm "));
             EXPECT_NE(std::string::npos, log().find("storm 9"));
             EXPECT_EQ(std::string::npos, log().find("storm 10"));
             EXPECT_EQ(1u, alertsWith("a refusal past the flood"));
             EXPECT_NE(std::string::npos, log().find("a refusal past the flood"));
             clock.advance(2100);  // the instance's periodic call, once the second is over, writes the count
             EXPECT_NE(std::string::npos,
                       log().find("90 more alerts of one instance within a second were not shown"));
             eval("alert('after the storm')");
             EXPECT_EQ(1u, alertsWith("after the storm"));
         }},
        {"a forged line in an alert's text",
         [&] {
             // Every character a reader may take as a line's end: the ASCII
             // ones, those of UTF-8 text (U+0085, U+2028, U+2029) and a lone
             // byte 0x85 (a line's end in Latin-1) that no script string can
             // hold but a quoted file name can.
             clock.advance(1100);
             eval("alert('fine\\n2001-02-03 04:05:06 Vykor: forged\\r\\u001b[2J')");
             eval("alert('a\\u20282001-02-04 Vykor: b\\u2029c\\u0085d\\u009be')");
             CrossPlatformAlert("Vykor Engine", "Missing sample: x\x85" "2001-02-05 Vykor: forged.wav");
             const std::string written = log();
             for (const char* forged : {"\n2001-02-03", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x85", "\xc2\x9b", "x\x85"})
                 EXPECT_EQ(std::string::npos, written.find(forged)) << forged;
             EXPECT_NE(std::string::npos, written.find("fine\\n2001-02-03 04:05:06 Vykor: forged\\r\\x1b[2J"));
             EXPECT_NE(std::string::npos, written.find("a\\u20282001-02-04 Vykor: b\\u2029c\\u0085d\\u009be"));
             EXPECT_NE(std::string::npos, written.find("Missing sample: x\\x852001-02-05 Vykor: forged.wav"));
         }},
        {"a link in the log's place",
         [&] {
             const std::string link = dir.file("linked.log");
             fs::create_symlink(outside, link);
             const std::string before = CrossPlatformSetLogFile(link);
             CrossPlatformLogMessage("one");
             CrossPlatformLogMessage("two");
             CrossPlatformSetLogFile(before);
             EXPECT_EQ("the user's own file", TestSupport::readFile(outside));
             EXPECT_EQ(1u, alertsWith("linked.log is not a plain file"));
         }},
        {"a timer whose tick throws",
         [&] {
             eval("var broken = plugin.createTimer('', 100); broken.tick = function () { throw new Error('tick broke'); };");
             clock.advance(1000);
             EXPECT_EQ(1u, alertsWith("tick broke"));
             EXPECT_NE(std::string::npos, log().find("A script timer's tick failed"));
             eval("broken.abort()");
         }},
        {"a hard link in the content to a file outside",
         [&] {
             fs::create_hard_link(outside, mainContent() + "/hard.txt");
             EXPECT_EQ("|", eval("[plugin.createFilesystem('" + mainContent() + "').load('hard.txt'),"
                                 " plugin.getRemoteFile('file:///Plumrose%202.vykz/hard.txt')].join('|')"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        clock.advance(1100);  // each in a second of its own
        alerts->clear();
        c.check();
    }
}
