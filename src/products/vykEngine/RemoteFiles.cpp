/*
 * Fetches one location for a content script and holds the wait to the time the configuration
 * allows. fetchRemoteFile reads the settings afresh on each call, picks the budget the request is
 * charged to, hands the process-wide server its folders and address rule, and then makes one
 * blocking call. Budgets are thread-local: loadBudget serves while a LoadScope is open, callBudget
 * otherwise. A budget also remembers what its user was told, so starting it again lets the same
 * message appear again. The server's setters must run before serverCall, because the request is
 * judged by what they set.
 */
#include "src/products/vykEngine/RemoteFiles.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/ServerInterface.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/String.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <type_traits>

namespace Vyk {
namespace ScriptApi {

const char* const NetworkSettings::kKeyPrefix = "network.";
const char* const NetworkSettings::kEnabledKey = "network.enabled";
const char* const NetworkSettings::kAllowLocalAddressesKey = "network.allowLocalAddresses";
const char* const NetworkSettings::kRequestTimeoutKey = "network.requestTimeoutMs";
const char* const NetworkSettings::kBudgetKey = "network.budgetMs";

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAlertTitle = "Vykor Engine";
constexpr int kMaxTimeMs = 10 * 60 * 1000;

// Leaves `value` alone for a missing key or an unknown word such as "maybe", so the caller must
// pass in the default. " Yes " reads as true, since blanks and case are dropped first.
void readBool(const Corvane::Configuration& configuration, const char* key, bool& value) {
    const std::string text = Poco::toLower(Poco::trim(configuration.getString(key, "")));
    if (text == "true" || text == "yes" || text == "on" || text == "1")
        value = true;
    else if (text == "false" || text == "no" || text == "off" || text == "0")
        value = false;
}

void readMs(const Corvane::Configuration& configuration, const char* key, int& value) {
    const std::string text = Poco::trim(configuration.getString(key, ""));
    // Only digits pass, which turns away signs, decimals and units. Nine digits are at most
    // 999999999, which fits an int, so atoi cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return;
    // Numbers outside the range are moved to its ends, not ignored: "0" becomes 1 and "900000"
    // becomes 600000.
    value = std::clamp(std::atoi(text.c_str()), 1, kMaxTimeMs);
}

// The time the requests of one load or one script callback share, and what
// its user was told already. Trivially destructible: a thread-local object
// with a destructor would keep the library loaded until its thread ends.
struct Budget {
    static constexpr size_t kMaxTold = 16;

    unsigned long long callId = 0;
    bool open = false;
    Clock::duration total{};
    Clock::duration spent{};
    // A fixed array of hashes, not a set of strings, because a container that frees memory would
    // break the trivial destruction asserted below.
    std::array<size_t, kMaxTold> told{};  // what was told, hashed
    size_t toldCount = 0;

    void start(unsigned long long id, int budgetMs) {
        callId = id;
        open = true;
        total = std::chrono::milliseconds(budgetMs);
        spent = Clock::duration::zero();
        // Resetting the count is enough to forget everything: tell() reads only the first
        // toldCount entries, and older hashes are overwritten.
        toldCount = 0;
    }
    // A request can end a little after its limit, so `spent` may pass `total`: 10020 ms of 10000
    // leaves 0 here, not -20.
    Clock::duration remaining() const { return std::max(total - spent, Clock::duration::zero()); }
    bool isSpent() const { return spent >= total; }
    // True the first time for `what`; never once kMaxTold things were told
    // (a script asking many hosts is not to flood the user).
    bool tell(const std::string& what) {
        const size_t key = std::hash<std::string>()(what);
        for (size_t i = 0; i < toldCount; ++i)
            if (told[i] == key) return false;
        if (toldCount == told.size()) return false;
        told[toldCount++] = key;
        return true;
    }
};

static_assert(std::is_trivially_destructible<Budget>::value, "a thread-local Budget must not pin the library");

// How many LoadScopes are open on this thread. Above zero, requests are charged to loadBudget
// whatever script call they come from.
thread_local int loadDepth = 0;
thread_local Budget loadBudget;
thread_local Budget callBudget;

Budget& currentBudget(int budgetMs) {
    if (loadDepth > 0) {
        // The load's budget starts with its first request, not with the scope, because the amount
        // is known only here. Later requests of the same load keep that total, even if the setting
        // has changed since.
        if (!loadBudget.open) loadBudget.start(0, budgetMs);
        return loadBudget;
    }
    // Outside any script call (native code asking directly) every request
    // is a budget of its own.
    const unsigned long long id = DukglueExecBudget::callId();
    // Restarts for a new call id and goes on for the same one. With 10000 ms, two requests of call
    // 7 that take 3000 and 4000 leave 3000 for a third, while call 8 begins with 10000 again.
    if (!callBudget.open || id == 0 || callBudget.callId != id) callBudget.start(id, budgetMs);
    return callBudget;
}

std::string schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : Poco::toLower(url.substr(0, colon));
}

std::string scriptName() {
    const std::string name = DukglueScriptName::current();
    return name.empty() ? std::string("(unnamed)") : name;
}

// `what` alone decides whether this was told before; the message is not compared, so it may vary
// without causing a second alert.
void tell(Budget& budget, const std::string& what, const std::string& message) {
    if (budget.tell(what)) CrossPlatformAlert(kAlertTitle, message);
}

// What the user must learn of a refused request.
void tellRefusal(Budget& budget, const std::string& url, const Corvane::RequestOutcome& outcome) {
    const std::string script = "The script " + scriptName();
    switch (outcome.failure) {
        case Corvane::RequestFailure::Scheme:
            // The key sets how often the user is alerted: once per scheme here, once per complete
            // location for folders, and once per host in the cases below.
            tell(budget, "scheme " + schemeOf(url),
                 script + " asked for " + Corvane::ServerInterface::urlForLog(url) +
                     ": only http and https addresses and files of the installation may be fetched. "
                     "The request was refused.");
            break;
        case Corvane::RequestFailure::Folder:
            tell(budget, "folder " + url,
                 script + " asked for " + Corvane::ServerInterface::urlForLog(url) +
                     ": a script reads only files of the content's own folders, never your presets, "
                     "configuration or log. The request was refused.");
            break;
        case Corvane::RequestFailure::LocalAddress:
            tell(budget, "local " + outcome.host,
                 script + " asked for " + outcome.host +
                     ", a host of this computer or of a local network. The request was refused (the setting \"" +
                     NetworkSettings::kAllowLocalAddressesKey + "\" of \"config.properties\" allows it).");
            break;
        case Corvane::RequestFailure::Secure:
            tell(budget, "secure " + outcome.host,
                 script + " asked for " + outcome.host +
                     " over https, but no verified secure connection could be made (an unknown or "
                     "mismatched certificate, or no TLS there). The request was refused.");
            break;
        default:
            break;
    }
}

}  // namespace

