#pragma once

#include "query/server_status.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// The two status queries a game server answers on its game port, and their replies read into a
// ServerStatus. The readers are pure functions over a datagram's bytes: a reply that is cut
// short, has a key without its value, counts that are not counts, more players than room, or
// (GameSpy 2) another request's id gives nothing.
namespace zandrel::query {

// GameSpy 2: FE FD 00, the request's id, then FF for each of server info, players and teams.
QByteArray gameSpy2Request(std::uint32_t id);
// GameSpy 1: "\query".
QByteArray gameSpy1Request();

// 00 and the id echoed, NUL-separated key/value pairs ended by an empty key, then the player and
// the team sections: 00, the number of rows, the field names ("player_", "score_", "ping_",
// "team_"; "team_t", "score_t") ended by an empty one, and each row's values.
std::optional<ServerStatus> readGameSpy2Reply(QByteArrayView datagram, std::uint32_t id);
// Latin-1 "\key\value" pairs, players as player_N, score_N, ping_N, team_N, teams as team_tN,
// score_tN, and "\final\" (required: a reply in several datagrams is not read). The hostname may
// hold backslashes: it runs up to "\gamever\".
std::optional<ServerStatus> readGameSpy1Reply(QByteArrayView datagram);

}  // namespace zandrel::query
