#pragma once

#include "frame/form.h"
#include "net/inet.h"
#include "net/transfer_outcome.h"
#include "server/server_visit.h"
#include "windows/connecting.h"
#include "windows/game_server_line.h"
#include "windows/web_view.h"

#include <utility>

namespace zandrel::windows {

// The server information window: fetches the server's connect.ini, shows its information
// page, map, update format and administrator, and leads on to the update or the backups.
// Stays loaded after it is hidden: its title holds the game server address and txtMap the
// target map, which later windows read.
class FrmSvrInfo : public frame::Form {
    Q_OBJECT
public:
    static constexpr const char* kKind = "frmSvrInfo";

    explicit FrmSvrInfo(frame::Registry& registry);

    void load() override;

    // Read by the later windows while this one is hidden: the game server address, held as the
    // window's title, and the target map as txtMap holds it now.
    QString gameServerAddress() const;
    QString targetMap() const { return txtMap->text(); }
    // What the load found: the address it was made for, the five keys (the window-level
    // variables InfoPageUrl, GameServerAddress, TargetMap, IsPpfUpdate and AdminEmail), and what
    // the settings fetched now announce of the update, which the download windows fetch by.
    const server::ServerVisit& visit() const { return visit_; }

    // The failure report of the load: the firewall line names the port the settings were asked
    // for on, the cause (one line) says what the fetch came to; the last line names the
    // maintainer.
    static QString failurePrompt(std::int32_t number, const QString& description, int port,
                                 const QString& cause);

    // Controls front to back.
    frame::Button* cmdEmail;
    GameServerLine* lblGameServer;  // over the lower left of the web view, as cmdEmail its right
    frame::TextBox* txtMap;
    frame::Button* cmdCancel;
    frame::Button* cmdBackups;
    WebView* browser;
    net::Inet Inet1;
    frame::Button* cmdDownload;
    frame::Label* lblFormat;
    frame::Label* lblWait;

protected:
    // For stand-ins that skip the load.
    void setVisit(server::ServerVisit visit) { visit_ = std::move(visit); }

private:
    QString typedAddress();
    net::TransferOutcome fetchSettings(const QString& url);
    void leaveAsAsked(StopAsked asked);
    QString fetchCause() const;
    int fetchPort() const;
    void readSettings();
    [[noreturn]] void launchDirectly(std::int32_t number, const QString& description);

    void cmdEmail_Click();
    void cmdDownload_Click();
    template <class F>
    bool startUpdate();  // shows F; whether the update is under way
    void cmdBackups_Click();
    void cmdCancel_Click();

    net::TransferOutcome fetched_;  // the settings fetch of this load
    bool settingsFetched_ = false;
    QString settingsFile_;       // the settings read: empty when no copy of this server's is there
    server::ServerVisit visit_;  // the window-level variables, and more
};

}  // namespace zandrel::windows
