#pragma once

// The program from the server window on, as the update windows' tests drive it: the start window
// holds the loopback server's address, the server window (a stand-in without its load) the game
// server address as its title, and "Download and Apply" is clicked there.
#include "frame/frame_fixture.h"
#include "http/test_http_server.h"
#include "windows/download_window.h"
#include "windows/frm_splash.h"

#include <QTest>

#include <memory>

#include "update_stand_ins.h"

namespace zandrel::test {

class UpdateRun : public FrameFixture {
public:
    // Defines the start window and the server window's stand-in (the road's own windows are the
    // test's to define), starts the program and brings it to the server window, as Connect does.
    void toServerWindow(const QString& gameServer) {
        reg().define<windows::FrmSplash>();
        reg().define<windows::FrmSvrInfo>(
            [](frame::Registry& r) { return std::make_unique<SvrInfoStandIn>(r); });
        reg().start<windows::FrmSplash>();
        reg().form<windows::FrmSplash>().Text1->setText(server.address());
        reg().dispatch([this] {
            reg().show<windows::FrmSvrInfo>();
            reg().hide<windows::FrmSplash>();
        });
        serverWindow().setWindowTitle(gameServer);
    }

    SvrInfoStandIn& serverWindow() {
        return static_cast<SvrInfoStandIn&>(reg().form<windows::FrmSvrInfo>());
    }

    // "Download and Apply", clicked in the server window.
    void downloadAndApply() {
        QTest::mouseClick(reg().form<windows::FrmSvrInfo>().cmdDownload, Qt::LeftButton);
    }

    template <class F>
    bool visible() const {
        return registry->isVisible<F>();
    }
    template <class F>
    bool loaded() const {
        return registry->isLoaded<F>();
    }

    TestHttpServer server;
    ShowJournal journal;
};

// Defines the download window W with a transfer that gives up soon: 300 ms of silence is a
// time-out, and a cut is tried again after 10 ms.
template <class W>
void defineImpatient(frame::Registry& registry) {
    registry.define<W>([](frame::Registry& r) {
        auto w = std::make_unique<W>(r);
        w->Inet1.setStallTimeoutMs(300);
        w->Inet1.setRetryPolicy({5, 10});
        return w;
    });
}

// The one box of a download window whose fetch failed: the transfer's prompt, the line that says
// why, and what it means for the update.
inline QString failedFetchBox(const QString& why) {
    return QStringLiteral(
               "An error has occured in the file transfer or write.  Please try again "
               "later.\r\n\r\n") +
           why + QStringLiteral("\r\n\r\n") + windows::DownloadWindow::kNotDownloaded;
}

// The cause lines of a failed fetch of the update file at url from the loopback server host.
inline QString updateNotFound(const QString& url) {
    return QStringLiteral(
               "The server answered 404 Not Found for %1. Tell the server's administrator (Email "
               "Admin).")
        .arg(url);
}
inline QString serverBroken(const QString& url) {
    return QStringLiteral("The server answered 500 Internal Server Error for %1.").arg(url);
}
inline QString serverSilent(const QString& host) {
    return QStringLiteral("The server at %1 did not answer within the time-out.").arg(host);
}
inline QString transferCut(const QString& host) {
    return QStringLiteral("The transfer from %1 was cut off before the whole file arrived.")
        .arg(host);
}

}  // namespace zandrel::test
