/*
 * Builds status replies byte by byte from a ServerStatus. Both styles share one ordered list of
 * info keys. GameSpy 2 writes them as NUL-terminated strings, followed by player and team tables
 * that each carry a count byte and a header of field names. GameSpy 1 writes backslash-separated
 * pairs with numbered player and team keys. replyTo picks the style from the first bytes of the
 * request.
 */
#include "status_writer.h"

#include <initializer_list>
#include <utility>

namespace zandrel::game_server {

namespace {

using query::ServerStatus;

QByteArray latin1(const QString& text) {
    return text.toLatin1();
}

QByteArray number(int n) {
    return QByteArray::number(n);
}

// The keys of the server info, in the order the game's servers send them, with the fixed keys
// they add.
QList<std::pair<QByteArray, QByteArray>> infoKeys(const ServerStatus& s) {
    // teamplay is "1" as soon as any team is listed. numplayers comes from the players field, not
    // from the length of playerList.
    return {{"hostname", latin1(s.name)},
            {"gamever", latin1(s.version)},
            {"maxplayers", number(s.maxPlayers)},
            {"password", s.password ? "1" : "0"},
            {"mapname", latin1(s.map)},
            {"dedicated", "1"},
            {"gamemode", "openplaying"},
            {"game_classic", "0"},
            {"numplayers", number(s.players)},
            {"gametype", latin1(s.gameType)},
            {"teamplay", s.teams.isEmpty() ? "0" : "1"},
            {"gamevariant", latin1(s.gameVariant)}};
}

void appendStrings(QByteArray& out, std::initializer_list<QByteArray> strings) {
    for (const QByteArray& s : strings) out += s + '\0';
}

QByteArray playerSection(const ServerStatus& s) {
    // Each table starts with a NUL and a one-byte count. Its field names follow, ended by an empty
    // string, and then each row's values in the same order.
    QByteArray out("\0", 1);
    out += char(s.playerList.size());
    appendStrings(out, {"player_", "score_", "ping_", "team_", ""});
    for (const query::Player& p : s.playerList)
        appendStrings(out, {latin1(p.name), number(p.score), number(p.ping), number(p.team)});
    return out;
}

QByteArray teamSection(const ServerStatus& s) {
    QByteArray out("\0", 1);
    out += char(s.teams.size());
    appendStrings(out, {"team_t", "score_t", ""});
    for (const query::Team& t : s.teams) appendStrings(out, {latin1(t.name), number(t.score)});
    return out;
}

void appendPair(QByteArray& out, const QByteArray& key, const QByteArray& value) {
    out += '\\' + key + '\\' + value;
}

void appendNumbered(QByteArray& out, const ServerStatus& s) {
    for (int i = 0; i < s.playerList.size(); ++i) {
        const query::Player& p = s.playerList[i];
        // Numbering starts at 0, so two players give player_0 and player_1, and teams give
        // team_t0, score_t0 and so on.
        appendPair(out, "player_" + number(i), latin1(p.name));
        appendPair(out, "score_" + number(i), number(p.score));
        appendPair(out, "ping_" + number(i), number(p.ping));
        appendPair(out, "team_" + number(i), number(p.team));
    }
    for (int i = 0; i < s.teams.size(); ++i) {
        appendPair(out, "team_t" + number(i), latin1(s.teams[i].name));
        appendPair(out, "score_t" + number(i), number(s.teams[i].score));
    }
}

}  // namespace

QByteArray gameSpy2Reply(const ServerStatus& status, std::uint32_t id, Sections sections) {
    QByteArray out(1, '\0');
    // Writes the id big-endian after a zero byte: id 0x01020304 gives the bytes 00 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out += char((id >> shift) & 0xFF);
    if (sections.info) {
        for (const auto& [key, value] : infoKeys(status)) appendStrings(out, {key, value});
        // An extra NUL after the last value ends the info section.
        out += '\0';
    }
    if (sections.players) out += playerSection(status);
    if (sections.teams) out += teamSection(status);
    return out;
}

QByteArray gameSpy1Reply(const ServerStatus& status, int queryId) {
    QByteArray out;
    for (const auto& [key, value] : infoKeys(status)) appendPair(out, key, value);
    appendNumbered(out, status);
    // With the default queryId of 1, the reply ends \final\\queryid\1.1.
    return out + "\\final\\\\queryid\\" + number(queryId) + ".1";
}

std::optional<QByteArray> replyTo(QByteArrayView request, const ServerStatus& status) {
    // A GameSpy 2 request starts FE FD 00 and carries a four-byte big-endian id at bytes 3 to 6.
    // One flag byte each for info, players and teams follows at bytes 7 to 9, so anything shorter
    // than 10 bytes is not taken as a GameSpy 2 request.
    if (request.startsWith(QByteArrayView("\xFE\xFD\x00", 3)) && request.size() >= 10) {
        std::uint32_t id = 0;
        for (int i = 3; i < 7; ++i) id = (id << 8) | std::uint8_t(request[i]);
        return gameSpy2Reply(status, id, {request[7] != 0, request[8] != 0, request[9] != 0});
    }
    // Any request starting with a backslash gets the full GameSpy 1 reply, always with query id 1.
    if (request.startsWith('\\')) return gameSpy1Reply(status);
    return std::nullopt;
}

}  // namespace zandrel::game_server
