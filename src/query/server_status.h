#pragma once

#include <QList>
#include <QString>

// What a game server says of itself when asked for its status: one plain value, whichever of the
// two query styles it answered in. Every text is cut to kMaxText characters and every list to
// kMaxListed entries, so nothing a server sends makes it large.
namespace zandrel::query {

enum class QueryStyle { GameSpy1, GameSpy2 };

inline constexpr int kMaxText = 64;
inline constexpr int kMaxListed = 64;
// Player counts are one byte in the GameSpy 2 player section; no game server holds more.
inline constexpr int kMaxPlayers = 255;
inline constexpr int kMaxScore = 999999;
inline constexpr int kMaxPing = 99999;

struct Player {
    QString name;
    int score = 0;  // -kMaxScore ... kMaxScore
    int ping = 0;   // milliseconds, 0 ... kMaxPing
    int team = -1;  // index into the teams, -1 when not told
    bool operator==(const Player&) const = default;
};

struct Team {
    QString name;
    int score = 0;
    bool operator==(const Team&) const = default;
};

struct ServerStatus {
    QString name;  // hostname
    QString map;   // mapname, e.g. "bloodgulch"
    QString gameType;
    QString gameVariant;
    QString version;  // gamever
    int players = 0;  // 0 ... maxPlayers
    int maxPlayers = 0;
    bool password = false;
    QList<Player> playerList;  // at most `players` of them
    QList<Team> teams;
    bool operator==(const ServerStatus&) const = default;

    bool full() const { return maxPlayers > 0 && players >= maxPlayers; }
};

// The map the server runs when it is not the one the update is for: the target map's file name
// ("ridge.map") against the server's map name ("ridge"), in any letter case. Empty when they
// agree, or when either is not known.
QString otherMapThan(const ServerStatus& status, const QString& targetMap);

}  // namespace zandrel::query
