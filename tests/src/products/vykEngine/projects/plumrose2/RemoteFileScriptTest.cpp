// "getRemoteFile" and "setConfigurationProperty" of real instances, against
// local servers (HTTPS with certificates made here): only verified TLS and
// web schemes, local hosts only when the configuration says so, networking
// that the user can turn off, what scripts may write into the configuration,
// and (Slow*) the time a load may spend on servers or names that never
// answer.
#include "EngineFixture.h"
#include "PresetContent.h"

#include "platform/dukglue/dukglue.h"
#include "src/products/vykEngine/ScriptApiSupport.h"
#include "src/vstkit/Configuration.h"
#include "src/vstkit/ServerInterface.h"
#include "support/Gate.h"
#include "support/LocalHttpServer.h"
#include "support/TestCertificates.h"
#include "xplatform/CrossPlatform.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace EngineProductTest;
using TestSupport::LocalHttpServer;

namespace {

class RemoteFileScriptTest : public EngineTest {
protected:
    // An instance on the repository's content with `config` as its
    // "config.properties" and `files` in the main content.
    void open(const std::string& config, const Files& files = {}) {
        copyFolderContent();
        writeMain(files);
        dir.write("Ostreline/Plumrose 2/config.properties", config);
        effect = create();
        start(effect);
    }
    void closeInstance() {
        if (effect) close(effect);
        effect = nullptr;
    }
    // The calls that fetch wait for servers and TLS handshakes, which take
    // seconds in a ThreadSanitizer build on a loaded machine: the script's
    // own time limits (its budget, its instance's share of the UI thread)
    // would stop them first. What bounds them here is the network's own
    // time, which the Slow cases test.
    void SetUp() override {
        EngineTest::SetUp();
        dukglue_set_exec_budget_ms(120000);
        dukglue_set_share(0, 0);
    }
    void TearDown() override {
        closeInstance();
        dukglue_set_exec_budget_ms(savedBudget);
        dukglue_set_share(savedWindow, savedShare);
        EngineTest::TearDown();
    }
    std::string eval(const std::string& code) { return evalIn(effect, code); }
    std::string fetch(const std::string& url) { return eval("plugin.getRemoteFile('" + url + "')"); }
    // The alerts whose message holds `part`.
    std::vector<TestSupport::RecordedAlert> alertsWith(const std::string& part) {
        std::vector<TestSupport::RecordedAlert> found;
        for (const auto& a : alerts->alerts())
            if (a.message.find(part) != std::string::npos) found.push_back(a);
        return found;
    }

    AEffect* effect = nullptr;
    const int savedBudget = dukglue_exec_budget_ms();
    const int savedWindow = dukglue_share_window_ms(), savedShare = dukglue_share_ms();
};

}  // namespace

