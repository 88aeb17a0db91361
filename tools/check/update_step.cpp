/*
 * Follows players' road to the update. The server's own file is fetched whole into the work folder
 * and weighed against the announced hash and size, as players' programs weigh it. Then, only with
 * a hash announced, each valid mirror is fetched in order while the last attempt failed in a way
 * that leads on. checkUpdate next takes givenBy from the last attempt and reports the own
 * address's failure, the source, the digests and lines to paste. It then checks the file as a
 * patch or an archive. UpdateRoad carries state between these steps, and its stopped flag ends the
 * step at once.
 */
#include "steps.h"

#include "base/platform.h"
#include "net/download_file.h"
#include "net/file_fetch.h"
#include "net/server_url.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace zandrel::check {
namespace {

// Appended to a hash or size mismatch when no mirror gives players the update instead.
const QString kRefused = QStringLiteral(
    ": players' program refuses the update and their maps stay as they are (the usual cause: "
    "connect.ini was uploaded before the update finished); paste the lines below");

// A key that is not valid becomes an empty hash or a size of -1, the forms the rest of the step
// reads as "not announced".
net::AnnouncedUpdate announcedOf(const server::Settings& settings) {
    const bool hash = settings.updateSha256.state == server::Announced::Valid;
    const bool size = settings.updateSize.state == server::Announced::Valid;
    return {hash ? settings.updateSha256.value : QByteArray(),
            size ? settings.updateSize.value : -1};
}

// Mirror numbers start at 1, so Mirror1 is mirrors[0]; source must lie in 1..kMirrorCount.
QString mirrorUrl(const server::Settings& settings, int source) {
    return settings.mirrors[source - 1].value.toString(QUrl::FullyEncoded);
}

// "Mirror2 http://..."
QString mirrorNamed(const server::Settings& settings, int source) {
    return server::mirrorKey(source) + QLatin1Char(' ') + mirrorUrl(settings, source);
}

// What the server's own failure means for players: the source they get the update from
// instead, or none.
QString consequence(const UpdateRoad& road, const server::Settings& settings) {
    // Only a mirror (givenBy above 0) makes up for the server's failure. For 0 or -1 the text is
    // empty, and callers put their own text in its place.
    if (road.givenBy > 0) {
        return QStringLiteral(
                   ": players' programs go on to the mirrors and get the update from "
                   "%1, without a box")
            .arg(mirrorNamed(settings, road.givenBy));
    }
    return QString();
}

// A mirror covering for the server makes its failure a warning; with no such mirror it is a
// problem.
Severity ownSeverity(const UpdateRoad& road) {
    return road.givenBy > 0 ? Severity::Warning : Severity::Problem;
}

void reportServedDigest(const Digest& digest, const QString& what, Report& report) {
    report.setLinesToPaste(keyLines(digest));
    report.info(kUpdate, QStringLiteral("update-digest"),
                QStringLiteral("%1 is %2 bytes, SHA-256 %3")
                    .arg(what)
                    .arg(digest.size)
                    .arg(QString::fromLatin1(digest.sha256.toHex())),
                QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(digest.sha256.toHex())},
                            {QStringLiteral("size"), double(digest.size)}});
}

void reportHashMismatch(const QByteArray& announced, const Digest& served, const QString& then,
                        Severity severity, Report& report) {
    report.add(
        {kUpdate, QStringLiteral("update-hash-mismatch"), severity,
         QStringLiteral("connect.ini announces UpdateSHA256 %1, the update served has %2")
                 .arg(shortHex(announced), shortHex(served.sha256)) +
             then,
         QJsonObject{{QStringLiteral("announced"), QString::fromLatin1(announced.toHex())},
                     {QStringLiteral("served"), QString::fromLatin1(served.sha256.toHex())}}});
}

void reportSizeMismatch(std::int64_t announced, const Digest& served, const QString& then,
                        Severity severity, Report& report) {
    report.add({kUpdate, QStringLiteral("update-size-mismatch"), severity,
                QStringLiteral("connect.ini announces UpdateSize %1 bytes, the update served "
                               "has %2 bytes")
                        .arg(announced)
                        .arg(served.size) +
                    then,
                QJsonObject{{QStringLiteral("announced"), double(announced)},
                            {QStringLiteral("served"), double(served.size)}}});
}

