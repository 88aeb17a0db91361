#include "net/download_file.h"

#include "base/printable.h"

namespace zandrel::net {
namespace {

const QString kFailurePrompt =
    QStringLiteral("An error has occured in the file transfer or write.  Please try again later.");

// Enough of a hash to tell two apart.
QString shortHex(const QByteArray& sha256) {
    return QString::fromLatin1(sha256.toHex().left(12)) + QStringLiteral("...");
}

QString described(std::int64_t size, const QByteArray& sha256) {
    QStringList parts;
    if (size >= 0) parts.append(QStringLiteral("%1 bytes").arg(size));
    if (!sha256.isEmpty()) parts.append(QStringLiteral("SHA-256 ") + shortHex(sha256));
    return parts.join(QStringLiteral(", "));
}

QString arrivedText(const OtherBytes& arrived) {
    if (arrived.tooLong)
        return QStringLiteral("more than %1 bytes (the transfer was ended there)")
            .arg(arrived.size);
    return described(arrived.size, arrived.sha256);
}

// The box for sources that gave other bytes than announced: what was expected, what arrived and
// from where, one source after the other.
QString otherBytesPrompt(const AnnouncedUpdate& announced, const TransferOutcome& outcome) {
    QStringList lines{
        QStringLiteral("The map update that arrived is not the one the server announces, so it "
                       "was not kept."),
        QString(), QStringLiteral("Expected: ") + described(announced.size, announced.sha256)};
    for (const SourceAttempt& a : outcome.tried) {
        if (a.failure != DownloadFailure::OtherBytes) continue;
        lines.append(QStringLiteral("Arrived: ") + arrivedText(a.arrived));
        lines.append(QStringLiteral("    from ") + printable(a.url, LineBreaks::Escape));
    }
    return lines.join(QStringLiteral("\r\n"));
}

bool anyOtherBytes(const TransferOutcome& outcome) {
    for (const SourceAttempt& a : outcome.tried)
        if (a.failure == DownloadFailure::OtherBytes) return true;
    return false;
}

}  // namespace

QString failurePrompt(const TransferOutcome& outcome, const AnnouncedUpdate& announced) {
    if (outcome.status != TransferStatus::Failed || outcome.failure == DownloadFailure::Busy)
        return QString();
    return anyOtherBytes(outcome) ? otherBytesPrompt(announced, outcome) : kFailurePrompt;
}

void showFailure(const TransferOutcome& outcome, MessageBoxes& boxes,
                 const AnnouncedUpdate& announced) {
    const QString prompt = failurePrompt(outcome, announced);
    if (!prompt.isEmpty()) boxes.show(prompt, MsgIcon::Information);
}

bool downloadUpdate(Inet& inet, const QStringList& sources, const AnnouncedUpdate& announced,
                    const QString& folder, MessageBoxes& boxes) {
    const TransferOutcome outcome = fetchUpdate(inet, sources, announced, folder);
    showFailure(outcome, boxes, announced);
    return outcome.succeeded();
}

bool DownloadFile(Inet& Inet1, const QString& url, const QString& folder, MessageBoxes& boxes) {
    const TransferOutcome outcome = fetchFile(Inet1, url, folder);
    showFailure(outcome, boxes);
    return outcome.succeeded();
}

}  // namespace zandrel::net
