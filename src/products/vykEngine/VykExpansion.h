#pragma once
// One unit of content: the main content or one further archive of the same
// plug-in. It opens the file system of its path (a packed archive, a zip
// archive or a folder), reads its "contentDescription.json", and lists what
// it holds: presets ("presets/", any depth, ".vykp"), multisamples
// ("multisamples/", top level only, ".vykm") and samples ("samples/", any
// depth, ".vyks"). Entries are paths relative to their folder
// ("Leads/Saw.vykp"), in the file system's listing order; the extension test
// is exact and case-sensitive; hidden files are not content.
//
// Nothing here reports to the user: a path that does not open, a missing
// folder or description, wrong types in the description all end in empty
// lists or default fields.
//
// Two list data sources show the samples and the multisamples in list views;
// every rescan tells them their new sizes (samples first).
//
// Threads: built and rescanned on the UI thread. A rescan replaces the file
// system and the lists under the project's content gate (VykProject.h), so
// a reader on another thread that holds a read scope never sees them
// replaced under it. The description does not change after construction.

#include "patterns/Serializable.h"
#include "src/vstkit/IAbstractTextDataSource.h"

#include <memory>
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Vyk {

class FileSystem;
class VykProject;

class VykExpansion {
public:
    // "contentDescription.json":
    //   "name"         string  display name        "Factory" when absent
    //   "vendor"       string  vendor name         ""
    //   "vstid"        string  the plug-in's id    ""
    //   "expansionID"  string  the expansion's id  the "vstid" just taken
    // A member of another type counts as absent.
    class ContentDescription : public Corvane::Serializable {
    public:
        using Corvane::Serializable::getState;
        using Corvane::Serializable::setState;

        static const std::string kNameKey;         // "name"
        static const std::string kVendorKey;       // "vendor"
        static const std::string kVstIdKey;        // "vstid"
        static const std::string kExpansionIdKey;  // "expansionID"

        // Every text empty (a text that does not parse leaves it so).
        ContentDescription();
        ~ContentDescription() override;

        // Writes the four keys into `state` (made an object when it is not
        // one), keeping its other members.
        void getState(picojson::value& state) override;
        // Takes each key as described above; always true.
        bool setState(const picojson::value& state) override;

        std::string name;
        std::string vendor;
        std::string vstid;
        std::string expansionID;
    };

    // A list data source over one of the expansion's lists.
    class IProjectDataSource : public Corvane::IAbstractTextDataSource {
    public:
        explicit IProjectDataSource(VykExpansion& expansion) : _expansion(expansion) {}
        VykExpansion& getExpansion() const { return _expansion; }

    protected:
        VykExpansion& _expansion;
    };

    // The samples list: one row per entry, its text the entry. A row outside
    // the list throws std::out_of_range.
    class SamplesDataSource : public IProjectDataSource {
    public:
        using IProjectDataSource::IProjectDataSource;
        int getNumberOfItems() const override;
        std::string getRowText(int row) const override;
    };

    // The multisamples list, likewise.
    class MultiSamplesDataSource : public IProjectDataSource {
    public:
        using IProjectDataSource::IProjectDataSource;
        int getNumberOfItems() const override;
        std::string getRowText(int row) const override;
    };

    // "contentDescription.json"
    static const char* const kDescriptionFileName;

    // Opens and lists the content of `path` (rescan below), then reads the
    // description: from the content's own file system, else from the folder
    // that holds `path` (an archive without a description of its own takes
    // the one lying beside it), else "{}". `project` may be null (no gate).
    VykExpansion(VykProject* project, const std::string& path);
    ~VykExpansion();
    VykExpansion(const VykExpansion&) = delete;
    VykExpansion& operator=(const VykExpansion&) = delete;

    // Re-opens the file system and lists the content again, then tells the
    // list data sources. When the path opens neither as a file nor as a
    // folder, the expansion has no file system and empty lists.
    void reloadExpansionContents();

    const ContentDescription& getDescription() const { return _description; }
    // The expansion id (the description's "expansionID").
    const std::string& getId() const { return _description.expansionID; }
    const std::string& getPath() const { return _path; }
    VykProject* getProject() const { return _project; }
    // The content's file system (every read of the content goes through it),
    // or null.
    FileSystem* getFileSystem() const { return _fileSystem.get(); }
    const std::vector<std::string>& getPresets() const { return _presets; }
    const std::vector<std::string>& getMultisamples() const { return _multisamples; }
    const std::vector<std::string>& getSamples() const { return _samples; }
    SamplesDataSource& getSamplesDataSource() const { return *_samplesSource; }
    MultiSamplesDataSource& getMultiSamplesDataSource() const { return *_multisamplesSource; }

    // --- Script members (UI thread, inside scripts) -----------------------------------

    static void registerScripts(duk_context* heap);
    // The description's name and id.
    std::string scriptGetName() const;
    std::string scriptGetID() const;
    // The lists' counts and entries; an entry outside the list is null.
    int scriptGetNumMultisamples() const;
    const char* scriptGetMultisample(int index) const;
    int scriptGetNumSamples() const;
    const char* scriptGetSample(int index) const;
    int scriptGetNumPresets() const;
    const char* scriptGetPreset(int index) const;
    // Asks the hub to load the preset of that index; nothing outside the list.
    void scriptLoadPreset(int index);
    // The whole file of the content ("" when it cannot be read or there is no
    // file system).
    std::string scriptReadFile(const std::string& path) const;
    // Runs the file's text as a script through the hub (nothing for a file
    // that cannot be read).
    void scriptImportFile(const std::string& path);

private:
    ContentDescription _description;
    std::string _path;
    VykProject* _project;
    std::unique_ptr<FileSystem> _fileSystem;
    std::unique_ptr<SamplesDataSource> _samplesSource;
    std::unique_ptr<MultiSamplesDataSource> _multisamplesSource;
    std::vector<std::string> _presets;
    std::vector<std::string> _multisamples;
    std::vector<std::string> _samples;
};

}  // namespace Vyk
