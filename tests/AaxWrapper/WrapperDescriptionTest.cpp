// What the wrapper tells a host that scans it: components by output layout,
// fields, MIDI nodes, properties, procedures and the bundle entries.
#include "WrapperFixture.h"

using namespace AaxWrapperTest;
using AaxHost::Field;

namespace {

// The wrapper's description depends on AaxProbe::settings() at scan time, so a case writes its
// settings first and scans afterwards. Tests that loop over settings use a local RecordingHost per
// pass, which keeps one pass's description out of the next; the base class resets the settings
// around the test.
class WrapperDescriptionTest : public WrapperTest {};

// A property the component lacks reads as -1, so one comparison can check either a value or its
// absence. A property really stored as -1 would look the same.
AAX_CPropertyValue property(const AaxHost::Component& c, int32_t id) {
    auto it = c.properties.find(id);
    return it == c.properties.end() ? -1 : it->second;
}

}  // namespace

TEST_F(WrapperDescriptionTest, ComponentsFollowTheOutputLayout) {
    struct Case {
        int outputs;
        bool canMono;
        std::vector<int32_t> outputStems;  // per component
        std::vector<int> auxStems;         // per component
    };
    const int32_t mono = AAX_eStemFormat_Mono, stereo = AAX_eStemFormat_Stereo;
    // The first two outputs form the main stem and each further full pair becomes one aux stem: 5
    // outputs leave 3, which gives 1 aux, and 8 leave 6, which gives 3. The mono flag adds a mono
    // component ahead of the stereo one.
    const Case cases[] = {
        {1, false, {mono}, {0}},          {2, false, {stereo}, {0}},   {2, true, {mono, stereo}, {0, 0}},
        {3, false, {stereo}, {0}},        {4, false, {stereo}, {1}},   {5, false, {stereo}, {1}},
        {6, false, {stereo}, {2}},        {8, false, {stereo}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputs << " outputs, mono flag " << c.canMono);
        AaxProbe::settings().outputs = c.outputs;
        AaxProbe::settings().canMono = c.canMono;
        // Built after the settings are written, because the scan is what turns them into
        // components.
        AaxHost::RecordingHost scanner(&GetEffectDescriptions);
        ASSERT_EQ(AAX_SUCCESS, scanner.scan());
        ASSERT_EQ(1u, scanner.description().effects.size());
        const auto& components = scanner.description().effects[0].components;
        // Has to stop the test on a mismatch: the loop below indexes outputStems and auxStems by
        // component.
        ASSERT_EQ(c.outputStems.size(), components.size());
        for (size_t i = 0; i < components.size(); ++i) {
            EXPECT_EQ(c.outputStems[i], property(components[i], AAX_eProperty_OutputStemFormat));
            // Input and output formats are expected to match, so a mono component is mono on both
            // sides.
            EXPECT_EQ(c.outputStems[i], property(components[i], AAX_eProperty_InputStemFormat));
            // The AudioSuite ID differs between the mono and the stereo component, so the two
            // built for {2, true} can be told apart.
            EXPECT_EQ(AAX_FourCC(c.outputStems[i] == mono ? "NMTR" : "TSTR"),
                      property(components[i], AAX_eProperty_PlugInID_AudioSuite));
            const auto stems = components[i].auxOutputStems();
            ASSERT_EQ(size_t(c.auxStems[i]), stems.size());
            // Names count from 1 while the vector counts from 0: three aux stems are "Aux Output
            // 1" to "Aux Output 3".
            for (size_t s = 0; s < stems.size(); ++s) EXPECT_EQ("Aux Output " + std::to_string(s + 1), stems[s]);
        }
    }
}

TEST_F(WrapperDescriptionTest, FieldsKeepTheirIndexesWithOrWithoutMidiInput) {
    for (const bool receives : {true, false}) {
        SCOPED_TRACE(receives ? "receives MIDI" : "no MIDI input");
        AaxProbe::settings().receivesMidi = receives;
        AaxHost::RecordingHost scanner(&GetEffectDescriptions);
        ASSERT_EQ(AAX_SUCCESS, scanner.scan());
        const AaxHost::Component& c = scanner.description().effects.at(0).components.at(0);
        // Only index 5 changes its kind. Without MIDI input a private data field takes the place
        // of the input node, so the output node stays at 6, the transport at 7 and the last
        // private field at 8.
        const Field::Kind kinds[] = {Field::AudioIn,  Field::AudioOut, Field::BufferLength,
                                     Field::SampleRate, Field::Clock,  receives ? Field::MidiNode : Field::PrivateData,
                                     Field::MidiNode, Field::MidiNode, Field::PrivateData};
        for (AAX_CFieldIndex i = 0; i < 9; ++i) {
            const Field* f = c.field(i);
            // Stops here on a missing field, since the next line and the checks after the loop
            // dereference the pointer.
            ASSERT_NE(nullptr, f) << "field " << i;
            EXPECT_EQ(kinds[i], f->kind) << "field " << i;
        }
        if (receives) {
            EXPECT_EQ("Probe MIDI In", c.field(5)->name);
            EXPECT_EQ(AAX_eMIDINodeType_LocalInput, c.field(5)->nodeType);
            // Sixteen bits set, one for each MIDI channel.
            EXPECT_EQ(0xffffu, c.field(5)->channelMask);
        } else {
            EXPECT_EQ(8, c.field(5)->size);
        }
        EXPECT_EQ("Probe MIDI Out", c.field(6)->name);
        EXPECT_EQ(AAX_eMIDINodeType_LocalOutput, c.field(6)->nodeType);
        EXPECT_EQ("Transport", c.field(7)->name);
        EXPECT_EQ(AAX_eMIDINodeType_Transport, c.field(7)->nodeType);
        EXPECT_EQ(8, c.field(8)->size);
        EXPECT_NE(nullptr, c.process);
    }
}

