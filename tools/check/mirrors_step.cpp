#include "steps.h"

#include "base/platform.h"
#include "player_fetch.h"
#include "server/settings.h"
#include "step_support.h"

#include <QDir>
#include <QJsonObject>

namespace zandrel::check {

// Every mirror is fetched as players' programs would fetch it when the server's own address
// fails, and its bytes weighed against the announced hash (or, without one, the update the
// server itself serves). Each is stored in a folder of its own and removed once weighed.
void checkMirrors(const Request& request, const QString& appFolder,
                  const server::Settings& settings, const std::optional<Digest>& served,
                  Report& report) {
    const bool announced = settings.updateSha256.state == server::Announced::Valid;
    const QByteArray expected = announced ? settings.updateSha256.value
                                : served  ? served->sha256
                                          : QByteArray();
    const QString against = announced ? QStringLiteral("the announced UpdateSHA256")
                                      : QStringLiteral("the server's own update");
    for (int i = 0; i < server::kMirrorCount; ++i) {
        const auto& mirror = settings.mirrors[i];
        if (mirror.state != server::Announced::Valid) continue;
        const QString key = server::mirrorKey(i + 1);
        const QString url = mirror.value.toString(QUrl::FullyEncoded);
        const QJsonObject where{{QStringLiteral("key"), key}, {QStringLiteral("url"), url}};
        const QString folder = appFolder + QStringLiteral("/mirror-") + QString::number(i + 1);
        if (!QDir().mkpath(folder)) {
            workFolderFull(kMirrors, key, appFolder, report);
            return;
        }
        const Fetched got = fetchAsPlayers(request, url, folder, key);
        const QStringList stored = QDir(folder).entryList(QDir::Files);
        const std::optional<Digest> digest = got.ok && stored.size() == 1
                                                 ? digestOfFile(folder + platform::kSep + stored[0])
                                                 : std::nullopt;
        QDir(folder).removeRecursively();
        if (got.notStored || (got.ok && !digest)) {
            workFolderFull(kMirrors, key, appFolder, report);
            return;
        }
        if (!got.ok) {
            report.problem(kMirrors, QStringLiteral("mirror-failed"),
                           QStringLiteral("%1 %2 cannot be fetched (%3): players whose download "
                                          "from the server fails cannot use it")
                               .arg(key, url, got.why),
                           where);
            continue;
        }
        QJsonObject details = where;
        details.insert(QStringLiteral("sha256"), QString::fromLatin1(digest->sha256.toHex()));
        details.insert(QStringLiteral("size"), double(digest->size));
        if (expected.isEmpty()) {
            report.info(kMirrors, QStringLiteral("mirror-fetched"),
                        QStringLiteral("%1 %2: %3 bytes, SHA-256 %4")
                            .arg(key, url)
                            .arg(digest->size)
                            .arg(shortHex(digest->sha256)),
                        details);
        } else if (digest->sha256 != expected) {
            report.problem(kMirrors, QStringLiteral("mirror-differs"),
                           QStringLiteral("%1 %2 serves other bytes than %3 (%4 bytes, SHA-256 "
                                          "%5 where %6 is expected): players' program refuses "
                                          "them and tries the next source")
                               .arg(key, url, against)
                               .arg(digest->size)
                               .arg(shortHex(digest->sha256), shortHex(expected)),
                           details);
        } else {
            report.info(kMirrors, QStringLiteral("mirror-ok"),
                        QStringLiteral("%1 %2 serves the same update (%3 bytes)")
                            .arg(key, url)
                            .arg(digest->size),
                        details);
        }
    }
}

}  // namespace zandrel::check
