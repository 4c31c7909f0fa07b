/*
 * Runs a small HTTP or HTTPS server on one thread, which takes a connection, answers its requests
 * from a table of canned replies, closes it and then takes the next. Test threads fill the table
 * and read the recorded requests and log, while the server thread appends to them, all under one
 * mutex. One condition variable announces each change: a new log entry, a part held at the gate,
 * the release, the stop. Waits on sockets are cut into short steps, so that the stop flag is seen
 * soon and the destructor can join the thread.
 */
#include "support/LocalHttpServer.h"

#include "patterns/CaughtFailure.h"
#include "support/Eventually.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <sstream>

namespace TestSupport {

namespace {

// The longest one poll or send may block before the stop flag is looked at again.
const Poco::Timespan kPollStep(0, 20000);  // 20 ms
// What a wait for the server may take before a test gives up on it.
const std::chrono::seconds kWaitLimit = kHangGuard;

// Leaves out the blank line that ends a head: serveConnection adds it when it sends. Each line in
// `headers` must therefore bring its own CRLF.
std::string headWith(int code, const std::string& reason, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + headers;
}

}  // namespace

struct LocalHttpServer::Listener {
    Poco::Net::ServerSocket socket;
};

struct LocalHttpServer::Tls {
    Poco::Net::Context::Ptr context;
};

LocalHttpServer::Reply LocalHttpServer::ok(const std::string& body, const std::string& extraHeaders) {
    return status(200, "OK", extraHeaders, body);
}

LocalHttpServer::Reply LocalHttpServer::status(int code, const std::string& reason, const std::string& extraHeaders,
                                               const std::string& body) {
    Reply reply;
    // The length is that of `body` in bytes, so "hello" gives "Content-Length: 5". The client
    // relies on it to find the end of the body, as the connection stays open.
    reply.head = headWith(code, reason, "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders);
    reply.parts.push_back(body);
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::okUntilClose(const std::vector<std::string>& parts) {
    Reply reply;
    reply.head = headWith(200, "OK", "Connection: close\r\n");
    reply.parts = parts;
    // With no length in the head, only the close tells the client that the body is complete.
    reply.closeAfter = true;
    return reply;
}

LocalHttpServer::LocalHttpServer() {
    // Port 0 lets the system pick a free port, which is read back for url().
    _listener = new Listener{Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0))};
    _port = _listener->socket.address().port();
    // Started last: serve() uses _listener and _tls without a lock, so both must be set before the
    // thread runs and stay unchanged until it is joined.
    _thread = std::thread([this] { serve(); });
}

LocalHttpServer::LocalHttpServer(const TestCertificates::Identity& tls) {
    _tls = new Tls{new Poco::Net::Context(Poco::Net::Context::SERVER_USE, tls.keyFile, tls.certificateFile, "",
                                          Poco::Net::Context::VERIFY_NONE)};
    _listener = new Listener{Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0))};
    _port = _listener->socket.address().port();
    _thread = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    {
        Corvane::Mutex::ScopedLock lock(_mutex);
        // Set under the mutex, so a thread between testing _stop and waiting at the gate cannot
        // miss the notification below.
        _stop = true;
    }
    _changed.notifyAll();
    // The sockets are deleted only after the join, since the thread uses them until it returns.
    _thread.join();
    delete _listener;
    delete _tls;
}

void LocalHttpServer::on(const std::string& target, const Reply& reply) {
    Corvane::Mutex::ScopedLock lock(_mutex);
    // A second reply for the same target replaces the first, for requests that arrive from then
    // on.
    _replies[target] = reply;
}

std::string LocalHttpServer::url(const std::string& target) const {
    return (_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(_port) + target;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _requests;
}

std::vector<std::string> LocalHttpServer::log() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _log;
}

bool LocalHttpServer::logged(const std::string& entry) const {
    for (const auto& e : _log)
        if (e == entry)
            return true;
    return false;
}

bool LocalHttpServer::waitForLog(const std::string& entry) const {
    // One deadline for the whole wait: wakeups for other entries do not extend it.
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    Corvane::Mutex::ScopedLock lock(_mutex);
    while (!logged(entry))
        if (!_changed.waitUntil(_mutex, end))
            return logged(entry);
    return true;
}

bool LocalHttpServer::waitForGate() const {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    Corvane::Mutex::ScopedLock lock(_mutex);
    while (!_atGate)
        if (!_changed.waitUntil(_mutex, end))
            return _atGate;
    return true;
}

bool LocalHttpServer::stopping() const {
    Corvane::Mutex::ScopedLock lock(_mutex);
    return _stop;
}

void LocalHttpServer::release() {
    {
        Corvane::Mutex::ScopedLock lock(_mutex);
        // Never set back to false, so gates reached later, on this or another connection, do not
        // hold either.
        _released = true;
    }
    _changed.notifyAll();
}

