/*
 * Helpers shared by the check steps: quoting values, writing failure boxes as text, reporting a
 * work folder that cannot hold a file, and throttled progress lines.
 */
#include "step_support.h"

#include "base/messages.h"

#include <QJsonObject>
#include <QStorageInfo>
#include <QStringList>

#include <utility>

namespace zandrel::check {

QString quoted(const QString& value) {
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString boxesText(const QList<server::ReaderBox>& boxes) {
    QStringList parts;
    for (const server::ReaderBox& b : boxes)
        parts.append(
            QStringLiteral("\"%1\": %2").arg(b.title.isEmpty() ? kAppTitle : b.title, b.prompt));
    return parts.join(QStringLiteral("; "));
}

std::int64_t freeBytes(const QString& folder) {
    return QStorageInfo(folder).bytesAvailable();
}

void workFolderFull(const QString& step, const QString& what, const QString& folder,
                    Report& report) {
    // Marks the report unusable as well as adding the problem.
    report.setUnusable();
    report.problem(step, QStringLiteral("work-folder-full"),
                   QStringLiteral("the checker's temporary folder %1 cannot hold %2 (%3 bytes free "
                                  "there): this is the checking machine's problem, not the "
                                  "server's; set TMPDIR to a folder with room and check again")
                       .arg(folder, what)
                       .arg(freeBytes(folder)),
                   QJsonObject{{QStringLiteral("folder"), folder},
                               {QStringLiteral("free"), double(freeBytes(folder))}});
}

ProgressLines::ProgressLines(const Request& request, QString what)
    : out_(request.progress), what_(std::move(what)) {}

void ProgressLines::update(std::int64_t done, std::int64_t total) {
    // Without a progress callback in the request no lines are written.
    if (!out_) return;
    constexpr std::int64_t kMiB = 1 << 20;
    std::int64_t step;
    if (total > 0) {
        // Known totals under 4 MiB print nothing; otherwise step counts tenths, so 5 MiB of 20 MiB
        // gives step 2 and prints 20%.
        if (total < 4 * kMiB) return;
        step = done * 10 / total;
    } else {
        // With no known total a line comes every 16 MiB: 40 MiB gives step 2.
        step = done / (16 * kMiB);
    }
    // A line is written only when the step rises, so each tenth or 16 MiB mark prints at most
    // once.
    if (step <= lastStep_) return;
    lastStep_ = step;
    const auto mib = [](std::int64_t bytes) {
        return QString::number(double(bytes) / kMiB, 'f', 1);
    };
    out_(total > 0 ? QStringLiteral("%1: %2 of %3 MiB (%4%)")
                         .arg(what_, mib(done), mib(total))
                         .arg(step * 10)
                   : QStringLiteral("%1: %2 MiB").arg(what_, mib(done)));
}

}  // namespace zandrel::check
