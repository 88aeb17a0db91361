/*
 * Exposes what the settings fetched now announce of the update: announce copies the hash, size and
 * mirror keys, and the getters hand out only Valid values, otherwise empty, -1 or nothing.
 */
#include "server/server_visit.h"

namespace zandrel::server {

QByteArray ServerVisit::announcedSha256() const {
    return updateSha256.state == Announced::Valid ? updateSha256.value : QByteArray();
}

std::int64_t ServerVisit::announcedSize() const {
    return updateSize.state == Announced::Valid ? updateSize.value : -1;
}

QStringList ServerVisit::mirrorUrls() const {
    QStringList urls;
    // Invalid mirrors are skipped rather than left blank, so valid keys 1 and 3 give a two-entry
    // list.
    for (const OptionalKey<QUrl>& mirror : mirrors)
        if (mirror.state == Announced::Valid)
            urls.append(mirror.value.toString(QUrl::FullyEncoded));
    return urls;
}

void ServerVisit::announce(const Settings& settings) {
    updateSha256 = settings.updateSha256;
    updateSize = settings.updateSize;
    mirrors = settings.mirrors;
}

}  // namespace zandrel::server
