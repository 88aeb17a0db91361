// The demo's stand-in game servers read by two readers that are not ours, Debian's qstat (both
// GameSpy modes) and npm's gamedig (its Halo type): they and our query agree on the name, the
// map, the players, the room and the password. A reader that cannot be run is skipped with the
// reason, except where ZANDREL_REQUIRE_OUTSIDE_READERS is set (CI), where that fails.
#include "query/status_query.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace zandrel::query {
namespace {

// These are the five values all three readers must agree on. The counts start at -1 so that a
// count never read differs from a real 0.
struct Figures {
    QString name;
    QString map;
    int players = -1;
    int maxPlayers = -1;
    bool password = false;
    bool operator==(const Figures&) const = default;
};

// gtest uses this to print a Figures value when a comparison fails.
void PrintTo(const Figures& f, std::ostream* os) {
    *os << '"' << f.name.toStdString() << "\" " << f.map.toStdString() << ' ' << f.players << '/'
        << f.maxPlayers << (f.password ? " password" : " open");
}

// A demo game server started as scripts/demo-servers.sh starts it, on a free port.
class DemoGameServer {
public:
    explicit DemoGameServer(const QString& name) {
        QFile f(QStringLiteral(ZANDREL_DEMO_GAME_SERVERS "/") + name + QStringLiteral(".args"));
        if (f.open(QIODevice::ReadOnly)) args_ = QString::fromUtf8(f.readAll()).split('\n');
        args_.removeAll(QString());
        // Port 0 lets the process pick a free port, which it reports on its first line of output.
        process_.start(QStringLiteral(ZANDREL_STAND_IN),
                       QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args_);
        // The process has up to 10 s to print its first line, and the last space-separated word of
        // that line is taken as the address. With no output the address stays empty, which the
        // test asserts against.
        if (process_.waitForReadyRead(10000))
            address_ = QString::fromLatin1(process_.readLine().trimmed()).section(' ', -1);
    }
    ~DemoGameServer() {
        // The process is killed and awaited so it does not outlive the test.
        process_.kill();
        process_.waitForFinished();
    }
    QString address() const { return address_; }

    // What its options say.
    Figures expected() const {
        Figures f;
        // The player count is the number of --player options, and the password flag is whether
        // --password appears at all.
        f.players = int(args_.count(QStringLiteral("--player")));
        f.password = args_.contains(QStringLiteral("--password"));
        f.name = value("--name");
        f.map = value("--map");
        f.maxPlayers = value("--max").toInt();
        return f;
    }

private:
    // This returns the argument that follows the option's first occurrence.
    QString value(const char* option) const {
        return args_.value(args_.indexOf(QString::fromLatin1(option)) + 1);
    }
    QStringList args_;
    QProcess process_;
    QString address_;
};

// A reader's program and what it says of the server at an address; nothing when its output
// cannot be read.
struct Reader {
    const char* name;
    const char* program;
    // arguments builds the command line for an address, and read turns the program's standard
    // output into Figures, or nothing when it cannot.
    std::function<QStringList(const QString& address)> arguments;
    std::function<std::optional<Figures>(const QByteArray& output)> read;
};

void PrintTo(const Reader& r, std::ostream* os) {
    *os << r.name;
}

std::optional<Figures> fromQstatXml(const QByteArray& xml) {
    QXmlStreamReader in(xml);
    Figures f;
    while (!in.atEnd()) {
        // Only start elements are handled. Each branch reads its element's text, which moves the
        // reader past that element.
        if (in.readNext() != QXmlStreamReader::StartElement) continue;
        const QString tag = in.name().toString();
        const QString rule = in.attributes().value(QStringLiteral("name")).toString();
        // Only the first name element is kept, so any later element with the same tag cannot
        // overwrite the server's name.
        if (tag == QLatin1String("name") && f.name.isEmpty())
            f.name = in.readElementText();
        else if (tag == QLatin1String("map"))
            f.map = in.readElementText();
        else if (tag == QLatin1String("numplayers"))
            f.players = in.readElementText().toInt();
        else if (tag == QLatin1String("maxplayers"))
            f.maxPlayers = in.readElementText().toInt();
        else if (tag == QLatin1String("rule") && rule == QLatin1String("password"))
            f.password = in.readElementText() == QLatin1String("1");
    }
    // A reply with no numplayers element leaves players at -1 and counts as unreadable, as does
    // malformed XML.
    if (f.players < 0 || in.hasError()) return std::nullopt;
    return f;
}

std::optional<Figures> fromGamedigJson(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    // Without numplayers the output is not a status. Other missing keys come out as an empty
    // string, 0 or false.
    if (!o.contains(QStringLiteral("numplayers"))) return std::nullopt;
    return Figures{o.value(QStringLiteral("name")).toString(),
                   o.value(QStringLiteral("map")).toString(),
                   o.value(QStringLiteral("numplayers")).toInt(),
                   o.value(QStringLiteral("maxplayers")).toInt(),
                   o.value(QStringLiteral("password")).toBool()};
}

QStringList qstat(const char* mode, const QString& address) {
    // The options ask for XML output, rules and players before the mode and the address. The
    // password rule read above comes from the rules.
    return {QStringLiteral("-xml"), QStringLiteral("-R"), QStringLiteral("-P"),
            QString::fromLatin1(mode), address};
}

const Reader kReaders[] = {
    {"QstatGameSpy2", "quakestat", [](const QString& a) { return qstat("-gs2", a); }, fromQstatXml},
    {"QstatGameSpy1", "quakestat", [](const QString& a) { return qstat("-gps", a); }, fromQstatXml},
    {"Gamedig", "gamedig",
     [](const QString& a) {
         return QStringList{QStringLiteral("--type"), QStringLiteral("halo"), a};
     },
     fromGamedigJson},
};

// The environment variable is ZANDREL_ followed by the program in capitals, for example
// ZANDREL_QUAKESTAT. Without it the program is looked up on the search path, and the result is
// empty when neither finds it.
QString programPath(const char* program) {
    const QString fromEnvironment = qEnvironmentVariable(
        QStringLiteral("ZANDREL_%1").arg(QString::fromLatin1(program).toUpper()).toLatin1());
    return fromEnvironment.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(program))
                                     : fromEnvironment;
}