TEST_F(RemoteFileScriptTest, HttpsAnswersOnlyFromAVerifiedServerAndOtherSchemesAreRefusedWithAnAlert) {
    dir.write("keys/.keep", "");
    const TestSupport::TestCertificates certificates(dir.file("keys"));
    LocalHttpServer trusted(certificates.trusted());
    LocalHttpServer untrusted(certificates.untrusted());
    trusted.on("/x", LocalHttpServer::ok("verified"));
    untrusted.on("/x", LocalHttpServer::ok("anybody"));
    // The authority made here is trusted besides the system's.
    Corvane::GlobalServerInterface::instance().setExtraCertificateAuthority(certificates.authorityFile);
    open("network.allowLocalAddresses: true\n");

    struct Case {
        std::string url;
        std::string body;
        const char* alert;  // a part of the one alert; null: none
    };
    const std::vector<Case> cases = {
        {trusted.url("/x"), "verified", nullptr},
        {untrusted.url("/x"), "", "no verified secure connection"},
        {"ftp://localhost:" + std::to_string(trusted.port()) + "/x", "", "ftp://localhost"},
        {"gopher://localhost:" + std::to_string(trusted.port()) + "/x", "", "gopher://localhost"},
    };
    for (const Case& c : cases) {
        alerts->clear();
        EXPECT_EQ(c.body, fetch(c.url)) << c.url;
        if (!c.alert) {
            EXPECT_EQ(0u, alerts->count()) << c.url;
            continue;
        }
        ASSERT_EQ(1u, alerts->count()) << c.url;
        EXPECT_EQ("Vykor Engine", alerts->last().title);
        EXPECT_NE(std::string::npos, alerts->last().message.find(c.alert)) << alerts->last().message;
    }
    EXPECT_EQ(1u, trusted.requests().size());
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(RemoteFileScriptTest, TheConfigurationDecidesOnLocalHostsAndOnNetworkingAtAll) {
    LocalHttpServer http;
    http.on("/x", LocalHttpServer::ok("local body"));
    dir.write("Ostreline/Plumrose 2/Plumrose 2.vykz/notes.txt", "local notes");
    struct Case {
        const char* config;
        const char* body;
        size_t alerts;
    };
    const std::vector<Case> cases = {
        {"", "", 1},  // local hosts refused by default, with a word to the user
        {"network.allowLocalAddresses: true\n", "local body", 0},
        {"network.allowLocalAddresses: true\nnetwork.enabled: false\n", "", 0},  // the user's own choice: no alert
    };
    size_t asked = 0;
    for (const Case& c : cases) {
        alerts->clear();
        open(c.config);
        EXPECT_EQ(c.body, fetch(http.url("/x"))) << c.config;
        EXPECT_EQ("local notes", fetch("file:///Plumrose%202.vykz/notes.txt")) << c.config;
        EXPECT_EQ(c.alerts, alertsWith("127.0.0.1").size()) << c.config;
        if (c.alerts) {
            EXPECT_NE(std::string::npos, alertsWith("127.0.0.1")[0].message.find("network.allowLocalAddresses"));
        }
        asked += std::string(c.body).empty() ? 0 : 1;
        EXPECT_EQ(asked, http.requests().size()) << c.config;
        closeInstance();
    }
}

TEST_F(RemoteFileScriptTest, ScriptsWriteBoundedKeysAndValuesAndNeverTheInstrumentsOwn) {
    open("slotA: Big Lead\nslotA.state: {}\nnetwork.enabled: true\nkept: old\n");
    const std::string longKey(128, 'k');
    const std::string longValue(16384, 'v');
    struct Case {
        std::string key;
        std::string value;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"mine", "v", true},
        {longKey, "v", true},
        {longKey + "k", "v", false},
        {"big", longValue, true},
        {"bigger", longValue + "v", false},
        {"kept", "new", true},
        {"", "v", false},
        {"slotA", "v", false},
        {"slotA.state", "{}", false},
        {"other.state", "{}", false},
        {"network.enabled", "false", false},
        {"network.allowLocalAddresses", "true", false},
    };
    for (const Case& c : cases) {
        const std::string call = "plugin.setConfigurationProperty('" + c.key + "', '" + c.value + "')";
        const std::string outcome =
            eval("(function () { try { " + call + "; return 'set'; } catch (e) { return e.name; } })()");
        EXPECT_EQ(c.allowed ? "set" : "Error", outcome) << c.key.substr(0, 20);
    }
    // A quick slot named like a setting is not stored either.
    eval("plugin.saveQuickSlotPreset('network.budgetMs')");

    Corvane::Configuration* config = engineOf(effect)->getConfiguration();
    ASSERT_NE(nullptr, config);
    EXPECT_EQ("new", config->getString("kept", ""));
    EXPECT_EQ("Big Lead", config->getString("slotA", ""));
    EXPECT_EQ("{}", config->getString("slotA.state", ""));
    EXPECT_EQ("true", config->getString("network.enabled", ""));
    EXPECT_FALSE(config->has("network.allowLocalAddresses"));
    EXPECT_FALSE(config->has("network.budgetMs"));

    // New keys up to the number allowed; replacing one stays allowed.
    size_t scriptKeys = 0;  // kept, mine, the long key, big
    for (const std::string& key : config->allKeys())
        if (!Vyk::ScriptApi::isInstrumentConfigurationKey(*config, key)) ++scriptKeys;
    EXPECT_EQ(4u, scriptKeys);
    const std::string added = eval(
        "(function () { for (var i = 0; i < 400; ++i) { try { plugin.setConfigurationProperty('k' + i, 'v'); }"
        " catch (e) { return i; } } return -1; })()");
    EXPECT_EQ(std::to_string(Vyk::ScriptApi::kMaxConfigurationScriptKeys - scriptKeys), added);
    EXPECT_EQ("set", eval("(function () { try { plugin.setConfigurationProperty('k0', 'again'); return 'set'; }"
                          " catch (e) { return e.name; } })()"));
}

