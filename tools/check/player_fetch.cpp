/*
 * Wraps the program's own fetch routines so the checker fetches files as players' programs do, and
 * turns their outcomes into findings. fetchAsPlayers and fetchSourceAsPlayers each set up a fresh
 * net::Inet with the request's minimum rate and an idle hook feeding ProgressLines; the first
 * condenses a TransferOutcome into a Fetched, the second returns net::fetchSourceAs's attempt with
 * the highest retry count the hook saw. Failures are sorted three ways: no server answered at all,
 * the data arrived but could not be stored here (reportNotStored, which marks the report
 * unusable), or the server failed, told by failureText or attemptFailure. reportFetched reports a
 * success and warns on missing validators, future Last-Modified dates and unasked encodings.
 */
#include "player_fetch.h"

#include "net/download_file.h"
#include "net/failure_class.h"
#include "net/file_fetch.h"
#include "net/reply_rules.h"
#include "step_support.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cerrno>

namespace zandrel::check {
namespace {

using net::FetchInfo;

QString fetchSummary(const FetchInfo& info) {
    // For example "status 200, 5120 bytes, from <final url> after 1 redirect, https with a
    // verified certificate, ETag <tag>"; the redirect part appears only when there was one.
    QString text = QStringLiteral("status %1, %2 bytes").arg(info.status).arg(info.bodyBytes);
    if (info.redirects > 0) {
        text += QStringLiteral(", from %1 after %2 %3")
                    .arg(info.finalUrl)
                    .arg(info.redirects)
                    .arg(info.redirects == 1 ? QStringLiteral("redirect")
                                             : QStringLiteral("redirects"));
    }
    // Three cases: plain http, https verified, or https without verification.
    text += info.tls ? (info.tlsVerified ? QStringLiteral(", https with a verified certificate")
                                         : QStringLiteral(", https without verification"))
                     : QStringLiteral(", plain http");
    QStringList validators;
    if (!info.lastModifiedText.isEmpty())
        validators.append(QStringLiteral("Last-Modified ") +
                          QString::fromLatin1(info.lastModifiedText));
    if (!info.etag.isEmpty())
        validators.append(QStringLiteral("ETag ") + QString::fromLatin1(info.etag));
    // When neither validator came, the summary says so instead of listing them.
    text += validators.isEmpty() ? QStringLiteral(", no Last-Modified or ETag")
                                 : QStringLiteral(", ") + validators.join(QStringLiteral(", "));
    return text;
}

// Not even the first server answered: no status and no redirect before the failure.
bool isUnreachable(const net::TransferOutcome& outcome) {
    // A server that redirected and then failed is not unreachable, since redirects is above 0; the
    // failure kind is tested before error is dereferenced.
    return outcome.failure == net::DownloadFailure::Transfer &&
           net::classify(*outcome.error).unreachable && outcome.reply.status == 0 &&
           outcome.reply.redirects == 0;
}

// The transfer's own words for its failure, else the cause line players' boxes give.
QString failureWords(const net::SourceAttempt& attempt) {
    return attempt.error ? attempt.error->description() : attempt.cause;
}

// The file layer's failures that say the folder cannot hold the file or may not be written.
bool isRoomOrPermission(const Error& e) {
    // The errno values for no space, quota exceeded, file too large, access denied, operation not
    // permitted and read-only file system; any other number counts as a different failure.
    switch (e.number()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EACCES:
        case EPERM:
        case EROFS:
            return true;
        default:
            return false;
    }
}

}  // namespace

// All three conditions must hold, so a true result guarantees error holds a value callers may
// dereference.
bool failedStoring(const net::SourceAttempt& attempt) {
    return attempt.status == net::TransferStatus::Failed &&
           attempt.failure == net::DownloadFailure::Storing && attempt.error.has_value();
}

void reportNotStored(const QString& step, const QString& what, const Error& error,
                     const QString& folder, Report& report) {
    // Room and permission failures go to workFolderFull, which sets the report unusable itself;
    // any other file failure is marked unusable here and reported as work-folder-failed.
    if (isRoomOrPermission(error)) {
        workFolderFull(step, what, folder, report);
        return;
    }
    report.setUnusable();
    report.problem(step, QStringLiteral("work-folder-failed"),
                   QStringLiteral("%1 arrived but cannot be stored in the checker's temporary "
                                  "folder %2 (%3): this is the checking machine's problem, not "
                                  "the server's")
                       .arg(what, folder, error.description()),
                   QJsonObject{{QStringLiteral("folder"), folder},
                               {QStringLiteral("error"), error.description()}});
}

net::SourceAttempt fetchSourceAsPlayers(const Request& request, int source, const QString& url,
                                        const QString& name, const net::AnnouncedUpdate& announced,
                                        const QString& folder, const QString& what, int* retries) {
    // A fresh Inet per call, so no state carries from one fetch to the next.
    net::Inet inet;
    ProgressLines progress(request, what);
    int seen = 0;
    inet.setIdleHook([&] {
        // retry is only sampled when the hook runs, so seen is the highest retry count observed,
        // not necessarily every one taken.
        seen = std::max(seen, inet.currentStage().retry);
        progress.update(inet.bytesReceived(), inet.bytesTotal());
    });
    inet.setMinimumRate(request.minimumRate, request.rateWindowMs);
    const net::SourceAttempt attempt =
        net::fetchSourceAs(inet, source, url, name, announced, folder);
    // done equals total here, so for a file of 4 MiB or more the last progress line reads 100%
    // even when the hook never got there.
    if (attempt.succeeded()) progress.update(attempt.reply.bodyBytes, attempt.reply.bodyBytes);
    // retries is optional; with nullptr the count is dropped.
    if (retries) *retries = seen;
    return attempt;
}

Fetched fetchAsPlayers(const Request& request, const QString& url, const QString& folder,
                       const QString& what) {
    net::Inet inet;
    ProgressLines progress(request, what);
    inet.setIdleHook([&] { progress.update(inet.bytesReceived(), inet.bytesTotal()); });
    inet.setMinimumRate(request.minimumRate, request.rateWindowMs);
    const net::TransferOutcome outcome = net::fetchFile(inet, url, folder);
    Fetched result;
    result.ok = outcome.succeeded();
    result.info = outcome.reply;
    if (result.ok) {
        // A fast transfer gets its line too.
        progress.update(result.info.bodyBytes, result.info.bodyBytes);
        return result;
    }
    // One information box with an empty title, which boxesText shows under the program's own
    // title.
    result.box = boxesText({{net::failurePrompt(outcome), MsgIcon::Information, QString()}});
    result.why = failureWords(outcome);
    result.unreachable = isUnreachable(outcome);
    // storingError is copied only when notStored is true, so it is present exactly then, as
    // Fetched's comment promises.
    result.notStored = failedStoring(outcome);
    if (result.notStored) result.storingError = outcome.error;
    return result;
}

QJsonObject fetchDetails(const net::FetchInfo& info) {
    // status becomes int and size double, the types QJsonValue takes.
    return QJsonObject{{QStringLiteral("url"), info.url},
                       {QStringLiteral("finalUrl"), info.finalUrl},
                       {QStringLiteral("redirects"), info.redirects},
                       {QStringLiteral("status"), int(info.status)},
                       {QStringLiteral("size"), double(info.bodyBytes)},
                       {QStringLiteral("tls"), info.tls},
                       {QStringLiteral("tlsVerified"), info.tlsVerified},
                       {QStringLiteral("lastModified"), QString::fromLatin1(info.lastModifiedText)},
                       {QStringLiteral("etag"), QString::fromLatin1(info.etag)}};
}

void reportUnaskedEncoding(const QString& step, const QString& file, const net::FetchInfo& info,
                           Report& report) {
    // Whether the encoding counts as unasked is net::isUnaskedEncoding's decision; the value is
    // trimmed only for the message.
    if (!net::isUnaskedEncoding(info.contentEncoding)) return;
    const QByteArray encoding = info.contentEncoding.trimmed();
    report.problem(step, QStringLiteral("unasked-encoding"),
                   QStringLiteral("the server sends %1 with \"Content-Encoding: %2\", which the "
                                  "program does not ask for: the bytes are not the file itself; "
                                  "serve it as it is (no compression for this file)")
                       .arg(file, QString::fromLatin1(encoding)),
                   QJsonObject{{QStringLiteral("url"), info.url},
                               {QStringLiteral("contentEncoding"), QString::fromLatin1(encoding)}});
}

void reportFetched(const QString& step, const QString& code, const QString& file,
                   const FetchInfo& info, Report& report) {
    report.info(step, code, QStringLiteral("fetched: ") + fetchSummary(info), fetchDetails(info));
    // With neither validator the file cannot be fetched conditionally, so this is a warning even
    // on success.
    if (info.lastModifiedText.isEmpty() && info.etag.isEmpty()) {
        report.warning(step, QStringLiteral("no-validator"),
                       QStringLiteral("the server sends neither Last-Modified nor ETag with %1: "
                                      "players fetch it whole on every connect")
                           .arg(file),
                       QJsonObject{{QStringLiteral("url"), info.url}});
    }
    // Compared in seconds since the epoch: with the clock at 1,000,000 and Last-Modified at
    // 1,000,060 the warning is given.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (info.lastModified > now) {
        report.warning(
            step, QStringLiteral("last-modified-future"),
            QStringLiteral("the server dates %1 Last-Modified %2, later than this machine's clock "
                           "(%3): a time from the future cannot tell players' programs whether "
                           "the file changed; check the server's clock and the file's date")
                .arg(file, QString::fromLatin1(info.lastModifiedText),
                     QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::RFC2822Date)),
            QJsonObject{
                {QStringLiteral("url"), info.url},
                {QStringLiteral("lastModified"), QString::fromLatin1(info.lastModifiedText)}});
    }
    // The encoding check runs on successful fetches as well.
    reportUnaskedEncoding(step, file, info, report);
}

QString failureText(const QString& file, const Fetched& got) {
    QString why = got.why;
    // The status is prefixed unless the words already hold its number: 404 with "Not Found"
    // becomes "status 404: Not Found", while "HTTP 404" stays as it is; status 0 adds nothing.
    if (got.info.status != 0 && !why.contains(QString::number(got.info.status)))
        why = QStringLiteral("status %1: %2").arg(got.info.status).arg(why);
    if (got.info.redirects > 0)
        why += QStringLiteral(", after %1 redirect(s), last to %2")
                   .arg(got.info.redirects)
                   .arg(got.info.finalUrl);
    return QStringLiteral("%1 cannot be fetched (%2); players see %3").arg(file, why, got.box);
}

QString attemptFailure(const QString& what, const net::SourceAttempt& attempt) {
    QString why = failureWords(attempt);
    while (why.endsWith(QLatin1Char('.'))) why.chop(1);
    if (attempt.reply.redirects > 0)
        why += QStringLiteral(", after %1 redirect(s), last to %2")
                   .arg(attempt.reply.redirects)
                   .arg(attempt.reply.finalUrl);
    return QStringLiteral("%1 cannot be fetched (%2)").arg(what, why);
}

}  // namespace zandrel::check
