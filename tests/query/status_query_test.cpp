// The query over real UDP on the loopback interface, against a stand-in game server that answers
// as each test tells it: one datagram of each style, the first valid answer from the server's own
// address and port, nothing else taken and nothing sent again.
#include "query/status_query.h"
#include "query/status_reply.h"
#include "stand_in_server.h"
#include "status_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace zandrel::query {
namespace {

using game_server::Datagram;
using game_server::StandInServer;

ServerStatus named(const QString& name) {
    ServerStatus s;
    s.name = name;
    s.map = QStringLiteral("bloodgulch");
    s.gameType = QStringLiteral("CTF");
    s.players = 2;
    s.maxPlayers = 16;
    s.playerList = {{QStringLiteral("Ace"), 1, 20, 0}, {QStringLiteral("Bee"), 0, 30, 1}};
    s.teams = {{QStringLiteral("Red"), 1}, {QStringLiteral("Blue"), 0}};
    return s;
}

// The reply the status deserves in the style of the request; nothing for anything else.
QByteArray replyTo(const QByteArray& request, const ServerStatus& s) {
    return game_server::replyTo(request, s).value_or(QByteArray());
}

bool isGameSpy2(const QByteArray& request) {
    return request.startsWith("\xFE\xFD");
}

GameServerAddress at(const StandInServer& server) {
    return {QStringLiteral("127.0.0.1"), server.port()};
}

// Runs the event loop for a while: what the server sends meanwhile would reach a query.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(StatusQuery, AsksOnceInEachStyleAndTakesTheFirstAnswer) {
    StandInServer server([](const QByteArray& request) -> std::vector<Datagram> {
        return {{replyTo(request, named(isGameSpy2(request) ? "two" : "one"))}};
    });
    const Outcome out = ask(at(server));
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->style, QueryStyle::GameSpy2);
    EXPECT_EQ(out.answer->status, named(QStringLiteral("two")));
    EXPECT_GE(out.answer->pingMs, 0);
    EXPECT_LT(out.answer->pingMs, kGiveUpMs);
    settle(300);
    const std::vector<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), 10);
    EXPECT_TRUE(requests[0].startsWith("\xFE\xFD\x00") && requests[0].endsWith("\xFF\xFF\xFF"));
    EXPECT_EQ(requests[1], gameSpy1Request());
}

TEST(StatusQuery, AServerThatKnowsOneStyleIsReadInIt) {
    StandInServer server([](const QByteArray& request) -> std::vector<Datagram> {
        if (isGameSpy2(request)) return {};
        return {{replyTo(request, named(QStringLiteral("one")))}};
    });
    const Outcome out = ask(at(server));
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->style, QueryStyle::GameSpy1);
    EXPECT_EQ(out.answer->status, named(QStringLiteral("one")));
}

// Before the real answer comes something that must not count as one.
struct Decoy {
    const char* name;
    std::function<Datagram(const QByteArray& request)> decoy;
};

void PrintTo(const Decoy& c, std::ostream* os) {
    *os << c.name;
}

class Decoys : public ::testing::TestWithParam<Decoy> {};

TEST_P(Decoys, AreIgnoredAndTheRealAnswerWins) {
    const Decoy& c = GetParam();
    StandInServer server([&c](const QByteArray& request) -> std::vector<Datagram> {
        if (!isGameSpy2(request)) return {};
        return {c.decoy(request), {replyTo(request, named("real")), {}, 100}};
    });
    const Outcome out = ask(at(server));
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->status.name, QStringLiteral("real"));
}

TEST_P(Decoys, AloneAreNoAnswer) {
    const Decoy& c = GetParam();
    StandInServer server([&c](const QByteArray& request) -> std::vector<Datagram> {
        if (!isGameSpy2(request)) return {};
        return {c.decoy(request)};
    });
    const Outcome out = ask(at(server), 400);
    EXPECT_FALSE(out.answer);
    EXPECT_TRUE(out.silence == Silence::NoAnswer || out.silence == Silence::OutOfForm);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, Decoys,
    ::testing::Values(Decoy{"AnotherRequestsId",
                            [](const QByteArray& request) {
                                QByteArray other = request;
                                other[6] = char(other[6] ^ 1);
                                return Datagram{replyTo(other, named(QStringLiteral("fake")))};
                            }},
                      Decoy{"FromAnotherPort",
                            [](const QByteArray& request) {
                                return Datagram{replyTo(request, named(QStringLiteral("fake"))),
                                                Datagram::From::AnotherPort};
                            }},
                      Decoy{"FromAnotherAddress",
                            [](const QByteArray& request) {
                                return Datagram{replyTo(request, named(QStringLiteral("fake"))),
                                                Datagram::From::AnotherAddress};
                            }},
                      Decoy{"OutOfForm",
                            [](const QByteArray& request) {
                                return Datagram{
                                    replyTo(request, named(QStringLiteral("fake"))).chopped(3)};
                            }},
                      Decoy{"OurRequestReflected",
                            [](const QByteArray& request) { return Datagram{request}; }}),
    [](const ::testing::TestParamInfo<Decoy>& info) { return std::string(info.param.name); });

