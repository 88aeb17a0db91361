// zandrel-check's game server step, run as administrators run it: the stand-in game server the
// settings name answers with its figures, or keeps silent, runs another map, is full or wants a
// password. Each of those is a warning: the exit status stays what the web side makes it.
#include "admin_server.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace zandrel::test {
namespace {

// Turns the tool's captured output into a std::string, so that a failing expectation prints
// everything the tool wrote.
std::string str(const QByteArray& b) {
    return b.toStdString();
}

TEST(CheckGameServer, AnAnsweringServerIsReportedWithItsFigures) {
    AdminServer server;
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    // An answering game server raises nothing, so the result stays plain "OK" and the exit status
    // is 0.
    EXPECT_EQ(run.exitStatus, 0) << str(run.out);
    EXPECT_EQ(run.json.value(QStringLiteral("result")).toString(), QStringLiteral("OK"));
    const auto answers = findingsWithCode(run.json, QStringLiteral("game-server-answer"));
    ASSERT_EQ(answers.size(), 1) << str(run.out);
    const QJsonObject a = answers[0];
    EXPECT_EQ(a.value(QStringLiteral("step")).toString(), QStringLiteral("game-server"));
    EXPECT_EQ(a.value(QStringLiteral("address")).toString(), server.gameServerAddress());
    EXPECT_EQ(a.value(QStringLiteral("style")).toString(), QStringLiteral("gamespy2"));
    EXPECT_EQ(a.value(QStringLiteral("name")).toString(), QStringLiteral("Admin's server"));
    EXPECT_EQ(a.value(QStringLiteral("map")).toString(), QStringLiteral("canyon"));
    EXPECT_EQ(a.value(QStringLiteral("players")).toInt(), 2);
    EXPECT_EQ(a.value(QStringLiteral("maxPlayers")).toInt(), 16);
    EXPECT_FALSE(a.value(QStringLiteral("password")).toBool());
    EXPECT_EQ(a.value(QStringLiteral("playerList")).toArray().size(), 2);
    EXPECT_EQ(a.value(QStringLiteral("teams")).toArray().size(), 2);
    // The answer comes with exactly one separate game-server-players finding.
    EXPECT_EQ(findingsWithCode(run.json, QStringLiteral("game-server-players")).size(), 1);

    // In the text, between the keys and the update.
    const ToolRun text = runCheck({server.address()});
    const QString out = QString::fromUtf8(text.out);
    const qsizetype step = out.indexOf(QStringLiteral("\ngame-server info    the game server at ") +
                                       server.gameServerAddress() + QStringLiteral(" answers"));
    // A missing step line or a missing update line makes one of these two comparisons fail,
    // because indexOf and lastIndexOf give -1 when nothing is found.
    EXPECT_GT(step, out.lastIndexOf(QStringLiteral("\nkeys "))) << str(text.out);
    EXPECT_LT(step, out.indexOf(QStringLiteral("\nupdate "))) << str(text.out);
}

// One surprise case: the label used in the test name, the change made to a default server, the
// finding code expected, and a piece of that finding's text.
struct Surprise {
    const char* name;
    std::function<void(AdminServer&)> change;
    const char* code;
    const char* says;
};

// Lets gtest print a parameter by its label rather than as a dump of the struct's bytes.
void PrintTo(const Surprise& c, std::ostream* os) {
    *os << c.name;
}

class CheckGameServerSurprises : public ::testing::TestWithParam<Surprise> {};

// Each surprise must end in exactly one warning, exit status 0 and the result "OK, 1 warning". If
// a change raised a second warning, the result check would fail.
TEST_P(CheckGameServerSurprises, AreWarningsThatLeaveTheExitStatus) {
    const Surprise& c = GetParam();
    AdminServer server;
    c.change(server);
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(run.exitStatus, 0) << str(run.out);
    EXPECT_EQ(run.json.value(QStringLiteral("result")).toString(), QStringLiteral("OK, 1 warning"))
        << str(run.out);
    const auto found = findingsWithCode(run.json, QString::fromUtf8(c.code));
    ASSERT_EQ(found.size(), 1) << str(run.out);
    EXPECT_EQ(found[0].value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
    EXPECT_TRUE(
        found[0].value(QStringLiteral("text")).toString().contains(QString::fromUtf8(c.says)))
        << str(run.out);
}

// Reads the server's current status, lets the case alter a field and stores the status back. Every
// other figure keeps the default that the first test checks.
void changeStatus(AdminServer& s, const std::function<void(query::ServerStatus&)>& change) {
    query::ServerStatus status = s.gameStatus();
    change(status);
    s.setGameStatus(status);
}

// The name generator uses Surprise::name, so the test names end in /Silent, /AnotherMap, /Full and
// /Password.
INSTANTIATE_TEST_SUITE_P(
    Servers, CheckGameServerSurprises,
    ::testing::Values(
        Surprise{"Silent", [](AdminServer& s) { s.silenceGameServer(); }, "game-server-silent",
                 "does not answer status queries within 2 s"},
        Surprise{"AnotherMap",
                 [](AdminServer& s) {
                     // The default map is canyon, so any other name draws the warning, and its
                     // text names both maps.
                     changeStatus(s, [](auto& st) { st.map = QStringLiteral("bloodgulch"); });
                 },
                 "game-server-other-map",
                 "players read \"Running another map: bloodgulch (the update is for canyon.map)\""},
        Surprise{"Full",
                 [](AdminServer& s) {
                     // players becomes 16, equal to the default maxPlayers of 16, which gives
                     // "16/16".
                     changeStatus(s, [](auto& st) {
                         st.players = 16;
                         // With the list emptied the text still reads 16/16, so the count comes
                         // from players and not from the list's length.
                         st.playerList.clear();
                     });
                 },
                 "game-server-full", "players read \"Full: 16/16 players\""},
        Surprise{"Password",
                 [](AdminServer& s) { changeStatus(s, [](auto& st) { st.password = true; }); },
                 "game-server-password", "players read \"Password needed\""}),
    [](const ::testing::TestParamInfo<Surprise>& info) { return std::string(info.param.name); });

TEST(CheckGameServer, NoGameServerAddressIsNotAsked) {
    AdminServer server;
    // HaloIP holds words rather than an address. The check reports that the game server was not
    // asked, and the exit status stays 0.
    server.setKey(QStringLiteral("HaloIP"), QStringLiteral("our server"));
    // Publishing comes after setKey so that the served settings carry the changed key.
    server.publishSettings();
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(run.exitStatus, 0) << str(run.out);
    EXPECT_EQ(findingsWithCode(run.json, QStringLiteral("game-server-not-asked")).size(), 1)
        << str(run.out);
    // No answer finding shows that no query reached a game server.
    EXPECT_TRUE(findingsWithCode(run.json, QStringLiteral("game-server-answer")).isEmpty());
}

}  // namespace
}  // namespace zandrel::test
