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
namespace {

const QString kRefused =
    QStringLiteral("; players see an error box, the program ends and the game is not started");

// What the archive holds, as the header pass planned it.
struct Contents {
    int files = 0;
    bool targetFound = false;
};

// The texts name the archive by its path in our temporary folder: the name says enough.
QString plain(QString text, const QString& archive) {
    text.replace(QFileInfo(archive).absolutePath() + platform::kSep, QString());
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

void reportFolder(const QString& path, Report& report) {
    report.info(kUpdate, QStringLiteral("archive-entry"),
                QStringLiteral("maps/%1/ (folder)").arg(path),
                QJsonObject{{QStringLiteral("name"), path}, {QStringLiteral("folder"), true}});
}

void reportFile(const QString& path, std::int64_t size, Report& report) {
    report.info(kUpdate, QStringLiteral("archive-entry"),
                QStringLiteral("maps/%1 (%2 bytes)").arg(path).arg(size),
                QJsonObject{{QStringLiteral("name"), path},
                            {QStringLiteral("folder"), false},
                            {QStringLiteral("size"), double(size)}});
}

// Every entry the program would write, in the archive's order.
Contents reportEntries(const archive::Inspection& inspection, const QString& target,
                       Report& report) {
    Contents contents;
    for (const archive::PlannedEntry& e : inspection.entries) {
        const QString path = QString::fromStdString(e.path);
        if (e.folder) {
            reportFolder(path, report);
            continue;
        }
        ++contents.files;
        contents.targetFound =
            contents.targetFound || path.compare(target, Qt::CaseInsensitive) == 0;
        reportFile(path, e.size, report);
    }
    return contents;
}

// Every reason the program would refuse the archive; true when there is none.
bool reportProblems(const archive::Inspection& inspection, const QString& archive, Report& report) {
    for (const archive::Problem& p : inspection.problems) {
        report.problem(kUpdate, QStringLiteral("archive-refused"),
                       QStringLiteral("the program refuses the archive: ") +
                           plain(p.description(), archive) + kRefused,
                       QJsonObject{{QStringLiteral("error"), p.number()}});
    }
    return inspection.problems.empty();
}

// The archive unpacked in full into the map folder, made only now; false when it was not.
bool unpack(const Request& request, const QString& archive, const QString& mapsFolder,
            std::int64_t totalBytes, Report& report) {
    const QString work = QFileInfo(archive).absolutePath();
    const QString unpacked = QStringLiteral("the %1 bytes the archive unpacks to").arg(totalBytes);
    if (totalBytes > freeBytes(work) || !QDir(work).mkdir(QFileInfo(mapsFolder).fileName())) {
        workFolderFull(kUpdate, unpacked, work, report);
        return false;
    }
    archive::UnRar unrar;
    ProgressLines progress(request, QStringLiteral("unpacking ") + server::kRarUpdateFile);
    unrar.ExtractBytes = [&](std::int64_t written, std::int64_t total) {
        progress.update(written, total);
    };
    try {
        unrar.ExtractArchive(archive, mapsFolder + platform::kSep);
        return true;
    } catch (const Error& e) {
        if (e.number() == ENOSPC || e.number() == EDQUOT) {
            workFolderFull(kUpdate, unpacked, work, report);
            return false;
        }
        report.problem(kUpdate, QStringLiteral("archive-refused"),
                       QStringLiteral("the program cannot unpack the archive: ") +
                           plain(e.description(), archive) + kRefused,
                       QJsonObject{{QStringLiteral("error"), e.number()}});
        return false;
    }
}

// An archive that changes nothing, or leaves the map the server plays untouched.
void reportTarget(const Contents& contents, const server::Settings& settings, Report& report) {
    if (contents.files == 0) {
        report.warning(kUpdate, QStringLiteral("archive-empty"),
                       QStringLiteral("the archive holds no files: the update changes nothing"));
    } else if (server::isPlainMapFileName(settings.target.text) && !contents.targetFound) {
        report.warning(kUpdate, QStringLiteral("archive-no-target"),
                       QStringLiteral("the archive does not hold the Target map %1")
                           .arg(quoted(settings.target.text)));
    }
}

}  // namespace

// The program's header pass lists every entry and every reason to refuse the archive; when it
// finds none, the archive is unpacked in full into the temporary map folder, which also reads
// every entry's data as the program would. The map folder is made only then: the pass weighs the
// archive against the free space of a player's disk, not of ours, which is checked apart.
void checkArchive(const Request& request, const QString& archive, const QString& mapsFolder,
                  const server::Settings& settings, Report& report) {
    const archive::Inspection inspection = archive::inspectArchive(archive, mapsFolder);
    const Contents contents = reportEntries(inspection, settings.target.text, report);
    if (!reportProblems(inspection, archive, report)) return;
    if (!unpack(request, archive, mapsFolder, inspection.totalBytes, report)) return;
    reportTarget(contents, settings, report);
}

}  // namespace zandrel::check
