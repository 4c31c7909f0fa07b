/*
 * Opens connections in steps: lookUpHost turns a name into addresses, connectToHost opens a socket
 * to the first that accepts, and secureConnection puts TLS on it. They take a RequestDeadline, a
 * fixed end time, so what one step uses up is gone for the next, and each reports failure as a
 * RequestError of its own kind. DeadlineWatch adds a thread that shuts the reading side of a
 * watched socket when that time comes. Apart from these, two helpers recognise local addresses and
 * drop user information from a location.
 */
#include "src/vstkit/ServerConnection.h"

#include "patterns/CaughtFailure.h"
#include "patterns/ThreadSafety.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SocketAddress.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>  // std::call_once
#include <thread>

namespace Corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds toChrono(const Poco::Timespan& span) {
    return std::chrono::microseconds(span.totalMicroseconds());
}

Poco::Timespan toTimespan(Clock::duration duration) {
    return Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

// --- name lookup ------------------------------------------------------------

std::vector<Poco::Net::IPAddress> systemLookup(const std::string& host) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the system may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<Poco::Net::IPAddress> addresses;
    // A failed lookup gives an empty list, which lookUpHost turns into a Lookup failure.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        try {
            if (a->ai_family == AF_INET)
                addresses.emplace_back(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr,
                                       sizeof(in_addr));
            else if (a->ai_family == AF_INET6)
                addresses.emplace_back(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                                       sizeof(in6_addr));
        } catch (const Poco::Exception&) {
            // This address is skipped; the others are still tried.
            logCaughtFailure("Reading an address of a name lookup");
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// One lookup, shared by its helper thread and the caller: whichever lets go
// last frees it, so a caller that gave up leaves nothing the thread could
// reach once freed.
struct LookupJob {
    Mutex mutex;
    ConditionVariable done;
    bool finished GUARDED_BY(mutex) = false;
    std::vector<Poco::Net::IPAddress> addresses GUARDED_BY(mutex);
};

// Counts the helper threads still running, abandoned ones included, so lookups that hang cannot
// pile up beyond kMaxPendingLookups.
std::atomic<int> pendingLookups{0};

// An abandoned lookup thread runs code of this library after the caller has
// given up on it; the library must therefore never be unloaded from under
// it (a host may unload a plug-in at any time). It is pinned once, before
// the first helper thread starts.
void keepLibraryLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        // dladdr finds the library that contains this very function. RTLD_NOLOAD loads nothing
        // new, it only reaches the copy already in memory, and RTLD_NODELETE keeps that copy
        // mapped even after its last dlclose.
        if (::dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) && info.dli_fname)
            (void)::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// --- TLS --------------------------------------------------------------------

Poco::Net::Context::Ptr clientContext(const std::string& host, const std::string& extraAuthority) {
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.loadDefaultCAs = true;
    params.caLocation = extraAuthority;
    params.cipherList = "DEFAULT";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // OpenSSL's own verification decides, with the host's name or address
    // checked during the handshake. The toolkit's process-wide certificate
    // handlers (which another plug-in of the host process might set to
    // accept anything) never get a say.
    context->enableExtendedCertificateVerification(false);
    SSL_CTX* ssl = context->sslContext();
    // Replaces the mode and callback set by the Context constructor. With no callback, a
    // certificate that fails verification ends the handshake.
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ssl);
    // A wildcard must stand for a whole label: "*.name" can match, "w*.name" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Poco::Net::IPAddress literal;
    // An address literal is compared with the certificate's IP entries, a name with its DNS names,
    // so the two need different setters.
    const bool isAddress = Poco::Net::IPAddress::tryParse(host, literal);
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    // Going on without an expected name would let a valid certificate of any other host pass, so a
    // failed setter ends the request.
    if (set != 1)
        throw RequestError(RequestFailure::Secure);
    return context;
}

}  // namespace

// --- RequestDeadline ---------------------------------------------------------

RequestDeadline::RequestDeadline(const Poco::Timespan& limit) : _unlimited(limit.totalMicroseconds() <= 0) {
    // A limit of zero or less means no end; _end is then left unset, and the code tests _unlimited
    // before comparing with it.
    if (!_unlimited)
        _end = Clock::now() + toChrono(limit);
}

bool RequestDeadline::passed() const {
    return !_unlimited && Clock::now() >= _end;
}

// The time left, never negative. Without a limit it is one day, so callers always have a finite
// span to wait for.
Poco::Timespan RequestDeadline::remaining() const {
    if (_unlimited)
        return Poco::Timespan(1, 0, 0, 0, 0);
    const Clock::duration left = _end - Clock::now();
    return left <= Clock::duration::zero() ? Poco::Timespan(0) : toTimespan(left);
}