NetworkSettings NetworkSettings::read(const Corvane::Configuration* configuration) {
    NetworkSettings settings;
    if (!configuration) return settings;
    readBool(*configuration, kEnabledKey, settings.enabled);
    readBool(*configuration, kAllowLocalAddressesKey, settings.allowLocalAddresses);
    readMs(*configuration, kRequestTimeoutKey, settings.requestTimeoutMs);
    readMs(*configuration, kBudgetKey, settings.budgetMs);
    return settings;
}

RequestBudget::LoadScope::LoadScope() {
    // Only the outermost scope closes the old budget. A nested one finds the depth above zero and
    // leaves the running budget as it is.
    if (loadDepth++ == 0) loadBudget.open = false;
}

RequestBudget::LoadScope::~LoadScope() {
    if (--loadDepth == 0) loadBudget.open = false;
}

std::string fetchRemoteFile(const std::string& url, const FileSystem* userFolder,
                            const std::vector<std::string>& contentFolders,
                            const Corvane::Configuration* configuration) {
    // The cast also yields null for a null pointer, so a missing user folder and one of another
    // kind both end here, before any budget is touched.
    const auto* folder = dynamic_cast<const PhysicalFileSystem*>(userFolder);
    if (!folder) return {};
    const NetworkSettings settings = NetworkSettings::read(configuration);
    const std::string scheme = schemeOf(url);
    const bool network = scheme == "http" || scheme == "https";
    // Chosen before the checks below, since even a request that is never sent needs the budget to
    // know whether its message was given already.
    Budget& budget = currentBudget(settings.budgetMs);
    if (network && !settings.enabled) {
        if (budget.tell("off")) {
            const std::string line = "Network requests of the content are off (" +
                                     std::string(NetworkSettings::kEnabledKey) + "): " +
                                     Corvane::ServerInterface::urlForLog(url) + " was not fetched";
            CrossPlatformLogMessage(line.c_str());
        }
        return {};
    }
    // Silent, because the request that used up the budget has already raised the alert at the end
    // of this function. "file" locations pass, as they cost no budget.
    if (network && budget.isSpent()) return {};

    std::string body;
    Corvane::RequestOutcome outcome;
    try {
        Corvane::GlobalServerInterface& server = Corvane::GlobalServerInterface::instance();
        server.setLocalRoot(folder->getRoot().toString());
        // "file" locations name files below the user folder as ever, but
        // only those of the content are read.
        server.setLocalFolders(contentFolders.empty() ? std::vector<std::string>{std::string()} : contentFolders);
        server.setAllowLocalAddresses(settings.allowLocalAddresses);
        // Never past the budget, nor past the script's own execution budget
        // (the script is stopped at its end anyway).
        auto limit = std::min<Clock::duration>(std::chrono::milliseconds(settings.requestTimeoutMs), budget.remaining());
        // The smallest of three limits wins: with a timeout of 5000 ms, 3000 left in the budget
        // and 8000 left to the script, the call gets 3000.
        limit = std::min<Clock::duration>(limit, std::chrono::milliseconds(DukglueExecBudget::remainingMs()));
        const Clock::time_point started = Clock::now();
        const bool ok = server.serverCall(
            url, body, Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()), outcome);
        if (network) {
            // The wait is the script's, as a sleep is: charged to its call.
            const Clock::duration waited = Clock::now() - started;
            budget.spent += waited;
            DukglueExecBudget::chargeWait(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count());
        }
        // Drops whatever a failed call has already put into the body, so a script never takes part
        // of a file for the whole.
        if (!ok) body.clear();
    } catch (...) {
        body.clear();
    }
    tellRefusal(budget, url, outcome);
    // Can be true only for the request that has just used up the budget, as later ones return
    // above; that is why outcome.host names the last host. A body that did arrive is still
    // returned.
    if (network && budget.isSpent())
        tell(budget, "budget",
             "The script " + scriptName() + " waited " + std::to_string(settings.budgetMs) +
                 " ms in all for the network, the last time for " + outcome.host +
                 ": its further requests fail at once (the setting \"" + NetworkSettings::kBudgetKey +
                 "\" of \"config.properties\" sets this time).");
    return body;
}

}  // namespace ScriptApi
}  // namespace Vyk
