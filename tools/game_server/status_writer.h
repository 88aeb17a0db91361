#pragma once

#include "query/server_status.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// Status replies as a game server writes them, in both query styles: the demo's stand-in game
// server and the tests' fixtures answer with these.
namespace zandrel::game_server {

struct Sections {
    bool info = true;
    bool players = true;
    bool teams = true;
};

QByteArray gameSpy2Reply(const query::ServerStatus& status, std::uint32_t id,
                         Sections sections = {});
// One datagram, ending "\final\\queryid\<queryId>.1".
QByteArray gameSpy1Reply(const query::ServerStatus& status, int queryId = 1);

// The reply to a request in either style (a GameSpy 2 request gets the sections it asks for
// under its own id; any "\..." request the whole GameSpy 1 reply); nothing for anything else.
std::optional<QByteArray> replyTo(QByteArrayView request, const query::ServerStatus& status);

}  // namespace zandrel::game_server
