/*
 * Runs the check steps in order for one address and gathers their findings in one Report. The
 * steps share a work folder: the caller's, else a temporary one made here. A failed settings fetch
 * ends the check early, and a stopped update road skips the mirrors.
 */
#include "checker.h"

#include "game_server_step.h"
#include "step_support.h"
#include "steps.h"

#include <QDir>
#include <QTemporaryDir>

#include <optional>

namespace zandrel::check {

Report checkServer(const Request& request) {
    Report report(request.address);
    // Holds a temporary folder only when the caller gives none; QTemporaryDir removes it on
    // destruction, so every step finishes before it goes.
    std::optional<QTemporaryDir> own;
    QString appFolder = request.workFolder;
    if (appFolder.isEmpty()) {
        own.emplace(QDir::tempPath() + QStringLiteral("/zandrel-check-XXXXXX"));
        if (!own->isValid()) {
            report.setUnusable();
            report.problem(
                kSettings, QStringLiteral("no-work-folder"),
                QStringLiteral("no temporary folder can be made: %1").arg(own->errorString()));
            return report;
        }
        appFolder = own->path();
    }
    if (!checkSettingsFetch(request, appFolder, report)) return report;
    const server::Settings settings = checkKeys(appFolder, report);
    checkOptionalKeys(appFolder, settings, report);
    checkGameServer(settings, report);
    const UpdateRoad road = checkUpdate(request, appFolder, settings, report);
    if (!road.stopped) checkMirrors(request, appFolder, settings, road, report);
    return report;
}

}  // namespace zandrel::check