// The server's own update against the keys connect.ini announces.
void checkAnnouncedKeys(const Digest& served, const UpdateRoad& road,
                        const server::Settings& settings, Report& report) {
    const net::AnnouncedUpdate announced = announcedOf(settings);
    // Each key is compared only when announced: an empty hash or a size below 0 never differs.
    const bool hashDiffers = !announced.sha256.isEmpty() && announced.sha256 != served.sha256;
    const bool sizeDiffers = announced.size >= 0 && announced.size != served.size;
    const QString then = road.givenBy > 0 ? consequence(road, settings) : kRefused;
    if (hashDiffers) reportHashMismatch(announced.sha256, served, then, ownSeverity(road), report);
    if (sizeDiffers) reportSizeMismatch(announced.size, served, then, ownSeverity(road), report);
    // The match is reported only when at least one key is announced. With neither announced
    // nothing is said here, and recommendHash speaks for the hash.
    if ((!announced.sha256.isEmpty() || announced.size >= 0) && !hashDiffers && !sizeDiffers) {
        report.info(kUpdate, QStringLiteral("update-keys-match"),
                    QStringLiteral("the update served matches the keys connect.ini announces"));
    }
}

// What players' programs make of the server's own bytes when they are not the announced ones:
// other bytes, and the next source.
void refuseAsPlayers(net::SourceAttempt& own, const Digest& served,
                     const net::AnnouncedUpdate& announced) {
    // A key that is not announced counts as matching, so the attempt is rewritten only when an
    // announced key differs.
    const bool sameSize = announced.size < 0 || announced.size == served.size;
    const bool sameHash = announced.sha256.isEmpty() || announced.sha256 == served.sha256;
    if (sameSize && sameHash) return;
    // Marking the attempt failed with other bytes makes the road treat it as a failure of the
    // server's own address, which decides whether the mirrors are tried next.
    own.status = net::TransferStatus::Failed;
    own.failure = net::DownloadFailure::OtherBytes;
    own.arrived = {served.size, served.sha256, false};
    own.cause = net::causeOf(own, announced);
}

void reportRetried(const QString& what, int retries, Report& report) {
    // No retries, no warning; exactly 1 gives "try", any other count "tries".
    if (retries == 0) return;
    report.warning(kUpdate, QStringLiteral("fetch-retried"),
                   QStringLiteral("%1 arrived only after %2 more %3: the transfer broke off and "
                                  "players' programs tried again, as the checker did")
                       .arg(what)
                       .arg(retries)
                       .arg(retries == 1 ? QStringLiteral("try") : QStringLiteral("tries")),
                   QJsonObject{{QStringLiteral("retries"), retries}});
}

// The server's own address, fetched whole whatever is announced, so that its bytes can be named
// and the lines to paste computed from them; then weighed as players' programs weigh it.
void fetchOwn(const Request& request, const QString& appFolder, const QString& url,
              const net::AnnouncedUpdate& announced, UpdateRoad& road, Report& report) {
    int retries = 0;
    // The empty announcement keeps the fetch itself from refusing on the keys, so the bytes arrive
    // whatever is announced. refuseAsPlayers applies the keys after the digest is taken.
    net::SourceAttempt own =
        fetchSourceAsPlayers(request, 0, url, road.file, {}, appFolder, road.file, &retries);
    // Failing to store the file is the checker's own failure, not the server's: nothing further
    // can be weighed.
    if (failedStoring(own)) {
        reportNotStored(kUpdate, road.file, *own.error, appFolder, report);
        road.stopped = true;
        return;
    }
    if (own.succeeded()) {
        reportFetched(kUpdate, QStringLiteral("update-fetched"), road.file, own.reply, report);
        reportRetried(road.file, retries, report);
        // The digest is read back from the stored file, and failing to read it is taken as a full
        // work folder.
        road.served = digestOfFile(appFolder + platform::kSep + road.file);
        if (!road.served) {
            workFolderFull(kUpdate, road.file, appFolder, report);
            road.stopped = true;
            return;
        }
        refuseAsPlayers(own, *road.served, announced);
    }
    // The attempt is pushed whether or not it succeeded. So once fetchOwn returns without
    // stopping, tried is never empty and its front is the source-0 attempt.
    road.tried.push_back(own);
}

