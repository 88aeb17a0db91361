/*
 * Checks a PPF patch the way the patch tool would: first parsing it and reporting its header,
 * then, when a map file is given, applying it to a copy of that map in the work folder. checkPatch
 * sets the order: describePatch must succeed before anything is applied, and with no map given the
 * fit is reported as not tried. checkPatchOnMap warns when the map's file name differs from the
 * target name in the settings, then copies the map and hands the copy's path, not the map's, to
 * the patch routine. Every finding goes to the update step of the report.
 */
#include "steps.h"

#include "patch/ppf.h"
#include "step_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace zandrel::check {
namespace {

// Ppf1 and Ppf2 are named explicitly; every other value falls through to "PPF3.0".
QString versionName(patch::Version v) {
    return v == patch::Version::Ppf1   ? QStringLiteral("PPF1.0")
           : v == patch::Version::Ppf2 ? QStringLiteral("PPF2.0")
                                       : QStringLiteral("PPF3.0");
}

QString fromStd(const std::string& s) {
    // Text taken from the patch file or from its errors goes through patch::printable before it
    // becomes a QString in a finding.
    return QString::fromStdString(patch::printable(s));
}

// A copy of the map the patch may write to; false when the work folder cannot hold it (the map
// was found readable before the check began: a copy that fails is ours).
bool copyMap(const QString& mapFile, const QString& copy, const QString& work, Report& report) {
    // Clears a copy left by an earlier run first, because QFile::copy does not overwrite an
    // existing file.
    QFile::remove(copy);
    // The copy is made owner-readable and writable so the patch can write to it, whatever
    // permissions it came with.
    if (QFile::copy(mapFile, copy) &&
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner))
        return true;
    // A partial copy is removed before reporting, and workFolderFull marks the whole check
    // unusable.
    QFile::remove(copy);
    workFolderFull(kUpdate, QStringLiteral("a copy of the map %1").arg(quoted(mapFile)), work,
                   report);
    return false;
}

void applyToCopy(const QString& patchPath, const QString& mapFile, const QString& copy,
                 Report& report) {
    const QString mapName = QFileInfo(mapFile).fileName();
    try {
        // Paths are encoded with QFile::encodeName, the local file-name encoding, before they go
        // to the std::string interface; the copy is the file patched.
        const patch::Outcome outcome = patch::applyPatchFile(
            QFile::encodeName(copy).toStdString(), QFile::encodeName(patchPath).toStdString());
        // An already applied patch is only information, not a problem.
        if (outcome == patch::Outcome::AlreadyApplied) {
            report.info(kUpdate, QStringLiteral("patch-already-applied"),
                        QStringLiteral("the patch is already applied to %1: the patch tool leaves "
                                       "it as it is")
                            .arg(quoted(mapName)));
        } else {
            // Reports the size before from the map and after from the copy, e.g. "1000 bytes, 1200
            // bytes after".
            report.info(kUpdate, QStringLiteral("patch-applies"),
                        QStringLiteral("the patch applies to %1 (%2 bytes, %3 bytes after)")
                            .arg(quoted(mapName))
                            .arg(QFileInfo(mapFile).size())
                            .arg(QFileInfo(copy).size()));
        }
    } catch (const patch::PatchError& e) {
        // Only PatchError is caught here; any other exception leaves this function.
        report.problem(kUpdate, QStringLiteral("patch-does-not-fit"),
                       QStringLiteral("the patch does not apply to %1: %2; the patch tool fails, "
                                      "players see \"The map update was not applied\" and "
                                      "their map stays as it was")
                           .arg(quoted(mapName), fromStd(e.what())));
    }
}

// Tries the patch the way the patch tool applies it, on a copy of the map.
void checkPatchOnMap(const QString& patchPath, const QString& mapFile, const QString& work,
                     const server::Settings& settings, Report& report) {
    const QString mapName = QFileInfo(mapFile).fileName();
    // The name check runs only when a target is set and ignores case, so "Map.dat" matches
    // "map.dat"; a mismatch is a warning and the check goes on.
    if (!settings.target.text.isEmpty() &&
        mapName.compare(settings.target.text, Qt::CaseInsensitive) != 0) {
        report.warning(kUpdate, QStringLiteral("patch-map-name"),
                       QStringLiteral("the map given is %1, but players' copy of %2 is patched")
                           .arg(quoted(mapName), quoted(settings.target.text)));
    }
    // A fixed name in the work folder, so each run reuses the same copy.
    const QString copy = work + QStringLiteral("/map-copy");
    if (copyMap(mapFile, copy, work, report)) applyToCopy(patchPath, mapFile, copy, report);
}

// The patch as the patch tool reads it; false when it cannot be read.
bool describePatch(const QString& patchPath, Report& report) {
    try {
        const patch::FileBytes file(QFile::encodeName(patchPath).toStdString());
        const patch::Patch p = patch::parsePatch(file.bytes());
        // recordCount goes into JSON as a double, the number type QJsonValue holds.
        QJsonObject details{{QStringLiteral("version"), versionName(p.version)},
                            {QStringLiteral("description"), fromStd(p.description)},
                            {QStringLiteral("records"), double(p.recordCount)},
                            {QStringLiteral("blockCheck"), p.blockCheck},
                            {QStringLiteral("undoData"), p.undoData}};
        report.info(kUpdate, QStringLiteral("patch-description"),
                    QStringLiteral("%1 patch \"%2\", %3 records, block check %4, undo data %5")
                        .arg(versionName(p.version), fromStd(p.description))
                        .arg(p.recordCount)
                        .arg(p.blockCheck ? QStringLiteral("yes") : QStringLiteral("no"))
                        .arg(p.undoData ? QStringLiteral("yes") : QStringLiteral("no")),
                    details);
        return true;
    } catch (const patch::PatchError& e) {
        // A PatchError gets the players' wording; any other std::exception, caught next, gets the
        // same code without it; both fall through to return false.
        report.problem(kUpdate, QStringLiteral("patch-corrupt"),
                       QStringLiteral("the patch cannot be read: %1; the patch tool fails, "
                                      "players see \"The map update was not applied\" and "
                                      "their map stays as it was")
                           .arg(fromStd(e.what())));
    } catch (const std::exception& e) {
        report.problem(kUpdate, QStringLiteral("patch-corrupt"),
                       QStringLiteral("the patch cannot be read: %1").arg(fromStd(e.what())));
    }
    return false;
}

}  // namespace

void checkPatch(const QString& patchPath, const Request& request, const QString& work,
                const server::Settings& settings, Report& report) {
    // An unreadable patch stops the check here: nothing is applied.
    if (!describePatch(patchPath, report)) return;
    // Without a map the fit is information, not a problem.
    if (request.mapFile.isEmpty()) {
        report.info(kUpdate, QStringLiteral("patch-not-tried"),
                    QStringLiteral("no map given: whether the patch fits players' maps is not "
                                   "checked (--map FILE tries it on a copy)"));
        return;
    }
    checkPatchOnMap(patchPath, request.mapFile, work, settings, report);
}

}  // namespace zandrel::check
