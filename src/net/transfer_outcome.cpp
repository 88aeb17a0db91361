/*
 * Turns a failed SourceAttempt into two player-facing lines: a cause sentence and, where the
 * player can act, one piece of advice. causeOf dispatches first on DownloadFailure. For Transfer
 * it dispatches on the error's TransferFailure kind, and for Transport on the libcurl code the
 * error carries as its detail. Host and address names come from the last address the request
 * reached, so a redirect's target is the one named. clause and inSentence trim inserted texts so
 * that a message and its colon or parentheses read as one sentence. reasonPhrase supplies the
 * words of a refused status.
 */
#include "net/transfer_outcome.h"

#include "net/transfer_failure.h"

#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <utility>

namespace zandrel::net {
namespace {

// An inserted text ends the sentence that holds it: without its own full stop.
QString clause(QString text) {
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    // The loop above drops every trailing full stop, so "Timed out..." comes back as "Timed out",
    // and a text made only of stops comes back empty.
    return text;
}

// "Fewer than ..." read inside a sentence.
QString inSentence(const QString& text) {
    // Trailing stops are stripped first so they cannot land before the ")" or "." that
    // libraryCause and transferCause add. For example, "Connection refused." becomes "connection
    // refused".
    QString inner = clause(text);
    // clause may have emptied the text, so the first character is touched only when there is one.
    if (!inner.isEmpty()) inner[0] = inner[0].toLower();
    return inner;
}

// The address the failing request went to last: where a redirect led, else the one asked for.
QString lastAddress(const SourceAttempt& a) {
    // An empty finalUrl means no final address was recorded, so the address asked for is named
    // instead.
    return a.reply.finalUrl.isEmpty() ? a.url : a.reply.finalUrl;
}

// "games.example.org", or "127.0.0.1:8899" when the address names a port; an address without
// a host that can be read is named whole.
QString hostOf(const QString& address) {
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid() || url.host().isEmpty()) return address;
    QString host = url.host();
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    return url.port() < 0 ? host : host + QLatin1Char(':') + QString::number(url.port());
}

// Unlike hostOf, this gives only the host name, without port or brackets. It is used where a name
// lookup or a certificate is at issue.
QString nameOf(const QString& address) {
    const QUrl url = QUrl::fromUserInput(address);
    return !url.isValid() || url.host().isEmpty() ? address : url.host();
}

// "connection refused", "no route to host": the system's words for why no connection was made.
QString connectFailure(int osErrno) {
    // A zero errno means no system reason was recorded, so a fixed phrase is used instead of
    // strerror's text.
    if (osErrno == 0) return QStringLiteral("no connection");
    return inSentence(QString::fromLocal8Bit(std::strerror(osErrno)));
}

bool isHttpAddress(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A scheme other than http and https, or an answer that is not HTTP at an http address.
QString otherProtocolCause(const SourceAttempt& a) {
    // If the last address is http or https, the scheme was acceptable and the answer itself was
    // not HTTP. Otherwise the scheme is at fault, and the redirect count tells whether the server
    // led there or the address started that way.
    const QString address = lastAddress(a);
    if (isHttpAddress(address))
        return QStringLiteral("The server at %1 did not answer in HTTP.").arg(hostOf(address));
    if (a.reply.redirects > 0)
        return QStringLiteral("The server redirected to %1, which is neither http nor https.")
            .arg(address);
    return QStringLiteral("The address %1 is neither http nor https.").arg(address);
}

QString libraryWords(const SourceAttempt& a) {
    // The library's own message is preferred, and the error's description is used when the library
    // gave none. The error is always set here, because causeOf reaches transferCause only with an
    // error.
    return clause(a.reply.libraryMessage.isEmpty() ? a.error->description()
                                                   : a.reply.libraryMessage);
}

// The sentence depends on how far the request got: no connection at all, a connection with no
// status line yet (status 0), or a status received and then the body stalled.
QString timeOutCause(const SourceAttempt& a) {
    const QString host = hostOf(lastAddress(a));
    if (!a.reply.connected)
        return QStringLiteral("Nothing answers at %1: no connection within the time-out.")
            .arg(host);
    if (a.reply.status == 0)
        return QStringLiteral("The server at %1 did not answer within the time-out.").arg(host);
    return QStringLiteral("The transfer from %1 stopped: nothing arrived within the time-out.")
        .arg(host);
}

QString libraryCause(const SourceAttempt& a) {
    const QString host = hostOf(lastAddress(a));
    // Only Transport failures come here, and their detail is a CURLcode.
    switch (a.error->detail()) {
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("Nothing answers at %1 (%2).")
                .arg(host, connectFailure(a.reply.osErrno));
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("The name %1 could not be found: check the address.")
                .arg(nameOf(lastAddress(a)));
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("The address %1 cannot be used: check the address.")
                .arg(lastAddress(a));
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QStringLiteral(
                "The proxy's name could not be found: check http_proxy and "
                "https_proxy.");
        case CURLE_OPERATION_TIMEDOUT:
            return timeOutCause(a);
        // These codes all end a transfer that had begun, so they share the cut-off sentence.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return QStringLiteral(
                       "The transfer from %1 was cut off before the whole file "
                       "arrived.")
                .arg(host);
        case CURLE_GOT_NOTHING:
            return QStringLiteral("The server at %1 closed the connection without an answer.")
                .arg(host);
        case CURLE_TOO_MANY_REDIRECTS:
            return QStringLiteral("The server at %1 redirected more than five times.").arg(host);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return otherProtocolCause(a);
        case CURLE_WEIRD_SERVER_REPLY:
            return QStringLiteral("The server at %1 did not answer in HTTP.").arg(host);
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("No secure connection could be made with %1: %2.")
                .arg(host, libraryWords(a));
        // Other codes name the host and pass on the library's own words.
        default:
            return QStringLiteral("The transfer from %1 failed: %2.").arg(host, libraryWords(a));
    }
}

QString refusedStatusCause(const SourceAttempt& a) {
    const long status = a.error->detail();
    const QString phrase = reasonPhrase(status);
    // 404 gives "The server answered 404 Not Found for <address>." A status missing from
    // reasonPhrase's table, such as 418, gives "with status 418" instead.
    return QStringLiteral("The server answered %1 for %2.")
        .arg(phrase.isEmpty() ? QStringLiteral("with status %1").arg(status)
                              : QStringLiteral("%1 %2").arg(status).arg(phrase),
             lastAddress(a));
}

QString transferCause(const SourceAttempt& a) {
    const QString host = hostOf(lastAddress(a));
    // An error with no TransferFailure kind is read as Transport, so its libcurl code decides the
    // sentence.
    switch (a.error->kind<TransferFailure>().value_or(TransferFailure::Transport)) {
        case TransferFailure::RefusedStatus:
            return refusedStatusCause(a);
        case TransferFailure::Transport:
            return libraryCause(a);
        case TransferFailure::Busy:
            return QStringLiteral("Another transfer of this window was still running.");
        case TransferFailure::Certificate:
            return QStringLiteral("The certificate of %1 is not trusted: %2.")
                .arg(nameOf(lastAddress(a)), libraryWords(a));
        case TransferFailure::Downgrade:
            return QStringLiteral(
                "The server redirected from https to plain http, which is "
                "refused.");
        case TransferFailure::IncompleteReply:
            return QStringLiteral(
                       "The server at %1 ended its reply before its headers were "
                       "complete.")
                .arg(host);
        case TransferFailure::Cancelled:
            return QStringLiteral("The transfer was cancelled.");
        case TransferFailure::TooSlow:
            return QStringLiteral("The transfer from %1 was too slow: %2.")
                .arg(host, inSentence(a.error->description()));
        case TransferFailure::ImpossibleLength:
            return QStringLiteral("The server at %1 announced a length its reply cannot have.")
                .arg(host);
        case TransferFailure::UnaskedEncoding:
            return QStringLiteral(
                       "The server sent %1 compressed (Content-Encoding: %2), which "
                       "was not asked for.")
                .arg(a.url, QString::fromLatin1(a.reply.contentEncoding));
        case TransferFailure::WebPage:
            return QStringLiteral("The server sent a web page instead of the file %1.").arg(a.url);
    }
    // This is reached only for a kind value outside the enumerators listed.
    return libraryCause(a);
}

// Example: size 2048 with a hash gives "2048 bytes, SHA-256 " followed by the hash's first 12 hex
// digits (its first 6 bytes) and "...". A missing size (-1) or an empty hash is left out, and with
// both missing the result is empty.
QString describedBytes(std::int64_t size, const QByteArray& sha256) {
    QStringList parts;
    if (size >= 0) parts.append(QStringLiteral("%1 bytes").arg(size));
    if (!sha256.isEmpty())
        parts.append(QStringLiteral("SHA-256 ") + QString::fromLatin1(sha256.toHex().left(12)) +
                     QStringLiteral("..."));
    return parts.join(QStringLiteral(", "));
}

QString otherBytesCause(const SourceAttempt& a, const AnnouncedUpdate& announced) {
    // With tooLong, size holds the bound the body went past, not a completed size, so no hashes
    // are compared.
    if (a.arrived.tooLong)
        return QStringLiteral("%1 sent more than the %2 bytes announced.")
            .arg(a.url)
            .arg(a.arrived.size);
    return QStringLiteral("%1 sent other bytes than announced: %2 where %3 was expected.")
        .arg(a.url, describedBytes(a.arrived.size, a.arrived.sha256),
             describedBytes(announced.size, announced.sha256));
}

}  // namespace

