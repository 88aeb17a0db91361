#pragma once

#include "windows/progress_window.h"

namespace zandrel::windows {

// The game launch window: 1.5 seconds after it was loaded it starts the game connected to the
// game server whose address is the title of frmSvrInfo, and ends the program.
class FrmFinish : public ProgressWindow {
    Q_OBJECT
public:
    static constexpr const char* kKind = "frmFinish";
    static constexpr int kLaunchDelayMs = 1500;

    explicit FrmFinish(frame::Registry& registry);

    frame::TimerControl* Timer1;
    // What the update did to the map folder, small over the logo's lower strip; hidden while
    // there is nothing to say.
    frame::Label* lblChanges;

    void showChanges(const QString& line);

private:
    void Timer1_Timer();
};

}  // namespace zandrel::windows
