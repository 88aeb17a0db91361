/*
 * Builds the launch window and, when its timer fires, starts the game and ends the program. The
 * constructor lays out the window's look, a hidden changes label, the please-wait text and the
 * logo, then arms the timer. The RAR unpack passes its folder changes in through showChanges, and
 * the timer reads the game server address from the server window only when it fires.
 */
#include "frm_finish.h"

#include "base/platform.h"
#include "game/launch_plans.h"
#include "windows/frm_svr_info.h"

namespace zandrel::windows {

using namespace frame;

namespace {

ProgressLook finishLook() {
    ProgressLook look;
    look.clientWidth = 4680;
    look.clientHeight = 2310;
    look.position = FirstPosition::CentreScreen;
    look.logoLeft = 30;
    look.logoTop = 0;
    look.status = QStringLiteral("Launching Halo...");
    look.statusTop = 1920;
    return look;
}

}  // namespace

FrmFinish::FrmFinish(Registry& registry) : ProgressWindow(registry, kKind, finishLook()) {
    // Controls front to back.
    lblChanges = addLabel("lblChanges", QString(), {120, 1440, 4500, 480});
    lblChanges->setFont(designFont(QStringLiteral("MS Sans Serif"), 7.5));
    lblChanges->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    lblChanges->setWordWrap(true);
    lblChanges->setColours(kWhite, kBlack, /*transparent=*/true);
    lblChanges->hide();
    addPleaseWait();
    addLogo();
    // Counts from the load; a later show only brings the window to the front.
    Timer1 = addTimer("Timer1", kLaunchDelayMs, true, [this] { Timer1_Timer(); });
}

void FrmFinish::showChanges(const QString& line) {
    lblChanges->setText(line);
    // An empty line hides the label, so nothing is drawn over the logo.
    lblChanges->setVisible(!line.isEmpty());
}

void FrmFinish::Timer1_Timer() {
    const QString address = reg().form<FrmSvrInfo>().gameServerAddress();
    platform::launch(game::gamePlan(reg().appFolder(), address));
    reg().end();
}

}  // namespace zandrel::windows