QString causeOf(const SourceAttempt& a, const AnnouncedUpdate& announced) {
    // Stored, Confirmed and Cancelled attempts have no cause.
    if (a.status != TransferStatus::Failed) return QString();
    switch (a.failure) {
        case DownloadFailure::None:
            break;
        case DownloadFailure::Busy:
            return QStringLiteral("Another transfer of this window was still running.");
        case DownloadFailure::NoFileName:
            return QStringLiteral("The address %1 names no file to store.").arg(a.url);
        case DownloadFailure::Transfer:
            // A Transfer or Storing failure without an error, like None, falls through to the
            // generic sentence below.
            if (a.error) return transferCause(a);
            break;
        case DownloadFailure::OtherBytes:
            return otherBytesCause(a, announced);
        case DownloadFailure::Storing:
            if (a.error)
                return QStringLiteral("The file could not be stored: %1.")
                    .arg(clause(a.error->description()));
            break;
    }
    return QStringLiteral("The transfer failed.");
}

namespace {

// The typed address may be wrong: nothing there, nothing of ours there, or no HTTP server.
bool pointsAtTheAddress(const SourceAttempt& a) {
    // 404 and 410 mean nothing is at that path. A refused connection, a non-HTTP scheme or a
    // non-HTTP answer mean nothing of ours is there. A time-out counts only if no connection was
    // ever made.
    switch (a.error->kind<TransferFailure>().value_or(TransferFailure::Transport)) {
        case TransferFailure::RefusedStatus:
            return a.error->detail() == 404 || a.error->detail() == 410;
        case TransferFailure::WebPage:
            return true;
        case TransferFailure::Transport:
            switch (a.error->detail()) {
                case CURLE_COULDNT_CONNECT:
                case CURLE_UNSUPPORTED_PROTOCOL:
                case CURLE_WEIRD_SERVER_REPLY:
                    return true;
                case CURLE_OPERATION_TIMEDOUT:
                    return !a.reply.connected;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// What only the server's administrator can mend: a file that is not where the settings say, a
// page sent for it, a certificate that is not trusted.
bool theServersToMend(const SourceAttempt& a) {
    switch (a.error->kind<TransferFailure>().value_or(TransferFailure::Transport)) {
        case TransferFailure::RefusedStatus: {
            const long status = a.error->detail();
            // Only 4xx statuses count, and 408 and 429 are left out, so their attempts get no
            // advice.
            return status >= 400 && status < 500 && status != 408 && status != 429;
        }
        case TransferFailure::WebPage:
        case TransferFailure::Certificate:
        case TransferFailure::Downgrade:
        case TransferFailure::UnaskedEncoding:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Only failed Transfer attempts with an error get advice. File fetches never do, Settings fetches
// only when the typed address is suspect, and Update fetches only when the server's side is at
// fault.
QString adviceOn(const SourceAttempt& a, Fetched what) {
    if (a.status != TransferStatus::Failed || a.failure != DownloadFailure::Transfer || !a.error)
        return QString();
    // "The name ... could not be found: check the address." says it already.
    if ((a.error->detail() == CURLE_COULDNT_RESOLVE_HOST ||
         a.error->detail() == CURLE_URL_MALFORMAT) &&
        a.error->kind<TransferFailure>() == TransferFailure::Transport)
        return QString();
    // Only the settings address is one the player typed, so "check the address" is offered only
    // for Settings fetches.
    if (what == Fetched::Settings && pointsAtTheAddress(a))
        return QStringLiteral("Check the address you typed.");
    if (what == Fetched::Update && theServersToMend(a))
        return QStringLiteral("Tell the server's administrator (Email Admin).");
    return QString();
}

QString reasonPhrase(long status) {
    // The table is a plain list searched in order. Each code appears once, so the first match is
    // the only one.
    static const std::pair<long, const char*> kPhrases[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {421, "Misdirected Request"},
        {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return QString::fromLatin1(phrase);
    // A status not in the table gives an empty phrase, and callers then name the number alone.
    return QString();
}

}  // namespace zandrel::net