TEST_F(WrapperDescriptionTest, PropertiesProceduresAndBundleEntries) {
    for (const bool editor : {true, false}) {
        SCOPED_TRACE(editor ? "with editor" : "without editor");
        AaxProbe::settings().hasEditor = editor;
        // One flag drives two settings, so the first pass is a synth with an editor and the second
        // is neither.
        AaxProbe::settings().isSynth = editor;  // both kinds of category on the way
        AaxHost::RecordingHost scanner(&GetEffectDescriptions);
        ASSERT_EQ(AAX_SUCCESS, scanner.scan());
        const AaxHost::Description& d = scanner.description();
        EXPECT_EQ("Tester", d.manufacturer);
        EXPECT_EQ(std::vector<std::string>{"Probe"}, d.packages);
        EXPECT_EQ(1234u, d.packageVersion);
        const AaxHost::Effect& e = d.effects.at(0);
        EXPECT_EQ("com.Tester.Probe.vst2aax", e.id);
        EXPECT_EQ(std::vector<std::string>{"Probe"}, e.names);
        // The braces make a list of one element, not a vector of 2048 entries: exactly one
        // category is expected, 2048 for the synth and 0 otherwise.
        EXPECT_EQ(std::vector<uint32_t>{editor ? 2048u : 0u}, e.categories);
        EXPECT_EQ(1u, e.procs.count(kAAX_ProcPtrID_Create_EffectParameters));
        // The GUI factory may be registered only if the plug-in has an editor; the parameters
        // factory is expected in both passes.
        EXPECT_EQ(editor ? 1u : 0u, e.procs.count(kAAX_ProcPtrID_Create_EffectGUI));
        ASSERT_EQ(1u, e.resources.size());
        EXPECT_EQ(AAX_eResourceType_PageTable, e.resources[0].first);
        EXPECT_EQ("PageTable.xml", e.resources[0].second);
        for (const auto& c : e.components) {
            EXPECT_EQ(AAX_FourCC("PtsV"), property(c, AAX_eProperty_ProductID));
            EXPECT_EQ(AAX_FourCC("PrbA"), property(c, AAX_eProperty_PlugInID_Native));
            EXPECT_EQ(1, property(c, AAX_eProperty_CanBypass));
            // With an editor the property must be absent, which property() reports as -1; without
            // one it must be set to 1.
            EXPECT_EQ(editor ? -1 : 1, property(c, AAX_eProperty_UsesClientGUI));
        }
    }
}

TEST_F(WrapperDescriptionTest, TheScanInstanceIsClosedAndTheHostSeesTheWrapper) {
    ASSERT_EQ(AAX_SUCCESS, host.scan());
    EXPECT_EQ(nullptr, AaxProbe::Probe::last) << "the temporary instance is closed";
    // The handle is not read again, but it keeps the instance alive while Probe::last is
    // dereferenced below.
    auto made = host.instantiate(0, 0, 44100.0f);
    ASSERT_NE(nullptr, AaxProbe::Probe::last);
    // The version and vendor the plug-in saw through the host callback match the answers checked
    // in HostCallbackAnswers.
    EXPECT_EQ(2048, AaxProbe::Probe::last->masterVersion);
    EXPECT_STREQ("VST2AAX", AaxProbe::Probe::last->hostVendor);
}

namespace {
// A host collection that cannot make effect descriptors.
class NoDescriptors : public AAX_ICollection {
public:
    // The null result sends the scan down its failure path.
    AAX_IEffectDescriptor* NewDescriptor() override { return nullptr; }
    AAX_Result AddEffect(const char*, AAX_IEffectDescriptor*) override {
        // Counts registrations, so the test can show that no effect was added without a
        // descriptor.
        ++effects;
        return AAX_SUCCESS;
    }
    AAX_Result SetManufacturerName(const char* name) override {
        // Copied into a string, so the check after the scan does not depend on how long the
        // caller's text lives.
        manufacturer = name;
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) override {
        package = name;
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(uint32_t v) override {
        version = v;
        return AAX_SUCCESS;
    }
    int effects = 0;
    std::string manufacturer, package;
    uint32_t version = 0;
};
}  // namespace

TEST_F(WrapperDescriptionTest, WithoutDescriptorTheScanFailsButNamesTheMaker) {
    NoDescriptors collection;
    // The scan reports the error, yet the maker, package and version checked below have reached
    // the collection by then.
    EXPECT_EQ(AAX_ERROR_NULL_OBJECT, GetEffectDescriptions(&collection));
    EXPECT_EQ(0, collection.effects);
    EXPECT_EQ("Tester", collection.manufacturer);
    EXPECT_EQ("Probe", collection.package);
    EXPECT_EQ(1234u, collection.version);
    EXPECT_EQ(nullptr, AaxProbe::Probe::last) << "the temporary instance is closed";
    // A null collection gives the same error as a null descriptor.
    EXPECT_EQ(AAX_ERROR_NULL_OBJECT, GetEffectDescriptions(nullptr));
}
