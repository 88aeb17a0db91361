#include "net/inet.h"

#include "base/error.h"
#include "net/rate_floor.h"
#include "net/reply_rules.h"

#include <QScopeGuard>

#include "net/curl_api.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace zandrel::net {
namespace {

using Clock = std::chrono::steady_clock;

const QString kSource = QStringLiteral("Inet");
constexpr long kMaxRedirects = 5;
constexpr long kBufferSize = 256 * 1024;  // fewer, larger writes for big files
constexpr int kPollMs = 20;
constexpr auto kIdleInterval = std::chrono::milliseconds(40);

struct EasyCleanup {
    void operator()(CURL* h) const { curlApi().easy_cleanup(h); }
};
struct MultiCleanup {
    void operator()(CURLM* h) const { curlApi().multi_cleanup(h); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const { curlApi().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

}  // namespace

// One request's state, shared with the transfer library's callbacks.
struct TransferState {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    std::int64_t askedFrom = -1;             // the Range start asked for, -1 for the whole resource
    QByteArray ifRange;                      // the version the part must be of (If-Range)
    std::int64_t wholeLength = -1;           // ...and the whole resource's length, when known
    bool conditional = false;                // If-None-Match / If-Modified-Since went with it
    std::int64_t* bodyOffset = nullptr;      // the Inet's, told where the reply's body begins
    std::int64_t* resourceLength = nullptr;  // the Inet's, told the length the reply announces
    bool connected = false;                  // the stall clock runs only once a connection is up
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lastIdle = Clock::now();
    std::optional<RateFloor> rateFloor;  // from the connection on, when no source is open
    bool wentHttps = false;              // some hop so far was https
    bool downgraded = false;             // ...and a later one was not
    // The current response's header block, reset by each status line (redirects, 1xx).
    bool sawStatusLine = false;
    bool headerEnded = false;
    ReplyHeaders headers;
    bool markupChecked = false;    // the body's first byte past white space has been seen
    std::optional<Error> refusal;  // why a reply that could be the file was refused
    std::int64_t bodyBytes = 0;
    long refusedStatus = 0;  // a status whose body is not the resource, seen when its body began
    std::exception_ptr sinkError;
    char errorText[CURL_ERROR_SIZE] = {};
};

namespace {

long responseCode(CURL* easy) {
    long status = 0;
    curlApi().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A part of another version than the one asked for is not the part asked for either: joined to
// the bytes held, it would make a file that never was.
ReplyBody currentBody(const TransferState& t) {
    const ReplyBody body = replyBody(responseCode(t.easy), t.headers, t.askedFrom, t.conditional);
    if (body == ReplyBody::AskedPart && !isPartOf(t.headers, t.ifRange, t.wholeLength))
        return ReplyBody::Refused;
    return body;
}

// Called before each request is sent, on a fresh or reused connection: the first one and every
// redirect. Once a hop was https, every later one must be too.
int onConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<TransferState*>(user);
    t->connected = true;
    t->lastActivity = Clock::now();
    const char* url = nullptr;
    curlApi().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
    const bool https = url && startsWithNoCase(url, "https://");
    if (t->wentHttps && !https) {
        t->downgraded = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->wentHttps = t->wentHttps || https;
    return CURL_PREREQFUNC_OK;
}

size_t onHeader(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<TransferState*>(user);
    t->lastActivity = Clock::now();
    const QByteArrayView line(data, static_cast<qsizetype>(n));
    t->headers.note(line);
    if (isStatusLine(line)) {
        t->sawStatusLine = true;
        t->headerEnded = false;
        t->markupChecked = false;
    } else if (isHeaderEnd(line)) {
        t->headerEnded = true;
        // A reply whose body would be the file, but that cannot be.
        t->refusal = refusal(t->headers, currentBody(*t));
        if (t->refusal) return 0;
    }
    return n;
}

// The whole resource's length as the reply announces it, -1 when it does not.
std::int64_t announcedLength(ReplyBody body, const TransferState& t) {
    if (body == ReplyBody::AskedPart) return t.headers.range->total;
    curl_off_t length = -1;
    curlApi().easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

// A web page where the file was asked for ends the transfer before any of it is taken.
bool isWebPage(QByteArrayView chunk, TransferState& t) {
    if (t.markupChecked) return false;
    const Markup markup = markupAt(t.headers.contentType, chunk, t.bodyBytes == 0);
    t.markupChecked = markup != Markup::Undecided;
    if (markup != Markup::Page) return false;
    t.refusal = webPageError(t.headers.contentType);
    return true;
}

// Bytes past the end of the part the range names would land past the resource's end.
bool overrunsPart(ReplyBody body, std::size_t n, TransferState& t) {
    if (body != ReplyBody::AskedPart ||
        t.bodyBytes + static_cast<std::int64_t>(n) <= t.headers.range->length())
        return false;
    t.refusal = Error(TransferFailure::ImpossibleLength,
                      QStringLiteral("The server sent more than the %1 bytes its part announced")
                          .arg(t.headers.range->length()),
                      kSource);
    return true;
}

bool hand(QByteArrayView chunk, TransferState& t) {
    try {
        (*t.sink)(chunk);
        return true;
    } catch (...) {
        // Exceptions cannot cross the C library; carry it out and rethrow after clean-up.
        t.sinkError = std::current_exception();
        return false;
    }
}

size_t onBody(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<TransferState*>(user);
    t->lastActivity = Clock::now();
    const ReplyBody body = currentBody(*t);
    if (body != ReplyBody::Whole && body != ReplyBody::AskedPart) {
        // An error page, a part or anything else that is not the file never reaches the sink.
        t->refusedStatus = responseCode(t->easy);
        return 0;
    }
    if (t->bodyOffset) *t->bodyOffset = body == ReplyBody::AskedPart ? t->headers.range->start : 0;
    if (t->resourceLength && t->bodyBytes == 0) *t->resourceLength = announcedLength(body, *t);
    const QByteArrayView chunk(data, static_cast<qsizetype>(n));
    if (isWebPage(chunk, *t) || overrunsPart(body, n, *t) || !hand(chunk, *t)) return 0;
    t->bodyBytes += static_cast<std::int64_t>(n);
    return n;
}

QString libraryText(CURLcode code, const char* detail) {
    return *detail ? QString::fromUtf8(detail) : QString::fromUtf8(curlApi().easy_strerror(code));
}

Error transferError(CURLcode code, const char* detail) {
    return Error(TransferFailure::Transport, libraryText(code, detail), kSource, code);
}

Error transferError(CURLcode code, const QString& description) {
    return Error(TransferFailure::Transport, description, kSource, code);
}

Error statusError(long status) {
    return Error(TransferFailure::RefusedStatus,
                 QStringLiteral("The server answered with HTTP status %1").arg(status), kSource,
                 static_cast<std::int32_t>(status));
}

Error incompleteReply() {
    return Error(TransferFailure::IncompleteReply,
                 QStringLiteral("The server's reply ended before its headers did"), kSource);
}

Error cancelled() {
    return Error(TransferFailure::Cancelled, QStringLiteral("The transfer was cancelled"), kSource);
}

Error busy() {
    return Error(TransferFailure::Busy, QStringLiteral("Still executing the last request"),
                 kSource);
}

bool isCertificateFailure(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

// An HTTP date (RFC 9110, IMF-fixdate), written without the locale's names.
QByteArray httpDate(std::int64_t seconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

template <typename T>
void setOption(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curlApi().easy_setopt(easy, option, value);
    if (code != CURLE_OK) throw transferError(code, "");
}

// The certificate bundle to trust instead of the system's, as the curl command line finds it.
void setTrustFromEnvironment(CURL* h) {
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty()) {
        setOption(h, CURLOPT_CAINFO, bundle.constData());
        return;
    }
    const QByteArray dir = qgetenv("SSL_CERT_DIR");
    if (!dir.isEmpty()) setOption(h, CURLOPT_CAPATH, dir.constData());
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    if (!file.isEmpty()) setOption(h, CURLOPT_CAINFO, file.constData());
}

HeaderList conditionHeaders(const FetchConditions& conditions) {
    HeaderList list;
    auto add = [&list](const QByteArray& line) {
        curl_slist* grown = curlApi().slist_append(list.get(), line.constData());
        if (!grown)
            throw transferError(CURLE_OUT_OF_MEMORY, QStringLiteral("Cannot start a request"));
        (void)list.release();
        list.reset(grown);
    };
    if (!conditions.etag.isEmpty()) add("If-None-Match: " + conditions.etag);
    if (conditions.lastModified >= 0)
        add("If-Modified-Since: " + httpDate(conditions.lastModified));
    if (conditions.from >= 0) {
        add("Range: bytes=" + QByteArray::number(conditions.from) + "-");
        if (!conditions.ifRange.isEmpty()) add("If-Range: " + conditions.ifRange);
    }
    return list;
}

EasyHandle newRequest(const QByteArray& url, TransferState& t, int connectTimeoutMs,
                      curl_slist* headers) {
    EasyHandle easy(curlApi().easy_init());
    if (!easy) throw transferError(CURLE_FAILED_INIT, QStringLiteral("Cannot start a request"));
    CURL* h = easy.get();
    t.easy = h;
    setOption(h, CURLOPT_URL, url.constData());
    setOption(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    setOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Other schemes are refused here; https -> http is refused per hop in onConnected.
    setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(h, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
    setTrustFromEnvironment(h);
    setOption(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT reply is not ours
    setOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_BUFFERSIZE, kBufferSize);
    setOption(h, CURLOPT_USERAGENT, "Zandrel");
    if (headers) setOption(h, CURLOPT_HTTPHEADER, headers);
    setOption(h, CURLOPT_ERRORBUFFER, t.errorText);
    setOption(h, CURLOPT_PREREQFUNCTION, &onConnected);
    setOption(h, CURLOPT_PREREQDATA, &t);
    setOption(h, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(h, CURLOPT_HEADERDATA, &t);
    setOption(h, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(h, CURLOPT_WRITEDATA, &t);
    return easy;
}

void checkMulti(CURLMcode code) {
    if (code != CURLM_OK)
        throw transferError(CURLE_OK, QString::fromUtf8(curlApi().multi_strerror(code)));
}

CURLcode finishedResult(CURLM* multi) {
    int left = 0;
    while (CURLMsg* msg = curlApi().multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
    return CURLE_OK;
}

// The failure the connection and the library saw, before the reply's status is weighed.
std::optional<Error> transportFailure(CURLcode result, const TransferState& t) {
    if (t.downgraded)
        return Error(TransferFailure::Downgrade,
                     QStringLiteral("The server redirected from https to plain http"), kSource);
    if (isCertificateFailure(result))
        return Error(TransferFailure::Certificate,
                     QStringLiteral("The server's certificate could not be verified: ") +
                         libraryText(result, t.errorText),
                     kSource);
    if (t.refusedStatus) return statusError(t.refusedStatus);
    if (t.refusal) return t.refusal;
    if (t.sawStatusLine && !t.headerEnded) return incompleteReply();
    if (result != CURLE_OK) return transferError(result, t.errorText);
    if (!t.sawStatusLine) return incompleteReply();
    return std::nullopt;
}

// The complete reply weighed by its status: a part must also have brought its whole range.
std::optional<Error> replyFailure(const TransferState& t) {
    switch (currentBody(t)) {
        case ReplyBody::Whole:
        case ReplyBody::NotModified:
            return std::nullopt;
        case ReplyBody::AskedPart:
            if (t.bodyBytes == t.headers.range->length()) return std::nullopt;
            return transferError(CURLE_PARTIAL_FILE,
                                 QStringLiteral("The server's part ended after %1 of its %2 bytes")
                                     .arg(t.bodyBytes)
                                     .arg(t.headers.range->length()));
        case ReplyBody::Refused:
            break;
    }
    return statusError(responseCode(t.easy));
}

std::int64_t announcedTotal(CURL* easy, const TransferState& t, ReplyBody body) {
    if (body == ReplyBody::AskedPart || responseCode(easy) == 206)
        return t.headers.range ? t.headers.range->total : -1;
    curl_off_t length = -1;
    curlApi().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

void recordTls(FetchInfo& info, CURL* easy, const TransferState& t) {
    info.tls = info.finalUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    long verify = -1;
    curlApi().easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    info.tlsVerified = info.tls && t.headerEnded && verify == 0;
}

void recordHeaders(FetchInfo& info, const TransferState& t) {
    info.etag = t.headers.etag;
    info.lastModifiedText = t.headers.lastModified;
    info.contentEncoding = t.headers.contentEncoding;
    info.contentType = t.headers.contentType;
    info.acceptRanges = t.headers.acceptRanges;
    info.lastModified = -1;
    if (!t.headers.lastModified.isEmpty()) {
        const std::time_t when = curlApi().getdate(t.headers.lastModified.constData(), nullptr);
        if (when >= 0) info.lastModified = when;
    }
}

// Fills in what the request got as far as it went.
void record(FetchInfo& info, CURL* easy, const TransferState& t) {
    const char* url = nullptr;
    if (curlApi().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        info.finalUrl = QString::fromUtf8(url);
    long redirects = 0;
    curlApi().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    info.redirects = static_cast<int>(redirects);
    info.status = responseCode(easy);
    info.bodyBytes = t.bodyBytes;
    info.connected = t.connected;
    long osErrno = 0;
    curlApi().easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    info.osErrno = static_cast<int>(osErrno);
    recordHeaders(info, t);
    const ReplyBody body = currentBody(t);
    info.offset = body == ReplyBody::AskedPart ? t.headers.range->start : 0;
    info.totalLength = announcedTotal(easy, t, body);
    recordTls(info, easy, t);
}

std::int64_t bytesDownloaded(CURL* easy) {
    curl_off_t received = 0;
    curlApi().easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    return received;
}

}  // namespace

Inet::Inet() = default;

// A part's figures count from the resource's start, so a resumed download's bar goes on from
// where the cut left it.
void Inet::updateProgress(void* easy, std::int64_t offset, std::int64_t wholeLength) {
    curl_off_t total = -1;
    curlApi().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    bytesReceived_ = offset + bytesDownloaded(easy);
    bytesTotal_ = offset > 0 ? wholeLength : total;
}

std::optional<Error> Inet::wait(int ms) {
    if (executing_) return busy();
    executing_ = true;
    waiting_ = true;
    cancelled_ = false;
    const auto done = qScopeGuard([this] { executing_ = waiting_ = false; });
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto lastIdle = Clock::now();
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kIdleInterval));
        if (idleHook_ && Clock::now() - lastIdle >= kIdleInterval) {
            idleHook_();
            lastIdle = Clock::now();
        }
        if (cancelled_) return cancelled();
    }
    return std::nullopt;
}

FetchInfo Inet::OpenURL(const QString& url, const BodySink& sink,
                        const FetchConditions& conditions) {
    FetchInfo info = fetch(url, sink, conditions);
    if (info.failure) throw *info.failure;
    return info;
}

FetchInfo Inet::fetch(const QString& url, const BodySink& sink, const FetchConditions& conditions) {
    FetchInfo info;
    info.url = url;
    info.conditional = conditions.any();
    if (executing_) {
        info.failure = busy();
        return info;
    }
    executing_ = true;
    cancelled_ = false;
    const auto done = qScopeGuard([this] { executing_ = false; });
    bytesReceived_ = 0;
    bytesTotal_ = -1;
    bodyOffset_ = 0;
    resourceLength_ = -1;
    perform(url, sink, conditions, info);
    return info;
}

// The request's failures go into info; what the sink threw goes on to the caller.
void Inet::perform(const QString& url, const BodySink& sink, const FetchConditions& conditions,
                   FetchInfo& info) {
    TransferState t;
    t.sink = &sink;
    t.askedFrom = conditions.from;
    t.ifRange = conditions.ifRange;
    t.wholeLength = conditions.wholeLength;
    t.conditional = conditions.any();
    t.bodyOffset = &bodyOffset_;
    t.resourceLength = &resourceLength_;
    try {
        info.failure = transfer(url, conditions, t, info);
    } catch (const Error& e) {  // the library could not be loaded or a request set up
        info.failure = e;
    }
    if (t.sinkError) std::rethrow_exception(t.sinkError);
    info.notModified = !info.failure && replyBody(info.status, t.headers, t.askedFrom,
                                                  t.conditional) == ReplyBody::NotModified;
}

std::optional<Error> Inet::transfer(const QString& url, const FetchConditions& conditions,
                                    TransferState& t, FetchInfo& info) {
    const HeaderList headers = conditionHeaders(conditions);
    EasyHandle easy = newRequest(url.toUtf8(), t, connectTimeoutMs_, headers.get());
    MultiHandle multi(curlApi().multi_init());
    if (!multi) throw transferError(CURLE_FAILED_INIT, QStringLiteral("Cannot start a request"));
    checkMulti(curlApi().multi_add_handle(multi.get(), easy.get()));
    const auto detach =
        qScopeGuard([&] { curlApi().multi_remove_handle(multi.get(), easy.get()); });
    const auto recorded = qScopeGuard([&] { record(info, easy.get(), t); });
    const auto counted = qScopeGuard([&] {
        if (source_.open) source_.bytes += bytesDownloaded(easy.get());
    });
    if (std::optional<Error> stopped = run(multi.get(), t)) return stopped;
    updateProgress(easy.get(), bodyOffset_, t.headers.range ? t.headers.range->total : -1);
    if (t.sinkError) return std::nullopt;
    const CURLcode result = finishedResult(multi.get());
    if (result != CURLE_OK) info.libraryMessage = libraryText(result, t.errorText);
    if (std::optional<Error> failed = transportFailure(result, t)) return failed;
    return replyFailure(t);
}

std::optional<Error> Inet::run(void* multi, TransferState& t) {
    for (;;) {
        int running = 0;
        checkMulti(curlApi().multi_perform(multi, &running));
        if (running == 0) return std::nullopt;
        if (std::optional<Error> slow = checkPace(t)) return slow;
        checkMulti(curlApi().multi_poll(multi, nullptr, 0, kPollMs, nullptr));
        idle(t);
        if (cancelled_) return cancelled();
    }
}

void Inet::beginSource() {
    source_ = SourcePace{};
    source_.open = true;
}

void Inet::endSource() {
    source_ = SourcePace{};
}

// The request's own floor, or the open source's; none before the first connection.
RateFloor* Inet::floorFor(TransferState& t) {
    std::optional<RateFloor>& floor = source_.open ? source_.floor : t.rateFloor;
    if (!floor && t.connected) floor.emplace(minimumRate_, rateWindowMs_);
    return floor ? &*floor : nullptr;
}

// Once connected, silence past the stall time-out; once the floor runs, a trickle under it.
std::optional<Error> Inet::checkPace(TransferState& t) {
    if (t.connected && Clock::now() - t.lastActivity > std::chrono::milliseconds(stallTimeoutMs_))
        return transferError(CURLE_OPERATION_TIMEDOUT,
                             QStringLiteral("No data received for %1 ms").arg(stallTimeoutMs_));
    RateFloor* floor = floorFor(t);
    const std::int64_t before = source_.open ? source_.bytes : 0;
    if (!floor || !floor->tooSlow(Clock::now(), before + bytesDownloaded(t.easy)))
        return std::nullopt;
    return Error(TransferFailure::TooSlow,
                 QStringLiteral("Fewer than %1 bytes a second arrived over %2 s")
                     .arg(minimumRate_)
                     .arg(rateWindowMs_ / 1000.0),
                 kSource);
}

void Inet::idle(TransferState& t) {
    if (!idleHook_ || Clock::now() - t.lastIdle < kIdleInterval) return;
    updateProgress(t.easy, bodyOffset_, t.headers.range ? t.headers.range->total : -1);
    idleHook_();
    t.lastIdle = Clock::now();
}

}  // namespace zandrel::net