// The step cut to the time left, but at least 1 ms, because a socket timeout of 0 means waiting
// without end. With a step of one day, 250 ms left gives 250 ms and nothing left gives 1 ms.
Poco::Timespan RequestDeadline::timeout(const Poco::Timespan& step) const {
    Poco::Timespan span = std::min(step, remaining());
    return std::max(span, Poco::Timespan(0, 1000));
}

// The earlier of this end and `limit` from now: with 10 s left, a limit of 3 s gives 3 s, one of
// 30 s keeps the 10 s, and one of 0 changes nothing.
RequestDeadline RequestDeadline::capped(const Poco::Timespan& limit) const {
    RequestDeadline other(limit);
    if (other._unlimited)
        return *this;
    if (_unlimited || other._end < _end)
        return other;
    return *this;
}

// --- DeadlineWatch -------------------------------------------------------------

DeadlineWatch::DeadlineWatch(const RequestDeadline& deadline) : _deadline(deadline) {
    // Without a limit there is no thread, watch() does nothing and fired() stays false.
    if (!_deadline.isUnlimited())
        _thread = std::thread([this] { run(); });
}

DeadlineWatch::~DeadlineWatch() {
    {
        // Set under the mutex, so run() cannot test _done, miss the notification and then sleep
        // until the deadline.
        Mutex::ScopedLock lock(_mutex);
        _done = true;
    }
    _changed.notifyAll();
    // Joined with the mutex released, since run() must take it again to leave its wait.
    if (_thread.joinable())
        _thread.join();
    Mutex::ScopedLock lock(_mutex);
    if (_descriptor >= 0)
        ::close(_descriptor);
    _descriptor = -1;
}

void DeadlineWatch::watch(const Poco::Net::Socket& socket) {
    if (_deadline.isUnlimited())
        return;
    // The duplicate keeps the connection's descriptor valid here even after the caller closes its
    // socket, so the number cannot come to mean another file. A shutdown acts on the connection
    // itself and so reaches the caller's socket too.
    const int descriptor = ::dup(socket.impl()->sockfd());
    Mutex::ScopedLock lock(_mutex);
    // One socket is watched at a time; a new one replaces the last.
    if (_descriptor >= 0)
        ::close(_descriptor);
    _descriptor = descriptor;
    // run() shuts a socket only once. One that arrives after the deadline is therefore shut here.
    if (_descriptor >= 0 && (_fired || _deadline.passed())) {
        _fired = true;
        ::shutdown(_descriptor, SHUT_RD);
    }
}

// A read ended by the shutdown looks like the server closing the connection; this tells the two
// apart.
bool DeadlineWatch::fired() const {
    Mutex::ScopedLock lock(_mutex);
    return _fired;
}

void DeadlineWatch::run() {
    Mutex::ScopedLock lock(_mutex);
    // The wait releases the mutex while it sleeps and may wake early, so both conditions are
    // tested again.
    while (!_done && Clock::now() < _deadline._end)
        _changed.waitUntil(_mutex, _deadline._end);
    if (_done)
        return;
    // Set even when no socket is watched yet, so that a later watch() shuts its socket at once.
    _fired = true;
    if (_descriptor >= 0)
        ::shutdown(_descriptor, SHUT_RD);
}

// --- the steps -----------------------------------------------------------------

std::vector<Poco::Net::IPAddress> lookUpHost(const std::string& host, const ServerInterface::NameLookup& lookup,
                                             const RequestDeadline& deadline) {
    Poco::Net::IPAddress literal;
    // An address literal needs no lookup and no thread.
    if (Poco::Net::IPAddress::tryParse(host, literal))
        return {literal};
    // fetch_add gives the count before this lookup, so exactly kMaxPendingLookups may run; one
    // refused takes its own count back.
    if (pendingLookups.fetch_add(1) >= ServerInterface::kMaxPendingLookups) {
        --pendingLookups;
        throw RequestError(RequestFailure::Lookup);
    }
    keepLibraryLoaded();
    auto job = std::make_shared<LookupJob>();
    ServerInterface::NameLookup function = lookup ? lookup : ServerInterface::NameLookup(systemLookup);
    try {
        // The thread owns copies of all it uses, because the caller may return at the deadline
        // while the lookup still runs. An exception leaving it would end the process, hence the
        // catch of everything.
        std::thread([job, function, host] {
            std::vector<Poco::Net::IPAddress> found;
            try {
                found = function(host);
            } catch (...) {
                // No addresses: the caller fails with a lookup failure.
                logCaughtFailure("A name lookup");
            }
            {
                Mutex::ScopedLock lock(job->mutex);
                job->addresses = std::move(found);
                job->finished = true;
            }
            job->done.notifyAll();
            // Given back only when the lookup really ends, not when its caller gives up.
            --pendingLookups;
        }).detach();
    } catch (const std::exception&) {
        // The thread never started, so the count it would have given back is taken off here.
        --pendingLookups;
        throw RequestError(RequestFailure::Lookup);
    }
    const Clock::time_point until = Clock::now() + toChrono(deadline.remaining());
    Mutex::ScopedLock lock(job->mutex);
    while (!job->finished && Clock::now() < until)
        job->done.waitUntil(job->mutex, until);
    // Running out of time, a lookup that threw and a name without addresses all end in the same
    // failure.
    if (!job->finished || job->addresses.empty())
        throw RequestError(RequestFailure::Lookup);
    // Copied while the lock is still held.
    return job->addresses;
}

