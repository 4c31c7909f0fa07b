/*
 * Fetches http, https and file URIs into a string, a JSON value or an open stream, and runs
 * downloads as tasks that report to observers. A serverCall overload picks the limits and passes a
 * sink to fetch, which chooses by scheme between fetchLocalFile and fetchHttp; both let pump hand
 * the body to the sink piece by piece. Settings and the last session are shared between threads
 * under _settingsMutex, and a request copies what it needs instead of holding the lock while it
 * waits. Failures end as false with a reason in RequestOutcome. Task events go through
 * notifyOnUiThread, except the background completion, which runs on the task's own thread.
 */
#include "src/vstkit/ServerInterface.h"

#include "patterns/CaughtFailure.h"
#include "patterns/Json.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/Delegate.h"
#include "src/vstkit/GlobalEventsQueue.h"
#include "src/vstkit/MainTimer.h"
#include "src/vstkit/ServerConnection.h"
#include "xplatform/ConfinedPath.h"
#include "xplatform/CrossPlatform.h"

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Runnable.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace Corvane {

namespace {

// Size of pump's stack buffer, and so the most a sink is given in one call.
constexpr std::streamsize kPieceBytes = 8192;
const Poco::Timespan kKeepAliveTimeout(45, 0);

// realpath(3) as a string; empty when the path cannot be resolved.
std::string realPath(const std::string& path) {
    // With a null second argument realpath allocates the result itself, so it must be copied and
    // then released with free, not delete.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

// The server as seen by what it posted to the UI thread: cleared by the
// server's destructor, so an event still queued then is dropped.
struct ServerInterface::Lifeline {
    explicit Lifeline(ServerInterface* s) : server(s) {}
    std::atomic<ServerInterface*> server;
};

// One event on its way to the UI thread. It holds the lifeline instead of the server, which may be
// gone when the queue gets here, and its own copy of the definition, which the task may change or
// take with it meanwhile. The sender is only passed on, never read.
class ServerInterface::PostedEvent : public Poco::Runnable {
public:
    PostedEvent(std::shared_ptr<Lifeline> lifeline, DownloadEvent ServerInterface::*event, const void* sender,
                const FileDownloadDefinition& definition)
        : _lifeline(std::move(lifeline)), _event(event), _sender(sender), _definition(definition) {}

    void run() override {
        if (ServerInterface* server = _lifeline->server.load())
            (server->*_event).notify(_sender, _definition);
    }

private:
    std::shared_ptr<Lifeline> _lifeline;
    DownloadEvent ServerInterface::*_event;
    const void* _sender;
    FileDownloadDefinition _definition;
};

// The UI-timer call that reports a running transfer's progress. It is kept
// apart from its task because the timer calls it on the UI thread while the
// task lives on the worker: the task takes it off the timer and hands it to
// the UI thread for deletion (ProgressReporterRelease), so a tick that is
// calling it never sees it deleted.
class ServerInterface::ProgressReporter {
public:
    ProgressReporter(ServerInterface* server, const void* sender, const FileDownloadDefinition& definition,
                     std::shared_ptr<std::atomic<uint64_t>> bytes)
        : _server(server), _sender(sender), _definition(definition), _bytes(std::move(bytes)) {}

    // Runs on the UI thread while the worker is still receiving. The shared atomic counter is the
    // only thing both touch; _definition is the reporter's own copy, so writing the byte count
    // into it does not race with the task's.
    bool updateProgress(void*& userData) {
        (void)userData;
        _definition.bytesDownloaded = _bytes->load();
        _server->notifyOnUiThread(&ServerInterface::downloadProgressEvent, _sender, _definition);
        return true;
    }

    // Builds a new delegate on each call. The ones given to scheduleCall and removeCall are
    // therefore separate objects that name the same reporter and method.
    Delegate<ProgressReporter, void*> delegate() { return Delegate<ProgressReporter, void*>(this, &ProgressReporter::updateProgress); }

private:
    ServerInterface* _server;
    const void* _sender;
    FileDownloadDefinition _definition;
    std::shared_ptr<std::atomic<uint64_t>> _bytes;
};

namespace {

// Owns a progress reporter until the global queue releases this runnable on
// the UI thread (after running it, or with the queue itself).
template <class Reporter>
class ReporterRelease : public Poco::Runnable {
public:
    explicit ReporterRelease(Reporter* reporter) : _reporter(reporter) {}
    void run() override {}

private:
    std::unique_ptr<Reporter> _reporter;
};

}  // namespace

// ---------------------------------------------------------------------------
// ServerInterface

ServerInterface::ServerInterface() : _lifeline(std::make_shared<Lifeline>(this)) {
    // The queue (and with it the UI timer) must outlive the server: the
    // server's tasks still use both while it shuts down.
    GlobalEventsQueue::instance();
}

// The order matters. Tasks are shut down while the lifeline and the settings still serve them,
// then the events they left in the queue are cut off, and the session goes last because a request
// that is ending puts one back through keepSession.
ServerInterface::~ServerInterface() {
    shutdown();
    _lifeline->server.store(nullptr);
    clearSession();
}

// The session is taken out under the lock but closed after it is released, so a slow close does
// not hold up threads that read the settings. Exceptions stop here because the destructor calls
// this too, and one leaving a destructor would end the process.
void ServerInterface::clearSession() {
    std::unique_ptr<Poco::Net::HTTPClientSession> session = takeSession();
    if (session) {
        try {
            session->reset();
        } catch (...) {
            logCaughtFailure("Closing a server session");
        }
    }
}

bool ServerInterface::hasSession() const {
    Mutex::ScopedLock lock(_settingsMutex);
    return _session != nullptr;
}

// Moving from the member leaves it null, so of two threads asking at once only one gets the
// session to close.
std::unique_ptr<Poco::Net::HTTPClientSession> ServerInterface::takeSession() {
    Mutex::ScopedLock lock(_settingsMutex);
    return std::move(_session);
}

void ServerInterface::keepSession(std::unique_ptr<Poco::Net::HTTPClientSession> session) {
    // Declared outside the locked block so that the replaced session is destroyed, and its
    // connection closed, only after the mutex is free again.
    std::unique_ptr<Poco::Net::HTTPClientSession> previous;
    {
        Mutex::ScopedLock lock(_settingsMutex);
        previous = std::move(_session);
        _session = std::move(session);
    }
    // previous: one another thread's request left meanwhile; closed here.
}

// An empty root turns file URIs off altogether. A change counts from the next file request, since
// fetchLocalFile copies the root and the folders together when it begins.
void ServerInterface::setLocalRoot(const std::string& folder) {
    Mutex::ScopedLock lock(_settingsMutex);
    _localRoot = folder;
}

std::string ServerInterface::getLocalRoot() const {
    Mutex::ScopedLock lock(_settingsMutex);
    return _localRoot;
}

// Narrows file URIs further, to these folders within the root. An empty list adds no restriction;
// it does not forbid everything.
void ServerInterface::setLocalFolders(const std::vector<std::string>& folders) {
    Mutex::ScopedLock lock(_settingsMutex);
    _localFolders = folders;
}

// A request that is already running keeps the values it copied at its start.
void ServerInterface::setLimits(const Limits& limits) {
    Mutex::ScopedLock lock(_settingsMutex);
    _limits = limits;
}

ServerInterface::Limits ServerInterface::getLimits() const {
    Mutex::ScopedLock lock(_settingsMutex);
    return _limits;
}

// Concerns http and https only: fetchHttp tests the addresses a host name resolved to, whatever
// the name looks like.
void ServerInterface::setAllowLocalAddresses(bool allow) {
    Mutex::ScopedLock lock(_settingsMutex);
    _allowLocalAddresses = allow;
}

bool ServerInterface::allowsLocalAddresses() const {
    Mutex::ScopedLock lock(_settingsMutex);
    return _allowLocalAddresses;
}

void ServerInterface::setExtraCertificateAuthority(const std::string& pemFile) {
    Mutex::ScopedLock lock(_settingsMutex);
    _extraCertificateAuthority = pemFile;
}

void ServerInterface::setNameLookup(NameLookup lookup) {
    Mutex::ScopedLock lock(_settingsMutex);
    _nameLookup = std::move(lookup);
}

// The task keeps a plain pointer to this server and uses it until it ends, so the server has to
// outlive it; that is why the destructor begins with shutdown.
TaskScheduler<FileDownloadDefinition>::Task* ServerInterface::newTask(const FileDownloadDefinition& definition) {
    return new DownloadTask(definition, this);
}

void ServerInterface::notifyOnUiThread(DownloadEvent ServerInterface::*event, const void* sender,
                                       const FileDownloadDefinition& definition) {
    // On the UI thread the handlers run before this returns, as for the progress ticks. From other
    // threads the event is queued and the caller goes on without waiting for it.
    if (UiThreadRunnableChecker()()) {
        (this->*event).notify(sender, definition);
        return;
    }
    // Without a queue the event is dropped, since there is nowhere left to deliver it.
    if (GlobalEventsQueue* queue = *GlobalEventsQueue::getInstancePtr(true))
        queue->callRunnableAsync(new PostedEvent(_lifeline, event, sender, definition));
}

// --- the request ------------------------------------------------------------

template <class BeforeRead, class Sink>
bool ServerInterface::pump(std::istream& in, uint64_t limit, BeforeRead&& beforeRead, Sink&& sink) {
    // One read from the device per piece: a piece is what has arrived (at
    // most 8192 bytes), so the time limit is checked before every receive.
    std::streambuf* buffer = in.rdbuf();
    // True means one thing: the input ended and the sink took every piece. A missing buffer, a
    // refusal by beforeRead, a body over the limit and a refusing sink all give false, and pieces
    // already handed over are not taken back, so callers must discard them.
    if (!buffer)
        return false;
    char piece[kPieceBytes];
    uint64_t total = 0;
    for (;;) {
        if (!beforeRead())
            return false;
        // sgetc fills an empty buffer, waiting if it must, but consumes nothing. Afterwards
        // in_avail tells how much has arrived and can be taken without another wait.
        if (buffer->sgetc() == std::char_traits<char>::eof())
            return true;
        std::streamsize available = buffer->in_avail();
        // The lower bound of 1 covers an in_avail of 0 or -1, as sgetc has just shown that a byte
        // is there. With 3000 bytes waiting the piece is 3000; with 20000 it is 8192 and the rest
        // follows in later rounds.
        const std::streamsize wanted = std::min(std::max<std::streamsize>(available, 1), kPieceBytes);
        const std::streamsize got = buffer->sgetn(piece, wanted);
        if (got <= 0)
            return false;
        // total never exceeds limit, so the subtraction cannot wrap, whereas adding to total could
        // for a very large limit. With a limit of 10000 and 8192 received, 1808 more bytes pass
        // and 1809 are refused: a body of exactly the limit is accepted.
        if (uint64_t(got) > limit - total)
            return false;
        total += uint64_t(got);
        if (!sink(piece, size_t(got), total))
            return false;
    }
}

template <class Sink>
bool ServerInterface::fetch(const std::string& location, uint64_t limit, const RequestDeadline& deadline,
                            RequestOutcome& outcome, Sink&& sink) {
    // Clears what an earlier call left in a reused outcome. The last handler below also relies on
    // this, as it takes None to mean that no step has named a failure yet.
    outcome = RequestOutcome();
    try {
        // Control characters would reach the request line as they stand.
        for (unsigned char c : location) {
            // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not
            // negative and mistaken for control characters.
            if (c < 0x20 || c == 0x7f) {
                outcome.failure = RequestFailure::Malformed;
                return false;
            }
        }
        const Poco::URI uri(location);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme == "file") {
            // A plain false becomes File here, while a file outside the allowed folders arrives as
            // a RequestError and is reported as Folder by the handler below.
            if (fetchLocalFile(uri, limit, sink))
                return true;
            outcome.failure = RequestFailure::File;
            return false;
        }
        if (scheme != "http" && scheme != "https") {
            outcome.failure = scheme.empty() ? RequestFailure::Malformed : RequestFailure::Scheme;
            return false;
        }
        return fetchHttp(uri, scheme == "https", limit, deadline, outcome, sink);
    } catch (const RequestError& error) {
        outcome.failure = error.failure;
        return false;
    } catch (...) {
        // A reason set earlier is kept: fetchHttp sets Transfer before it sends, so a network
        // exception while reading is reported as that. An exception from parsing the URI finds
        // None and becomes Malformed.
        if (outcome.failure == RequestFailure::None)
            outcome.failure = RequestFailure::Malformed;
        return false;
    }
}

template <class Sink>
bool ServerInterface::fetchLocalFile(const Poco::URI& uri, uint64_t limit, Sink&& sink) {
    std::string root;
    std::vector<std::string> folders;
    {
        Mutex::ScopedLock lock(_settingsMutex);
        root = _localRoot;
        folders = _localFolders;
    }
    if (root.empty())
        return false;
    std::string relative = uri.getPath();
    relative.erase(0, relative.find_first_not_of('/'));
    if (!staysInsideFolder(relative))
        return false;

    // Symbolic links are followed only as far as they stay inside the root.
    const std::string realFile = realPath(root + "/" + relative);
    if (realFile.empty() || !resolvesInsideFolder(realFile, root))
        return false;
    if (!folders.empty() && std::none_of(folders.begin(), folders.end(), [&realFile](const std::string& folder) {
            return resolvesInsideFolder(realFile, folder);
        }))
        throw RequestError(RequestFailure::Folder);
    struct stat info;
    // Directories, pipes and devices are refused before opening, as opening a pipe could wait
    // forever. A file with several hard links is refused too: unlike a symbolic link, a hard link
    // has no target that realpath could resolve, so the folder checks could not tell where else
    // the file belongs.
    if (::stat(realFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1)
        return false;
    // Refuses an oversized file before reading any of it; pump still counts, in case the file
    // grows after this.
    if (uint64_t(info.st_size) > limit)
        return false;

    std::ifstream in(realFile, std::ios::in | std::ios::binary);
    if (!in)
        return false;
    return pump(in, limit, [] { return true; }, sink);
}

template <class Sink>
bool ServerInterface::fetchHttp(const Poco::URI& uri, bool secure, uint64_t limit, const RequestDeadline& deadline,
                                RequestOutcome& outcome, Sink&& sink) {
    const std::string host = uri.getHost();
    // A URI without a port yields the default of its scheme, 80 for http and 443 for https.
    const unsigned short port = uri.getPort();
    if (host.empty() || port == 0) {
        outcome.failure = RequestFailure::Malformed;
        return false;
    }
    outcome.host = host;
    std::string target = uri.getPathAndQuery();
    if (target.empty() || target[0] != '/')
        target.insert(0, "/");
    // The query is kept as written; a blank would split the request line.
    std::string encoded;
    for (char c : target) {
        if (c == ' ')
            encoded += "%20";
        else
            encoded += c;
    }

    // Copied under one lock, so the whole request works with one consistent set of settings and
    // the mutex is free during the lookup and the transfer, which may take seconds.
    Limits limits;
    bool allowLocal;
    std::string extraAuthority;
    NameLookup lookup;
    {
        Mutex::ScopedLock lock(_settingsMutex);
        limits = _limits;
        allowLocal = _allowLocalAddresses;
        extraAuthority = _extraCertificateAuthority;
        lookup = _nameLookup;
    }
    // Only the host goes into the log; the path and query are left out.
    const std::string line = "Network request to host " + host;
    CrossPlatformLogMessage(line.c_str());

    // Every address is checked before any connection, and the connection
    // goes to one of those: a second lookup could answer otherwise.
    const RequestDeadline connecting = deadline.capped(limits.connectTimeout);
    // The lookup, the TCP connection and the TLS handshake share this one deadline. With a connect
    // timeout of 10 s, a lookup that takes 4 s leaves 6 s for the other two.
    const std::vector<Poco::Net::IPAddress> addresses = lookUpHost(host, lookup, connecting);
    if (!allowLocal) {
        // One local address refuses the whole request even if the others are public, because
        // connectToHost may end up using any address in the list.
        for (const Poco::Net::IPAddress& address : addresses) {
            if (isLocalAddress(address)) {
                outcome.failure = RequestFailure::LocalAddress;
                return false;
            }
        }
    }

    clearSession();  // the previous connection goes before the next opens
    // Nothing is sent for a request whose time is over.
    if (deadline.passed())
        throw RequestError(RequestFailure::Connect);
    // The watch outlives the session made below only as long as this call:
    // it is declared first, so it ends last, after the session was handed
    // over (or closed).
    DeadlineWatch watch(deadline);
    Poco::Net::StreamSocket socket = connectToHost(addresses, port, connecting);
    // From here on reads end at the deadline of the whole call. This has to come before the
    // handshake, which already reads from the server.
    watch.watch(socket);
    // Over TLS the session reads and writes through the verified secure
    // socket; it is never asked to connect (or reconnect) by itself. The
    // handshake, and the close of a failed one, end with the deadline.
    if (secure)
        socket = secureConnection(socket, host, extraAuthority, connecting);
    auto session = std::make_unique<Poco::Net::HTTPClientSession>(socket);
    session->setKeepAlive(true);
    session->setKeepAliveTimeout(kKeepAliveTimeout);
    // The connection is the one made above: never a proxy that some other
    // user of the toolkit in the host process may have set for all.
    session->setProxyConfig(Poco::Net::HTTPClientSession::ProxyConfig());

    // The connection stays open until the next request, however this ends.
    struct Keeper {
        ServerInterface* server;
        std::unique_ptr<Poco::Net::HTTPClientSession>& session;
        // Runs on every way out, exceptions included. Locals are destroyed in reverse order, so
        // this happens before the emptied session pointer and the watch go; keeper must stay
        // declared after both.
        ~Keeper() { server->keepSession(std::move(session)); }
    } keeper{this, session};

    // Every send and receive ends by the deadline.
    auto timed = [&] {
        if (deadline.passed())
            return false;
        // Worked out anew before each piece because the time left shrinks: with a timeout of 30 s
        // and 12 s left, the next receive may wait 12 s.
        const Poco::Timespan step = deadline.timeout(limits.sendReceiveTimeout);
        session->socket().setSendTimeout(step);
        session->socket().setReceiveTimeout(step);
        return true;
    };
    // Set in advance so that each plain return and each exception from here on counts as Transfer,
    // unless a more exact reason replaces it. Only the end of the method sets None.
    outcome.failure = RequestFailure::Transfer;
    if (!timed())
        return false;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, encoded, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(host, port);
    request.set("User-Agent", kUserAgent);
    session->sendRequest(request);

    Poco::Net::HTTPResponse response;
    // The stream belongs to the session, so it may be read only while the session is alive.
    std::istream& body = session->receiveResponse(response);
    // Nothing but 200 is accepted. Redirects are not followed, so a 301 ends here as Status;
    // following one would need the new host to go through the address check as well.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        outcome.failure = RequestFailure::Status;
        return false;
    }
    const bool hasLength = response.hasContentLength();
    const int64_t length = hasLength ? response.getContentLength64() : 0;
    // A declared length over the limit fails before any of the body is read. Without a declared
    // length, as with a chunked body, pump's own count enforces the limit.
    if (hasLength && (length < 0 || uint64_t(length) > limit))
        return false;

    // Keeps pump's running total for the comparison below. If 5000 bytes are declared and the
    // connection ends after 3000, pump sees an ordinary end and returns true; only the comparison
    // reveals the cut.
    uint64_t received = 0;
    auto counting = [&](const char* data, size_t size, uint64_t total) {
        received = total;
        return sink(data, size, total);
    };
    if (!pump(body, limit, timed, counting))
        return false;
    // A body that ends because its time was over (the watch ended the
    // connection's reading) is cut, however it looked to the parser.
    if (watch.fired())
        return false;
    // A connection that ends before the declared length is a broken transfer.
    if (hasLength && received != uint64_t(length))
        return false;
    // An error recorded by the session also counts as a broken transfer. This matters most for a
    // body without a declared length, where the comparison above does not apply.
    if (session->networkException() != nullptr)
        return false;
    outcome.failure = RequestFailure::None;
    return true;
}

bool ServerInterface::fetchText(const std::string& uri, std::string& result, const RequestDeadline& deadline,
                                RequestOutcome& outcome) {
    // Collected apart from result, so the caller's string is unchanged when the request fails
    // halfway.
    std::string body;
    const bool ok = fetch(uri, getLimits().maxBodyBytes, deadline, outcome,
                          [&](const char* data, size_t size, uint64_t) {
                              body.append(data, size);
                              return true;
                          });
    if (ok)
        result.swap(body);
    return ok;
}

bool ServerInterface::serverCall(const std::string& uri, std::string& result) {
    RequestOutcome outcome;
    return fetchText(uri, result, RequestDeadline(getLimits().callTimeLimit), outcome);
}

bool ServerInterface::serverCall(const std::string& uri, std::string& result, const Poco::Timespan& timeLimit,
                                 RequestOutcome& outcome) {
    // The floor is 1000 microseconds, or 1 ms. A span of 0 or less would make the deadline
    // unlimited, so a caller whose time has run out would otherwise get a call without any time
    // limit.
    return fetchText(uri, result, RequestDeadline(std::max(timeLimit, Poco::Timespan(0, 1000))), outcome);
}

bool ServerInterface::serverCall(const std::string& uri, picojson::value& result) {
    std::string text;
    if (!serverCall(uri, text))
        return false;
    picojson::value parsed;
    std::string error;
    // A parse counts as failed if it returns false or leaves an error text. result is assigned
    // only after both checks, so a failure leaves the caller's value alone.
    if (!Json::parse(parsed, text, error) || !error.empty())
        return false;
    result = std::move(parsed);
    return true;
}

bool ServerInterface::serverCall(const std::string& uri, FileDownloadTarget& result) {
    result.bytesDownloaded.store(0);
    RequestOutcome outcome;
    // A download has no overall deadline, as a large file may rightly take long. The connect
    // timeout and the timeout of each send and receive still apply, and an abort takes effect when
    // the next piece reaches the sink.
    const bool copied = fetch(uri, getLimits().maxDownloadBytes, RequestDeadline::unlimited(), outcome,
                              [&](const char* data, size_t size, uint64_t) {
                                  if (result.isAborted.load())
                                      return false;
                                  result.stream.write(data, std::streamsize(size));
                                  if (!result.stream)
                                      return false;
                                  result.bytesDownloaded.fetch_add(size);
                                  return true;
                              });
    // Asked again because an abort may come after the last piece, and an empty body never calls
    // the sink at all.
    if (!copied || result.isAborted.load())
        return false;
    // Closing writes out what is still buffered, so an error such as a full disk may show only
    // now. On the failing paths above the stream stays open for the caller to close.
    result.stream.close();
    return !result.stream.fail();
}

// ---------------------------------------------------------------------------
// DownloadTask

ServerInterface::DownloadTask::DownloadTask(const FileDownloadDefinition& definition, ServerInterface* server)
    : Task(definition), _server(server), _bytes(std::make_shared<std::atomic<uint64_t>>(0)) {}

// Covers a task that goes while its reporter is still on the timer, for example after an exception
// in process. After a normal run stopProgress finds nothing to do.
ServerInterface::DownloadTask::~DownloadTask() {
    stopProgress();
    if (_stream.is_open())
        _stream.close();
}

void ServerInterface::DownloadTask::stopProgress() {
    if (!_reporter)
        return;
    ProgressReporter* reporter = _reporter;
    _reporter = nullptr;
    // The call has to leave the timer before the reporter is queued for deletion; in the other
    // order a later tick could reach a deleted object.
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->removeCall(reporter->delegate(), false);
    if (GlobalEventsQueue* queue = *GlobalEventsQueue::getInstancePtr(true))
        queue->callRunnableAsync(new ReporterRelease<ProgressReporter>(reporter));
    else
        delete reporter;  // no UI timer tick can reach it any more
}

// False means that no download is needed, not that something failed: the file is already in the
// cache, has been copied to the target and was announced as completed. Such a task sends no
// started event.
bool ServerInterface::DownloadTask::init() {
    const std::string& cached = taskDefinition.cachedFile;
    std::error_code error;
    if (!cached.empty() && std::filesystem::exists(cached, error)) {
        copyCachedFileToTargetFile();
        notifyDownloadCompleted();
        return false;
    }
    return true;
}

bool ServerInterface::DownloadTask::start() {
    if (!init())
        return false;
    notifyDownloadStarted();
    return true;
}

// The body goes to a temporary file first and is copied to the cache and the target only after the
// whole transfer succeeded, so a broken one is never found in the cache by a later init.
bool ServerInterface::DownloadTask::process() {
    try {
        // A new file of its own (a name nobody can foresee, made by this
        // call): never one planted beforehand, nor a link.
        int fd = -1;
        const std::string path = CrossPlatformMakeTempFile("vykor-download-", fd);
        if (!path.empty()) {
            ::close(fd);
            // The file is deleted when the process ends, not with the task, so handlers that
            // receive the definition later can still open temporaryFile.
            Poco::TemporaryFile::registerForDeletion(path);
            taskDefinition.temporaryFile = path;
            _stream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
        }
    } catch (...) {
        // The stream stays closed: the download fails below.
        logCaughtFailure("Making a download's temporary file");
    }
    if (!_stream.is_open()) {
        notifyDownloadFailed();
        return false;
    }

    // Made after temporaryFile is set because the reporter copies the definition, and progress
    // events then carry that path. It shares the counter, not the task, so it can outlive the
    // task.
    _reporter = new ProgressReporter(_server, this, taskDefinition, _bytes);
    if (MainTimer* timer = *MainTimer::getInstancePtr(true))
        timer->scheduleCall(_reporter->delegate(), kProgressIntervalMs, "download progress", nullptr);

    FileDownloadTarget target{_stream, *_bytes, isAborted};
    const bool ok = _server->serverCall(taskDefinition.uri, target);
    // Taken before the result is examined, so a failure event also tells how many bytes had
    // arrived.
    taskDefinition.bytesDownloaded = _bytes->load();
    stopProgress();
    if (!ok) {
        _stream.close();
        notifyDownloadFailed();
        return false;
    }
    copyTo(taskDefinition.temporaryFile, taskDefinition.cachedFile);
    copyTo(taskDefinition.temporaryFile, taskDefinition.targetFile);
    notifyDownloadCompleted();
    return true;
}

// Does no work of its own; the transfer stops once the sink in serverCall sees isAborted set.
bool ServerInterface::DownloadTask::abort() {
    return true;
}

void ServerInterface::DownloadTask::copyCachedFileToTargetFile() {
    copyTo(taskDefinition.cachedFile, taskDefinition.targetFile);
}

void ServerInterface::DownloadTask::copyTo(const std::string& from, const std::string& to) {
    // An empty name means that this copy is not wanted, as for a download without a cache file.
    if (from.empty() || to.empty())
        return;
    std::error_code error;  // a failed copy is ignored
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

void ServerInterface::DownloadTask::notifyDownloadStarted() {
    _server->notifyOnUiThread(&ServerInterface::downloadStartedEvent, this, taskDefinition);
}

void ServerInterface::DownloadTask::notifyDownloadFailed() {
    _server->notifyOnUiThread(&ServerInterface::downloadFailedEvent, this, taskDefinition);
}

void ServerInterface::DownloadTask::notifyDownloadCompleted() {
    // Handlers of the background event run to their end on this thread before the completion is
    // passed to the UI thread, so whatever they do with the files is finished when the UI hears of
    // it.
    try {
        _server->downloadCompletedBackgroundEvent.notify(this, taskDefinition);
    } catch (...) {
        // The completion on the UI thread is still announced.
        logCaughtFailure("A download's background completion");
    }
    _server->notifyOnUiThread(&ServerInterface::downloadCompletedEvent, this, taskDefinition);
}

// ---------------------------------------------------------------------------
// Observers

ServerInterface::DownloadObserver::DownloadObserver(ServerInterface* server) : _server(server) {
    registerDownloadEvents();
}

// The events hold plain pointers to this observer, so it has to leave them before it is gone.
ServerInterface::DownloadObserver::~DownloadObserver() {
    unregisterDownloadEvents();
}

void ServerInterface::DownloadObserver::onDownloadCompletedBackground(const void* sender,
                                                                      const FileDownloadDefinition& definition) {
    (void)sender;
    (void)definition;
}

void ServerInterface::DownloadObserver::registerDownloadEvents() {
    // The flag keeps adding and removing in balance: a second registration could otherwise deliver
    // each event twice. An event added below needs its counterpart in unregisterDownloadEvents.
    if (_registered || !_server)
        return;
    _server->downloadStartedEvent += Poco::delegate(this, &DownloadObserver::onDownloadStarted);
    _server->downloadFailedEvent += Poco::delegate(this, &DownloadObserver::onDownloadFailed);
    _server->downloadProgressEvent += Poco::delegate(this, &DownloadObserver::onDownloadProgress);
    _server->downloadCompletedEvent += Poco::delegate(this, &DownloadObserver::onDownloadCompleted);
    _server->downloadCompletedBackgroundEvent += Poco::delegate(this, &DownloadObserver::onDownloadCompletedBackground);
    _registered = true;
}

void ServerInterface::DownloadObserver::unregisterDownloadEvents() {
    if (!_registered || !_server)
        return;
    // Poco compares delegates by object and method, so a newly made one removes the one added
    // earlier.
    _server->downloadStartedEvent -= Poco::delegate(this, &DownloadObserver::onDownloadStarted);
    _server->downloadFailedEvent -= Poco::delegate(this, &DownloadObserver::onDownloadFailed);
    _server->downloadProgressEvent -= Poco::delegate(this, &DownloadObserver::onDownloadProgress);
    _server->downloadCompletedEvent -= Poco::delegate(this, &DownloadObserver::onDownloadCompleted);
    _server->downloadCompletedBackgroundEvent -= Poco::delegate(this, &DownloadObserver::onDownloadCompletedBackground);
    _registered = false;
}

ServerInterface::SingleDownloadObserver::SingleDownloadObserver(ServerInterface* server,
                                                                const FileDownloadDefinition& definition)
    : DownloadObserver(server), _definition(definition) {}

// A one-shot observer stops listening right after asking for the abort, so it should not count on
// downloadFailed being called for it.
void ServerInterface::SingleDownloadObserver::abort() {
    if (_server)
        _server->abortTask(definition());
    if (!canScheduleMultipleTimes())
        unregisterDownloadEvents();
}

// Returns a copy made under the lock, because the background completion may replace the definition
// on a worker thread while the UI thread reads it.
FileDownloadDefinition ServerInterface::SingleDownloadObserver::definition() const {
    Mutex::ScopedLock lock(_definitionMutex);
    return _definition;
}

// Every observer hears the events of all downloads; this picks out its own. Comparison and update
// share one lock, which is released before the caller runs its hook, so the hook may call
// definition().
bool ServerInterface::SingleDownloadObserver::follows(const FileDownloadDefinition& definition, bool update) {
    Mutex::ScopedLock lock(_definitionMutex);
    if (definition != _definition)
        return false;
    if (update)
        _definition = definition;
    return true;
}

void ServerInterface::SingleDownloadObserver::onDownloadStarted(const void*, const FileDownloadDefinition& definition) {
    if (follows(definition, false))
        downloadStarted();
}

void ServerInterface::SingleDownloadObserver::onDownloadFailed(const void*, const FileDownloadDefinition& definition) {
    if (follows(definition, false))
        downloadFailed();
}

void ServerInterface::SingleDownloadObserver::onDownloadProgress(const void*, const FileDownloadDefinition& definition) {
    if (follows(definition, true))
        downloadProgress();
}

void ServerInterface::SingleDownloadObserver::onDownloadCompletedBackground(const void*,
                                                                            const FileDownloadDefinition& definition) {
    if (follows(definition, true))
        downloadCompletedBackground();
}

void ServerInterface::SingleDownloadObserver::onDownloadCompleted(const void*, const FileDownloadDefinition& definition) {
    if (!follows(definition, false))
        return;
    // Leaves the events before the hook runs, so a one-shot observer does not hear a download that
    // its own hook starts.
    if (!canScheduleMultipleTimes())
        unregisterDownloadEvents();
    // Updated before the hook, so that definition() called in downloadCompleted gives the final
    // byte count.
    follows(definition, true);
    downloadCompleted();
}

}  // namespace Corvane