bool required() {
    const QString v = qEnvironmentVariable("ZANDREL_REQUIRE_OUTSIDE_READERS");
    // Any value other than empty or "0" makes a missing or broken reader a failure instead of a
    // skip.
    return !v.isEmpty() && v != QLatin1String("0");
}

Figures ours(const QString& address) {
    // Our query gets no answer means default Figures, whose -1 counts cannot equal a reader's
    // figures.
    const Outcome out = ask(*gameServerAddress(address));
    if (!out.answer) return {};
    const ServerStatus& s = out.answer->status;
    return {s.name, s.map, s.players, s.maxPlayers, s.password};
}

class OutsideReaders : public ::testing::TestWithParam<Reader> {};

TEST_P(OutsideReaders, AgreeWithOursOnTheDemosGameServers) {
    const Reader& reader = GetParam();
    const QString program = programPath(reader.program);
    if (program.isEmpty()) {
        const QString why = QStringLiteral("%1 is not installed (or set ZANDREL_%2)")
                                .arg(QString::fromLatin1(reader.program),
                                     QString::fromLatin1(reader.program).toUpper());
        if (required()) FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    for (const QString& server : {QStringLiteral("rar"), QStringLiteral("ppf")}) {
        SCOPED_TRACE(server.toStdString());
        const DemoGameServer game(server);
        ASSERT_FALSE(game.address().isEmpty());
        QProcess run;
        run.start(program, reader.arguments(game.address()));
        // A reader that exits non-zero but printed output is still parsed. Only a crash, a run
        // past 60 s, or an empty non-zero exit count as "cannot be run".
        const bool ran = run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit;
        const QByteArray out = run.readAllStandardOutput();
        if (!ran || (run.exitCode() != 0 && out.isEmpty())) {
            const std::string why = program.toStdString() +
                                    " cannot be run: " + run.errorString().toStdString() + " " +
                                    run.readAllStandardError().toStdString();
            if (required()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        const std::optional<Figures> theirs = reader.read(out);
        ASSERT_TRUE(theirs) << "cannot read what " << reader.program << " says: " << out.data()
                            << run.readAllStandardError().data();
        // The outside reader must match the server's options, and our query must match the outside
        // reader, so all three agree.
        EXPECT_EQ(*theirs, game.expected());
        EXPECT_EQ(ours(game.address()), *theirs);
    }
}

// Each instance is named after its reader, for example
// Programs/OutsideReaders.AgreeWithOursOnTheDemosGameServers/Gamedig.
INSTANTIATE_TEST_SUITE_P(Programs, OutsideReaders, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zandrel::query
