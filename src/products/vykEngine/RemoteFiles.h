#pragma once
// "getRemoteFile" as the instrument offers it to content scripts: the user's
// say in "config.properties", the time a load or a script callback may spend
// waiting for the network, and what the user is told.
//
// Settings (keys of "config.properties"; scripts cannot write them):
//   network.enabled              "false" turns every http and https request
//                                of the content off ("file" locations still
//                                read); on by default
//   network.allowLocalAddresses  "true" lets scripts ask hosts of this
//                                computer and of local networks; off by default
//   network.requestTimeoutMs     the whole of one request: name lookup,
//                                connection and body (5000)
//   network.budgetMs             what the requests of one load, or of one
//                                script callback, may take together (10000)
//
// A load is what a RequestBudget::LoadScope spans: the content's scripts when
// the instance starts, the editor's scripts when it opens. Anything else
// that runs script code (a timer, a callback, an evaluation) is one script
// callback: its outermost interpreter call. Once a budget is spent its
// further requests fail at once.
//
// The user is told by an alert titled "Vykor Engine", once per load or
// callback and kind (and host), and of at most 16 things per load or callback: when the budget runs out (naming the script and the
// host), and when a request is refused because of its scheme, because its
// host is local, because no verified secure connection could be made, or
// because a "file" location lies outside the content.
// Other failures (a 404, a host that does not answer) are the empty text
// and nothing more, as ever. Each request is logged by the server with its
// host.
//
// Threads: the UI thread, like every script.

#include <string>
#include <vector>

namespace Corvane {
class Configuration;
}

namespace Vyk {

class FileSystem;

namespace ScriptApi {

struct NetworkSettings {
    static const char* const kKeyPrefix;               // "network."
    static const char* const kEnabledKey;              // "network.enabled"
    static const char* const kAllowLocalAddressesKey;  // "network.allowLocalAddresses"
    static const char* const kRequestTimeoutKey;       // "network.requestTimeoutMs"
    static const char* const kBudgetKey;               // "network.budgetMs"

    bool enabled = true;
    bool allowLocalAddresses = false;
    int requestTimeoutMs = 5000;
    int budgetMs = 10000;

    // The settings of the configuration (may be null: the defaults). A value
    // that does not read as its type keeps the default; times are held
    // between 1 ms and 10 minutes.
    static NetworkSettings read(const Corvane::Configuration* configuration);
};

class RequestBudget {
public:
    // Makes every request until the outermost scope of the thread closes
    // share one budget (scopes inside it join it).
    class LoadScope {
    public:
        LoadScope();
        ~LoadScope();
        LoadScope(const LoadScope&) = delete;
        LoadScope& operator=(const LoadScope&) = delete;
    };
};

// The body of `url`, or the empty text on any failure, through the
// process-wide server interface (created on first use): "file" locations
// name files below the root folder of the user folder's file system (which
// must be a folder file system; without one the answer is empty) and read
// only those inside `contentFolders` (the content's own folders or
// archives: never the user's presets, configuration, quick slots or log; a
// request for another is refused and told), http and https as the settings
// of `configuration` (may be null) allow, within the current budget (see
// above and src/vstkit/ServerInterface.h). Blocks the calling (UI) thread
// until the transfer ends.
std::string fetchRemoteFile(const std::string& url, const FileSystem* userFolder,
                            const std::vector<std::string>& contentFolders,
                            const Corvane::Configuration* configuration);

}  // namespace ScriptApi
}  // namespace Vyk
