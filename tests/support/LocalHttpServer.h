#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests that
// fetch remote files. One thread serves the connections one after the other
// and records what it saw; each target answers with a canned reply:
//
//     TestSupport::LocalHttpServer http;
//     http.on("/news.txt", LocalHttpServer::ok("hello"));
//     http.on("/old", LocalHttpServer::status(301, "Moved Permanently", "Location: /news.txt\r\n"));
//     fetch(http.url("/news.txt"));
//     http.requests()[0].headers["user-agent"]   // header names in lower case
//
// Unknown targets answer 404. After a reply the connection stays open for
// further requests until the client closes it (or the reply says close), so
// the log shows when a client lets a connection go: "open N", "request N
// GET /target", "close N" (N counts connections from 1). A second connection
// waits in the listen queue until the first one is closed.
//
// Replies can hold back their body: parts are sent one after the other, a
// gate holds the part at gateBefore until release(), dripMs pauses between
// parts, silent sends nothing at all. The server never blocks on a client
// that stops reading: sends give up when the server stops.
//
// Made with a TLS identity (support/TestCertificates.h) it speaks HTTPS:
// every connection starts with a TLS handshake (a failed one is logged as
// "handshake failed N"), and url() gives "https://localhost:PORT" + target.

#include "patterns/ThreadSafety.h"
#include "support/TestCertificates.h"

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Poco {
namespace Net {
class StreamSocket;
}
}  // namespace Poco

namespace TestSupport {

class LocalHttpServer {
public:
    struct Request {
        int connection = 0;
        std::string method;
        std::string target;
        std::string version;
        std::map<std::string, std::string> headers;  // lower-case names
    };

    struct Reply {
        std::string head;                // status line and header lines, each ending in CRLF
        std::vector<std::string> parts;  // the body, sent part after part
        int gateBefore = -1;             // wait for release() before this part
        int dripMs = 0;                  // pause between parts
        bool silent = false;             // answer nothing
        bool closeAfter = false;         // close the connection after the reply
    };

    // 200 with Content-Length.
    static Reply ok(const std::string& body, const std::string& extraHeaders = "");
    // Any status with Content-Length.
    static Reply status(int code, const std::string& reason, const std::string& extraHeaders = "",
                        const std::string& body = "");
    // 200 without Content-Length: the body ends when the server closes.
    static Reply okUntilClose(const std::vector<std::string>& parts);

    LocalHttpServer();
    explicit LocalHttpServer(const TestCertificates::Identity& tls);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void on(const std::string& target, const Reply& reply);
    uint16_t port() const { return _port; }
    // "http://127.0.0.1:PORT" + target, or "https://localhost:PORT" + target
    std::string url(const std::string& target) const;

    std::vector<Request> requests() const;
    std::vector<std::string> log() const;
    // Waits (at most the hang guard, support/Eventually.h) until the log
    // holds the entry.
    bool waitForLog(const std::string& entry) const;
    // Waits (at most the hang guard) until the part before the gate has
    // been sent.
    bool waitForGate() const;
    // Opens the gate of every reply.
    void release();

private:
    void serve();
    void serveConnection(Poco::Net::StreamSocket& socket, int connection);
    bool sendAll(Poco::Net::StreamSocket& socket, const std::string& data);
    void record(const std::string& entry);
    bool stopping() const;
    bool logged(const std::string& entry) const REQUIRES(_mutex);

    mutable Corvane::Mutex _mutex;
    mutable Corvane::ConditionVariable _changed;
    std::map<std::string, Reply> _replies GUARDED_BY(_mutex);
    std::vector<Request> _requests GUARDED_BY(_mutex);
    std::vector<std::string> _log GUARDED_BY(_mutex);
    bool _released GUARDED_BY(_mutex) = false;
    bool _atGate GUARDED_BY(_mutex) = false;
    bool _stop GUARDED_BY(_mutex) = false;
    uint16_t _port = 0;
    struct Listener;
    Listener* _listener = nullptr;
    struct Tls;
    Tls* _tls = nullptr;
    std::thread _thread;
};

}  // namespace TestSupport
