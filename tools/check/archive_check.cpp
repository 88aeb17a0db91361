#include "steps.h"

#include "archive/header_pass.h"
#include "archive/unrar.h"
#include "base/error.h"
#include "base/platform.h"
#include "server/settings.h"
#include "step_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>

namespace zandrel::check {

// The program's header pass lists every entry and every reason to refuse the archive; when it
// finds none, the archive is unpacked in full into the temporary map folder, which also reads
// every entry's data as the program would. The map folder is made only then: the pass weighs the
// archive against the free space of a player's disk, not of ours, which is checked apart.
void checkArchive(const Request& request, const QString& archive, const QString& mapsFolder,
                  const server::Settings& settings, Report& report) {
    const archive::Inspection inspection = archive::InspectArchive(archive, mapsFolder);
    bool targetFound = false;
    int files = 0;
    for (const archive::PlannedEntry& e : inspection.entries) {
        const QString path = QString::fromStdString(e.path);
        if (e.folder) {
            report.info(
                kUpdate, QStringLiteral("archive-entry"),
                QStringLiteral("maps/%1/ (folder)").arg(path),
                QJsonObject{{QStringLiteral("name"), path}, {QStringLiteral("folder"), true}});
            continue;
        }
        ++files;
        if (path.compare(settings.target.text, Qt::CaseInsensitive) == 0) targetFound = true;
        report.info(kUpdate, QStringLiteral("archive-entry"),
                    QStringLiteral("maps/%1 (%2 bytes)").arg(path).arg(e.size),
                    QJsonObject{{QStringLiteral("name"), path},
                                {QStringLiteral("folder"), false},
                                {QStringLiteral("size"), double(e.size)}});
    }
    const QString refused =
        QStringLiteral("; players see an error box, the program ends and the game is not started");
    // The texts name the archive by its path in our temporary folder: the name says enough.
    const auto plain = [&](QString text) {
        text.replace(QFileInfo(archive).absolutePath() + platform::kSep, QString());
        while (text.endsWith(QLatin1Char('.'))) text.chop(1);
        return text;
    };
    for (const archive::Problem& p : inspection.problems) {
        report.problem(
            kUpdate, QStringLiteral("archive-refused"),
            QStringLiteral("the program refuses the archive: ") + plain(p.description()) + refused,
            QJsonObject{{QStringLiteral("error"), p.number()}});
    }
    if (!inspection.problems.empty()) return;

    const QString work = QFileInfo(archive).absolutePath();
    const QString unpacked =
        QStringLiteral("the %1 bytes the archive unpacks to").arg(inspection.totalBytes);
    if (inspection.totalBytes > freeBytes(work) ||
        !QDir(work).mkdir(QFileInfo(mapsFolder).fileName())) {
        workFolderFull(kUpdate, unpacked, work, report);
        return;
    }
    archive::UnRar unrar;
    ProgressLines progress(request, QStringLiteral("unpacking ") + server::kRarUpdateFile);
    unrar.ExtractBytes = [&](std::int64_t written, std::int64_t total) {
        progress.update(written, total);
    };
    try {
        unrar.ExtractArchive(archive, mapsFolder + platform::kSep);
    } catch (const Error& e) {
        if (e.number() == ENOSPC || e.number() == EDQUOT) {
            workFolderFull(kUpdate, unpacked, work, report);
            return;
        }
        report.problem(kUpdate, QStringLiteral("archive-refused"),
                       QStringLiteral("the program cannot unpack the archive: ") +
                           plain(e.description()) + refused,
                       QJsonObject{{QStringLiteral("error"), e.number()}});
        return;
    }
    if (files == 0) {
        report.warning(kUpdate, QStringLiteral("archive-empty"),
                       QStringLiteral("the archive holds no files: the update changes nothing"));
    } else if (server::isPlainMapFileName(settings.target.text) && !targetFound) {
        report.warning(kUpdate, QStringLiteral("archive-no-target"),
                       QStringLiteral("the archive does not hold the Target map %1")
                           .arg(quoted(settings.target.text)));
    }
}

}  // namespace zandrel::check
