// The game server's status line of the server window: its texts, and the line on the real
// window over the loopback web server and a stand-in game server that answers, or does not.
// Whatever the game server does, only the line changes, and nothing waits for it.
#include "windows/game_server_line.h"
#include "frame/frame_fixture.h"
#include "http/test_http_server.h"
#include "stand_in_server.h"
#include "status_writer.h"
#include "windows/frm_rar_download.h"
#include "windows/frm_splash.h"
#include "windows/frm_svr_info.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zandrel::windows {

using namespace frame;
using game_server::Datagram;
using game_server::StandInServer;

namespace {

query::ServerStatus status(int players, int room, bool password = false) {
    query::ServerStatus s;
    s.map = QStringLiteral("bloodgulch");
    s.gameType = QStringLiteral("CTF");
    s.players = players;
    s.maxPlayers = room;
    s.password = password;
    return s;
}

TEST(GameServerLineText, SaysWhatStopsOrSurprisesThePlayerFirst) {
    struct Case {
        const char* name;
        query::ServerStatus status;
        const char* target;
        QString text;
    };
    query::ServerStatus unknown;
    unknown.maxPlayers = 8;
    const Case cases[] = {
        {"up", status(7, 16), "bloodgulch.map",
         QStringLiteral("Up · bloodgulch · CTF · 7/16 players · 45 ms")},
        {"full", status(16, 16), "bloodgulch.map",
         QStringLiteral("Full: 16/16 players · bloodgulch · CTF · 45 ms")},
        {"password", status(7, 16, true), "BloodGulch.MAP",
         QStringLiteral("Password needed · bloodgulch · CTF · 7/16 players · 45 ms")},
        {"another map", status(7, 16), "ridge.map",
         QStringLiteral("Running another map: bloodgulch (the update is for ridge.map) · CTF · "
                        "7/16 players · 45 ms")},
        {"all three", status(16, 16, true), "ridge.map",
         QStringLiteral("Full: 16/16 players · Password needed · Running another map: bloodgulch "
                        "(the update is for ridge.map) · CTF · 45 ms")},
        {"nothing but counts known", unknown, "", QStringLiteral("Up · 0/8 players · 45 ms")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GameServerLine::answerText({c.status, query::QueryStyle::GameSpy2, 45},
                                             QString::fromUtf8(c.target)),
                  c.text);
    }
}

// A server's texts come escaped and cut: no control character, no direction override, nothing
// longer than the line allows.
TEST(GameServerLineText, ServerTextsAreEscapedAndCut) {
    query::ServerStatus s = status(1, 8);
    s.map = QStringLiteral("\x1B[31mred\u202Eevil") + QString(60, QLatin1Char('m'));
    s.gameType = QStringLiteral("CTF\r\nInjected line");
    const QString text = GameServerLine::answerText({s, query::QueryStyle::GameSpy1, 3},
                                                    QStringLiteral("ridge.map\u200B"));
    for (const QChar c : text) {
        EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            << text.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("\\x1b[31mred\\u202eevil"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("(the update is for ridge.map\\u200b)")));
    EXPECT_TRUE(text.contains(QStringLiteral("CTF\\x0d\\x0aInjected line")));
    for (const QString& part : text.split(QStringLiteral(" · "))) {
        EXPECT_LE(part.size(), QStringLiteral("Running another map:  (the update is for )").size() +
                                   2 * GameServerLine::kMaxShown);
    }
}

// The server window over the loopback web server, with a stand-in for the download window; the
// settings name the stand-in game server.
class LineRig : public test::FrameFixture, public ::testing::Test {
protected:
    class DownloadStandIn : public FrmRarDownload {
    public:
        DownloadStandIn(Registry& r, int& loads) : FrmRarDownload(r), loads_(loads) {}
        void load() override { ++loads_; }

    private:
        int& loads_;
    };

    LineRig() {
        reg().define<FrmSplash>();
        reg().define<FrmSvrInfo>();
        reg().define<FrmRarDownload>(
            [this](Registry& r) { return std::make_unique<DownloadStandIn>(r, downloads); });
        reg().start<FrmSplash>();
    }

