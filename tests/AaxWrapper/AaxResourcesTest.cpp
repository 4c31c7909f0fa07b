// The page table and preset files: their exact bytes for a probe plug-in,
// names that need escaping or cleaning, files that cannot be created, and
// the product's files against the committed golden files (written by
// tools/aax-resources; regenerate with
//   CORVANE_APPLICATION_SUPPORT=<copy of content> build/bin/aax-resources tests/AaxWrapper/golden
// after a change of the content's parameters or initial preset, or of the
// project's version, which the preset's state carries).
#include "WrapperFixture.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace AaxWrapperTest;

namespace {

// Runs in a folder of its own and comes back.
class ScopedCwd {
public:
    // The members are initialised before the body runs, so `previous` holds the old folder when
    // the change is made. build_pagetable and convert_presets take no path, so the working
    // directory decides where their files land.
    explicit ScopedCwd(const std::string& path) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // In the tests this object is a local, so it is destroyed before the fixture's `dir`: the
    // process has left the temporary folder by the time that goes.
    ~ScopedCwd() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

class AaxResourcesTest : public WrapperTest {
protected:
    // The probe copies the settings in its constructor, so a test has to change them before this
    // call; what belongs to the probe itself, such as `state`, can only be set after it.
    AEffect* startedProbe() {
        made = instance();
        return probe->getAeffect();
    }
    // A member and not a local of startedProbe, so that the instance outlives the call that
    // returns its AEffect.
    std::unique_ptr<AaxHost::Instance> made;
    TestSupport::TempDir dir;
};

// Tags open and close in order, attribute values are quoted, and every
// '&' starts one of the five entities.
bool wellFormed(const std::string& xml, std::string* why) {
    // Names of the elements still open, innermost last.
    std::vector<std::string> open;
    size_t at = xml.find("?>");
    // The comma operator stores the reason and then yields false. A caller reads `why` only after
    // a false result, since success leaves it untouched.
    if (xml.rfind("<?xml", 0) != 0 || at == std::string::npos) return *why = "no declaration", false;
    for (at += 2; at < xml.size();) {
        if (xml[at] == '&') {
            bool known = false;
            for (const char* e : {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"})
                known = known || xml.compare(at, std::strlen(e), e) == 0;
            // Only the ampersand is stepped over; the rest of a known entity then passes as plain
            // text.
            if (!known) return *why = "bare & at " + std::to_string(at), false;
            ++at;
        } else if (xml[at] == '<') {
            const size_t end = xml.find('>', at);
            if (end == std::string::npos) return *why = "unclosed tag", false;
            std::string tag = xml.substr(at + 1, end - at - 1);
            if (tag.find('<') != std::string::npos) return *why = "< inside a tag", false;
            // Apostrophes are the quotes of the attributes here: `PTLayout name='PageTable 1'` has
            // two, and an odd number means that a value was cut short or holds a raw apostrophe.
            if (std::count(tag.begin(), tag.end(), '\'') % 2) return *why = "unbalanced quote", false;
            if (tag[0] == '/') {
                if (open.empty() || open.back() != tag.substr(1)) return *why = "misnested </" + tag, false;
                open.pop_back();
            } else {
                // The name ends at the first space, so `PTLayout name='PageTable 1'` is pushed as
                // `PTLayout`, the text its closing tag must match. Without a space, find gives
                // npos and the whole tag is taken.
                open.push_back(tag.substr(0, tag.find(' ')));
            }
            at = end + 1;
        } else if (xml[at] == '>') {
            return *why = "bare > at " + std::to_string(at), false;
        } else {
            ++at;
        }
    }
    if (!open.empty()) return *why = "unclosed <" + open.back(), false;
    return true;
}

// Reads the most significant byte first, whatever the machine's own order: 00 00 00 75 gives 117.
// The uint8_t cast keeps a byte above 0x7f from being sign-extended over the higher ones. All four
// bytes must lie within `bytes`.
uint32_t big32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(bytes[at + i]);
    return v;
}

// The bits are gathered in an integer and copied into the double, which keeps the exact value and
// avoids reading one type through a pointer to another.
double bigDouble(const std::string& bytes, size_t at) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | uint8_t(bytes[at + i]);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

TEST_F(AaxResourcesTest, PageTableLinesForThreeParameters) {
    AaxProbe::settings().parameterNames = {"Cutoff", "Res", "Drive"};
    AEffect* e = startedProbe();
    ScopedCwd in(dir.path());
    std::string error;
    ASSERT_TRUE(build_pagetable(e, &error)) << error;
    // Compared byte for byte, including tabs and CRLF line ends. Each parameter has a page of its
    // own, and the bypass follows as page 4, after the three the probe declares.
    const std::string expected =
        "<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>\r\n"
        "<PageTables vers='0.0.0.2'>\r\n"
        "\t<PageTableLayouts>\r\n"
        "\t\t<Plugin manID='VstP' prodID='PrbA' plugID='RTST'>\r\n\t\t\t<Desc> </Desc>\r\n"
        "\t\t\t<Layout>PageTable 1</Layout>\r\n\t\t</Plugin>\r\n"
        "\t\t<PTLayout name='PageTable 1'>\r\n"
        "\t\t\t<PageTable type='PgTL' pgsz='1'>\r\n"
        "\t\t\t\t<Page num='1'><ID>Cutoff</ID></Page>\r\n"
        "\t\t\t\t<Page num='2'><ID>Res</ID></Page>\r\n"
        "\t\t\t\t<Page num='3'><ID>Drive</ID></Page>\r\n"
        "\t\t\t\t<Page num='4'><ID>Master Bypass</ID></Page>\r\n"
        "\t\t\t</PageTable>\r\n"
        "\t\t</PTLayout>\r\n"
        "\t</PageTableLayouts>\r\n"
        "\t<ControlNamesVariations></ControlNamesVariations>\r\n"
        "\t<Editor vers='1.0.0.2'>\r\n"
        "\t\t<PluginList>\r\n\t\t\t<RTAS>\r\n"
        "\t\t\t\t<PluginID manID='VstP' prodID='PrbA' plugID='RTST'>\r\n\t\t\t\t\t<MenuStr>RTAS: Probe</MenuStr>\r\n"
        "\t\t\t\t</PluginID>\r\n"
        "\t\t\t</RTAS>\r\n\t\t</PluginList>\r\n"
        "\t\t<DiscCtrls>\r\n\t\t\t<CtrlID>Master Bypass</CtrlID>\r\n\t\t</DiscCtrls>\r\n"
        "\t</Editor>\r\n"
        "</PageTables>\r\n";
    EXPECT_EQ(expected, TestSupport::readFile(dir.file("PageTable.xml")));
    std::string why;
    // Checks the literal and not the file, so wellFormed is also tried on a text known to be
    // accepted.
    EXPECT_TRUE(wellFormed(expected, &why)) << why;
}

TEST_F(AaxResourcesTest, NamesWithMarkupCharactersStayText) {
    AaxProbe::settings().parameterNames = {"Low <&> High", "Tom's \"Q\"", "Drive"};
    AaxProbe::settings().product = "Probe & <Co>";
    AEffect* e = startedProbe();
    ScopedCwd in(dir.path());
    ASSERT_TRUE(build_pagetable(e));
    const std::string xml = TestSupport::readFile(dir.file("PageTable.xml"));
    std::string why;
    EXPECT_TRUE(wellFormed(xml, &why)) << why << "\n" << xml;
    // Each character is escaped once. If `&` were replaced after `<`, the name would come out with
    // `&amp;lt;` in it.
    EXPECT_NE(std::string::npos, xml.find("<ID>Low &lt;&amp;&gt; High</ID>"));
    EXPECT_NE(std::string::npos, xml.find("<ID>Tom&apos;s &quot;Q&quot;</ID>"));
    EXPECT_NE(std::string::npos, xml.find("<MenuStr>RTAS: Probe &amp; &lt;Co&gt;</MenuStr>"));
}

TEST_F(AaxResourcesTest, PresetFilesHoldTheValuesAndThePluginChunk) {
    // A slash cannot stand in a file name, so the first program's file is expected with a dash in
    // its place.
    AaxProbe::settings().programNames = {"Lead/Bright", "Pad"};
    AEffect* e = startedProbe();
    // The probe returns this text for every program, so the two files differ in their values but
    // carry the same chunk.
    probe->state = "probe-state of the bank";
    ScopedCwd in(dir.path());
    std::string error;
    ASSERT_TRUE(convert_presets(e, &error)) << error;
    // Programs count from 0, so 1 is "Pad". Each program has to be selected for its values to be
    // read, and the earlier selection is not restored.
    EXPECT_EQ(1, probe->getProgram()) << "the plug-in stays on the last program";
    const char* names[] = {"1 - Lead-Bright.tfx", "2 - Pad.tfx"};
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(names[p]);
        const std::string bytes = TestSupport::readFile(dir.file(names[p]));
        // The value block takes 4 + 4 + 16 + 32 + 4 = 60 bytes before the parameters, then 19 for
        // each: 11 of name and 8 of value. Three parameters make 117. The chunk block adds 56
        // bytes and the 23 of the state, 196 in all.
        const size_t block1 = 4 + 4 + 16 + 32 + 4 + 3 * 19;
        const std::string state = "probe-state of the bank";
        ASSERT_EQ(block1 + 4 + 4 + 16 + 32 + state.size(), bytes.size());
        EXPECT_EQ(block1, big32(bytes, 0));
        EXPECT_EQ(0xffffffffu, big32(bytes, 4));
        EXPECT_EQ(std::string("VstPPrbARTSTelck"), bytes.substr(8, 16));
        EXPECT_EQ(std::string(32, '\0'), bytes.substr(24, 32));
        EXPECT_EQ(std::string(4, '\1'), bytes.substr(56, 4));
        for (size_t i = 0; i < 3; ++i) {
            const size_t at = 60 + 19 * i;
            // Nine characters of name and two zero bytes fill the 11-byte field.
            EXPECT_EQ("d_ctl000" + std::to_string(i) + std::string(2, '\0'), bytes.substr(at, 11));
            // Divided as float and then widened, as the probe stores floats: 1/5 as a float is not
            // the double 0.2, and this comparison is exact.
            EXPECT_EQ(double(float(p + 1) / float(i + 4)), bigDouble(bytes, at + 11));
        }
        // The second length counts its own four bytes too: 196 - 117 = 79.
        EXPECT_EQ(bytes.size() - block1, big32(bytes, block1));
        EXPECT_EQ(0u, big32(bytes, block1 + 4));
        EXPECT_EQ(std::string("VstPPrbARTSTPrbA"), bytes.substr(block1 + 8, 16));
        EXPECT_EQ(std::string(32, '\0'), bytes.substr(block1 + 24, 32));
        EXPECT_EQ(state, bytes.substr(block1 + 56));
    }
}

TEST_F(AaxResourcesTest, WithoutProgramChunksAFileIsTheValueBlockAlone) {
    AaxProbe::settings().programChunks = false;
    AEffect* e = startedProbe();
    ScopedCwd in(dir.path());
    ASSERT_TRUE(convert_presets(e));
    const std::string bytes = TestSupport::readFile(dir.file("1 - Init.tfx"));
    // The leading length covers the whole file, so no second block follows the values.
    EXPECT_EQ(bytes.size(), big32(bytes, 0));
}

TEST_F(AaxResourcesTest, AFileThatCannotBeCreatedIsReported) {
    AEffect* e = startedProbe();
    ScopedCwd in(dir.path());
    // Folders in the place of the files: no writer can open them.
    std::filesystem::create_directory(dir.file("PageTable.xml"));
    // A folder of that name stops the open even for root, whom missing write permission would not
    // hold back.
    std::filesystem::create_directory(dir.file("1 - Init.tfx"));
    std::string error;
    EXPECT_FALSE(build_pagetable(e, &error));
    EXPECT_NE(std::string::npos, error.find("PageTable.xml")) << error;
    // Emptied so that the next search can only match what convert_presets reports.
    error.clear();
    EXPECT_FALSE(convert_presets(e, &error));
    EXPECT_NE(std::string::npos, error.find("1 - Init.tfx")) << error;
}

TEST_F(AaxResourcesTest, TheProductsFilesEqualTheGoldenFiles) {
    const std::string support = dir.file("support");
    const std::string out = dir.file("out");
    // The tool works on a copy, so nothing it may write reaches the source tree.
    TestSupport::copyTree(TestSupport::sourceDir() + "/content", support);
    std::filesystem::create_directory(out);
    const std::string tool = TestSupport::binaryDir() + "/bin/aax-resources";
    // No settle time: the tool has the initial preset loaded at once.
    const auto r = TestSupport::runProcess({tool, out, "--settle", "0"}, {{"CORVANE_APPLICATION_SUPPORT", support}});
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::string golden = TestSupport::sourceDir() + "/tests/AaxWrapper/golden";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(golden)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(out + "/" + name));
        // Compared as a bool, so a failure prints the file's name and not the contents of both
        // files.
        EXPECT_TRUE(TestSupport::readFile(entry.path().string()) == TestSupport::readFile(out + "/" + name))
            << "differs from the golden file";
        ++files;
    }
    // The loop finds golden files that the tool did not write; equal counts also rule out files it
    // wrote beyond them. The empty braces are the end iterator.
    EXPECT_EQ(files, size_t(std::distance(std::filesystem::directory_iterator(out), {})));

    // The tool reports what it cannot do.
    const auto missing = TestSupport::runProcess({tool, dir.file("nowhere")}, {{"CORVANE_APPLICATION_SUPPORT", support}});
    EXPECT_NE(0, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("nowhere")) << missing.err;
    const std::string blocked = dir.file("blocked");
    // Creates `blocked` as well as the folder that takes the page table's place.
    std::filesystem::create_directories(blocked + "/PageTable.xml");
    const auto refused =
        TestSupport::runProcess({tool, blocked, "--settle", "0"}, {{"CORVANE_APPLICATION_SUPPORT", support}});
    EXPECT_NE(0, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("PageTable.xml")) << refused.err;
}
