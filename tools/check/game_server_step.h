#pragma once

#include "report.h"
#include "server/settings_reader.h"

// Step "game-server": the game server HaloIP names asked for its status, as the server window
// asks it while it loads, and what players will read in the window's status line. A game server
// that does not answer is a warning: the web side works without it.
namespace zandrel::check {

inline const QString kGameServerStep = QStringLiteral("game-server");

void checkGameServer(const server::Settings& settings, Report& report);

}  // namespace zandrel::check
