/*
 * Builds and updates the game server status line. ask turns HaloIP into an address and, only when
 * it names one, makes a give-up timer on the window's clock, shows the asking text and starts the
 * child StatusQuery. The query's answered or silent signal stops that timer and replaces the text
 * with the answer or the silent line. If the timer fires first, the query's giveUp is called.
 * Every text passes through say, which fits it to the width taken when ask ran.
 */
#include "windows/game_server_line.h"

#include "base/printable.h"
#include "query/game_server_address.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

namespace zandrel::windows {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// A server's text as the line shows it: hidden characters escaped, then cut.
QString shown(const QString& text) {
    const QString escaped = printable(text);
    // The cut counts the escaped form. For example, a 40-character escaped name keeps its first 31
    // characters plus "…", 32 in all.
    if (escaped.size() <= GameServerLine::kMaxShown) return escaped;
    return escaped.left(GameServerLine::kMaxShown - 1) + QChar(0x2026);
}

QString playerCount(const query::ServerStatus& s) {
    return QStringLiteral("%1/%2 players").arg(s.players).arg(s.maxPlayers);
}

// What stops or surprises the player comes first; "Up" only when nothing does.
QStringList headline(const query::ServerStatus& s, const QString& otherMap,
                     const QString& targetMap) {
    QStringList parts;
    // "Full" takes the place of "Up" and already carries the player count, which is why answerText
    // adds the count only for a server that is not full.
    if (s.full()) {
        parts << QStringLiteral("Full: ") + playerCount(s);
    } else if (!s.password && otherMap.isEmpty()) {
        parts << QStringLiteral("Up");
    }
    if (s.password) parts << QStringLiteral("Password needed");
    if (!otherMap.isEmpty()) {
        parts << QStringLiteral("Running another map: %1 (the update is for %2)")
                     .arg(shown(otherMap), shown(targetMap));
    }
    return parts;
}

}  // namespace

GameServerLine::GameServerLine(QWidget* parent, frame::Clock& clock)
    : frame::Label(parent), clock_(clock) {
    setWordWrap(false);
    setColours(frame::kWhite, frame::kBlack, /*transparent=*/false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setContentsMargins(6, 0, 6, 0);
    hide();
    // Made with the window, well before it asks: see StatusQuery.
    query_ = new query::StatusQuery(this);
    connect(query_, &query::StatusQuery::answered, this, &GameServerLine::answered);
    connect(query_, &query::StatusQuery::silent, this, &GameServerLine::silent);
}

GameServerLine::~GameServerLine() = default;

QString GameServerLine::askingText() {
    return QStringLiteral("Asking the game server\u2026");
}

QString GameServerLine::silentText() {
    return QStringLiteral("The game server does not answer (the update can still be downloaded)");
}

QString GameServerLine::answerText(const query::Answer& answer, const QString& targetMap) {
    const query::ServerStatus& s = answer.status;
    const QString otherMap = query::otherMapThan(s, targetMap);
    QStringList parts = headline(s, otherMap, targetMap);
    // The running map is named on its own only when it is not another map; otherwise headline has
    // already named it beside the target.
    if (otherMap.isEmpty() && !s.map.isEmpty()) parts << shown(s.map);
    if (!s.gameType.isEmpty()) parts << shown(s.gameType);
    if (!s.full()) parts << playerCount(s);
    parts << QStringLiteral("%1 ms").arg(answer.pingMs);
    return parts.join(kSeparator);
}

void GameServerLine::ask(const QString& haloIP, const QString& targetMap) {
    const std::optional<query::GameServerAddress> address = query::gameServerAddress(haloIP);
    if (!address) return;
    targetMap_ = targetMap;
    // The room is the width at the moment of asking; say never makes the line wider than this.
    room_ = width();
    // Each ask makes a fresh timer, and assigning it drops any earlier one.
    giveUp_ = clock_.makeTimer([this] { giveUp(); });
    giveUp_->start(query::kGiveUpMs);
    say(askingText());
    show();
    query_->start(*address);
}

void GameServerLine::answered(const query::Answer& answer) {
    // The query is started only by ask, after the timer exists, so giveUp_ is set whenever an
    // answer can arrive.
    giveUp_->stop();
    say(answerText(answer, targetMap_));
}

void GameServerLine::silent() {
    giveUp_->stop();
    say(silentText());
}

void GameServerLine::giveUp() {
    giveUp_->stop();
    query_->giveUp();
}

// As wide as its text, within the room the window gives it; a text too long for it ends in
// "…", and the whole text is the line's tool tip.
void GameServerLine::say(const QString& text) {
    const QMargins m = contentsMargins();
    const int margins = m.left() + m.right();
    // The text space is the room less the side margins. For example, room 300 with margins 6 and 6
    // cuts the text at 288 pixels.
    const QString fitted = fontMetrics().elidedText(text, Qt::ElideRight, room_ - margins);
    setText(fitted);
    // A tool tip is set only when the text was cut; otherwise it is cleared.
    setToolTip(fitted == text ? QString() : text);
    // The line shrinks to the fitted text plus margins and one pixel, capped at the room, so a
    // short answer covers little of the web view.
    resize(std::min(room_, fontMetrics().horizontalAdvance(fitted) + margins + 1), height());
}

}  // namespace zandrel::windows
