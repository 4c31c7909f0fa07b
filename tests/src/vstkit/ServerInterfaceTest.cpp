// The server interface: HTTP and HTTPS requests against local servers (with
// certificates made here), the schemes and addresses refused, "file"
// locations below the local root, the bounds on size and time, and queued
// downloads with their events on the UI thread.
#include "src/vstkit/ServerInterface.h"

#include "patterns/Json.h"
#include "patterns/ThreadSafety.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/LocalHttpServer.h"
#include "support/SystemLogCapture.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/UiThreadFixture.h"

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace Corvane;
using TestSupport::LocalHttpServer;

namespace {

// Every event of a server, with the thread it arrived on.
class EventLog : public ServerInterface::DownloadObserver {
public:
    struct Entry {
        std::string kind;
        FileDownloadDefinition definition;
        bool onUiThread;
        const void* sender;
    };
    explicit EventLog(ServerInterface* server) : DownloadObserver(server) {}
    ~EventLog() override { unregisterDownloadEvents(); }

    void onDownloadStarted(const void* s, const FileDownloadDefinition& d) override { add("started", s, d); }
    void onDownloadFailed(const void* s, const FileDownloadDefinition& d) override { add("failed", s, d); }
    void onDownloadProgress(const void* s, const FileDownloadDefinition& d) override { add("progress", s, d); }
    void onDownloadCompleted(const void* s, const FileDownloadDefinition& d) override { add("completed", s, d); }
    void onDownloadCompletedBackground(const void* s, const FileDownloadDefinition& d) override {
        add("background", s, d);
    }

    std::vector<Entry> entries() const {
        Mutex::ScopedLock lock(_mutex);
        return _entries;
    }
    // The kinds, progress reports left out.
    std::vector<std::string> kinds() const {
        std::vector<std::string> result;
        for (const auto& e : entries())
            if (e.kind != "progress")
                result.push_back(e.kind + " " + e.definition.uri);
        return result;
    }
    bool has(const std::string& kind, const std::string& uri) const {
        for (const auto& e : entries())
            if (e.kind == kind && e.definition.uri == uri)
                return true;
        return false;
    }

private:
    void add(const std::string& kind, const void* sender, const FileDownloadDefinition& d) {
        Mutex::ScopedLock lock(_mutex);
        _entries.push_back({kind, d, UiThreadRunnableChecker()(), sender});
    }
    mutable Mutex _mutex;
    std::vector<Entry> _entries GUARDED_BY(_mutex);
};

// Follows one download and counts its hooks.
class Follower : public ServerInterface::SingleDownloadObserver {
public:
    using SingleDownloadObserver::SingleDownloadObserver;
    ~Follower() override { unregisterDownloadEvents(); }
    void downloadStarted() override { ++started; }
    void downloadFailed() override { ++failed; }
    void downloadProgress() override { ++progress; }
    void downloadCompleted() override { ++completed; }
    void downloadCompletedBackground() override { ++background; }
    std::atomic<int> started{0}, failed{0}, progress{0}, completed{0}, background{0};
};

FileDownloadDefinition download(const std::string& uri, const std::string& target = "",
                                const std::string& cached = "") {
    FileDownloadDefinition d;
    d.uri = uri;
    d.targetFile = target;
    d.cachedFile = cached;
    return d;
}

// A server on loopback that talks the way an attacker would: to each
// connection, once the client has said something, it sends `opening` at
// once and then the bytes of `drip`, over and over, one every `dripMs`,
// until the client goes (an empty drip: silence). It gives up on a
// connection only after kHoldMs, longer than any socket timeout a test
// sets and far longer than any deadline it gives: a request that ends
// while the server still holds it was ended by the client's own bound,
// whenever the machine let either side run; one the server outlasted
// (outlasted()) was not.
class TricklingServer {
public:
    static constexpr int kHoldMs = 60000;

    TricklingServer(std::string opening, std::string drip, int dripMs)
        : _opening(std::move(opening)), _drip(std::move(drip)), _dripMs(dripMs) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener, 16) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no test listener");
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        _stop = true;
        _thread.join();
        for (std::thread& t : _connections)
            t.join();
        ::close(_listener);
    }
    std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + "/x";
    }
    // Connections the server held to the end of kHoldMs, the client still there.
    int outlasted() const { return _outlasted.load(); }

