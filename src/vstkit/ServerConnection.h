#pragma once
// How a request of ServerInterface reaches its host, step by step: the
// deadline of the whole call, the bounded name lookup, the TCP connection to
// an address that was checked, and the verified TLS layer over it. Each step
// throws RequestError naming what failed; ServerInterface alone uses them.
//
//     RequestDeadline deadline(Poco::Timespan(5, 0));
//     auto addresses = lookUpHost("example.org", nullptr, deadline);   // checked by the caller
//     Poco::Net::StreamSocket tcp = connectToHost(addresses, 443, deadline.capped(connectTimeout));
//     Poco::Net::SecureStreamSocket tls = secureConnection(tcp, "example.org", "", deadline);
//
// Threads: any thread but the audio thread.

#include "patterns/ThreadSafety.h"
#include "src/vstkit/ServerInterface.h"

#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace Corvane {

// A point in time by which a call must be over; unlimited when made from a
// span of 0 or less.
class RequestDeadline {
public:
    explicit RequestDeadline(const Poco::Timespan& limit);
    static RequestDeadline unlimited() { return RequestDeadline(Poco::Timespan(0)); }

    bool isUnlimited() const { return _unlimited; }
    bool passed() const;
    // What is left, never below 0 (unlimited: a day).
    Poco::Timespan remaining() const;
    // A socket timeout for the next step: `step`, shortened to what is left
    // and at least 1 ms (a socket timeout of 0 would mean none).
    Poco::Timespan timeout(const Poco::Timespan& step) const;
    // This deadline, or `limit` from now when that comes earlier.
    RequestDeadline capped(const Poco::Timespan& limit) const;

private:
    RequestDeadline() = default;
    std::chrono::steady_clock::time_point _end;
    bool _unlimited = true;

    friend class DeadlineWatch;
};

// Ends every read of a request's connection at its deadline. A socket's own
// timeouts bound one read each: a server that sends one byte before each
// would pass them all (a header, a chunk header or a TLS record dripped a
// byte at a time, an endless "100 Continue"). The watch shuts the reading
// side of the watched connection down when the deadline passes, so whatever
// read is waiting, in the toolkit's parsing or inside the TLS library, ends
// at once, and so does every later one (a TLS close included). It holds its
// own duplicate of the socket's descriptor, so it never reaches a descriptor
// number that has been closed and given to something else meanwhile.
// An unlimited deadline starts nothing.
class DeadlineWatch {
public:
    explicit DeadlineWatch(const RequestDeadline& deadline);
    ~DeadlineWatch();  // stops the watcher (at once) and lets the duplicate go
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // Watches this connected socket (in place of any watched before); one
    // whose deadline has passed already is shut down at once.
    void watch(const Poco::Net::Socket& socket);
    // Whether the deadline has come (and with it the watched connection's end).
    bool fired() const;

private:
    void run();

    const RequestDeadline _deadline;
    mutable Mutex _mutex;
    ConditionVariable _changed;
    bool _done GUARDED_BY(_mutex) = false;
    bool _fired GUARDED_BY(_mutex) = false;
    int _descriptor GUARDED_BY(_mutex) = -1;
    std::thread _thread;
};

struct RequestError : std::exception {
    explicit RequestError(RequestFailure f) : failure(f) {}
    const char* what() const noexcept override { return "request failed"; }
    RequestFailure failure;
};

// The addresses of `host`: an address written as such (IPv4 or IPv6) at
// once; a name through `lookup` (null: the system's) on a helper thread that
// is abandoned at the deadline. Throws RequestError(Lookup) when nothing is
// found in time, or when kMaxPendingLookups abandoned lookups still run.
std::vector<Poco::Net::IPAddress> lookUpHost(const std::string& host, const ServerInterface::NameLookup& lookup,
                                             const RequestDeadline& deadline);

// A TCP connection to the first of the addresses that answers by the
// deadline. Throws RequestError(Connect).
Poco::Net::StreamSocket connectToHost(const std::vector<Poco::Net::IPAddress>& addresses, uint16_t port,
                                      const RequestDeadline& deadline);

// TLS over the connected socket: the handshake (bounded by the deadline)
// verifies the server's certificate against the system's authorities and
// the PEM file `extraAuthority` (when not empty), and its name or address
// against `host`. Throws RequestError(Secure).
Poco::Net::SecureStreamSocket secureConnection(const Poco::Net::StreamSocket& socket, const std::string& host,
                                               const std::string& extraAuthority, const RequestDeadline& deadline);

}  // namespace Corvane