void LocalHttpServer::record(const std::string& entry) {
    {
        Corvane::Mutex::ScopedLock lock(_mutex);
        // Appended under the mutex and announced after it is let go, so a woken waiter does not
        // run straight into the held lock.
        _log.push_back(entry);
    }
    _changed.notifyAll();
}

void LocalHttpServer::serve() {
    int connections = 0;
    for (;;) {
        if (stopping())
            return;
        try {
            if (!_listener->socket.poll(kPollStep, Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket socket = _listener->socket.acceptConnection();
            const int connection = ++connections;
            record("open " + std::to_string(connection));
            if (_tls) {
                Poco::Net::SecureStreamSocket secure;
                bool handshaken = false;
                try {
                    // A receive now gives up after two seconds, so a client that falls silent
                    // during the handshake does not hold up the only thread for good.
                    socket.setReceiveTimeout(Poco::Timespan(2, 0));
                    secure = Poco::Net::SecureStreamSocket::attach(socket, _tls->context);
                    handshaken = true;
                } catch (...) {
                    record("handshake failed " + std::to_string(connection));
                }
                if (handshaken)
                    serveConnection(secure, connection);
            } else {
                serveConnection(socket, connection);
            }
            try {
                socket.close();
            } catch (...) {
                Corvane::logCaughtFailure("Closing a test server connection");
            }
            record("close " + std::to_string(connection));
        } catch (...) {
            // The server goes on with the next connection.
            Corvane::logCaughtFailure("A test server connection");
        }
    }
}

void LocalHttpServer::serveConnection(Poco::Net::StreamSocket& socket, int connection) {
    socket.setSendTimeout(kPollStep);
    // Keeps what was received past the current head, so requests sent back to back in one packet
    // are answered in turn.
    std::string pending;
    for (;;) {
        // One request head.
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (stopping())
                return;
            if (!socket.poll(kPollStep, Poco::Net::Socket::SELECT_READ))
                continue;
            char buffer[4096];
            int n = 0;
            try {
                n = socket.receiveBytes(buffer, sizeof buffer);
            } catch (...) {
                // A failed receive counts as the client having left, the same as zero bytes.
                n = 0;
            }
            if (n <= 0)
                return;
            pending.append(buffer, size_t(n));
        }
        const std::string head = pending.substr(0, end);
        // The 4 is the blank line's CRLF CRLF. No request body is read: whatever follows is taken
        // as the start of the next head.
        pending.erase(0, end + 4);

        Request request;
        request.connection = connection;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream first(line);
        first >> request.method >> request.target >> request.version;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            // A name sent twice keeps its last value. "User-Agent: x" is stored as "user-agent"
            // with "x".
            request.headers[Poco::toLower(line.substr(0, colon))] = Poco::trim(line.substr(colon + 1));
        }

        // A copy, so the reply can be sent without the mutex while a test calls on() for the same
        // target.
        Reply reply;
        {
            Corvane::Mutex::ScopedLock lock(_mutex);
            _requests.push_back(request);
            auto it = _replies.find(request.target);
            reply = it != _replies.end() ? it->second : status(404, "Not Found", "", "not found");
        }
        record("request " + std::to_string(connection) + " " + request.method + " " + request.target);

        if (reply.silent) {
            // Holds the connection without a word until the client leaves.
            pending.clear();
            // Back to the reading loop, which returns once the client closes or the server stops.
            continue;
        }
        if (!sendAll(socket, reply.head + "\r\n"))
            return;
        for (size_t i = 0; i < reply.parts.size(); ++i) {
            // The default of -1 matches no part. With gateBefore 1, part 0 is sent first and part
            // 1 waits.
            if (int(i) == reply.gateBefore) {
                Corvane::Mutex::ScopedLock lock(_mutex);
                _atGate = true;
                _changed.notifyAll();
                while (!_released && !_stop)
                    _changed.wait(_mutex);
                if (_stop)
                    return;
            }
            if (i > 0 && reply.dripMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.dripMs));
            if (!sendAll(socket, reply.parts[i]))
                return;
        }
        if (reply.closeAfter)
            return;
    }
}

bool LocalHttpServer::sendAll(Poco::Net::StreamSocket& socket, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        if (stopping())
            return false;
        // A body of 150000 bytes goes out as pieces of 65536, 65536 and 18928 when each is taken
        // whole; after a partial send the next piece starts where that one ended.
        const int piece = int(std::min<size_t>(data.size() - sent, 65536));
        try {
            const int n = socket.sendBytes(data.data() + sent, piece);
            if (n <= 0)
                return false;
            sent += size_t(n);
        } catch (const Poco::TimeoutException&) {
            // The client is not reading right now; try again.
        } catch (...) {
            return false;  // the client has gone
        }
    }
    return true;
}

}  // namespace TestSupport
