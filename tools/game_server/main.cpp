// game-server-stand-in: a game server that only answers status queries, in both styles, with
// what its command line says. The demo's game server addresses answer with it.
//
//   game-server-stand-in [--port N] [--name TEXT] [--map NAME] [--type TEXT] [--variant TEXT]
//       [--version TEXT] [--max N] [--password] [--player NAME:SCORE:PING:TEAM]...
//       [--team NAME:SCORE]...
//
// Listens on 127.0.0.1 (port 0: any free port), prints "listening on 127.0.0.1:PORT" and answers
// until it is ended.
#include "stand_in_server.h"
#include "status_writer.h"

#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

using zandrel::query::ServerStatus;

int usage(const char* why) {
    std::fprintf(stderr,
                 "game-server-stand-in: %s\nusage: game-server-stand-in [--port N] [--name TEXT] "
                 "[--map NAME] [--type TEXT] [--variant TEXT] [--version TEXT] [--max N] "
                 "[--password] [--player NAME:SCORE:PING:TEAM]... [--team NAME:SCORE]...\n",
                 why);
    return 2;
}

bool addPlayer(const QString& text, ServerStatus& s) {
    const QStringList f = text.split(QLatin1Char(':'));
    if (f.size() != 4) return false;
    s.playerList.append({f[0], f[1].toInt(), f[2].toInt(), f[3].toInt()});
    s.players = int(s.playerList.size());
    return true;
}

bool addTeam(const QString& text, ServerStatus& s) {
    const QStringList f = text.split(QLatin1Char(':'));
    if (f.size() != 2) return false;
    s.teams.append({f[0], f[1].toInt()});
    return true;
}

// One option with its value; false for an option the stand-in does not know or a bad value.
bool option(const QString& name, const QString& v, ServerStatus& s, int& port) {
    const std::map<QString, std::function<bool()>> options{
        {QStringLiteral("--port"), [&] { return (port = v.toInt()), true; }},
        {QStringLiteral("--name"), [&] { return (s.name = v), true; }},
        {QStringLiteral("--map"), [&] { return (s.map = v), true; }},
        {QStringLiteral("--type"), [&] { return (s.gameType = v), true; }},
        {QStringLiteral("--variant"), [&] { return (s.gameVariant = v), true; }},
        {QStringLiteral("--version"), [&] { return (s.version = v), true; }},
        {QStringLiteral("--max"), [&] { return (s.maxPlayers = v.toInt()), true; }},
        {QStringLiteral("--player"), [&] { return addPlayer(v, s); }},
        {QStringLiteral("--team"), [&] { return addTeam(v, s); }},
    };
    const auto it = options.find(name);
    return it != options.end() && it->second();
}

// Reads the options into the status; false for a wrong command line.
bool parse(const QStringList& args, ServerStatus& s, int& port) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--password")) {
            s.password = true;
        } else if (i + 1 >= args.size() || !option(args[i], args[i + 1], s, port)) {
            return false;
        } else {
            ++i;
        }
    }
    return port >= 0 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    ServerStatus status;
    status.version = QStringLiteral("01.00.10.0621");
    int port = 0;
    if (!parse(args, status, port)) return usage("wrong command line");
    try {
        zandrel::game_server::StandInServer server(
            [status](const QByteArray& request) -> std::vector<zandrel::game_server::Datagram> {
                const auto reply = zandrel::game_server::replyTo(request, status);
                if (!reply) return {};
                return {{*reply}};
            },
            static_cast<std::uint16_t>(port));
        std::printf("listening on 127.0.0.1:%u\n", unsigned(server.port()));
        std::fflush(stdout);
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "game-server-stand-in: %s\n", e.what());
        return 1;
    }
}
