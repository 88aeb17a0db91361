#include "steps.h"

#include "base/platform.h"
#include "net/server_url.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QJsonObject>

namespace zandrel::check {
namespace {

const QString kRefused = QStringLiteral(
    ": players' program refuses the update and their maps stay as they are (the usual cause: "
    "connect.ini was uploaded before the update finished); paste the lines below");

void reportServedDigest(const Digest& served, Report& report) {
    report.setLinesToPaste(keyLines(served));
    report.info(kUpdate, QStringLiteral("update-digest"),
                QStringLiteral("the update fetched is %1 bytes, SHA-256 %2")
                    .arg(served.size)
                    .arg(QString::fromLatin1(served.sha256.toHex())),
                QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(served.sha256.toHex())},
                            {QStringLiteral("size"), double(served.size)}});
}

void reportHashMismatch(const QByteArray& announced, const Digest& served, Report& report) {
    report.problem(
        kUpdate, QStringLiteral("update-hash-mismatch"),
        QStringLiteral("connect.ini announces UpdateSHA256 %1, the update served has %2")
                .arg(shortHex(announced), shortHex(served.sha256)) +
            kRefused,
        QJsonObject{{QStringLiteral("announced"), QString::fromLatin1(announced.toHex())},
                    {QStringLiteral("served"), QString::fromLatin1(served.sha256.toHex())}});
}

void reportSizeMismatch(std::int64_t announced, const Digest& served, Report& report) {
    report.problem(kUpdate, QStringLiteral("update-size-mismatch"),
                   QStringLiteral("connect.ini announces UpdateSize %1 bytes, the update served "
                                  "has %2 bytes")
                           .arg(announced)
                           .arg(served.size) +
                       kRefused,
                   QJsonObject{{QStringLiteral("announced"), double(announced)},
                               {QStringLiteral("served"), double(served.size)}});
}

// The served update against the keys connect.ini announces, and the lines to paste.
void checkAnnouncedKeys(const Digest& served, const server::Settings& settings, Report& report) {
    reportServedDigest(served, report);
    const auto& hash = settings.updateSha256;
    const auto& size = settings.updateSize;
    const bool hashGiven = hash.state == server::Announced::Valid;
    const bool sizeGiven = size.state == server::Announced::Valid;
    const bool hashDiffers = hashGiven && hash.value != served.sha256;
    const bool sizeDiffers = sizeGiven && size.value != served.size;
    if (hashDiffers) reportHashMismatch(hash.value, served, report);
    if (sizeDiffers) reportSizeMismatch(size.value, served, report);
    if ((hashGiven || sizeGiven) && !hashDiffers && !sizeDiffers) {
        report.info(kUpdate, QStringLiteral("update-keys-match"),
                    QStringLiteral("the update served matches the keys connect.ini announces"));
    }
}

// The update fetched into the work folder as players fetch it, and reported; its digest when
// it arrived.
std::optional<Digest> fetchServed(const Request& request, const QString& appFolder,
                                  const QString& file, Report& report) {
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
    const std::optional<Digest> served = digestOfFile(appFolder + platform::kSep + file);
    if (!served) workFolderFull(kUpdate, file, appFolder, report);
    return served;
}

// The patch tried as the patch tool applies it, or the archive as the program unpacks it.
void checkContents(const Request& request, const QString& path, const QString& appFolder,
                   const server::Settings& settings, Report& report) {
    if (settings.ppfUpdate()) {
        checkPatch(path, request, appFolder, settings, report);
        return;
    }
    if (!request.mapFile.isEmpty()) {
        report.info(kUpdate, QStringLiteral("map-unused"),
                    QStringLiteral("the --map file is not used: this server's update is an "
                                   "archive, not a patch"));
    }
    checkArchive(request, path, appFolder + QStringLiteral("/maps"), settings, report);
}

}  // namespace

std::optional<Digest> checkUpdate(const Request& request, const QString& appFolder,
                                  const server::Settings& settings, Report& report) {
    const QString file = settings.ppfUpdate() ? server::kPpfUpdateFile : server::kRarUpdateFile;
    const std::optional<Digest> served = fetchServed(request, appFolder, file, report);
    if (!served) return std::nullopt;
    checkAnnouncedKeys(*served, settings, report);
    checkContents(request, appFolder + platform::kSep + file, appFolder, settings, report);
    return served;
}

}  // namespace zandrel::check