Poco::Net::StreamSocket connectToHost(const std::vector<Poco::Net::IPAddress>& addresses, uint16_t port,
                                      const RequestDeadline& deadline) {
    for (const Poco::Net::IPAddress& address : addresses) {
        // Without this test each address left would still get the 1 ms minimum of timeout().
        if (deadline.passed())
            break;
        try {
            // Each attempt has a socket of its own; a failed one closes as it goes out of scope.
            Poco::Net::StreamSocket socket;
            socket.connect(Poco::Net::SocketAddress(address, port), deadline.timeout(Poco::Timespan(1, 0, 0, 0, 0)));
            return socket;
        } catch (const Poco::Exception&) {
            // The next address, if any.
            logCaughtFailure("Connecting to an address of the host");
        }
    }
    throw RequestError(RequestFailure::Connect);
}

Poco::Net::SecureStreamSocket secureConnection(const Poco::Net::StreamSocket& socket, const std::string& host,
                                               const std::string& extraAuthority, const RequestDeadline& deadline) {
    try {
        Poco::Net::Context::Ptr context = clientContext(host, extraAuthority);
        // Copies of a Poco socket share one underlying socket, so these timeouts apply to the
        // caller's socket as well.
        Poco::Net::StreamSocket plain(socket);
        // Taken after the context is built, so the time spent on that is already deducted.
        const Poco::Timespan handshake = deadline.timeout(Poco::Timespan(1, 0, 0, 0, 0));
        plain.setReceiveTimeout(handshake);
        plain.setSendTimeout(handshake);
        Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(plain, host, context);
        // A handshake cut short by the timeout (a server that does not speak
        // TLS and waits) is not reported by the attach: it must be complete,
        // with the server's certificate, which the handshake has verified.
        if (secure.completeHandshake() != 1 || !secure.havePeerCertificate())
            throw RequestError(RequestFailure::Secure);
        return secure;
    } catch (const RequestError&) {
        // Comes before the general handler so that a RequestError keeps its kind.
        throw;
    } catch (const std::exception&) {
        throw RequestError(RequestFailure::Secure);
    }
}

// --- what ServerInterface shows of addresses and locations ------------------------

bool ServerInterface::isLocalAddress(const Poco::Net::IPAddress& address) {
    // The bytes are in network order, so the first one is the first number of the dotted form.
    const auto* b = static_cast<const unsigned char*>(address.addr());
    auto localV4 = [](const unsigned char* a) {
        // The masks pick ranges of the second byte: & 0xF0 equal to 16 takes 16 to 31 (20 gives
        // 16, 32 gives 32), and & 0xC0 equal to 64 takes 64 to 127.
        return a[0] == 0 || a[0] == 127 || a[0] == 10 || (a[0] == 169 && a[1] == 254) ||
               (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
               (a[0] == 100 && (a[1] & 0xC0) == 64) || (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);
    };
    if (address.family() == Poco::Net::IPAddress::IPv4)
        return localV4(b);
    static const unsigned char zeros[16] = {};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, zeros, 15) == 0 && (b[15] == 0 || b[15] == 1))
        return true;  // :: and ::1
    // These forms carry an IPv4 address in their last four bytes and are judged by it; otherwise a
    // local address written as IPv6 would count as remote. A mapped loopback has 127 in b[12] and
    // is local.
    if (std::memcmp(b, zeros, 12) == 0 || std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
        return localV4(b + 12);
    return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||  // fe80::/10 link-local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) ||  // fec0::/10 site-local
           (b[0] & 0xFE) == 0xFC;                      // fc00::/7 unique local
}

std::string ServerInterface::urlForLog(const std::string& location) {
    // The authority follows "//" after the scheme (or at the start of a
    // location without one) and ends at the path, query or fragment; its
    // user information ends at its last '@'.
    size_t start = 0;
    const size_t colon = location.find(':');
    const size_t slashes = location.find("//");
    if (slashes == std::string::npos)
        return location;
    if (slashes != 0) {
        // Only a "//" right after the first colon opens an authority; one further on, as in
        // "/a//b", belongs to the path.
        if (colon == std::string::npos || colon + 1 != slashes)
            return location;
        for (size_t i = 0; i < colon; ++i) {
            const char c = location[i];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
                return location;
        }
    }
    start = slashes + 2;
    size_t end = location.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = location.size();
    const size_t at = location.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start)
        return location;
    return location.substr(0, start) + location.substr(at + 1);
}

}  // namespace Corvane