TEST(StatusQuery, AFloodOfAnswersIsTakenOnce) {
    StandInServer server([](const QByteArray& request) {
        std::vector<Datagram> flood;
        if (!isGameSpy2(request)) return flood;
        for (int i = 0; i < 300; ++i)
            flood.push_back({replyTo(request, named(QStringLiteral("n%1").arg(i)))});
        return flood;
    });
    StatusQuery query;
    int answers = 0;
    QString first;
    QObject::connect(&query, &StatusQuery::answered, [&](const Answer& a) {
        ++answers;
        first = a.status.name;
    });
    query.start(at(server));
    settle(500);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(first, QStringLiteral("n0"));
}

TEST(StatusQuery, AFloodOfJunkEndsTheQueryBounded) {
    StandInServer server([](const QByteArray&) {
        return std::vector<Datagram>(200, Datagram{QByteArray(1400, 'x')});
    });
    QElapsedTimer t;
    t.start();
    const Outcome out = ask(at(server));
    EXPECT_FALSE(out.answer);
    EXPECT_EQ(out.silence, Silence::OutOfForm);
    EXPECT_EQ(out.ignored, kMaxIgnored);
    EXPECT_LT(t.elapsed(), kGiveUpMs);
}

TEST(StatusQuery, ASilentServerIsGivenUpOnAndAskedNoMore) {
    StandInServer server([](const QByteArray&) { return std::vector<Datagram>{}; });
    QElapsedTimer t;
    t.start();
    const Outcome out = ask(at(server), 300);
    EXPECT_GE(t.elapsed(), 300);
    EXPECT_FALSE(out.answer);
    EXPECT_EQ(out.silence, Silence::NoAnswer);
    settle(200);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A port nothing listens on: the host says so, and the query ends without waiting.
TEST(StatusQuery, AClosedPortIsToldAtOnce) {
    std::uint16_t closed = 0;
    {
        const StandInServer gone([](const QByteArray&) { return std::vector<Datagram>{}; });
        closed = gone.port();
    }
    QElapsedTimer t;
    t.start();
    const Outcome out = ask({QStringLiteral("127.0.0.1"), closed});
    EXPECT_EQ(out.silence, Silence::Refused);
    EXPECT_LT(t.elapsed(), kGiveUpMs);
}

TEST(StatusQuery, AnUnknownHostIsNotFound) {
    const Outcome out = ask({QStringLiteral("no-such-host.invalid"), 2302}, 10000);
    EXPECT_FALSE(out.answer);
    EXPECT_EQ(out.silence, Silence::HostNotFound);
}

// The ping is the round trip of the request answered, here the one-style request answered late.
TEST(StatusQuery, PingIsTheRoundTripOfTheAnsweredRequest) {
    StandInServer server([](const QByteArray& request) -> std::vector<Datagram> {
        if (isGameSpy2(request)) return {};
        return {{replyTo(request, named(QStringLiteral("one"))), {}, 150}};
    });
    const Outcome out = ask(at(server));
    ASSERT_TRUE(out.answer);
    EXPECT_EQ(out.answer->style, QueryStyle::GameSpy1);
    EXPECT_GE(out.answer->pingMs, 150);
    EXPECT_LT(out.answer->pingMs, kGiveUpMs);
}

// The ping leaves out the time this thread was busy (a window's first paint, a page) before it
// read the answer: it runs to the answer's arrival.
TEST(StatusQuery, PingLeavesOutTheTimeTheThreadWasBusy) {
    StandInServer server([](const QByteArray& request) -> std::vector<Datagram> {
        return {{replyTo(request, named(QStringLiteral("quick")))}};
    });
    StatusQuery query;
    QThread::msleep(20);  // the system stamps arrivals a moment after it is asked to
    std::optional<Answer> got;
    QObject::connect(&query, &StatusQuery::answered, [&](const Answer& a) { got = a; });
    query.start(at(server));
    QThread::msleep(300);
    ASSERT_EQ(server.requests().size(), 2u);  // sent before the thread was busy
    QElapsedTimer t;
    t.start();
    while (!got && t.elapsed() < kGiveUpMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(got);
    EXPECT_LT(got->pingMs, 100);
}

// A query dropped while its name is resolved or its answer is on the way leaves nothing behind.
TEST(StatusQuery, DroppedWhileAskingIsHarmless) {
    StandInServer server([](const QByteArray& request) -> std::vector<Datagram> {
        return {{replyTo(request, named(QStringLiteral("late"))), {}, 100}};
    });
    int heard = 0;
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        auto query = std::make_unique<StatusQuery>();
        QObject::connect(query.get(), &StatusQuery::answered, [&] { ++heard; });
        QObject::connect(query.get(), &StatusQuery::silent, [&] { ++heard; });
        query->start({host, server.port()});
        query.reset();
    }
    settle(400);
    EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace zandrel::query
