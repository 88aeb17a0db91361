#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zandrel::query {

// The port a game server listens on when its address names none.
inline constexpr std::uint16_t kDefaultGamePort = 2302;

// Where a game server is asked for its status: its host (a name, an IPv4 or an IPv6 address)
// and its game port.
struct GameServerAddress {
    QString host;
    std::uint16_t port = kDefaultGamePort;
    bool operator==(const GameServerAddress&) const = default;
};

// The address a settings file's HaloIP gives: "host:port", "host" (the default port),
// "[v6]:port", "[v6]" or a bare IPv6 address. Nothing when there is no host, the host holds
// blanks or control characters, or the port is not 1 to 65535.
std::optional<GameServerAddress> gameServerAddress(const QString& haloIP);

}  // namespace zandrel::query
