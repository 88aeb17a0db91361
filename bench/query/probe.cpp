/*
 * Runs the program's real windows over the given folder, types the address into the start window
 * and clicks Connect, then prints timing lines for the benchmark parent to read. The Watch filter,
 * installed on the whole application, catches the first paint of the server window whose pointer
 * the registry hands back. Once that paint has run, it marks the time and either ends the process
 * at once or polls the game server line until it changes. finish() ends the process from the event
 * loop, so probeServerWindow returns only if that never happens.
 */
#include "probe.h"

#include "first_paint.h"
#include "frame/clock.h"
#include "frame/registry.h"
#include "resources/resources.h"
#include "windows/frm_splash.h"
#include "windows/frm_svr_info.h"
#include "windows/program.h"
#include "windows/window_set.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zandrel::bench {

namespace {

class PrintedBoxes : public MessageBoxes {
public:
    void show(const QString& prompt, MsgIcon, const QString&) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(prompt));
    }
};

class NoMail : public platform::MailClient {
public:
    void compose(const QUrl&) override {}
};

// CPU time (user and system, all threads) used so far, in ns, as "<phase> <ns>".
void markCpu(const char* phase) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds become ns; e.g. 1 s 250000 µs gives 1250000000.
    const auto ns = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL;
    };
    std::printf("%s %lld\n", phase, ns(usage.ru_utime) + ns(usage.ru_stime));
}

// _exit skips the event loop's return, the destructors and stdio flushing, hence the explicit
// fflush first.
[[noreturn]] void finish() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB; the parent divides it by 1024 to get MiB.
    std::printf("peak %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    ::_exit(0);
}

// Once the server window is painted: ends, or first waits for the line to show the answer.
class Watch : public QObject {
public:
    // Holds the pointer by reference because the registry sets it only when it builds FrmSvrInfo,
    // after this object exists.
    Watch(windows::FrmSvrInfo*& window, bool waitForAnswer)
        : window_(window), waitForAnswer_(waitForAnswer) {}

    bool eventFilter(QObject* o, QEvent* e) override {
        // Returning false lets the paint go ahead; only the first paint of that one window counts.
        if (e->type() != QEvent::Paint || painted_ || o != window_) return false;
        painted_ = true;
        // The zero timer runs after the current paint event has been handled, so the mark follows
        // the finished paint.
        QTimer::singleShot(0, this, [this] { reportPainted(); });
        return false;
    }

private:
    void reportPainted() {
        QGuiApplication::sync();
        mark("painted");
        markCpu("cpu-painted");
        if (!waitForAnswer_) finish();
        // With --wait-answer, the process ends after at most 3 s even if the line never changes.
        QTimer::singleShot(3000, [] { finish(); });
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
            if (window_->lblGameServer->text() == windows::GameServerLine::askingText()) return;
            mark("answered");
            finish();
        });
        poll->start(1);
    }

    windows::FrmSvrInfo*& window_;
    bool waitForAnswer_;
    bool painted_ = false;
};

}  // namespace

int probeServerWindow(int argc, char** argv) {
    const QString appFolder = QString::fromLocal8Bit(argv[2]);
    const QString address = QString::fromLocal8Bit(argv[3]);
    const bool waitForAnswer = argc > 4 && std::strcmp(argv[4], "--wait-answer") == 0;
    windows::Program::prepare();
    // Offscreen, as in the tests: the web engine's shared context is made with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initResources();
    PrintedBoxes boxes;
    NoMail mail;
    frame::RealClock clock;
    frame::Registry registry({&boxes, &mail, &clock, appFolder});
    windows::registerWindows(registry);
    windows::FrmSvrInfo* window = nullptr;
    registry.define<windows::FrmSvrInfo>([&window](frame::Registry& r) {
        auto f = std::make_unique<windows::FrmSvrInfo>(r);
        window = f.get();
        return f;
    });
    Watch watch(window, waitForAnswer);
    // Installed before the splash starts, so the first paint cannot be missed.
    app.installEventFilter(&watch);
    registry.start<windows::FrmSplash>();
    auto& splash = registry.form<windows::FrmSplash>();
    splash.Text1->setText(address);
    mark("connect");
    markCpu("cpu-connect");
    QTest::mouseClick(splash.cmdConnect, Qt::LeftButton, {}, QPoint(10, 10));
    app.exec();
    // Reached only if the event loop quits without finish().
    return 1;  // the server window was never painted
}

}  // namespace zandrel::bench
