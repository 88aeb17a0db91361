/*
 * Asks the game server named by HaloIP for its status and turns the outcome into report findings.
 * checkGameServer resolves the address and calls query::ask once. Silence becomes one warning with
 * a reason code and readable text. An answer becomes an info with JSON details, an optional player
 * list, and warnings for what players would notice: another map, a full server, or a password.
 */
#include "game_server_step.h"

#include "query/game_server_address.h"
#include "query/status_query.h"

#include <QJsonArray>

namespace zandrel::check {

namespace {

using query::Answer;
using query::Outcome;
using query::Silence;

// Prefers the peer the outcome names over the configured host, so the report shows where the reply
// came from. A host containing a colon is bracketed so the port stays apart: host ::1 and port
// 5000 give "[::1]:5000".
QString where(const query::GameServerAddress& address, const Outcome& out) {
    const QString host = out.peer.isEmpty() ? address.host : out.peer;
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(address.port)
                                           : QStringLiteral("%1:%2").arg(host).arg(address.port);
}

// Short, fixed codes for the JSON "reason" field, one per Silence value handled in the switch.
QString silenceCode(Silence why) {
    switch (why) {
        case Silence::NoAnswer:
            return QStringLiteral("no-answer");
        case Silence::OutOfForm:
            return QStringLiteral("out-of-form");
        case Silence::Refused:
            return QStringLiteral("refused");
        case Silence::HostNotFound:
            return QStringLiteral("host-not-found");
        case Silence::Unreachable:
            return QStringLiteral("unreachable");
    }
    return {};
}

// NoAnswer shows the wait in whole seconds, kGiveUpMs divided by 1000 in integer division.
// OutOfForm counts the datagrams that came but were ignored. Refused names the outcome's own port
// and peer rather than the formatted address.
QString silenceText(Silence why, const QString& at, const Outcome& out) {
    switch (why) {
        case Silence::NoAnswer:
            return QStringLiteral(
                       "the game server at %1 does not answer status queries within "
                       "%2 s (one datagram in each GameSpy style, on its UDP game port)")
                .arg(at)
                .arg(query::kGiveUpMs / 1000);
        case Silence::OutOfForm:
            return QStringLiteral(
                       "the game server at %1 sends %2 datagrams, none of them a status "
                       "reply in either GameSpy style")
                .arg(at)
                .arg(out.ignored);
        case Silence::Refused:
            return QStringLiteral("nothing listens on UDP port %1 at %2 (the host says so)")
                .arg(out.port)
                .arg(out.peer);
        case Silence::HostNotFound:
            return QStringLiteral("the game server's host %1 cannot be found").arg(at);
        case Silence::Unreachable:
            return QStringLiteral("the game server at %1 cannot be reached").arg(at);
    }
    return {};
}

// Only a warning: the appended text tells players they can still download and join without the
// game server.
void reportSilence(const query::GameServerAddress& address, const Outcome& out, Report& report) {
    const QString at = where(address, out);
    report.warning(kGameServerStep, QStringLiteral("game-server-silent"),
                   silenceText(out.silence, at, out) +
                       QStringLiteral(": players read \"The game server does not answer (the "
                                      "update can still be downloaded)\" in the server window, "
                                      "and can still download and join"),
                   QJsonObject{{QStringLiteral("address"), at},
                               {QStringLiteral("reason"), silenceCode(out.silence)}});
}

QJsonArray playersJson(const query::ServerStatus& s) {
    QJsonArray list;
    for (const query::Player& p : s.playerList) {
        list.append(QJsonObject{{QStringLiteral("name"), p.name},
                                {QStringLiteral("score"), p.score},
                                {QStringLiteral("ping"), p.ping},
                                {QStringLiteral("team"), p.team}});
    }
    return list;
}

QJsonArray teamsJson(const query::ServerStatus& s) {
    QJsonArray list;
    for (const query::Team& t : s.teams) {
        list.append(
            QJsonObject{{QStringLiteral("name"), t.name}, {QStringLiteral("score"), t.score}});
    }
    return list;
}

// "style" is "gamespy2" only for QueryStyle::GameSpy2; every other style is written as "gamespy1".
QJsonObject answerJson(const Answer& a, const QString& at) {
    const query::ServerStatus& s = a.status;
    return {{QStringLiteral("address"), at},
            {QStringLiteral("style"), a.style == query::QueryStyle::GameSpy2
                                          ? QStringLiteral("gamespy2")
                                          : QStringLiteral("gamespy1")},
            {QStringLiteral("pingMs"), a.pingMs},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("map"), s.map},
            {QStringLiteral("gameType"), s.gameType},
            {QStringLiteral("gameVariant"), s.gameVariant},
            {QStringLiteral("version"), s.version},
            {QStringLiteral("players"), s.players},
            {QStringLiteral("maxPlayers"), s.maxPlayers},
            {QStringLiteral("password"), s.password},
            {QStringLiteral("playerList"), playersJson(s)},
            {QStringLiteral("teams"), teamsJson(s)}};
}

// Fills %4 to %7 in a single multi-argument arg call, so a "%" inside a server name or map is not
// mistaken for a later marker. The last call fills %10 with the password text and %11 with the
// version.
QString answerText(const Answer& a, const QString& at) {
    const query::ServerStatus& s = a.status;
    return QStringLiteral(
               "the game server at %1 answers (GameSpy %2, %3 ms): \"%4\", map %5, %6 "
               "(variant %7), %8/%9 players, %10, version %11")
        .arg(at)
        .arg(a.style == query::QueryStyle::GameSpy2 ? 2 : 1)
        .arg(a.pingMs)
        .arg(s.name, s.map, s.gameType, s.gameVariant)
        .arg(s.players)
        .arg(s.maxPlayers)
        .arg(s.password ? QStringLiteral("a password") : QStringLiteral("no password"), s.version);
}

// Each player appears as a quoted name with score and ping, joined by commas.
QString playersText(const query::ServerStatus& s) {
    QStringList players;
    for (const query::Player& p : s.playerList)
        players << QStringLiteral("\"%1\" (score %2, %3 ms)").arg(p.name).arg(p.score).arg(p.ping);
    return QStringLiteral("players: ") + players.join(QStringLiteral(", "));
}

// What players read in the window's line besides "Up", each a warning.
void reportSurprises(const query::ServerStatus& s, const QString& target, Report& report) {
    // An empty result means there is no other map to report.
    const QString other = query::otherMapThan(s, target);
    if (!other.isEmpty()) {
        report.warning(
            kGameServerStep, QStringLiteral("game-server-other-map"),
            QStringLiteral("the game server runs %1, but the update is for %2 "
                           "(Target): players read \"Running another map: %1 (the "
                           "update is for %2)\"")
                .arg(other, target),
            QJsonObject{{QStringLiteral("map"), other}, {QStringLiteral("target"), target}});
    }
    // A full server is only a warning: players can join once a place is free.
    if (s.full()) {
        report.warning(kGameServerStep, QStringLiteral("game-server-full"),
                       QStringLiteral("the game server is full (%1/%2 players): players read "
                                      "\"Full: %1/%2 players\" and cannot join until a place is "
                                      "free")
                           .arg(s.players)
                           .arg(s.maxPlayers));
    }
    if (s.password) {
        report.warning(kGameServerStep, QStringLiteral("game-server-password"),
                       QStringLiteral("the game server wants a password: players read \"Password "
                                      "needed\" and join only if they know it"));
    }
}

}  // namespace

