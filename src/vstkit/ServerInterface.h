#pragma once
// Fetching remote and local files: the synchronous request serverCall and
// a scheduler of queued file downloads with events on the UI thread.
//
// The request (any thread, one caller at a time per result; the engine calls
// it on the UI thread, which waits for the whole transfer):
//
//     Corvane::GlobalServerInterface& server = Corvane::GlobalServerInterface::instance();
//     server.setLocalRoot(installFolder);           // where "file" locations read
//     std::string text;
//     if (!server.serverCall("https://example.org/news.txt", text))
//         text.clear();                              // every failure is just false
//
// Callers that must tell the user why a request failed, or that give each
// call its own time, pass a RequestOutcome and a time limit.
//
// Locations:
//   - scheme "file" (file:///a/b.txt, file:a/b.txt): the path with its
//     leading slashes removed, below the local root. Refused (false): an
//     empty local root, an empty path, a ".." segment, and any file whose
//     real path (symbolic links resolved) is not inside the root's real
//     path or is not a regular file, or is a file of more than one name (a
//     hard link may lead out as a symbolic one does); with local folders
//     set (setLocalFolders), any file outside them (RequestFailure::Folder).
//   - scheme "http": an HTTP/1.1 GET of the path and query ("/" when the
//     path is empty) to the host and port (80 when none is given), header
//     User-Agent "Vykor".
//   - scheme "https": the same over TLS (1.2 or later), the server's
//     certificate verified against the system's certificate authorities
//     (and the one of setExtraCertificateAuthority) and against the host's
//     name (or address); a server that fails that, or does not speak TLS,
//     fails the request (RequestFailure::Secure). Nothing goes in the clear.
//   - any other scheme, or none: refused (RequestFailure::Scheme) before
//     any name lookup or connection.
//   No redirect is followed and only status 200 succeeds; the body is taken
//   as it comes (no content decoding). A location without a host, or
//   holding a control character, is refused. The host name is looked up
//   once and every address it gives is checked: an address of this computer
//   or of a local network (loopback, link-local, private, unspecified; see
//   isLocalAddress) refuses the request (RequestFailure::LocalAddress)
//   unless setAllowLocalAddresses(true); the connection then goes to one of
//   the addresses checked, never to a second lookup's. Each request closes
//   the previous connection and opens its own, which then stays open until
//   the next request, clearSession() or the server's destruction. Each
//   request writes one line naming its host (never the credentials of the
//   location) to the system log.
//
// Bounds (Limits, changeable per server): a text or JSON result's whole
// call, name lookup, connection, TLS handshake, every read of the response
// head (an endless run of "100 Continue" included), chunk headers, body and
// the close of a failed connection together, at most callTimeLimit (5 s; a
// caller may give a call its own limit), so a dead, dripping or silent
// server or name lookup cannot hold the caller for long: when the time is
// over, the reading side of the connection is shut down (DeadlineWatch in
// ServerConnection.h), which ends whatever read waits, however the server
// trickles its bytes. A request whose time is over before it is sent is not
// sent, and no socket is used without a timeout.
// A name lookup that has not answered by then is abandoned (it runs on a
// helper thread that touches nothing of the caller's afterwards; at most
// kMaxPendingLookups of them at once, further lookups fail at once). A
// download to a file has no whole-call limit: its lookup and connection are
// bounded by connectTimeout, each send and receive by sendReceiveTimeout. A
// text or JSON result's body is at most 16 MiB, a download to a file at most
// 1 GiB: a larger declared length is refused before any byte is read, a
// longer undeclared body as soon as it passes the bound. A body shorter than
// its declared length is a failure. The same size bounds apply to "file"
// reads.
//
// Results: std::string (the body), picojson::value (the body parsed as
// JSON; false on a parse error), FileDownloadTarget (the body copied into a
// file stream with a live byte count and an abort flag). On false a text or
// JSON result is left as it was.
//
// Queued downloads (TaskScheduler<FileDownloadDefinition>): scheduleTask
// queues a download task. The task reuses an existing cachedFile (copying it
// to targetFile) without any request; otherwise it writes the body to a
// temporary file, then copies it to cachedFile and targetFile when set. Its
// events reach the listeners on the UI thread through the global UI-thread
// queue (GlobalEventsQueue), with the task as sender and a copy of the
// definition: downloadStartedEvent, downloadProgressEvent (every 250 ms of
// the UI timer while the transfer runs, bytesDownloaded current),
// downloadCompletedEvent, downloadFailedEvent (also for a transfer aborted
// while running). downloadCompletedBackgroundEvent is raised at once on the
// worker thread, before the completion is posted. A task aborted before it
// started is deleted without any event. Events still queued when their
// server is destroyed are dropped; destroy a server on the UI thread.
//
// Threads: serverCall from any thread but the audio thread, one caller at a
// time per result (it blocks for the transfer); downloads on the scheduler's
// worker thread, their events raised on the UI thread through the global
// UI-thread queue. The settings lock a mutex of their own (a Corvane::Mutex).