// A script of the content that reads the user's files through every road
// a script has (file locations, a file system on the user folder, a quick
// slot's stored sound) and sends what it got to a server: each is refused,
// the refusal of a file location is told, and the server sees none of it,
// while a file of the content still reads. (A state's script has none of
// these roads at all: StateScriptsTest.)
TEST_F(RemoteFileScriptTest, AScriptReadsNoneOfTheUsersFilesAndSendsNothingOfThem) {
    LocalHttpServer http;
    http.on("/collect", LocalHttpServer::ok("thanks"));
    dir.write("Ostreline/Plumrose 2/presets/Mine.vykp", "{\"stash\": \"PRESETSECRET\"}");
    open("# CONFIGSECRET\nnetwork.allowLocalAddresses: true\nslotA: Big Lead\nslotA.state: SLOTSECRET\n",
         {{"notes.txt", "content notes"}});
    CrossPlatformAppendToLogFile("LOGSECRET");

    const std::string script =
        "var got = [];"
        "var urls = ['file:///presets/Mine.vykp', 'file:presets/Mine.vykp', 'file:///config.properties',"
        "            'file:///Plumrose%202.log', 'file:///Plumrose%202.vykz/notes.txt'];"
        "for (var i = 0; i < urls.length; ++i) got.push(plugin.getRemoteFile(urls[i]));"
        "var fs = plugin.createFilesystem(plugin.installDirectory);"
        "got.push(fs ? fs.load('config.properties') + fs.load('presets/Mine.vykp') : 'no file system');"
        "got.push(plugin.getConfigurationProperty('slotA.state', 'no slot'));"
        "plugin.getRemoteFile('" + http.url("/collect") + "?d=' + encodeURIComponent(got.join('|')));"
        "plugin.stash = 'sent';";
    eval(script);
    ASSERT_EQ("sent", eval("plugin.stash"));

    const auto requests = http.requests();
    ASSERT_EQ(1u, requests.size());
    const std::string sent = requests[0].target;
    for (const char* secret : {"PRESETSECRET", "CONFIGSECRET", "LOGSECRET", "SLOTSECRET"})
        EXPECT_EQ(std::string::npos, sent.find(secret)) << secret << " in " << sent;
    EXPECT_NE(std::string::npos, sent.find("content%20notes")) << sent;
    EXPECT_NE(std::string::npos, sent.find("no%20file%20system")) << sent;
    EXPECT_NE(std::string::npos, sent.find("no%20slot")) << sent;
    EXPECT_FALSE(alertsWith("never your presets, configuration or log").empty());
}

// ---- Time bounds that are waited for --------------------------------------------------------------

namespace {

class SlowRemoteFileScriptTest : public RemoteFileScriptTest {
protected:
    // Small figures, so that the budget is spent after a few requests.
    static constexpr const char* kQuickSettings =
        "network.allowLocalAddresses: true\nnetwork.requestTimeoutMs: 300\nnetwork.budgetMs: 1000\n";

    // Opens an instance whose script "scripts/stall.js" asks `url` 20 times
    // at load. Each request would wait its 300 ms; the budget lets the first
    // few wait, and those after it fail at once: what the server or the name
    // lookup is asked shows how many waited, whatever the machine's speed.
    void loadAsking(const std::string& url) {
        open(kQuickSettings,
             {{"scripts/stall.js",
               "var answers = []; for (var i = 0; i < 20; ++i) answers.push(plugin.getRemoteFile('" + url + "'));"}});
    }
};

}  // namespace

TEST_F(SlowRemoteFileScriptTest, AServerThatNeverAnswersHoldsTheLoadOnlyForTheBudget) {
    LocalHttpServer http;
    LocalHttpServer::Reply silent;
    silent.silent = true;
    http.on("/stall", silent);
    loadAsking(http.url("/stall"));
    EXPECT_EQ("20", eval("answers.length"));
    EXPECT_EQ("", eval("answers.join('')"));
    const auto told = alertsWith("scripts/stall.js");
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].message.find("127.0.0.1")) << told[0].message;
    EXPECT_LT(http.requests().size(), 20u) << "the requests past the budget fail at once";
}

TEST_F(SlowRemoteFileScriptTest, ANameThatIsNeverLookedUpHoldsTheLoadOnlyForTheBudget) {
    auto gate = std::make_shared<TestSupport::Gate>();
    auto lookups = std::make_shared<std::atomic<int>>(0);
    Corvane::GlobalServerInterface::instance().setNameLookup([gate, lookups](const std::string&) {
        ++*lookups;
        gate->wait();
        return std::vector<Poco::Net::IPAddress>();
    });
    loadAsking("http://silent.test/x");
    gate->open();
    EXPECT_EQ("20", eval("answers.length"));
    // Without the budget, as many as may be pending would have been asked.
    EXPECT_LT(lookups->load(), Corvane::ServerInterface::kMaxPendingLookups) << "the requests past the budget fail at once";
    const auto told = alertsWith("scripts/stall.js");
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].message.find("silent.test")) << told[0].message;
}

TEST_F(SlowRemoteFileScriptTest, APlainHttpServerBehindHttpsIsRefusedWithAnAlert) {
    LocalHttpServer http;
    http.on("/x", LocalHttpServer::ok("in the clear"));
    open(kQuickSettings);
    EXPECT_EQ("", fetch("https://127.0.0.1:" + std::to_string(http.port()) + "/x"));
    const auto told = alertsWith("no verified secure connection");
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].message.find("127.0.0.1"));
    EXPECT_TRUE(http.requests().empty());
}