    void connectWith(const QString& haloIP) {
        http.route(QStringLiteral("/connect.ini"),
                   test::HttpReply::ok("[Main]\r\nhtml=about:blank\r\nHaloIP=" + haloIP.toUtf8() +
                                       "\r\nTarget=canyon.map\r\nppf=0\r\nAdminEmail=a@b.org\r\n"));
        auto& splash = reg().form<FrmSplash>();
        splash.Text1->setText(http.address());
        QTest::mouseClick(splash.cmdConnect, Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(reg().isVisible<FrmSvrInfo>());
        svr = &reg().form<FrmSvrInfo>();
        line = svr->lblGameServer;
    }
    QString at(const StandInServer& server) const {
        return QStringLiteral("127.0.0.1:%1").arg(server.port());
    }

    test::TestHttpServer http;
    FrmSvrInfo* svr = nullptr;
    GameServerLine* line = nullptr;
    int downloads = 0;
};

Datagram answer(const QByteArray& request, int delayMs = 0) {
    query::ServerStatus s = status(7, 16);
    s.map = QStringLiteral("canyon");
    return {game_server::replyTo(request, s).value_or(QByteArray()), {}, delayMs};
}

TEST_F(LineRig, AnAnsweringServerShowsItsStatusOverTheLowerLeftOfThePage) {
    StandInServer server([](const QByteArray& request) { return std::vector{answer(request)}; });
    connectWith(at(server));
    ASSERT_TRUE(test::waitFor([&] { return line->text().startsWith(QStringLiteral("Up ·")); },
                              query::kGiveUpMs));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Up · canyon · CTF · 7/16 players · ")))
        << line->text().toStdString();
    ASSERT_TRUE(test::waitFor([&] { return server.requests().size() >= 2; }, query::kGiveUpMs));
    EXPECT_EQ(server.requests().size(), 2u);

    // Over the web view, left of "Email Admin" and level with it, in front of the page.
    const QRect page = svr->browser->geometry();
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(page.contains(line->geometry())) << line->geometry().x();
    EXPECT_LT(line->geometry().right(), svr->cmdEmail->geometry().left());
    EXPECT_EQ(line->geometry().top(), svr->cmdEmail->geometry().top());
    EXPECT_EQ(svr->childAt(line->geometry().center()), line);
    // As wide as its text.
    EXPECT_LT(line->width(), twipsToPixels(8010));
}

TEST_F(LineRig, ASilentServerChangesNothingButTheLine) {
    StandInServer server([](const QByteArray&) { return std::vector<Datagram>{}; });
    connectWith(at(server));
    EXPECT_EQ(line->text(), GameServerLine::askingText());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(svr->focusWidget(), svr->cmdDownload);

    clock.advance(query::kGiveUpMs - 1);
    EXPECT_EQ(line->text(), GameServerLine::askingText());
    clock.advance(1);
    EXPECT_EQ(line->text(), GameServerLine::silentText());
    EXPECT_TRUE(boxes.boxes.empty());
    // The stand-in reads on a thread of its own: both datagrams were sent at the start, and
    // nothing after them.
    ASSERT_TRUE(test::waitFor([&] { return server.requests().size() >= 2; }, query::kGiveUpMs));
    EXPECT_EQ(server.requests().size(), 2u);

    QTest::mouseClick(svr->cmdDownload, Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
}

// The road never waits for the game server: the download starts while the line still asks.
TEST_F(LineRig, TheDownloadStartsWhileTheLineAsks) {
    StandInServer server([](const QByteArray&) { return std::vector<Datagram>{}; });
    connectWith(at(server));
    ASSERT_EQ(line->text(), GameServerLine::askingText());
    QTest::mouseClick(svr->cmdDownload, Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(line->text(), GameServerLine::askingText());
}

TEST_F(LineRig, NoGameServerAddressNoLine) {
    for (const char* haloIP : {"Blood Gulch 10.0.0.7:2302", "127.0.0.1:0"}) {
        SCOPED_TRACE(haloIP);
        connectWith(QString::fromUtf8(haloIP));
        EXPECT_FALSE(line->isVisible());
        reg().dispatch([this] {
            reg().show<FrmSplash>();
            reg().unload<FrmSvrInfo>();
        });
    }
}

// The window goes while the answer is on the way and before the give-up time: nothing of the
// query is left to act.
TEST_F(LineRig, AWindowUnloadedWhileItsLineAsksLeavesNothingBehind) {
    StandInServer server(
        [](const QByteArray& request) { return std::vector{answer(request, 200)}; });
    connectWith(at(server));
    ASSERT_EQ(line->text(), GameServerLine::askingText());
    QPointer<GameServerLine> gone = line;
    reg().dispatch([this] {
        reg().show<FrmSplash>();
        reg().unload<FrmSvrInfo>();
    });
    test::waitFor([] { return false; }, 400);
    clock.advance(query::kGiveUpMs);
    EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace zandrel::windows
