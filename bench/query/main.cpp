// bench_query [--runs N]
//
// The server window's first paint, from the click on "Connect" to the window painted, with the
// game server status query beside the load: for a game server that answers (the stand-in game
// server, in a process of its own), for one that never does (a socket that reads nothing), and
// for the same window whose HaloIP names no game server, so that nothing is asked. Everything
// runs on 127.0.0.1, offscreen: the settings and the information page come from a loopback web
// server in a process of its own. Each run is a fresh process of the real windows (this
// executable in its probe mode) over a fresh application folder; the three kinds take turns.
// Besides the paint, the time from the click to the line showing the answer.
//
// Prints every run, then:
//   ROW|server window painted, game server answers|<median s>|same window, nothing asked|...
//   ROW|server window painted, game server silent|<median s>|same window, nothing asked|...
// and the same two rows for the CPU time the probe used from the click to the paint.
#include "bench_server.h"
#include "bench_timing.h"
#include "probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

using namespace zandrel;

// What one probe run reported, in ms since the click; peak resident memory in MiB.
struct Run {
    double painted = 0;
    double cpu = 0;  // CPU time from the click to the paint, ms
    std::optional<double> answered;
    double peakMiB = 0;
};

struct Kind {
    const char* name;
    QString folder;       // of the web server: its connect.ini
    bool waitsForAnswer;  // the probe stays until the line shows the answer
    std::vector<Run> runs;
};

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write");
}

// The web root: one settings file per kind, each naming its game server, and the page.
void publish(const QString& www, const QString& webAddress,
             const std::map<QString, QString>& haloIPs) {
    write(www + "/index.html", "<html><body><h1>Bench server</h1></body></html>");
    for (const auto& [folder, haloIP] : haloIPs) {
        write(www + "/" + folder + "/connect.ini",
              "[Main]\r\nhtml=http://" + webAddress.toUtf8() + "/index.html\r\nHaloIP=" +
                  haloIP.toUtf8() + "\r\nTarget=canyon.map\r\nppf=0\r\nAdminEmail=a@b.org\r\n");
    }
}

// The stand-in game server, in a process of its own; its address.
QString startGameServer(QProcess& process) {
    process.start(QStringLiteral(ZANDREL_STAND_IN),
                  {"--port", "0", "--name", "Bench", "--map", "canyon", "--type", "CTF", "--max",
                   "16", "--player", "Ace:1:20:0"});
    if (!process.waitForReadyRead(10000)) qFatal("the stand-in game server did not start");
    return QString::fromLatin1(process.readLine().trimmed()).section(' ', -1);
}

std::optional<Run> probeOnce(const QString& webAddress, const Kind& kind) {
    QTemporaryDir app;
    QDir(app.path()).mkpath("maps");
    QProcess p;
    QStringList args{"--probe", app.path(), webAddress + "/" + kind.folder};
    if (kind.waitsForAnswer) args << "--wait-answer";
    // The window is painted offscreen, whatever display the benchmark was started on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
    std::map<QByteArray, double> at;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2) at[f[0]] = f[1].toDouble();
    }
    if (!at.count("connect") || !at.count("painted")) return std::nullopt;
    Run r{(at["painted"] - at["connect"]) / 1e6, (at["cpu-painted"] - at["cpu-connect"]) / 1e6,
          std::nullopt, at["peak"] / 1024.0};
    if (at.count("answered")) r.answered = (at["answered"] - at["connect"]) / 1e6;
    return r;
}

double median(const Kind& k, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : k.runs) v.push_back(r.*field);
    return bench::medianOf(v);
}

double fastest(const Kind& k) {
    double best = k.runs.front().painted;
    for (const Run& r : k.runs) best = std::min(best, r.painted);
    return best;
}

void report(const std::vector<Kind>& kinds) {
    std::printf("\nclick on Connect to the server window painted, %zu runs each\n",
                kinds[0].runs.size());
    std::printf("  %-22s %10s %10s %12s %10s\n", "", "median", "fastest", "CPU (median)", "peak");
    for (const Kind& k : kinds) {
        std::vector<double> answered;
        for (const Run& r : k.runs)
            if (r.answered) answered.push_back(*r.answered);
        std::printf("  %-22s %7.1f ms %7.1f ms %9.1f ms %6.1f MiB", k.name,
                    median(k, &Run::painted), fastest(k), median(k, &Run::cpu),
                    median(k, &Run::peakMiB));
        if (!answered.empty())
            std::printf("  answer shown after %.1f ms (%zu of %zu runs)", bench::medianOf(answered),
                        answered.size(), k.runs.size());
        std::printf("\n");
    }
    // Wall time, and the CPU time the program used for it, which other work on a shared machine
    // moves far less.
    for (const auto& [field, what] : {std::pair{&Run::painted, ""}, {&Run::cpu, ", CPU time"}}) {
        const double none = median(kinds[2], field);
        for (int i = 0; i < 2; ++i) {
            const double ours = median(kinds[i], field);
            std::printf(
                "ROW|server window painted, %s%s|%.4f|same window, nothing asked|%.4f|%.2f|%.1f\n",
                kinds[i].name, what, ours / 1e3, none / 1e3, ours / none,
                median(kinds[i], &Run::peakMiB));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--probe") return bench::probeServerWindow(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--serve") return bench::serveFolder(args[2]);
    int runs = 5;
    if (args.size() == 3 && args[1] == "--runs") runs = std::max(1, args[2].toInt());

    QTemporaryDir work;
    const bench::ServerProcess web({"--serve", work.path()});
    QProcess standIn;
    const QString answering = startGameServer(standIn);
    QUdpSocket silent;  // reads nothing, answers nothing
    if (!silent.bind(QHostAddress::LocalHost, 0)) qFatal("cannot bind a UDP socket");
    publish(work.path(), web.address(),
            {{"answers", answering},
             {"silent", QStringLiteral("127.0.0.1:%1").arg(silent.localPort())},
             {"none", QStringLiteral("127.0.0.1:0")}});
    std::vector<Kind> kinds{{"game server answers", "answers", true, {}},
                            {"game server silent", "silent", false, {}},
                            {"nothing asked", "none", false, {}}};
    for (Kind& k : kinds) probeOnce(web.address(), k);  // warm the caches; also checks it works
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            Kind& k = kinds[(i + std::size_t(run)) % kinds.size()];
            const std::optional<Run> r = probeOnce(web.address(), k);
            if (!r) {
                std::fprintf(stderr, "the probe did not paint the server window (%s)\n", k.name);
                standIn.kill();  // a process of ours that would outlive the benchmark
                standIn.waitForFinished();
                return 1;
            }
            std::printf(
                "run %d  %-22s painted %.1f ms%s\n", run + 1, k.name, r->painted,
                r->answered
                    ? qPrintable(
                          QStringLiteral(", answer shown %1 ms").arg(*r->answered, 0, 'f', 1))
                    : "");
            k.runs.push_back(*r);
        }
    }
    report(kinds);
    standIn.kill();
    standIn.waitForFinished();
    return 0;
}
