#include "net/file_fetch.h"

#include "base/error.h"
#include "base/files.h"
#include "base/platform.h"
#include "net/destination.h"
#include "net/failure_class.h"
#include "net/transfer_retry.h"

#include <QScopeGuard>

#include <exception>

namespace zandrel::net {
namespace {

const QString kSource = QStringLiteral("DownloadFile");

// The text after the URL's last "/"; empty when the URL has none or ends in one.
QString localFileName(const QString& url) {
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : url.mid(slash + 1);
}

bool namesAFile(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

void failed(SourceAttempt& a, DownloadFailure failure, std::optional<Error> error = {}) {
    a.status = TransferStatus::Failed;
    a.failure = failure;
    a.error = std::move(error);
}

// Keeps the request's account in the attempt; true when the request failed (or was cancelled),
// which the attempt then says.
bool failedOn(const FetchInfo& got, SourceAttempt& a) {
    a.reply = got;
    if (!got.failure) return false;
    if (got.failure->is(TransferFailure::Cancelled)) {
        a.status = TransferStatus::Cancelled;
        a.error = got.failure;
        return true;
    }
    failed(a, DownloadFailure::Transfer, got.failure);
    return true;
}

// One source into path, held to what is announced (nothing, for a file of its own). When the
// file there came from the same url (the server's own address) and the server says it has not
// changed since, it stays as it is. A mismatch after a resumed transfer may be the seam of two
// versions of the file: it is fetched once more, whole. Throws OtherBytesArrived for bytes other
// than announced.
void fetchInto(SourceAttempt& a, Inet& inet, const QString& url, const QString& path,
               const AnnouncedUpdate& announced) {
    Destination file(path, a.source == 0 ? url : QString(), announced);
    const FetchInfo got = fetchWithRetries(inet, url, file, file.conditions());
    if (failedOn(got, a)) return;
    if (got.notModified) {
        a.status = TransferStatus::Confirmed;
        a.bytes = file.confirmHeld();
        return;
    }
    if (!file.matches() && got.offset > 0) {
        file.restart();
        if (failedOn(fetchWithRetries(inet, url, file, {}), a)) return;
    }
    if (!file.matches()) throw OtherBytesArrived{{file.size(), file.sha256(), false}};
    file.commit(url, a.reply);
    a.status = TransferStatus::Stored;
    a.bytes = file.size();
    a.resumed = a.reply.offset > 0;
}

// A failure of the file layer, as the program's error.
Error storingError(const std::exception& e) {
    if (const auto* file = dynamic_cast<const files::FileError*>(&e))
        return Error::fromErrnoDescribed(file->code(), QString::fromStdString(file->what()),
                                         kSource);
    return Error(ErrorNumber::Internal, QString::fromLocal8Bit(e.what()), kSource);
}

SourceAttempt fetchSource(Inet& inet, int source, const QString& url, const QString& path,
                          const AnnouncedUpdate& announced) {
    SourceAttempt a;
    a.source = source;
    a.url = url;
    Inet::Stage stage;
    stage.source = source;
    inet.setStage(stage);
    // The minimum rate holds over the source as a whole, its tries and pauses included.
    inet.beginSource();
    const auto sourceDone = qScopeGuard([&inet] { inet.endSource(); });
    try {
        fetchInto(a, inet, url, path, announced);
    } catch (const OtherBytesArrived& other) {
        failed(a, DownloadFailure::OtherBytes);
        a.arrived = other.arrived;
    } catch (const Error& e) {
        failed(a, DownloadFailure::Storing, e);
    } catch (const std::exception& e) {
        failed(a, DownloadFailure::Storing, storingError(e));
    }
    a.cause = causeOf(a, announced);
    return a;
}

TransferOutcome before(DownloadFailure failure, const QString& url) {
    TransferOutcome outcome;
    outcome.url = url;
    outcome.failure = failure;
    outcome.cause = causeOf(outcome);
    return outcome;
}

}  // namespace

bool leadsToNextSource(const SourceAttempt& a) {
    if (a.failure == DownloadFailure::OtherBytes) return true;
    return a.status == TransferStatus::Failed && a.failure == DownloadFailure::Transfer &&
           classify(*a.error).recovery != Recovery::GiveUp;
}

TransferOutcome fetchUpdate(Inet& inet, const QStringList& sources,
                            const AnnouncedUpdate& announced, const QString& folder) {
    if (sources.isEmpty()) return before(DownloadFailure::NoFileName, QString());
    if (inet.StillExecuting()) return before(DownloadFailure::Busy, sources.first());
    const QString name = localFileName(sources.first());
    if (!namesAFile(name)) return before(DownloadFailure::NoFileName, sources.first());
    const QString path = folder + platform::kSep + name;
    // Without a hash nothing vouches for a mirror's bytes.
    const qsizetype count = announced.sha256.isEmpty() ? 1 : sources.size();
    TransferOutcome outcome;
    for (qsizetype i = 0; i < count; ++i) {
        outcome.tried.push_back(
            fetchSource(inet, static_cast<int>(i), sources[i], path, announced));
        static_cast<SourceAttempt&>(outcome) = outcome.tried.back();  // the last one decides
        if (!leadsToNextSource(outcome.tried.back())) break;
    }
    return outcome;
}

SourceAttempt fetchSourceAs(Inet& inet, int source, const QString& url, const QString& name,
                            const AnnouncedUpdate& announced, const QString& folder) {
    DownloadFailure refused = DownloadFailure::None;
    if (!namesAFile(name) || name.contains(QLatin1Char('/')))
        refused = DownloadFailure::NoFileName;
    else if (inet.StillExecuting())
        refused = DownloadFailure::Busy;
    if (refused == DownloadFailure::None)
        return fetchSource(inet, source, url, folder + platform::kSep + name, announced);
    SourceAttempt a = before(refused, url);
    a.source = source;
    return a;
}

TransferOutcome fetchFile(Inet& inet, const QString& url, const QString& folder) {
    return fetchUpdate(inet, {url}, {}, folder);
}

}  // namespace zandrel::net
