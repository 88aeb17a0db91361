#include "steps.h"

#include "base/platform.h"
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
};

Expected expectedOf(const server::Settings& settings, const std::optional<Digest>& served) {
    if (settings.updateSha256.state == server::Announced::Valid)
        return {settings.updateSha256.value, QStringLiteral("the announced UpdateSHA256")};
    return {served ? served->sha256 : QByteArray(), QStringLiteral("the server's own update")};
}

struct Mirror {
    QString key;  // "Mirror3"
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

// One mirror fetched into a folder of its own, weighed, and the folder removed. False when the
// work folder cannot hold it: the check stops there.
bool checkMirror(const Request& request, const QString& appFolder, const Mirror& m, int number,
                 const Expected& expected, Report& report) {
    const QString folder = appFolder + QStringLiteral("/mirror-") + QString::number(number);
    if (!QDir().mkpath(folder)) {
        workFolderFull(kMirrors, m.key, appFolder, report);
        return false;
    }
    const Fetched got = fetchAsPlayers(request, m.url, folder, m.key);
    const QStringList stored = QDir(folder).entryList(QDir::Files);
    const std::optional<Digest> digest = got.ok && stored.size() == 1
                                             ? digestOfFile(folder + platform::kSep + stored[0])
                                             : std::nullopt;
    QDir(folder).removeRecursively();
    if (got.notStored || (got.ok && !digest)) {
        workFolderFull(kMirrors, m.key, appFolder, report);
        return false;
    }
    if (got.ok) {
        reportDigest(m, *digest, expected, report);
        return true;
    }
    report.problem(kMirrors, QStringLiteral("mirror-failed"),
                   QStringLiteral("%1 %2 cannot be fetched (%3): players whose download from the "
                                  "server fails cannot use it")
                       .arg(m.key, m.url, got.why),
                   m.where);
    return true;
}

}  // namespace

// Every mirror is fetched as players' programs would fetch it when the server's own address
// fails, and its bytes weighed against the announced hash (or, without one, the update the
// server itself serves). Each is stored in a folder of its own and removed once weighed.
void checkMirrors(const Request& request, const QString& appFolder,
                  const server::Settings& settings, const std::optional<Digest>& served,
                  Report& report) {
    const Expected expected = expectedOf(settings, served);
    for (int i = 0; i < server::kMirrorCount; ++i) {
        const auto& mirror = settings.mirrors[i];
        if (mirror.state != server::Announced::Valid) continue;
        Mirror m{server::mirrorKey(i + 1), mirror.value.toString(QUrl::FullyEncoded), {}};
        m.where = QJsonObject{{QStringLiteral("key"), m.key}, {QStringLiteral("url"), m.url}};
        if (!checkMirror(request, appFolder, m, i + 1, expected, report)) return;
    }
}

}  // namespace zandrel::check
