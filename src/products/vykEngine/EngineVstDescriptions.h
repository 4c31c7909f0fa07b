#pragma once
// The plug-in description ("pluginDescription.json") and the host parameter
// description ("parameters.json") of the main content, one of each per
// process, shared by every plug-in instance.
//
//     EngineVst::Description* d = *EngineVst::Description::getInstancePtr();
//
// The first access reads the file from the main content (mainContentPath(),
// a packed archive or a folder of that name); it is never read again while
// the object exists. Both go with the other singletons when the last
// instance goes (Housekeeper), so a later first access reads the content
// again. A content that is missing, cannot be opened, or whose file is
// missing, empty or not a description leaves the parameter description
// empty, and the plug-in description with the identity the plug-in ships
// with (kShippedIdentity) and not complete, so that instances answer the
// host as they do with the content and stay inert; each after a system
// alert titled "Vykor Engine":
//
//   nothing at P             "Archive P is missing (searched for
//                            Ostreline/Plumrose 2/Plumrose 2.vykz in A, B)",
//                            from the first of the two only, and once per
//                            process for one P: a host that scans or
//                            reopens the plug-in is not told again
//   P there but refused      "Archive P cannot be read: permission denied.
//   (a folder: "Folder P")    Give every user read access to it (chmod a+r,
//                            as its owner or as root) or install Plumrose 2
//                            again.", from the first of the two only; for
//                            another reason than permission, its words and
//                            "Install Plumrose 2 again."
//   no file system for P     "P: empty or missing"
//   file refused (folder P)  "pluginDescription.json in P cannot be read: ..."
//                            / "Parameters.json in P cannot be read: ...", as
//                            above
//   file unusable            "pluginDescription.json in P: empty or missing"
//                            / "Parameters.json in P: empty or missing"
//
// Create them on the UI thread (the alert waits for the user). Once built
// they do not change and are read from any thread without a lock.
//
// Threads: built on the UI thread (an alert may wait for the user); read from
// any thread afterwards without a lock.

#include "patterns/Singleton.h"
#include "src/products/vykEngine/EngineVst.h"
#include "src/vstkit/ParametersDescription.h"
#include "src/vstkit/PluginDescription.h"

#include <string>

namespace Vyk {

class EngineVst::Description : public Corvane::JsonPluginDescription {
    CORVANE_SINGLETON(Description)
public:
    // "Vykor Engine"
    static const char* const kAlertTitle;
    // Who the plug-in is to a host without its content: the members of the
    // shipped "pluginDescription.json" that a host asks about (unique id,
    // names, vendor, synth flag and category, channel counts, programs, MIDI
    // out, tail, editor size, canDo strings), taken from that file when the
    // plug-in is built, as a description's JSON text, with the version.
    static const char* const kShippedIdentity;
    // The build's version as hosts read it: the project's version, major ×
    // 1000 + minor × 100 + patch × 10 + tweak (2000 for 2.0.0). The plug-in's
    // version is its code's, so a "vendorVersion" of the content is not read.
    static const int kVendorVersion;

    // True when the description was read from the main content.
    bool isComplete() const override;

    // What the user was told when a main content that is there could not
    // give the description (refused, or its file empty or missing), for the
    // editor of the inert instance; empty when it was read, or when there
    // was no content to read.
    const std::string& getContentFault() const;

    // kVendorVersion, with or without the content.
    int getVendorVersion() const override;

    // The engine's own directories (engineInstallDirectory and
    // engineUserDirectory), whatever the description's names say.
    Poco::Path getInstallPath() const override;
    Poco::Path getUserPath() const override;

    // The instrument renders a stereo pair and reads no input: the host's
    // output pins are always kOutputs and its input pins at most kMaxInputs,
    // whatever "numOutputs" and "numInputs" say (a file that says otherwise
    // is told once, when it is read). Fewer output pins than the instrument
    // writes would have it write past the host's buffers.
    static constexpr int kOutputs = 2;
    static constexpr int kMaxInputs = 2;
    int getNumOutputs() const override;
    int getNumInputs() const override;

private:
    Description();
    ~Description() override;

    bool fromContent = false;
    std::string contentFault;
};

class EngineVst::Parameters : public Corvane::JsonParametersDescription {
    CORVANE_SINGLETON(Parameters)
private:
    Parameters();
    ~Parameters() override;
};

}  // namespace Vyk