#include "patterns/Singleton.h"
#include "patterns/TaskScheduler.h"
#include "patterns/ThreadSafety.h"

#include <Poco/BasicEvent.h>
#include <Poco/Timespan.h>

#include <Poco/Net/IPAddress.h>

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace Poco {
class URI;
namespace Net {
class HTTPClientSession;
}
}  // namespace Poco

namespace Corvane {

class RequestDeadline;

// Why a request failed.
enum class RequestFailure {
    None,
    Malformed,     // no location, a control character, no host or port
    Scheme,        // neither http, https nor file: refused before anything
    LocalAddress,  // the host is this computer or a local network, not allowed
    Lookup,        // the host name was not found in time
    Connect,       // no connection in time
    Secure,        // no verified TLS connection (certificate, name, no TLS)
    Status,        // a status other than 200
    Transfer,      // a broken, late or too large body, or JSON that does not parse
    File,          // a "file" location that cannot be read
    Folder,        // a "file" location outside the folders it may read (setLocalFolders)
};

// What became of one request.
struct RequestOutcome {
    RequestFailure failure = RequestFailure::None;
    std::string host;  // the host asked (empty for "file" locations)
};

// The identity and progress of one download; copied freely.
struct FileDownloadDefinition {
    std::string uri;            // the location to fetch
    std::string cachedFile;     // a cached copy's path; empty for none
    std::string targetFile;     // where the result is wanted; empty for none
    std::string temporaryFile;  // the file the transfer writes, set when it starts
    uint64_t spareCounter = 0;  // carried along, never set by the framework
    uint64_t bytesDownloaded = 0;

    // Equal when uri, cachedFile and targetFile are; other fields ignored.
    bool operator==(const FileDownloadDefinition& other) const {
        return uri == other.uri && cachedFile == other.cachedFile && targetFile == other.targetFile;
    }
    bool operator!=(const FileDownloadDefinition& other) const { return !(*this == other); }
};

// The result kind of serverCall that copies the body into a file stream.
// bytesDownloaded is set to 0, then counts the bytes written (readable from
// any thread); the copy stops with false once isAborted is set or the stream
// fails. On success the stream is closed.
struct FileDownloadTarget {
    std::ofstream& stream;
    std::atomic<uint64_t>& bytesDownloaded;
    const std::atomic<bool>& isAborted;
};

class ServerInterface : public TaskScheduler<FileDownloadDefinition> {
public:
    using DownloadEvent = Poco::BasicEvent<const FileDownloadDefinition>;

    struct Limits {
        Poco::Timespan connectTimeout = Poco::Timespan(5, 0);
        Poco::Timespan sendReceiveTimeout = Poco::Timespan(10, 0);  // each send, each receive
        Poco::Timespan callTimeLimit = Poco::Timespan(5, 0);        // text and JSON results: the whole call
        uint64_t maxBodyBytes = uint64_t(16) << 20;                 // text and JSON results
        uint64_t maxDownloadBytes = uint64_t(1) << 30;              // FileDownloadTarget
    };
    // Looks a host name up; an empty list (or an exception) when it is not
    // found. It may block: the server runs it on a helper thread.
    using NameLookup = std::function<std::vector<Poco::Net::IPAddress>(const std::string& host)>;

    static constexpr const char* kUserAgent = "Vykor";
    static constexpr unsigned int kProgressIntervalMs = 250;
    // Name lookups abandoned at their deadline and still running, at most.
    static constexpr int kMaxPendingLookups = 8;

    ServerInterface();
    ~ServerInterface() override;

