#include "steps.h"

#include "base/platform.h"
#include "net/file_fetch.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QDir>
#include <QJsonObject>

namespace zandrel::check {
namespace {

// What a mirror is weighed against: the announced hash, else the server's own update.
struct Expected {
    QByteArray sha256;  // empty: nothing to weigh against
    QString against;
    net::AnnouncedUpdate announced;  // what players' programs hold a mirror to
};

Expected expectedOf(const server::Settings& settings, const UpdateRoad& road) {
    if (settings.updateSha256.state == server::Announced::Valid) {
        const std::int64_t size =
            settings.updateSize.state == server::Announced::Valid ? settings.updateSize.value : -1;
        return {settings.updateSha256.value,
                QStringLiteral("the announced UpdateSHA256"),
                {settings.updateSha256.value, size}};
    }
    return {road.served ? road.served->sha256 : QByteArray(),
            QStringLiteral("the server's own update"),
            {}};
}

struct Mirror {
    int source = 0;  // its key's number
    QString key;     // "Mirror3"
    QString url;
    QJsonObject where;
};

// The mirror's bytes against what is expected.
void reportDigest(const Mirror& m, const Digest& digest, const Expected& expected, Report& report) {
    QJsonObject details = m.where;
    details.insert(QStringLiteral("sha256"), QString::fromLatin1(digest.sha256.toHex()));
    details.insert(QStringLiteral("size"), double(digest.size));
    if (expected.sha256.isEmpty()) {
        report.info(kMirrors, QStringLiteral("mirror-fetched"),
                    QStringLiteral("%1 %2: %3 bytes, SHA-256 %4")
                        .arg(m.key, m.url)
                        .arg(digest.size)
                        .arg(shortHex(digest.sha256)),
                    details);
    } else if (digest.sha256 != expected.sha256) {
        report.problem(kMirrors, QStringLiteral("mirror-differs"),
                       QStringLiteral("%1 %2 serves other bytes than %3 (%4 bytes, SHA-256 "
                                      "%5 where %6 is expected): players' program refuses "
                                      "them and tries the next source")
                           .arg(m.key, m.url, expected.against)
                           .arg(digest.size)
                           .arg(shortHex(digest.sha256), shortHex(expected.sha256)),
                       details);
    } else {
        report.info(kMirrors, QStringLiteral("mirror-ok"),
                    QStringLiteral("%1 %2 serves the same update (%3 bytes)")
                        .arg(m.key, m.url)
                        .arg(digest.size),
                    details);
    }
}

// Other bytes than announced, as the transfer saw them: more than the announced size arrived
// (the transfer was ended there), or the whole file with another hash or size.
void reportOtherBytes(const Mirror& m, const net::SourceAttempt& a, const Expected& expected,
                      Report& report) {
    if (!a.arrived.tooLong && !a.arrived.sha256.isEmpty()) {
        reportDigest(m, {a.arrived.sha256, a.arrived.size}, expected, report);
        return;
    }
    QJsonObject details = m.where;
    details.insert(QStringLiteral("size"), double(a.arrived.size));
    report.problem(kMirrors, QStringLiteral("mirror-differs"),
                   QStringLiteral("%1 %2 serves other bytes than %3 (%4): players' program "
                                  "refuses them and tries the next source")
                       .arg(m.key, m.url, expected.against, a.cause),
                   details);
}

// What fetching the mirror came to. False when the work folder cannot hold it: the check stops
// there.
bool reportAttempt(const Mirror& m, const net::SourceAttempt& a, const QString& stored,
                   const QString& appFolder, const Expected& expected, Report& report) {
    if (failedStoring(a)) {
        reportNotStored(kMirrors, m.key, *a.error, appFolder, report);
        return false;
    }
    if (a.succeeded()) {
        const std::optional<Digest> digest = digestOfFile(stored);
        if (!digest) {
            workFolderFull(kMirrors, m.key, appFolder, report);
            return false;
        }
        reportDigest(m, *digest, expected, report);
        return true;
    }
    if (a.failure == net::DownloadFailure::OtherBytes) {
        reportOtherBytes(m, a, expected, report);
        return true;
    }
    report.problem(kMirrors, QStringLiteral("mirror-failed"),
                   attemptFailure(m.key + QLatin1Char(' ') + m.url, a) +
                       QStringLiteral(": players whose download from the server fails cannot "
                                      "use it"),
                   m.where);
    return true;
}

// A mirror the road did not come to, fetched now into a folder of its own as players' programs
// would fetch it, weighed, and the folder removed.
bool fetchAndReport(const Request& request, const QString& appFolder, const UpdateRoad& road,
                    const Mirror& m, const Expected& expected, Report& report) {
    const QString folder = sourceFolder(appFolder, m.source);
    if (!QDir().mkpath(folder)) {
        workFolderFull(kMirrors, m.key, appFolder, report);
        return false;
    }
    const net::SourceAttempt a = fetchSourceAsPlayers(request, m.source, m.url, road.file,
                                                      expected.announced, folder, m.key);
    const bool goOn =
        reportAttempt(m, a, folder + platform::kSep + road.file, appFolder, expected, report);
    QDir(folder).removeRecursively();
    return goOn;
}

}  // namespace

// Every mirror weighed against the announced hash (or, without one, the update the server
// itself serves). Those players' road came to are reported as it found them; the others are
// fetched now as players' programs would fetch them, each stored under the update's own name in
// a folder of its own and removed once weighed.
void checkMirrors(const Request& request, const QString& appFolder,
                  const server::Settings& settings, const UpdateRoad& road, Report& report) {
    const Expected expected = expectedOf(settings, road);
    for (int source = 1; source <= server::kMirrorCount; ++source) {
        const auto& mirror = settings.mirrors[source - 1];
        if (mirror.state != server::Announced::Valid) continue;
        Mirror m{source, server::mirrorKey(source), mirror.value.toString(QUrl::FullyEncoded), {}};
        m.where = QJsonObject{{QStringLiteral("key"), m.key}, {QStringLiteral("url"), m.url}};
        const net::SourceAttempt* onTheRoad = road.attemptOf(source);
        const bool goOn =
            onTheRoad ? reportAttempt(m, *onTheRoad,
                                      sourceFolder(appFolder, source) + platform::kSep + road.file,
                                      appFolder, expected, report)
                      : fetchAndReport(request, appFolder, road, m, expected, report);
        if (!goOn) return;
    }
}

}  // namespace zandrel::check