// Reports one of three things: that there is no address to ask, why the server is silent, or its
// answer followed by any surprises.
void checkGameServer(const server::Settings& settings, Report& report) {
    const std::optional<query::GameServerAddress> address =
        query::gameServerAddress(settings.haloIP.text);
    // No address is only info, not a warning, because the window then shows no status line at all.
    if (!address) {
        report.info(kGameServerStep, QStringLiteral("game-server-not-asked"),
                    QStringLiteral("HaloIP names no game server to ask: the server window shows "
                                   "no status line"));
        return;
    }
    const Outcome out = query::ask(*address);
    if (!out.answer) {
        reportSilence(*address, out, report);
        return;
    }
    // Formatted only after an answer, since the peer it prefers comes from the outcome.
    const QString at = where(*address, out);
    report.info(kGameServerStep, QStringLiteral("game-server-answer"), answerText(*out.answer, at),
                answerJson(*out.answer, at));
    // The player line is left out for an empty server instead of printing "players: " with nothing
    // after it.
    if (!out.answer->status.playerList.isEmpty()) {
        report.info(kGameServerStep, QStringLiteral("game-server-players"),
                    playersText(out.answer->status));
    }
    // Compares the running map against Target as read, even when Target was reported missing.
    reportSurprises(out.answer->status, settings.target.text, report);
}

}  // namespace zandrel::check