    bool serverCall(const std::string& uri, std::string& result);
    bool serverCall(const std::string& uri, picojson::value& result);
    bool serverCall(const std::string& uri, FileDownloadTarget& result);
    // A text result with the call's own time limit (in place of
    // callTimeLimit; at least 1 ms) and its outcome.
    bool serverCall(const std::string& uri, std::string& result, const Poco::Timespan& timeLimit,
                    RequestOutcome& outcome);

    // Closes the current connection, if any, and deletes it.
    void clearSession();
    // Whether a connection from an earlier request is still held.
    bool hasSession() const;

    // The folder below which "file" locations are read.
    void setLocalRoot(const std::string& folder);
    std::string getLocalRoot() const;
    // The folders below the root whose files "file" locations may read (a
    // file's real path inside one of them); empty (at first): any below the
    // root. Others are refused (RequestFailure::Folder).
    void setLocalFolders(const std::vector<std::string>& folders);

    void setLimits(const Limits& limits);
    Limits getLimits() const;

    // Whether hosts of this computer and of local networks may be asked
    // (false at first).
    void setAllowLocalAddresses(bool allow);
    bool allowsLocalAddresses() const;
    // A file of PEM certificates of authorities trusted for https besides
    // the system's (for servers made for tests); empty for none.
    void setExtraCertificateAuthority(const std::string& pemFile);
    // The name lookup (a null function: the system's, getaddrinfo).
    void setNameLookup(NameLookup lookup);

    // Whether an address belongs to this computer or to a local network:
    // unspecified (0.0.0.0/8, ::), loopback (127.0.0.0/8, ::1), link-local
    // (169.254.0.0/16, fe80::/10), private (10.0.0.0/8, 172.16.0.0/12,
    // 192.168.0.0/16, 100.64.0.0/10, fc00::/7, fec0::/10) or the IPv4
    // broadcast; IPv6 forms that carry an IPv4 address (mapped, compatible,
    // the NAT64 prefix 64:ff9b::/96) are judged by that address.
    static bool isLocalAddress(const Poco::Net::IPAddress& address);
    // The location as the logs and alerts show it: without the user
    // information (name and password) of its authority; the rest as given.
    static std::string urlForLog(const std::string& location);

    Task* newTask(const FileDownloadDefinition& definition) override;

    DownloadEvent downloadCompletedEvent;
    DownloadEvent downloadFailedEvent;
    DownloadEvent downloadProgressEvent;
    DownloadEvent downloadStartedEvent;
    DownloadEvent downloadCompletedBackgroundEvent;

    class DownloadTask;
    class DownloadObserver;
    class SingleDownloadObserver;

private:
    // Raises one of the events above on the UI thread: at once when called
    // there, otherwise posted through the global UI-thread queue (and
    // dropped if this server is gone when it would run).
    void notifyOnUiThread(DownloadEvent ServerInterface::*event, const void* sender,
                          const FileDownloadDefinition& definition);

    struct Lifeline;
    class PostedEvent;
    class ProgressReporter;

    // Copies at most `limit` bytes of `in` to `sink` in 8192-byte pieces;
    // beforeRead() runs before each read from the device and may refuse it.
    template <class BeforeRead, class Sink>
    static bool pump(std::istream& in, uint64_t limit, BeforeRead&& beforeRead, Sink&& sink);
    template <class Sink>
    bool fetch(const std::string& uri, uint64_t limit, const RequestDeadline& deadline, RequestOutcome& outcome,
               Sink&& sink);
    template <class Sink>
    bool fetchLocalFile(const Poco::URI& uri, uint64_t limit, Sink&& sink);
    template <class Sink>
    bool fetchHttp(const Poco::URI& uri, bool secure, uint64_t limit, const RequestDeadline& deadline,
                   RequestOutcome& outcome, Sink&& sink);
    bool fetchText(const std::string& uri, std::string& result, const RequestDeadline& deadline,
                   RequestOutcome& outcome);

    std::unique_ptr<Poco::Net::HTTPClientSession> takeSession();
    void keepSession(std::unique_ptr<Poco::Net::HTTPClientSession> session);

