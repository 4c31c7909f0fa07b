// What a host's scan finds: the plug-in library loaded as a host loads it and
// asked who it is, before its open and after, with its content and with no
// content reachable. Either way the answers are those of the shipped
// "pluginDescription.json": hosts keep what a scan found, and a scan may come
// before the content is installed. Without content the instance plays
// nothing.

#include "platform/vst2/aeffectx.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

// Each scan loads the plug-in library, creates an instance with this callback as its host, and
// reads an Identity from it before effOpen and again after. It then plays a note through eight
// blocks, closes the instance and unloads the library. The test compares these readings with an
// Identity parsed straight from the JSON, so the expected values don't pass through the plug-in.
// Both scans share one temporary support folder, so the scan without content has to come first.
VstIntPtr VSTCALLBACK scanningHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
        case audioMasterVersion:
            // Must not be zero: the entry point returns no instance to a host that does not answer
            // its version.
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        default:
            return 0;
    }
}

// Everything a scan reads of an instance.
struct Identity {
    VstInt32 uniqueId = 0;
    VstInt32 version = 0;
    bool synth = false;
    bool editor = false;
    // Zero is a real channel count, so -1 keeps an unfilled field from passing for an answer.
    VstInt32 inputs = -1;
    VstInt32 outputs = -1;
    std::string name, vendor, product;
    VstIntPtr vendorVersion = 0;
    VstIntPtr category = 0;
    int editorWidth = 0;
    int editorHeight = 0;

    // A new field must be added here too, or a mismatch in it goes unnoticed.
    bool operator==(const Identity& o) const {
        return uniqueId == o.uniqueId && version == o.version && synth == o.synth && editor == o.editor &&
               inputs == o.inputs && outputs == o.outputs && name == o.name && vendor == o.vendor &&
               product == o.product && vendorVersion == o.vendorVersion && category == o.category &&
               editorWidth == o.editorWidth && editorHeight == o.editorHeight;
    }
};

// GoogleTest finds this by argument-dependent lookup and prints both identities when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const Identity& i) {
    return out << "id " << i.uniqueId << ", version " << i.version << ", synth " << i.synth << ", editor "
               << i.editor << " " << i.editorWidth << "x" << i.editorHeight << ", " << i.inputs << " in, "
               << i.outputs << " out, \"" << i.name << "\" by \"" << i.vendor << "\" (\"" << i.product
               << "\"), vendor version " << i.vendorVersion << ", category " << i.category;
}

std::string text(AEffect* e, VstInt32 opcode) {
    // Zeroed, so an opcode that writes nothing reads as an empty string.
    char buffer[kVstMaxVendorStrLen + 1] = {};
    e->dispatcher(e, opcode, 0, 0, buffer, 0.0f);
    return buffer;
}

Identity identityOf(AEffect* e) {
    Identity i;
    i.uniqueId = e->uniqueID;
    i.version = e->version;
    i.synth = (e->flags & effFlagsIsSynth) != 0;
    i.editor = (e->flags & effFlagsHasEditor) != 0;
    i.inputs = e->numInputs;
    i.outputs = e->numOutputs;
    i.name = text(e, effGetEffectName);
    i.vendor = text(e, effGetVendorString);
    i.product = text(e, effGetProductString);
    i.vendorVersion = e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0.0f);
    i.category = e->dispatcher(e, effGetPlugCategory, 0, 0, nullptr, 0.0f);
    // The plug-in hands back a pointer to its own rectangle; without one the sizes stay 0.
    ERect* rect = nullptr;
    if (e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0.0f) && rect) {
        i.editorWidth = rect->right - rect->left;
        i.editorHeight = rect->bottom - rect->top;
    }
    return i;
}