private:
    bool waitFor(int fd, short events) {
        pollfd p{fd, events, 0};
        while (!_stop) {
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void serve() {
        while (waitFor(_listener, POLLIN)) {
            const int fd = ::accept(_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            _connections.emplace_back([this, fd] {
                talk(fd);
                ::close(fd);
            });
        }
    }
    void talk(int fd) {
        char buffer[4096];
        if (!waitFor(fd, POLLIN) || ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
        if (!_opening.empty() && ::send(fd, _opening.data(), _opening.size(), MSG_NOSIGNAL) < 0)
            return;
        const int drips = std::max(1, kHoldMs / std::max(1, _dripMs));
        for (int i = 0; !_stop; ++i) {
            if (i == drips) {
                ++_outlasted;
                return;
            }
            for (int waited = 0; waited < _dripMs && !_stop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Whatever the client says; nothing at all once it has closed.
            if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0)
                return;
            if (_drip.empty())
                continue;
            if (::send(fd, &_drip[size_t(i) % _drip.size()], 1, MSG_NOSIGNAL) < 0)
                return;
        }
    }

    const std::string _opening;
    const std::string _drip;
    const int _dripMs;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _outlasted{0};
    std::thread _thread;
    std::vector<std::thread> _connections;  // only the serving thread adds, before the join
};

class ServerInterfaceTest : public TestSupport::UiThreadTest {
protected:
    void SetUp() override {
        UiThreadTest::SetUp();
        server = std::make_unique<ServerInterface>();
        server->setAllowLocalAddresses(true);  // the test servers listen on loopback
    }
    void TearDown() override {
        server.reset();
        UiThreadTest::TearDown();
    }

    std::string get(const std::string& location, bool* ok = nullptr) {
        std::string text = "untouched";
        const bool result = server->serverCall(location, text);
        if (ok)
            *ok = result;
        return result ? text : (text == "untouched" ? "<false>" : "<false, result changed>");
    }

    // Why a text request failed (None when it succeeded).
    RequestFailure failureOf(const std::string& location, Poco::Timespan limit = Poco::Timespan(2, 0)) {
        std::string text;
        RequestOutcome outcome;
        const bool ok = server->serverCall(location, text, limit, outcome);
        EXPECT_EQ(ok, outcome.failure == RequestFailure::None) << location;
        return outcome.failure;
    }

    // Runs the UI timer until pred holds (bounded by the hang guard).
    bool uiUntil(const std::function<bool()>& pred) {
        return TestSupport::eventually([&] {
            if (pred())
                return true;
            clock.advance(100);
            return false;
        });
    }

    TestSupport::TempDir temp;
    LocalHttpServer http;
    std::unique_ptr<ServerInterface> server;
};

}  // namespace

// --- HTTP ------------------------------------------------------------------

TEST_F(ServerInterfaceTest, ARequestIsAPlainGetWithTheUserAgentAndOnlyStatus200Succeeds) {
    http.on("/news.txt?x=1", LocalHttpServer::ok(std::string("hello\0world", 11)));
    EXPECT_EQ(std::string("hello\0world", 11), get(http.url("/news.txt?x=1")));
    ASSERT_EQ(1u, http.requests().size());
    const auto request = http.requests()[0];
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/news.txt?x=1", request.target);
    EXPECT_EQ("HTTP/1.1", request.version);
    EXPECT_EQ("Vykor", request.headers.at("user-agent"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(http.port()), request.headers.at("host"));

    http.on("/moved", LocalHttpServer::status(301, "Moved Permanently", "Location: /news.txt?x=1\r\n", "see there"));
    http.on("/found", LocalHttpServer::status(302, "Found", "Location: /news.txt?x=1\r\n"));
    http.on("/empty", LocalHttpServer::status(204, "No Content"));
    http.on("/error", LocalHttpServer::status(500, "Internal Server Error", "", "oops"));
    for (const char* target : {"/missing", "/moved", "/found", "/empty", "/error"}) {
        const size_t before = http.requests().size();
        EXPECT_EQ("<false>", get(http.url(target))) << target;
        EXPECT_EQ(before + 1, http.requests().size()) << target << ": no redirect followed";
    }
}

TEST_F(ServerInterfaceTest, AJsonResultIsTheParsedBody) {
    http.on("/data.json", LocalHttpServer::ok("{\"a\":1,\"b\":[true]}"));
    http.on("/broken.json", LocalHttpServer::ok("{\"a\":"));
    picojson::value value;
    ASSERT_TRUE(server->serverCall(http.url("/data.json"), value));
    long a = 0;
    EXPECT_TRUE(Json::read(value, "a", a));
    EXPECT_EQ(1, a);
    picojson::value untouched(std::string("kept"));
    EXPECT_FALSE(server->serverCall(http.url("/broken.json"), untouched));
    EXPECT_FALSE(server->serverCall(http.url("/missing.json"), untouched));
    EXPECT_EQ("kept", untouched.get<std::string>());
}

TEST_F(ServerInterfaceTest, EachRequestClosesThePreviousConnectionBeforeOpeningItsOwn) {
    http.on("/a", LocalHttpServer::ok("A"));
    http.on("/b", LocalHttpServer::ok("B"));
    EXPECT_FALSE(server->hasSession());
    EXPECT_EQ("A", get(http.url("/a")));
    EXPECT_TRUE(server->hasSession()) << "the connection stays open after the request";
    EXPECT_EQ("B", get(http.url("/b")));
    ASSERT_TRUE(http.waitForLog("request 2 GET /b"));
    EXPECT_EQ((std::vector<std::string>{"open 1", "request 1 GET /a", "close 1", "open 2", "request 2 GET /b"}),
              http.log());

    server->clearSession();
    EXPECT_FALSE(server->hasSession());
    EXPECT_TRUE(http.waitForLog("close 2"));
}

TEST_F(ServerInterfaceTest, TheTargetIsThePathAndQueryAndOnlyWebSchemesAreAsked) {
    http.on("/", LocalHttpServer::ok("root"));
    http.on("/?q=1", LocalHttpServer::ok("root query"));
    http.on("/a%20b?c%20d", LocalHttpServer::ok("blanks"));
    http.on("/x", LocalHttpServer::ok("x"));
    const std::string host = "127.0.0.1:" + std::to_string(http.port());
    EXPECT_EQ("root", get("http://" + host));
    EXPECT_EQ("root query", get("http://" + host + "?q=1"));
    EXPECT_EQ("blanks", get("http://" + host + "/a b?c d"));
    EXPECT_EQ("x", get("HTTP://" + host + "/x"));
    EXPECT_EQ("x", get("http://someone:secret@" + host + "/x"));
    const size_t asked = http.requests().size();

    // Every other scheme is refused before any lookup or connection.
    for (const std::string scheme : {"ftp", "gopher", "vykor", "ws", "data", "javascript", "mailto", "ldap"})
        EXPECT_EQ(RequestFailure::Scheme, failureOf(scheme + "://" + host + "/x")) << scheme;
    EXPECT_EQ(asked, http.requests().size());
}

TEST_F(ServerInterfaceTest, LocationsWithoutAHostOrWithControlCharactersAreRefusedBeforeAnyRequest) {
    http.on("/x", LocalHttpServer::ok("x"));
    const std::string host = "127.0.0.1:" + std::to_string(http.port());
    for (const std::string& location :
         {std::string(), std::string("127.0.0.1/x"), std::string("http:///x"), std::string("http://:80/x"),
          std::string("unknown://127.0.0.1/x"),  // not a web scheme
          "http://" + host + "/x\r\nX-Injected: 1", "http://" + host + "/x?a=\n", "http://" + host + "/x\t",
          std::string("http://[bad/x")}) {
        EXPECT_EQ("<false>", get(location)) << location;
    }
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(ServerInterfaceTest, ABodyOverTheSizeBoundIsRefused) {
    // The stated default: a declared 16 MiB + 1 is refused before reading.
    http.on("/huge", LocalHttpServer::ok(std::string((16u << 20) + 1, 'h')));
    EXPECT_EQ("<false>", get(http.url("/huge")));
    server->clearSession();

    ServerInterface::Limits limits = server->getLimits();
    limits.maxBodyBytes = 1000;
    server->setLimits(limits);
    http.on("/at", LocalHttpServer::ok(std::string(1000, 'a')));
    http.on("/over", LocalHttpServer::ok(std::string(1001, 'o')));
    http.on("/undeclared-at", LocalHttpServer::okUntilClose({std::string(600, 'u'), std::string(400, 'u')}));
    http.on("/undeclared-over", LocalHttpServer::okUntilClose({std::string(600, 'u'), std::string(401, 'u')}));
    EXPECT_EQ(1000u, get(http.url("/at")).size());
    EXPECT_EQ("<false>", get(http.url("/over")));
    EXPECT_EQ(1000u, get(http.url("/undeclared-at")).size());
    EXPECT_EQ("<false>", get(http.url("/undeclared-over")));

    server->setLocalRoot(temp.path());
    temp.write("at.txt", std::string(1000, 'f'));
    temp.write("over.txt", std::string(1001, 'f'));
    EXPECT_EQ(1000u, get("file:///at.txt").size());
    EXPECT_EQ("<false>", get("file:///over.txt")) << "the bound holds for files too";
}

TEST_F(ServerInterfaceTest, ABodyShorterThanItsDeclaredLengthIsABrokenTransfer) {
    LocalHttpServer::Reply cut = LocalHttpServer::ok("");
    cut.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n";
    cut.parts = {std::string(50, 'c')};
    cut.closeAfter = true;
    http.on("/cut", cut);
    EXPECT_EQ("<false>", get(http.url("/cut")));
}

TEST_F(ServerInterfaceTest, ASilentOrDrippingServerCannotHoldTheCallerPastTheTimeBounds) {
    ServerInterface::Limits limits = server->getLimits();
    limits.sendReceiveTimeout = Poco::Timespan(0, 200000);
    limits.callTimeLimit = Poco::Timespan(0, 300000);
    server->setLimits(limits);
    // Silence ends at the receive timeout; a body whose every byte comes
    // well inside it, only at the call's time limit.
    const struct {
        const char* what;
        const char* opening;
        const char* drip;
    } cases[] = {
        {"silent", "", ""},
        {"dripping", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "d"},
    };
    for (const auto& c : cases) {
        TricklingServer trickling(c.opening, c.drip, 20);
        EXPECT_EQ("<false>", get(trickling.url("http"))) << c.what;
        EXPECT_EQ(0, trickling.outlasted()) << c.what << ": the server, not a bound, ended the call";
        server->clearSession();
    }
}

// --- HTTPS ---------------------------------------------------------------------

TEST_F(ServerInterfaceTest, HttpsAnswersOnlyWithACertificateOfATrustedAuthorityForTheHostAsked) {
    const TestSupport::TestCertificates certificates(temp.path());
    LocalHttpServer trusted(certificates.trusted());
    LocalHttpServer untrusted(certificates.untrusted());
    trusted.on("/x", LocalHttpServer::ok("over tls"));
    untrusted.on("/x", LocalHttpServer::ok("from anybody"));
    const std::string port = std::to_string(trusted.port());

    EXPECT_EQ(RequestFailure::Secure, failureOf(trusted.url("/x"))) << "the system's authorities do not know it";
    server->setExtraCertificateAuthority(certificates.authorityFile);
    EXPECT_EQ("over tls", get(trusted.url("/x")));
    EXPECT_EQ("over tls", get("https://127.0.0.1:" + port + "/x")) << "the address the certificate names";
    EXPECT_EQ(RequestFailure::Secure, failureOf(untrusted.url("/x")));

    // A name the certificate does not carry, although it leads to the server.
    server->setNameLookup([](const std::string&) {
        return std::vector<Poco::Net::IPAddress>{Poco::Net::IPAddress("127.0.0.1")};
    });
    EXPECT_EQ(RequestFailure::Secure, failureOf("https://elsewhere.test:" + port + "/x"));

    EXPECT_EQ(2u, trusted.requests().size());
    EXPECT_TRUE(untrusted.requests().empty());
}

// --- addresses ------------------------------------------------------------------

TEST_F(ServerInterfaceTest, HostsOfThisComputerOrALocalNetworkAreRefusedUnlessAllowed) {
    http.on("/x", LocalHttpServer::ok("x"));
    const std::string port = std::to_string(http.port());
    server->setAllowLocalAddresses(false);
    for (const std::string host : {"127.0.0.1", "0x7f000001", "2130706433", "127.1", "[::1]", "[::ffff:127.0.0.1]",
                                   "localhost", "0.0.0.0"})
        EXPECT_EQ(RequestFailure::LocalAddress, failureOf("http://" + host + ":" + port + "/x")) << host;
    // One local address among the answers is enough.
    server->setNameLookup([](const std::string&) {
        return std::vector<Poco::Net::IPAddress>{Poco::Net::IPAddress("93.184.216.34"),
                                                 Poco::Net::IPAddress("192.168.1.1")};
    });
    EXPECT_EQ(RequestFailure::LocalAddress, failureOf("http://mixed.test:" + port + "/x"));
    EXPECT_TRUE(http.requests().empty());

    server->setNameLookup(nullptr);
    server->setAllowLocalAddresses(true);
    EXPECT_EQ("x", get(http.url("/x")));
}

TEST(ServerInterfaceAddresses, LocalAddressesAreLoopbackLinkLocalPrivateAndUnspecified) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},       {"127.255.0.9", true},        {"10.1.2.3", true},
        {"172.16.0.1", true},      {"172.31.255.255", true},     {"172.32.0.1", false},
        {"172.15.0.1", false},     {"192.168.0.10", true},       {"192.169.0.1", false},
        {"169.254.169.254", true}, {"100.64.0.1", true},         {"100.128.0.1", false},
        {"0.0.0.0", true},         {"255.255.255.255", true},    {"8.8.8.8", false},
        {"93.184.216.34", false},  {"::", true},                 {"::1", true},
        {"fe80::1", true},         {"febf::1", true},            {"fec0::1", true},
        {"fc00::1", true},         {"fd12:3456::1", true},       {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false}, {"::127.0.0.1", true},        {"64:ff9b::c0a8:101", true},
        {"64:ff9b::808:808", false}, {"2001:db8::1", false},     {"2606:4700::1111", false},
        {"ff02::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ServerInterface::isLocalAddress(Poco::Net::IPAddress(c.first))) << c.first;
}

// --- what logs show of a location --------------------------------------------------

TEST(ServerInterfaceUrlForLog, TheUserInformationOfTheAuthorityIsLeftOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:pass@example.org/a?b=c", "http://example.org/a?b=c"},
        {"https://user@example.org:8443/x", "https://example.org:8443/x"},
        {"http://a@b@example.org/", "http://example.org/"},
        {"http://u:p@example.org", "http://example.org"},
        {"http://u:p@[::1]:80/x", "http://[::1]:80/x"},
        {"ftp://u:p@host/file", "ftp://host/file"},
        {"//u:p@example.org/x", "//example.org/x"},
        {"http://example.org/p@q", "http://example.org/p@q"},
        {"http://example.org?mail=a@b", "http://example.org?mail=a@b"},
        {"http://example.org#x@y", "http://example.org#x@y"},
        {"file:///a/b@c.txt", "file:///a/b@c.txt"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"a b://u:p@host/", "a b://u:p@host/"},
        {"not a location", "not a location"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ServerInterface::urlForLog(c.first)) << c.first;
}

// --- "file" locations --------------------------------------------------------

TEST_F(ServerInterfaceTest, FileLocationsReadOnlyRegularFilesInsideTheLocalRoot) {
    namespace fs = std::filesystem;
    const std::string root = temp.path() + "/root";
    temp.write("root/a/b.txt", "inside");
    temp.write("root/My Folder/x y.txt", "blanks");
    temp.write("secret.txt", "outside");
    temp.write("outside/x.txt", "outside too");
    temp.write("rootish/a/b.txt", "a sibling whose name starts like the root");
    fs::create_symlink("a/b.txt", root + "/link-in");
    fs::create_symlink("../secret.txt", root + "/link-out");
    fs::create_symlink(temp.path() + "/outside", root + "/dir-out");
    fs::create_symlink(temp.path() + "/rootish", root + "/sibling");
    ASSERT_EQ(0, ::mkfifo((root + "/fifo").c_str(), 0600));

    EXPECT_EQ("<false>", get("file:///a/b.txt")) << "no local root: nothing is read";

    // The root itself may be reached through a link.
    fs::create_symlink(root, temp.path() + "/root-link");
    for (const std::string& base : {root, root + "/", temp.path() + "/root-link"}) {
        server->setLocalRoot(base);
        for (const char* location : {"file:///a/b.txt", "file:a/b.txt", "file:////a/b.txt", "FILE:///a/b.txt",
                                     "file://ignored-host/a/b.txt", "file:///link-in"})
            EXPECT_EQ("inside", get(location)) << base << " " << location;
        EXPECT_EQ("blanks", get("file:///My%20Folder/x%20y.txt")) << base;
        EXPECT_EQ("blanks", get("file:///My Folder/x y.txt")) << base;
    }

    for (const char* location :
         {"file:///missing.txt", "file:///../secret.txt", "file:../secret.txt", "file:///a/../a/b.txt",
          "file:///%2e%2e/secret.txt", "file:///a/%2E%2E/../secret.txt", "file:////etc/passwd", "file:///link-out",
          "file:///dir-out/x.txt", "file:///sibling/a/b.txt", "file:///a", "file:///", "file:", "file:///fifo",
          "file:///a/b.txt%00.png"})
        EXPECT_EQ("<false>", get(location)) << location;
    EXPECT_TRUE(http.requests().empty());

    temp.write("root/data.json", "[1,2]");
    picojson::value value;
    ASSERT_TRUE(server->serverCall("file:///data.json", value));
    EXPECT_EQ(2u, value.get<picojson::array>().size());
}

// --- queued downloads --------------------------------------------------------

TEST_F(ServerInterfaceTest, ADownloadReportsStartProgressAndCompletionOnTheUiThread) {
    const std::string first(5000, 'f');
    const std::string rest(3000, 'r');
    LocalHttpServer::Reply reply = LocalHttpServer::ok(first + rest);
    reply.parts = {first, rest};
    reply.gateBefore = 1;
    http.on("/file.bin", reply);

    EventLog events(server.get());
    const auto wanted = download(http.url("/file.bin"), temp.file("target.bin"), temp.file("cache.bin"));
    Follower follower(server.get(), wanted);
    Follower other(server.get(), download(http.url("/file.bin"), temp.file("elsewhere.bin")));

    server->scheduleTask(wanted);
    ASSERT_TRUE(http.waitForGate());
    ASSERT_TRUE(uiUntil([&] {
        for (const auto& e : events.entries())
            if (e.kind == "progress" && e.definition.bytesDownloaded == first.size())
                return true;
        return false;
    })) << "progress shows the bytes received so far";
    EXPECT_GE(follower.progress.load(), 1);
    EXPECT_EQ(first.size(), follower.definition().bytesDownloaded);

    http.release();
    ASSERT_TRUE(uiUntil([&] { return events.has("completed", wanted.uri); }));
    EXPECT_EQ((std::vector<std::string>{"started " + wanted.uri, "background " + wanted.uri,
                                        "completed " + wanted.uri}),
              events.kinds());
    for (const auto& e : events.entries()) {
        EXPECT_EQ(e.kind != "background", e.onUiThread) << e.kind;
        EXPECT_EQ(wanted, e.definition);
        EXPECT_NE(nullptr, e.sender);
    }
    const auto completed = events.entries().back();
    EXPECT_EQ(first.size() + rest.size(), completed.definition.bytesDownloaded);
    EXPECT_FALSE(completed.definition.temporaryFile.empty());
    EXPECT_EQ(first + rest, TestSupport::readFile(wanted.targetFile));
    EXPECT_EQ(first + rest, TestSupport::readFile(wanted.cachedFile));

    EXPECT_EQ(1, follower.started.load());
    EXPECT_EQ(1, follower.background.load());
    EXPECT_EQ(1, follower.completed.load());
    EXPECT_FALSE(follower.isRegistered()) << "a single download observer leaves when its download completes";
    EXPECT_EQ(0, other.started + other.progress + other.completed + other.background + other.failed)
        << "an observer of another definition hears nothing";

    ASSERT_TRUE(uiUntil([&] { return !server->isWorkerActive(); }));
    const size_t reports = events.entries().size();
    clock.advance(1000);
    EXPECT_EQ(reports, events.entries().size()) << "no progress after the end";
}

TEST_F(ServerInterfaceTest, ADownloadWhoseCachedFileExistsCompletesAtOnceWithoutARequest) {
    EventLog events(server.get());
    temp.write("cache.bin", "cached bytes");
    const auto wanted = download(http.url("/never"), temp.file("target.bin"), temp.file("cache.bin"));
    server->scheduleTask(wanted);
    ASSERT_TRUE(uiUntil([&] { return events.has("completed", wanted.uri); }));
    EXPECT_EQ((std::vector<std::string>{"background " + wanted.uri, "completed " + wanted.uri}), events.kinds());
    EXPECT_EQ("cached bytes", TestSupport::readFile(wanted.targetFile));
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(ServerInterfaceTest, AFailedDownloadIsAnnouncedAndWritesNoTarget) {
    EventLog events(server.get());
    const auto wanted = download(http.url("/missing"), temp.file("target.bin"));
    server->scheduleTask(wanted);
    ASSERT_TRUE(uiUntil([&] { return events.has("failed", wanted.uri); }));
    EXPECT_EQ((std::vector<std::string>{"started " + wanted.uri, "failed " + wanted.uri}), events.kinds());
    EXPECT_FALSE(std::filesystem::exists(wanted.targetFile));
}

TEST_F(ServerInterfaceTest, AbortingFailsTheRunningDownloadAndDropsQueuedOnesSilently) {
    LocalHttpServer::Reply reply = LocalHttpServer::ok("abcdef");
    reply.parts = {"abc", "def"};
    reply.gateBefore = 1;
    http.on("/slow", reply);
    http.on("/next", LocalHttpServer::ok("next"));

    EventLog events(server.get());
    const auto running = download(http.url("/slow"), temp.file("slow.bin"));
    const auto queued = download(http.url("/next"), temp.file("next.bin"));
    const auto alsoQueued = download(http.url("/next"), temp.file("next2.bin"));
    Follower follower(server.get(), queued);
    server->scheduleTask(running);
    server->scheduleTask(queued);
    server->scheduleTask(alsoQueued);
    ASSERT_TRUE(http.waitForGate());

    follower.abort();  // the queued one, through its observer
    EXPECT_FALSE(follower.isRegistered());
    EXPECT_EQ(2u, server->queuedTaskCount());

    server->abortTasks(false);
    EXPECT_EQ(0u, server->queuedTaskCount());
    http.release();  // the next piece arrives and the copy sees the abort
    ASSERT_TRUE(uiUntil([&] { return events.has("failed", running.uri); }));
    ASSERT_TRUE(uiUntil([&] { return !server->isWorkerActive(); }));
    clock.advance(500);
    EXPECT_EQ((std::vector<std::string>{"started " + running.uri, "failed " + running.uri}), events.kinds());
    EXPECT_FALSE(std::filesystem::exists(running.targetFile));
    EXPECT_FALSE(std::filesystem::exists(queued.targetFile));
    EXPECT_FALSE(std::filesystem::exists(alsoQueued.targetFile));
    EXPECT_EQ(0, follower.started + follower.failed + follower.completed);
}

// --- the process-wide server ---------------------------------------------------

TEST_F(ServerInterfaceTest, TheGlobalServerGoesWithTheSingletonsEvenWhileADownloadRuns) {
    EXPECT_EQ(nullptr, *GlobalServerInterface::getInstancePtr(true));
    GlobalServerInterface& global = GlobalServerInterface::instance();
    EXPECT_EQ(&global, *GlobalServerInterface::getInstancePtr(true));
    global.setAllowLocalAddresses(true);
    ServerInterface::Limits limits = global.getLimits();
    limits.sendReceiveTimeout = Poco::Timespan(0, 200000);
    global.setLimits(limits);

    LocalHttpServer::Reply reply = LocalHttpServer::ok("abcdef");
    reply.parts = {"abc", "def"};
    reply.gateBefore = 1;
    http.on("/slow", reply);
    EventLog* events = new EventLog(&global);
    global.scheduleTask(download(http.url("/slow"), temp.file("slow.bin")));
    ASSERT_TRUE(http.waitForGate());
    delete events;

    Housekeeper::cleanup();  // waits for the download (the receive timeout ends it)
    EXPECT_EQ(nullptr, *GlobalServerInterface::getInstancePtr(true));
}

// --- time bounds that are waited for --------------------------------------------

namespace {

class SlowServerInterfaceTest : public ServerInterfaceTest {
protected:
    // Sockets that would wait longer than a TricklingServer holds on: what
    // ends a request before the server gives up is its deadline.
    void untilTheServerGivesUp() {
        ServerInterface::Limits limits = server->getLimits();
        limits.connectTimeout = Poco::Timespan(2 * TricklingServer::kHoldMs / 1000, 0);
        limits.sendReceiveTimeout = Poco::Timespan(2 * TricklingServer::kHoldMs / 1000, 0);
        server->setLimits(limits);
    }
};

}  // namespace

TEST_F(SlowServerInterfaceTest, OneDeadlineBoundsTheWholeRequestHowEverTheServerTrickles) {
    // Every case keeps each single read well inside any socket timeout: a
    // byte comes every 200 ms, and the sockets would wait far longer than
    // the server holds on. Only the request's deadline can end it.
    untilTheServerGivesUp();
    const TestSupport::TestCertificates certificates(temp.path());
    server->setExtraCertificateAuthority(certificates.authorityFile);
    struct Case {
        const char* what;
        const char* scheme;
        std::string opening;
        std::string drip;
    };
    const std::vector<Case> cases = {
        {"a header value dripped", "http", "HTTP/1.1 200 OK\r\nX-Slow: ", "abcdefgh"},
        {"an endless 100 Continue", "http", "", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"a chunk extension dripped", "http", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=",
         "abcdefgh"},
        // A handshake record's header announcing 16 KiB, then its bytes.
        {"a TLS record dripped", "https", std::string("\x16\x03\x03\x40\x00", 5), "abcdefgh"},
        {"a silent TLS server", "https", "", ""},
        {"a silent server", "http", "", ""},
    };
    const Poco::Timespan limit(1, 0);
    for (const Case& c : cases) {
        TricklingServer trickling(c.opening, c.drip, 200);
        EXPECT_NE(RequestFailure::None, failureOf(trickling.url(c.scheme), limit)) << c.what;
        EXPECT_EQ(0, trickling.outlasted()) << c.what << ": the server, not the deadline, ended the request";
        server->clearSession();
    }
}

TEST_F(SlowServerInterfaceTest, RequestsInARowToASilentServerEachEndByTheirOwnDeadline) {
    untilTheServerGivesUp();
    TricklingServer silent("", "", 50);
    for (const Poco::Timespan& limit : {Poco::Timespan(0, 500000), Poco::Timespan(0, 500000), Poco::Timespan(0, 1000)}) {
        EXPECT_NE(RequestFailure::None, failureOf(silent.url("http"), limit));
        EXPECT_EQ(0, silent.outlasted()) << limit.totalMicroseconds() << " us: the server ended the request";
    }
}

TEST_F(SlowServerInterfaceTest, ASilentNameLookupIsAbandonedAtTheCallsDeadline) {
    http.on("/x", LocalHttpServer::ok("x"));
    auto gate = std::make_shared<TestSupport::Gate>();
    auto lookups = std::make_shared<std::atomic<int>>(0);
    server->setNameLookup([gate, lookups](const std::string&) {
        ++*lookups;
        gate->wait();
        return std::vector<Poco::Net::IPAddress>{Poco::Net::IPAddress("127.0.0.1")};
    });
    const std::string location = "http://silent.test:" + std::to_string(http.port()) + "/x";
    for (int i = 0; i < ServerInterface::kMaxPendingLookups; ++i)
        EXPECT_EQ(RequestFailure::Lookup, failureOf(location, Poco::Timespan(0, 100000))) << i;
    // Every helper is still waiting: the next lookup is not even started
    // (were it waited for, this call would hold the test for a minute).
    EXPECT_EQ(RequestFailure::Lookup, failureOf(location, Poco::Timespan(60, 0)));
    EXPECT_EQ(ServerInterface::kMaxPendingLookups, lookups->load()) << "a lookup past the most pending was started";

    // Once the helpers are done (their answers go nowhere), lookups go on.
    gate->open();
    EXPECT_TRUE(TestSupport::eventually([&] { return failureOf(location) == RequestFailure::None; }));
    EXPECT_EQ(1u, http.requests().size());
}

TEST_F(SlowServerInterfaceTest, APlainHttpServerBehindHttpsGetsNothingInTheClear) {
    http.on("/x", LocalHttpServer::ok("in the clear"));
    const std::string location = "https://127.0.0.1:" + std::to_string(http.port()) + "/x";
    EXPECT_EQ(RequestFailure::Secure, failureOf(location, Poco::Timespan(0, 500000)));
    EXPECT_TRUE(http.requests().empty());
}

// --- failures that are absorbed, and logged -------------------------------------

namespace {

struct ThrowingBackgroundListener {
    void onCompletedBackground(const void*, const FileDownloadDefinition&) {
        throw std::runtime_error("index not writable");
    }
};

}  // namespace

TEST_F(ServerInterfaceTest, AFailingNameLookupIsLoggedAndTheRequestFailsAtTheLookup) {
    server->setNameLookup([](const std::string&) -> std::vector<Poco::Net::IPAddress> {
        throw std::runtime_error("resolver gone");
    });
    RequestFailure failure = RequestFailure::None;
    const std::string log = TestSupport::systemLogWhile([&] { failure = failureOf("http://failing.test/x"); });
    EXPECT_EQ(RequestFailure::Lookup, failure);
    EXPECT_NE(log.find("A name lookup failed: resolver gone"), std::string::npos) << log;
}

TEST_F(ServerInterfaceTest, AFailingBackgroundCompletionIsLoggedAndTheCompletionStillAnnounced) {
    EventLog events(server.get());
    ThrowingBackgroundListener listener;
    server->downloadCompletedBackgroundEvent +=
        Poco::delegate(&listener, &ThrowingBackgroundListener::onCompletedBackground);
    temp.write("cache.bin", "cached bytes");
    const auto wanted = download(http.url("/never"), temp.file("target.bin"), temp.file("cache.bin"));
    bool completed = false;
    const std::string log = TestSupport::systemLogWhile([&] {
        server->scheduleTask(wanted);
        completed = uiUntil([&] { return events.has("completed", wanted.uri); });
    });
    server->downloadCompletedBackgroundEvent -=
        Poco::delegate(&listener, &ThrowingBackgroundListener::onCompletedBackground);
    EXPECT_TRUE(completed);
    EXPECT_NE(log.find("A download's background completion failed: index not writable"), std::string::npos) << log;
    EXPECT_EQ("cached bytes", TestSupport::readFile(wanted.targetFile));
}