// The mirrors in order, while the source before failed in a way that leads to the next one;
// only with a hash announced, as players' programs use a mirror only then.
void fetchMirrorsOnTheRoad(const Request& request, const QString& appFolder,
                           const server::Settings& settings, const net::AnnouncedUpdate& announced,
                           UpdateRoad& road, Report& report) {
    // Without an announced hash, players' programs never use a mirror, so the road ends at the
    // server's own attempt.
    if (announced.sha256.isEmpty()) return;
    for (int source = 1; source <= server::kMirrorCount; ++source) {
        // back() is the last source actually tried. Skipped mirrors add no attempt, so with
        // Mirror1 invalid and the own address failing in a way that leads on, Mirror2 is weighed
        // against that same own attempt.
        if (!net::leadsToNextSource(road.tried.back())) return;
        if (settings.mirrors[source - 1].state != server::Announced::Valid) continue;
        const QString folder = sourceFolder(appFolder, source);
        // A mirror's folder that cannot be made counts as the work folder being full, which stops
        // the road.
        if (!QDir().mkpath(folder)) {
            workFolderFull(kUpdate, server::mirrorKey(source), appFolder, report);
            road.stopped = true;
            return;
        }
        // Unlike the own fetch, a mirror is fetched with the announced keys, so its attempt
        // already says whether players would accept it.
        const net::SourceAttempt a =
            fetchSourceAsPlayers(request, source, mirrorUrl(settings, source), road.file, announced,
                                 folder, server::mirrorKey(source));
        if (failedStoring(a)) {
            reportNotStored(kUpdate, server::mirrorKey(source), *a.error, appFolder, report);
            road.stopped = true;
            return;
        }
        road.tried.push_back(a);
    }
}

// The box players see when no source gave them the update.
QString playersBox(const UpdateRoad& road, const net::AnnouncedUpdate& announced) {
    net::TransferOutcome outcome;
    // The last attempt is copied into the SourceAttempt part of the outcome and the whole road
    // added, the shape failurePrompt takes.
    static_cast<net::SourceAttempt&>(outcome) = road.tried.back();
    outcome.tried = road.tried;
    return boxesText({{net::failurePrompt(outcome, announced), MsgIcon::Information, QString()}});
}

// The server's own address that failed to give the update, and what that means for players.
void reportOwnFailure(const UpdateRoad& road, const server::Settings& settings,
                      const net::AnnouncedUpdate& announced, Report& report) {
    const net::SourceAttempt& own = road.tried.front();
    // Other bytes are weighed with the keys.
    if (own.succeeded() || own.failure == net::DownloadFailure::OtherBytes) return;
    QString text = attemptFailure(road.file, own);
    // Own success has returned already, so givenBy here is a mirror or -1, and -1 gets the box
    // players see.
    text += road.givenBy > 0
                ? consequence(road, settings)
                : QStringLiteral(", so players get no update: nothing is applied; players see ") +
                      playersBox(road, announced);
    report.add({kUpdate, QStringLiteral("update-fetch-failed"), ownSeverity(road), text,
                fetchDetails(own.reply)});
    reportUnaskedEncoding(kUpdate, road.file, own.reply, report);
}

bool anyMirror(const server::Settings& settings) {
    for (const auto& mirror : settings.mirrors)
        if (mirror.state == server::Announced::Valid) return true;
    return false;
}

// Which source players get the update from, when mirrors could have given it.
void reportSource(const UpdateRoad& road, const server::Settings& settings, Report& report) {
    // Nothing is named when no source gave the update, or when the own address gave it and no
    // valid mirror offered another choice. With givenBy 0 and Mirror3 valid, the source is named.
    if (road.givenBy < 0 || (road.givenBy == 0 && !anyMirror(settings))) return;
    const QString url =
        road.givenBy == 0 ? road.tried.front().url : mirrorUrl(settings, road.givenBy);
    const QString key = road.givenBy == 0 ? QStringLiteral("the server's own address")
                                          : server::mirrorKey(road.givenBy);
    report.info(
        kUpdate, QStringLiteral("update-source"),
        QStringLiteral("players get the update from %1 %2").arg(key, url),
        QJsonObject{{QStringLiteral("source"), road.givenBy}, {QStringLiteral("url"), url}});
}

// The patch tried as the patch tool applies it, or the archive as the program unpacks it.
void checkContents(const Request& request, const QString& path, const QString& appFolder,
                   const server::Settings& settings, Report& report) {
    // The patch gets the work folder as the place its copy of the map is tried in.
    if (settings.ppfUpdate()) {
        checkPatch(path, request, appFolder, settings, report);
        return;
    }
    if (!request.mapFile.isEmpty()) {
        report.info(kUpdate, QStringLiteral("map-unused"),
                    QStringLiteral("the --map file is not used: this server's update is an "
                                   "archive, not a patch"));
    }
    // Unpacked beside the archive: a mirror's in the mirror's folder.
    checkArchive(request, path, QFileInfo(path).absolutePath() + QStringLiteral("/maps"), settings,
                 report);
}

