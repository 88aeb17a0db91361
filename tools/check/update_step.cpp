#include "steps.h"

#include "base/platform.h"
#include "net/server_url.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QJsonObject>

namespace zandrel::check {
namespace {

// The served update against the keys connect.ini announces, and the lines to paste.
void checkAnnouncedKeys(const Digest& served, const server::Settings& settings, Report& report) {
    report.setLinesToPaste(keyLines(served));
    report.info(kUpdate, QStringLiteral("update-digest"),
                QStringLiteral("the update fetched is %1 bytes, SHA-256 %2")
                    .arg(served.size)
                    .arg(QString::fromLatin1(served.sha256.toHex())),
                QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(served.sha256.toHex())},
                            {QStringLiteral("size"), double(served.size)}});
    const QString refused = QStringLiteral(
        ": players' program refuses the update and their maps stay as they are (the usual "
        "cause: connect.ini was uploaded before the update finished); paste the lines below");
    const auto& hash = settings.updateSha256;
    const auto& size = settings.updateSize;
    const bool hashGiven = hash.state == server::Announced::Valid;
    const bool sizeGiven = size.state == server::Announced::Valid;
    const bool hashDiffers = hashGiven && hash.value != served.sha256;
    const bool sizeDiffers = sizeGiven && size.value != served.size;
    if (hashDiffers) {
        report.problem(
            kUpdate, QStringLiteral("update-hash-mismatch"),
            QStringLiteral("connect.ini announces UpdateSHA256 %1, the update served has %2")
                    .arg(shortHex(hash.value), shortHex(served.sha256)) +
                refused,
            QJsonObject{{QStringLiteral("announced"), QString::fromLatin1(hash.value.toHex())},
                        {QStringLiteral("served"), QString::fromLatin1(served.sha256.toHex())}});
    }
    if (sizeDiffers) {
        report.problem(kUpdate, QStringLiteral("update-size-mismatch"),
                       QStringLiteral("connect.ini announces UpdateSize %1 bytes, the update "
                                      "served has %2 bytes")
                               .arg(size.value)
                               .arg(served.size) +
                           refused,
                       QJsonObject{{QStringLiteral("announced"), double(size.value)},
                                   {QStringLiteral("served"), double(served.size)}});
    }
    if ((hashGiven || sizeGiven) && !hashDiffers && !sizeDiffers) {
        report.info(kUpdate, QStringLiteral("update-keys-match"),
                    QStringLiteral("the update served matches the keys connect.ini announces"));
    }
}

}  // namespace

std::optional<Digest> checkUpdate(const Request& request, const QString& appFolder,
                                  const server::Settings& settings, Report& report) {
    const QString file = settings.ppfUpdate() ? server::kPpfUpdateFile : server::kRarUpdateFile;
    const QString url = net::serverFileUrl(request.address, file);
    report.info(kUpdate, QStringLiteral("update-url"), QStringLiteral("fetching ") + url,
                QJsonObject{{QStringLiteral("url"), url}});
    const Fetched got = fetchAsPlayers(request, url, appFolder, file);
    if (got.notStored) {
        workFolderFull(kUpdate, file, appFolder, report);
        return std::nullopt;
    }
    if (!got.ok) {
        report.problem(kUpdate, QStringLiteral("update-fetch-failed"),
                       failureText(file, got) +
                           QStringLiteral(", so players get no update: nothing is applied"),
                       fetchDetails(got.info));
        reportUnaskedEncoding(kUpdate, file, got.info, report);
        return std::nullopt;
    }
    reportFetched(kUpdate, QStringLiteral("update-fetched"), file, got, report);
    const QString path = appFolder + platform::kSep + file;
    const std::optional<Digest> served = digestOfFile(path);
    if (!served) {
        workFolderFull(kUpdate, file, appFolder, report);
        return std::nullopt;
    }
    checkAnnouncedKeys(*served, settings, report);
    if (settings.ppfUpdate()) {
        checkPatch(path, request, appFolder, settings, report);
    } else {
        if (!request.mapFile.isEmpty()) {
            report.info(kUpdate, QStringLiteral("map-unused"),
                        QStringLiteral("the --map file is not used: this server's update is an "
                                       "archive, not a patch"));
        }
        checkArchive(request, path, appFolder + QStringLiteral("/maps"), settings, report);
    }
    return served;
}

}  // namespace zandrel::check
