#pragma once

#include "server/settings_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>

namespace zandrel::server {

// What the player's visit to a server found: the address as typed, the five keys as the server
// window holds them, and what the settings fetched now announce of the update. The server
// window's load fills it in; the windows after it read it, never change it.
struct ServerVisit {
    QString address;            // as typed into the start window
    QString InfoPageUrl;        // html
    QString GameServerAddress;  // HaloIP
    QString TargetMap;          // Target
    bool IsPpfUpdate = false;   // ppf is exactly "1"
    QString AdminEmail;         // AdminEmail

    // Absent when the settings come from an earlier run's copy (another server's, perhaps) or do
    // not say. The mirrors are used only with the hash.
    OptionalKey<QByteArray> updateSha256;
    OptionalKey<std::int64_t> updateSize;
    std::array<OptionalKey<QUrl>, kMirrorCount> mirrors;

    // The announced update's hash and size when valid: empty, -1 otherwise.
    QByteArray announcedSha256() const;
    std::int64_t announcedSize() const;
    // The valid mirrors' addresses, in their keys' order.
    QStringList mirrorUrls() const;

    // Takes what the settings announce of the update (read from a copy fetched now).
    void announce(const Settings& settings);
};

}  // namespace zandrel::server