// The digest and the lines to paste: of the server's own update when it arrived, else of the
// one players get from a mirror (which is the announced one).
bool reportDigests(const UpdateRoad& road, const QString& appFolder,
                   const server::Settings& settings, Report& report) {
    // served is set whenever the own file arrived whole, even if it was then refused as other
    // bytes. So its digest is reported and the keys compared first.
    if (road.served) {
        reportServedDigest(*road.served, QStringLiteral("the update fetched"), report);
        checkAnnouncedKeys(*road.served, road, settings, report);
        return true;
    }
    // Here the own file did not arrive, so givenBy 0 cannot occur, and -1 leaves no file to
    // digest. That is not the checker's failure, so true is returned.
    if (road.givenBy <= 0) return true;
    const QString path = sourceFolder(appFolder, road.givenBy) + platform::kSep + road.file;
    const std::optional<Digest> got = digestOfFile(path);
    if (!got) {
        workFolderFull(kUpdate, road.file, appFolder, report);
        return false;
    }
    reportServedDigest(
        *got, QStringLiteral("the update players get from ") + server::mirrorKey(road.givenBy),
        report);
    // A mirror is only taken with the announced keys, so a match is reported without comparing
    // again.
    report.info(kUpdate, QStringLiteral("update-keys-match"),
                QStringLiteral("the update %1 serves matches the keys connect.ini announces")
                    .arg(server::mirrorKey(road.givenBy)));
    return true;
}

// No UpdateSHA256: what players' programs cannot check without it.
void recommendHash(const server::Settings& settings, Report& report) {
    if (settings.updateSha256.state == server::Announced::Valid) return;
    report.info(
        kUpdate, QStringLiteral("update-hash-absent"),
        QStringLiteral(
            "connect.ini announces no valid UpdateSHA256: publish it (the line below) so that "
            "players' programs check the update before anything is applied. Without it a "
            "download continued after a break can join two versions that HTTP cannot tell "
            "apart: a file replaced in place by one of the same size with its date set back "
            "keeps its ETag on nginx, Apache and lighttpd (they make it from the size and the "
            "date), and players then install a map that begins as one version and ends as the "
            "other; mirrors too are used only with the hash"));
}

}  // namespace

// Returns null for any source the road never reached, or skipped for an invalid key.
const net::SourceAttempt* UpdateRoad::attemptOf(int source) const {
    for (const net::SourceAttempt& a : tried)
        if (a.source == source) return &a;
    return nullptr;
}

QString sourceFolder(const QString& appFolder, int source) {
    // Source 3 gives appFolder + "/mirror-3"; source 0 is the work folder itself.
    return source == 0 ? appFolder
                       : appFolder + QStringLiteral("/mirror-") + QString::number(source);
}

UpdateRoad checkUpdate(const Request& request, const QString& appFolder,
                       const server::Settings& settings, Report& report) {
    UpdateRoad road;
    road.file = settings.ppfUpdate() ? server::kPpfUpdateFile : server::kRarUpdateFile;
    const QString url = net::serverFileUrl(request.address, road.file);
    report.info(kUpdate, QStringLiteral("update-url"), QStringLiteral("fetching ") + url,
                QJsonObject{{QStringLiteral("url"), url}});
    const net::AnnouncedUpdate announced = announcedOf(settings);
    fetchOwn(request, appFolder, url, announced, road, report);
    if (road.stopped) return road;
    fetchMirrorsOnTheRoad(request, appFolder, settings, announced, road, report);
    if (road.stopped) return road;
    // givenBy is taken from the last attempt only; when that failed it stays -1.
    if (road.tried.back().succeeded()) road.givenBy = road.tried.back().source;
    reportOwnFailure(road, settings, announced, report);
    reportSource(road, settings, report);
    // Failing to read a mirror's digest is the checker's own failure and ends the step before
    // contents are checked.
    if (!reportDigests(road, appFolder, settings, report)) {
        road.stopped = true;
        return road;
    }
    recommendHash(settings, report);
    // Contents are checked from the giving source, or from the own file when it arrived but no
    // source gave the update. Own bytes refused as other bytes with no mirror taking over leave
    // givenBy -1 but served set, so the file in appFolder is checked.
    if (road.givenBy >= 0 || road.served) {
        const int from = road.givenBy >= 0 ? road.givenBy : 0;
        checkContents(request, sourceFolder(appFolder, from) + platform::kSep + road.file,
                      appFolder, settings, report);
    }
    return road;
}

}  // namespace zandrel::check
