#pragma once

#include "frame/clock.h"
#include "frame/controls.h"
#include "query/status_query.h"

#include <QRect>
#include <QString>

#include <memory>

namespace zandrel::windows {

// The game server's own status where the player decides: a line over the lower left of the
// server window's web view. While the window loads it asks the game server HaloIP names and
// shows, as it becomes known, "Asking the game server…", then the answer ("Up · bloodgulch ·
// CTF · 7/16 players · 45 ms", "Full: 16/16 players", "Password needed", "Running another
// map: ...") or "The game server does not answer (the update can still be downloaded)". It is
// only ever a line: nothing waits for it, and the player can download and join whatever it
// says. Server texts in it are escaped and cut.
class GameServerLine : public frame::Label {
    Q_OBJECT
public:
    // Gives up on the game server kGiveUpMs after asking, on the window's clock.
    GameServerLine(QWidget* parent, frame::Clock& clock);
    ~GameServerLine() override;

    // Asks the game server HaloIP names; the update is for targetMap. When HaloIP names no game
    // server, the line stays hidden and nothing is sent.
    void ask(const QString& haloIP, const QString& targetMap);

    static QString askingText();
    static QString answerText(const query::Answer& answer, const QString& targetMap);
    static QString silentText();

    // Each server text is cut to this many characters once escaped.
    static constexpr int kMaxShown = 32;

private:
    void answered(const query::Answer& answer);
    void silent();
    void giveUp();
    void say(const QString& text);

    frame::Clock& clock_;
    std::unique_ptr<frame::Clock::Timer> giveUp_;
    query::StatusQuery* query_ = nullptr;  // a child
    QString targetMap_;
    int room_ = 0;  // the width the window gives the line
};

}  // namespace zandrel::windows
