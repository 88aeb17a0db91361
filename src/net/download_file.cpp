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

// A box shows at most this many sources: a server may name nine mirrors.
constexpr std::size_t kListedSources = 5;
// A line holds at most this many characters of what a server sent (an address it redirected to).
constexpr qsizetype kLineChars = 300;

// Text from a server or the transfer as one line of a box: hidden characters and line breaks
// escaped, and bounded.
QString boxLine(const QString& text) {
    if (text.size() <= kLineChars) return printable(text, LineBreaks::Escape);
    return printable(text.left(kLineChars), LineBreaks::Escape) + QStringLiteral("...");
}

QString sourceName(int source) {
    return source == 0 ? QStringLiteral("Server") : QStringLiteral("Mirror %1").arg(source);
}

// What one source did: the other bytes it gave, or why it failed.
QString sourceLine(const SourceAttempt& a) {
    if (a.failure == DownloadFailure::OtherBytes)
        return sourceName(a.source) + QStringLiteral(": ") +
               boxLine(arrivedText(a.arrived) + QStringLiteral(" arrived from ") + a.url);
    return sourceName(a.source) + QStringLiteral(": ") + boxLine(a.cause);
}

// Every source tried, in order, up to kListedSources of them; the rest counted.
QStringList sourceLines(const TransferOutcome& outcome) {
    QStringList lines;
    for (std::size_t i = 0; i < outcome.tried.size() && i < kListedSources; ++i)
        lines.append(sourceLine(outcome.tried[i]));
    if (outcome.tried.size() > kListedSources)
        lines.append(QStringLiteral("and %1 more.").arg(outcome.tried.size() - kListedSources));
    return lines;
}

// Why no source gave the file: the one source's cause, or what each source did.
QStringList whyLines(const TransferOutcome& outcome, Fetched what) {
    if (outcome.tried.size() <= 1) return {causeLine(outcome, what)};
    QStringList lines = sourceLines(outcome);
    const QString advice = adviceOn(outcome.tried.front(), what);
    if (!advice.isEmpty()) lines.append(advice);
    return lines;
}

// The box for sources that gave other bytes than announced: what was expected, then what every
// source tried gave or why it failed.
QString otherBytesPrompt(const AnnouncedUpdate& announced, const TransferOutcome& outcome) {
    QStringList lines{
        QStringLiteral("The map update that arrived is not the one the server announces, so it "
                       "was not kept."),
        QString(), QStringLiteral("Expected: ") + described(announced.size, announced.sha256)};
    lines.append(sourceLines(outcome));
    return lines.join(QStringLiteral("\r\n"));
}

bool anyOtherBytes(const TransferOutcome& outcome) {
    for (const SourceAttempt& a : outcome.tried)
        if (a.failure == DownloadFailure::OtherBytes) return true;
    return false;
}

}  // namespace

QString causeLine(const SourceAttempt& a, Fetched what) {
    const QString advice = adviceOn(a, what);
    const QString cause = boxLine(a.cause);
    return advice.isEmpty() ? cause : cause + QLatin1Char(' ') + advice;
}

QString failurePrompt(const TransferOutcome& outcome, const AnnouncedUpdate& announced,
                      Fetched what) {
    if (outcome.status != TransferStatus::Failed || outcome.failure == DownloadFailure::Busy)
        return QString();
    if (anyOtherBytes(outcome)) return otherBytesPrompt(announced, outcome);
    return (QStringList{kFailurePrompt, QString()} + whyLines(outcome, what))
        .join(QStringLiteral("\r\n"));
}

void showFailure(const TransferOutcome& outcome, MessageBoxes& boxes,
                 const AnnouncedUpdate& announced, Fetched what) {
    const QString prompt = failurePrompt(outcome, announced, what);
    if (!prompt.isEmpty()) boxes.show(prompt, MsgIcon::Information);
}

bool downloadUpdate(Inet& inet, const QStringList& sources, const AnnouncedUpdate& announced,
                    const QString& folder, MessageBoxes& boxes) {
    const TransferOutcome outcome = fetchUpdate(inet, sources, announced, folder);
    showFailure(outcome, boxes, announced, Fetched::Update);
    return outcome.succeeded();
}

bool DownloadFile(Inet& Inet1, const QString& url, const QString& folder, MessageBoxes& boxes) {
    const TransferOutcome outcome = fetchFile(Inet1, url, folder);
    showFailure(outcome, boxes);
    return outcome.succeeded();
}

}  // namespace zandrel::net
