#include "windows/download_window.h"

#include "base/platform.h"
#include "frame/busy_cursor.h"
#include "maps/map_folder.h"
#include "net/download_file.h"
#include "net/file_fetch.h"
#include "net/server_url.h"
#include "windows/frm_splash.h"
#include "windows/frm_svr_info.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QShortcut>
#include <QWindow>

#include <algorithm>

namespace zandrel::windows {

using namespace frame;

bool isCurrentUpdate(const net::TransferOutcome& fetched) {
    return fetched.succeeded();
}

const QString DownloadWindow::kNotDownloaded = QStringLiteral(
    "The map update could not be downloaded, so nothing was applied: your maps are as they "
    "were.");

DownloadWindow::DownloadWindow(Registry& registry, const char* kind, const ProgressLook& look,
                               QString updateFile, QString loadTitle)
    : ProgressWindow(registry, kind, look),
      updateFile_(std::move(updateFile)),
      loadTitle_(std::move(loadTitle)) {}

void DownloadWindow::addControls() {
    // On the strip, left of the figures line.
    cmdCancel = place(new StripButton(this), "cmdCancel", {1440, 1710, 690, 195});
    cmdCancel->setText(QStringLiteral("Cancel"));
    connect(cmdCancel, &StripButton::clicked, this, [this] { cancelUpdate(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { cancelUpdate(); });
    addPleaseWait();
    // Over the logo's black strip between the flag and the status label.
    shpTransfer = place(new TransferBar(this), "shpTransfer", {1440, 1500, 3225, 195});
    // Beside the Cancel button, never under it.
    lblTransfer = addLabel("lblTransfer", QString(), {2190, 1710, 2475, 195});
    lblTransfer->setFont(designFont(QStringLiteral("MS Sans Serif"), 7.5));
    lblTransfer->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblTransfer->setCutAtRight();
    lblTransfer->setColours(kWhite, kBlack, /*transparent=*/true);
    addLogo();
}

void DownloadWindow::load() {
    setWindowTitle(loadTitle_);
    reg().admitInputWhileBusy(*this);
    keepAboveServerWindow();
    // On screen before the fetch, which holds the GUI thread: the player watches it arrive.
    displayNow();
    const QString address = reg().form<FrmSplash>().address();
    if (cancelRequested_) return notDownloaded();
    if (holdsAnnouncedUpdate()) return apply();
    const net::TransferOutcome got = fetch(net::serverFileUrl(address, updateFile_));
    if (cancelRequested_ || !isCurrentUpdate(got)) return notDownloaded();
    apply();
}

// The update file in the folder has the SHA-256 (and size) this server's settings announce: it
// is this server's current update, and nothing needs downloading.
bool DownloadWindow::holdsAnnouncedUpdate() {
    const net::AnnouncedUpdate update = announced();
    if (update.sha256.isEmpty()) return false;
    const QString file = folder() + platform::kSep + updateFile_;
    if (!maps::hasDigest(file, update.sha256, update.size)) return false;
    const std::int64_t bytes = QFileInfo(file).size();
    shpTransfer->setFraction(1.0);
    lblTransfer->setText(transferFigures(bytes, bytes, -1) +
                         QStringLiteral(" \u00b7 already here"));
    paintNow();
    return true;
}

// Owned by the server window, still on screen behind during the fetch: the window manager keeps
// it above that window, so a click there cannot bury the Cancel.
void DownloadWindow::keepAboveServerWindow() {
    if (!reg().isVisible<FrmSvrInfo>()) return;
    QWidget& server = reg().form<FrmSvrInfo>();
    winId();  // the window-system windows, to be tied together before the first display
    windowHandle()->setTransientParent(server.windowHandle());
}

void DownloadWindow::cancelUpdate() {
    if (!cancellable_ || cancelRequested_) return;
    cancelRequested_ = true;
    cmdCancel->setEnabled(false);
    Inet1.cancel();
    // Outside held work the road ends now; inside it the dispatcher refuses this, and the held
    // work ends on the request instead.
    reg().dispatch([this] { closeRoad(); });
}

void DownloadWindow::closeRoad() {
    unloadLaterWindows();
    reg().show<FrmSvrInfo>();
    reg().unload(*this);
}

void DownloadWindow::updateApplied() {
    cancellable_ = false;
    cmdCancel->hide();
    reg().refuseInputWhileBusy(*this);
}

void DownloadWindow::closeEvent(QCloseEvent* event) {
    if (!cancellable_) {
        ProgressWindow::closeEvent(event);
        return;
    }
    event->ignore();
    cancelUpdate();
}

// One box tells of a fetch that did not give this server's current update, after the busy
// cursor has gone: the transfer's report, if it has one, then what that means for the update. A
// cancel is the player's own doing and gets none.
net::TransferOutcome DownloadWindow::fetch(const QString& url) {
    const net::AnnouncedUpdate update = announced();
    const net::TransferOutcome got = transfer(sources(url), update);
    if (isCurrentUpdate(got) || got.status == net::TransferStatus::Cancelled || cancelRequested_)
        return got;
    const QString report = net::failurePrompt(got, update, net::Fetched::Update);
    reg().boxes().show(
        report.isEmpty() ? kNotDownloaded : report + QStringLiteral("\r\n\r\n") + kNotDownloaded,
        MsgIcon::Information);
    return got;
}

// The GUI thread is held meanwhile: the bar and figures follow the transfer, windows on screen
// are kept painted and the busy cursor is shown, but nothing of the program runs.
net::TransferOutcome DownloadWindow::transfer(const QStringList& urls,
                                              const net::AnnouncedUpdate& update) {
    rate_.start();
    Inet1.setIdleHook([this] {
        if (!paintDue()) return;
        showTransfer();
        paintNow();
    });
    const BusyCursor busy;
    const net::TransferOutcome got = net::fetchUpdate(Inet1, urls, update, folder());
    Inet1.setIdleHook({});
    if (Inet1.bytesTotal() != 0 || Inet1.bytesReceived() != 0) showTransfer();
    return got;
}

// The server's own address, then the mirrors its settings, fetched now, name.
QStringList DownloadWindow::sources(const QString& url) {
    return QStringList{url} + reg().form<FrmSvrInfo>().visit().mirrorUrls();
}

// What this server's settings, fetched now, announce about its update.
net::AnnouncedUpdate DownloadWindow::announced() {
    const server::ServerVisit& visit = reg().form<FrmSvrInfo>().visit();
    return {visit.announcedSha256(), visit.announcedSize()};
}

// Nothing is applied. Unloaded, the window is fetched afresh by the next "Download and Apply".
void DownloadWindow::notDownloaded() {
    reg().unload(*this);
}

void DownloadWindow::showTransfer() {
    const std::int64_t received = Inet1.bytesReceived();
    const std::int64_t total = Inet1.bytesTotal();
    const double rate = rate_.update(received);
    if (total > 0) {
        shpTransfer->setFraction(static_cast<double>(received) / static_cast<double>(total));
    } else if (total < 0) {
        shpTransfer->stepBusy();
    }
    const net::Inet::Stage& stage = Inet1.currentStage();
    const QString source =
        stage.source > 0 ? QStringLiteral("Mirror %1 · ").arg(stage.source) : QString();
    lblTransfer->setText(Inet1.waiting() ? source + resumingLine(stage.retry, stage.retries)
                                         : fittedFigures(source, received, total, rate,
                                                         lblTransfer->fontMetrics(),
                                                         lblTransfer->contentsRect().width()));
}

void DownloadWindow::showUnpacking(std::int64_t written, std::int64_t total) {
    const double done =
        total > 0 ? std::clamp(static_cast<double>(written) / static_cast<double>(total), 0.0, 1.0)
                  : 1.0;
    shpTransfer->setFraction(done);
    lblTransfer->setText(QStringLiteral("Unpacking %1 %").arg(static_cast<int>(done * 100)));
}

}  // namespace zandrel::windows