    mutable Mutex _settingsMutex;
    std::string _localRoot GUARDED_BY(_settingsMutex);
    std::vector<std::string> _localFolders GUARDED_BY(_settingsMutex);
    Limits _limits GUARDED_BY(_settingsMutex);
    bool _allowLocalAddresses GUARDED_BY(_settingsMutex) = false;
    std::string _extraCertificateAuthority GUARDED_BY(_settingsMutex);
    NameLookup _nameLookup GUARDED_BY(_settingsMutex);
    std::unique_ptr<Poco::Net::HTTPClientSession> _session GUARDED_BY(_settingsMutex);
    // Made at construction and never replaced.
    std::shared_ptr<Lifeline> _lifeline;
};

// One download, run by the scheduler's worker.
class ServerInterface::DownloadTask : public TaskScheduler<FileDownloadDefinition>::Task {
public:
    DownloadTask(const FileDownloadDefinition& definition, ServerInterface* server);
    ~DownloadTask() override;

    // True unless an existing cached file makes the transfer unnecessary: it
    // is then copied to the target (failure ignored) and the completion is
    // announced.
    bool init() override;
    // init(), then the start is announced.
    bool start() override;
    // The transfer into a temporary file, then copies and announcement.
    bool process() override;
    bool abort() override;

    void notifyDownloadStarted();
    void notifyDownloadFailed();
    void notifyDownloadCompleted();

private:
    // Takes the progress call off the UI timer.
    void stopProgress();
    void copyCachedFileToTargetFile();
    void copyTo(const std::string& from, const std::string& to);

    std::ofstream _stream;
    ServerInterface* _server;
    std::shared_ptr<std::atomic<uint64_t>> _bytes;
    ProgressReporter* _reporter = nullptr;  // lives on until the UI thread releases it
};

// Follows the server's five events. Subscribes in its constructor and
// unsubscribes in its destructor; a subclass that may go while downloads
// run calls unregisterDownloadEvents() in its own destructor (the
// background completion arrives on the worker thread).
class ServerInterface::DownloadObserver {
public:
    explicit DownloadObserver(ServerInterface* server);
    virtual ~DownloadObserver();
    DownloadObserver(const DownloadObserver&) = delete;
    DownloadObserver& operator=(const DownloadObserver&) = delete;

    virtual void onDownloadStarted(const void* sender, const FileDownloadDefinition& definition) = 0;
    virtual void onDownloadFailed(const void* sender, const FileDownloadDefinition& definition) = 0;
    virtual void onDownloadProgress(const void* sender, const FileDownloadDefinition& definition) = 0;
    virtual void onDownloadCompleted(const void* sender, const FileDownloadDefinition& definition) = 0;
    virtual void onDownloadCompletedBackground(const void* sender, const FileDownloadDefinition& definition);

    void registerDownloadEvents();
    void unregisterDownloadEvents();
    bool isRegistered() const { return _registered; }

protected:
    ServerInterface* _server;

private:
    bool _registered = false;
};

// Follows the one download whose definition equals its own.
class ServerInterface::SingleDownloadObserver : public ServerInterface::DownloadObserver {
public:
    SingleDownloadObserver(ServerInterface* server, const FileDownloadDefinition& definition);

    virtual void downloadStarted() = 0;
    virtual void downloadFailed() = 0;
    virtual void downloadProgress() = 0;
    virtual void downloadCompleted() = 0;
    virtual void downloadCompletedBackground() {}
    // False: the observer unsubscribes when its download completes.
    virtual bool canScheduleMultipleTimes() { return false; }

    // Aborts the download (abortTask) and unsubscribes unless
    // canScheduleMultipleTimes().
    void abort();

    // A copy: the background completion updates it on the worker thread.
    FileDownloadDefinition definition() const;

    void onDownloadStarted(const void* sender, const FileDownloadDefinition& definition) override;
    void onDownloadFailed(const void* sender, const FileDownloadDefinition& definition) override;
    void onDownloadProgress(const void* sender, const FileDownloadDefinition& definition) override;
    void onDownloadCompleted(const void* sender, const FileDownloadDefinition& definition) override;
    void onDownloadCompletedBackground(const void* sender, const FileDownloadDefinition& definition) override;

private:
    // Whether the event is about this download; when update, takes its copy.
    bool follows(const FileDownloadDefinition& definition, bool update);

    mutable Mutex _definitionMutex;
    FileDownloadDefinition _definition GUARDED_BY(_definitionMutex);
};

// The process-wide server (patterns/Singleton.h): instance() creates it on
// first use; it goes with the other singletons.
class GlobalServerInterface : public ServerInterface {
    CORVANE_SINGLETON(GlobalServerInterface)
private:
    GlobalServerInterface() = default;
    ~GlobalServerInterface() override = default;
};

}  // namespace Corvane
