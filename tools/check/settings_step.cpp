/*
 * Fetches the server's settings file as players' programs do and reports what happened, returning
 * true only when it arrived and was stored. The outcomes are checked in order: unreachable, not
 * stored, otherwise failed, then fetched.
 */
#include "steps.h"

#include "net/server_url.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QJsonObject>

namespace zandrel::check {

bool checkSettingsFetch(const Request& request, const QString& appFolder, Report& report) {
    const QString url = net::serverFileUrl(request.address, server::kSettingsFile);
    const QJsonObject where{{QStringLiteral("url"), url}};
    report.info(kSettings, QStringLiteral("settings-url"), QStringLiteral("fetching ") + url,
                where);
    const Fetched got = fetchAsPlayers(request, url, appFolder, server::kSettingsFile);
    // No answer at all makes the whole check unusable, exit status 2.
    if (got.unreachable) {
        report.setUnusable();
        report.problem(kSettings, QStringLiteral("settings-unreachable"),
                       QStringLiteral("the server cannot be reached: %1").arg(got.why), where);
        return false;
    }
    // Tested before ok, because a fetch whose data could not be stored also fails, and that
    // failure is the checking machine's.
    if (got.notStored) {
        reportNotStored(kSettings, server::kSettingsFile, *got.storingError, appFolder, report);
        return false;
    }
    if (!got.ok) {
        report.problem(kSettings, QStringLiteral("settings-fetch-failed"),
                       failureText(server::kSettingsFile, got) +
                           QStringLiteral(", then a box for the first key and the \"Error!\" "
                                          "box, and the game starts without the server window"),
                       fetchDetails(got.info));
        // A failed fetch still gets the Content-Encoding check on its last request.
        reportUnaskedEncoding(kSettings, server::kSettingsFile, got.info, report);
        return false;
    }
    reportFetched(kSettings, QStringLiteral("settings-fetched"), server::kSettingsFile, got.info,
                  report);
    return true;
}

}  // namespace zandrel::check