// The identity the shipped description gives, read here from the file.
Identity shippedIdentity() {
    const std::string path =
        TestSupport::sourceDir() + "/content/Ostreline/Plumrose 2/Plumrose 2.vykz/pluginDescription.json";
    picojson::value v;
    const std::string error = picojson::parse(v, TestSupport::readFile(path));
    // The lookups below need an object. Valid JSON of another type also throws, with an empty
    // parser message.
    if (!error.empty() || !v.is<picojson::object>()) throw std::runtime_error(path + ": " + error);
    const auto str = [&](const char* key) { return v.get(key).get<std::string>(); };
    // picojson yields int64_t only for numbers written as integers: 1 is accepted, 1.0 is not.
    const auto num = [&](const char* key) { return static_cast<int>(v.get(key).get<int64_t>()); };
    Identity i;
    const std::string id = str("vstid");
    // The first character lands in the highest byte: "OsP2" becomes 0x4F735032. The id must have
    // four characters.
    i.uniqueId = CCONST(id[0], id[1], id[2], id[3]);
    // The same key also fills vendorVersion, so the record's version and the effGetVendorVersion
    // answer must agree.
    i.version = num("vendorVersion");
    i.synth = v.get("isSynth").get<bool>();
    i.editor = true;
    i.inputs = num("numInputs");
    i.outputs = num("numOutputs");
    i.name = str("name");
    i.vendor = str("vendorName");
    i.product = str("productName");
    i.vendorVersion = num("vendorVersion");
    i.category = num("pluginCategory");
    i.editorWidth = num("editorWidth");
    i.editorHeight = num("editorHeight");
    return i;
}

class PluginIdentity : public ::testing::Test {
protected:
    // Loads the library, makes an instance, reads who it is, opens it, reads
    // again and renders a note's first blocks into `rendered`, then closes
    // it and unloads the library.
    std::vector<Identity> scan(std::vector<float>& rendered) {
        // Gets two entries, before and after effOpen; it stays empty if loading fails, and the
        // expectations here report that.
        std::vector<Identity> seen;
        const std::string path = TestSupport::binaryDir() + "/plugins/Plumrose2.so";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, library) << dlerror();
        if (!library) return seen;
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
        AEffect* e = entry ? entry(&scanningHost) : nullptr;
        EXPECT_NE(nullptr, e);
        if (e) {
            seen.push_back(identityOf(e));
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            seen.push_back(identityOf(e));
            // Rate and block size are set before processing is switched on, and match what
            // scanningHost answers.
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            VstMidiEvent note{};
            note.type = kVstMidiType;
            note.byteSize = sizeof note;
            // Note-on, key 69, velocity 110. Velocity 0 would mean note-off, and silence would
            // then prove nothing.
            note.midiData[0] = char(0x90);
            note.midiData[1] = 69;
            note.midiData[2] = 110;
            VstEvents events{};
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<VstEvent*>(&note);
            e->dispatcher(e, effProcessEvents, 0, 0, &events, 0.0f);
            for (int block = 0; block < 8; ++block) {
                // Nothing clears these arrays, so processReplacing must write every sample,
                // silence included.
                float left[256], right[256];
                float* outputs[2] = {left, right};
                e->processReplacing(e, nullptr, outputs, 256);
                rendered.insert(rendered.end(), left, left + 256);
            }
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            // effClose deletes the instance, so e is dead from here on.
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
        // Comes last because the instance's code lives in the library.
        dlclose(library);
        return seen;
    }

    // Declared before env, whose initialiser uses its path.
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv env{"CORVANE_APPLICATION_SUPPORT", dir.path()};
};

}  // namespace

TEST_F(PluginIdentity, AHostSeesTheShippedIdentityWithOrWithoutTheContent) {
    const Identity shipped = shippedIdentity();
    // Pins the file itself: a wrong version in both file and plug-in would still compare equal.
    ASSERT_EQ(1, shipped.vendorVersion) << "the shipped version";
    ASSERT_TRUE(shipped.synth);

    // Nothing in the Application Support folder: no content reachable.
    std::vector<float> rendered;
    for (const Identity& seen : scan(rendered)) EXPECT_EQ(shipped, seen) << "without content";
    // Eight blocks of 256 make 2048 samples; with an empty vector the silence loop would pass
    // unchecked.
    ASSERT_EQ(8u * 256u, rendered.size());
    for (float sample : rendered) ASSERT_EQ(0.0f, sample) << "without content the instance plays nothing";

    TestSupport::copyTree(TestSupport::binaryDir() + "/content", dir.path());
    // scan appends, so the silent samples are dropped first.
    rendered.clear();
    for (const Identity& seen : scan(rendered)) EXPECT_EQ(shipped, seen) << "with the content";
}
