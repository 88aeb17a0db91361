// The two reply readers over datagrams written out byte by byte, as a game server sends them, and
// over hostile ones: whatever comes, a reply is read whole into a value with bounded texts, lists
// and numbers, or not at all.
#include "query/game_server_address.h"
#include "query/server_status.h"
#include "query/status_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace zandrel::query {

// This lives outside the anonymous namespace, in ServerStatus's own namespace, where gtest looks
// for it to print a status.
void PrintTo(const ServerStatus& s, std::ostream* os) {
    *os << s.name.toStdString() << " | " << s.map.toStdString() << " | " << s.players << "/"
        << s.maxPlayers << " | " << s.playerList.size() << " listed";
}

namespace {

constexpr std::uint32_t kId = 0x1A2B3C4D;

// NUL-terminated strings, one after the other.
QByteArray strings(std::initializer_list<QByteArray> list) {
    QByteArray out;
    // An empty entry adds a lone NUL, which the datagrams below use to close a list of keys or a
    // section.
    for (const QByteArray& s : list) out += s + '\0';
    return out;
}

const QByteArray kHead("\x00\x1A\x2B\x3C\x4D", 5);
// This is the info section of key/value pairs, closed by the final empty entry. Keys such as
// dedicated or sapp have no counterpart in expectedGameSpy2, so the equality check shows they land
// in no field.
const QByteArray kInfo = strings({"hostname",
                                  "Blood Gulch 24/7",
                                  "gamever",
                                  "01.00.10.0621",
                                  "hostport",
                                  "2302",
                                  "maxplayers",
                                  "16",
                                  "password",
                                  "0",
                                  "mapname",
                                  "bloodgulch",
                                  "dedicated",
                                  "1",
                                  "gamemode",
                                  "openplaying",
                                  "game_classic",
                                  "0",
                                  "numplayers",
                                  "3",
                                  "gametype",
                                  "CTF",
                                  "teamplay",
                                  "1",
                                  "gamevariant",
                                  "CTF",
                                  "fraglimit",
                                  "3",
                                  "player_flags",
                                  "1941505108,2",
                                  "game_flags",
                                  "18",
                                  "sapp",
                                  "10.2.1",
                                  ""});
// The player section is two bytes, the second being the row count 3, then the field names closed
// by an empty entry, then 3 rows of 4 values. It includes a negative score and a 999 ping.
const QByteArray kPlayers = QByteArray("\x00\x03", 2) +
                            strings({"player_", "score_", "ping_", "team_", "", "Ace", "5", "45",
                                     "0", "Bee", "-2", "120", "1", "Cy", "0", "999", "0"});
// The team section has the same shape: 2 rows of name and score.
const QByteArray kTeams =
    QByteArray("\x00\x02", 2) + strings({"team_t", "score_t", "", "Red", "2", "Blue", "1"});
const QByteArray kGameSpy2 = kHead + kInfo + kPlayers + kTeams;

// The pairs are separated by backslashes, and the hostname's own value contains backslashes that
// must come through unchanged. The list ends with a final key followed by queryid.
const QByteArray kGameSpy1 =
    "\\hostname\\Dad\\s \\\\ Lair\\gamever\\01.00.10.0621\\hostport\\2302\\maxplayers\\16"
    "\\password\\1\\mapname\\ridge\\dedicated\\1\\gamemode\\openplaying\\game_classic\\0"
    "\\numplayers\\2\\gametype\\Slayer\\teamplay\\0\\gamevariant\\Rockets\\fraglimit\\25"
    "\\player_flags\\1941505108,2\\game_flags\\18\\nextmap\\bloodgulch"
    "\\player_0\\Ace\\score_0\\7\\ping_0\\30\\team_0\\0"
    "\\player_1\\Bee\\score_1\\3\\ping_1\\60\\team_1\\0"
    "\\team_t0\\Red\\score_t0\\10\\final\\\\queryid\\11.1";

ServerStatus expectedGameSpy2() {
    ServerStatus s;
    s.name = QStringLiteral("Blood Gulch 24/7");
    s.map = QStringLiteral("bloodgulch");
    s.gameType = QStringLiteral("CTF");
    s.gameVariant = QStringLiteral("CTF");
    s.version = QStringLiteral("01.00.10.0621");
    s.players = 3;
    s.maxPlayers = 16;
    s.playerList = {{QStringLiteral("Ace"), 5, 45, 0},
                    {QStringLiteral("Bee"), -2, 120, 1},
                    {QStringLiteral("Cy"), 0, 999, 0}};
    s.teams = {{QStringLiteral("Red"), 2}, {QStringLiteral("Blue"), 1}};
    return s;
}

TEST(StatusRequests, OneDatagramOfEachStyle) {
    EXPECT_EQ(gameSpy2Request(kId), QByteArray("\xFE\xFD\x00\x1A\x2B\x3C\x4D\xFF\xFF\xFF", 10));
    EXPECT_EQ(gameSpy1Request(), QByteArray("\\query"));
}

TEST(GameSpy2Reply, ReadsTheServerInfoPlayersAndTeams) {
    EXPECT_EQ(readGameSpy2Reply(kGameSpy2, kId), expectedGameSpy2());
}

TEST(GameSpy1Reply, ReadsThePairsWithABackslashedHostnameAndModdedKeys) {
    const std::optional<ServerStatus> s = readGameSpy1Reply(kGameSpy1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, QStringLiteral("Dad\\s \\\\ Lair"));
    EXPECT_EQ(s->map, QStringLiteral("ridge"));
    EXPECT_EQ(s->gameType, QStringLiteral("Slayer"));
    EXPECT_EQ(s->gameVariant, QStringLiteral("Rockets"));
    EXPECT_EQ(s->players, 2);
    EXPECT_EQ(s->maxPlayers, 16);
    EXPECT_TRUE(s->password);
    EXPECT_EQ(s->playerList, (QList<Player>{{QStringLiteral("Ace"), 7, 30, 0},
                                            {QStringLiteral("Bee"), 3, 60, 0}}));
    EXPECT_EQ(s->teams, (QList<Team>{{QStringLiteral("Red"), 10}}));
}

// A reply cut anywhere is read only where it ends with a whole section (NULs may follow one).
TEST(GameSpy2Reply, CutShortIsReadOnlyAtTheEndOfASection) {
    // The cut points are 5 + kInfo bytes for the end of the info section and that plus kPlayers
    // for the players. The next section starts with a zero byte, which is why one byte more is
    // also accepted. The loop stops before the full length, so the whole reply is never one of the
    // cuts.
    const qsizetype info = kHead.size() + kInfo.size();
    const qsizetype players = info + kPlayers.size();
    for (qsizetype n = 0; n < kGameSpy2.size(); ++n) {
        SCOPED_TRACE(n);
        const std::optional<ServerStatus> s = readGameSpy2Reply(kGameSpy2.first(n), kId);
        EXPECT_EQ(s.has_value(), n == info || n == info + 1 || n == players || n == players + 1);
    }
}

TEST(GameSpy1Reply, CutShortIsNeverRead) {
    // Every cut before the final key has to be refused.
    for (qsizetype n = 0; n < kGameSpy1.indexOf("final"); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(readGameSpy1Reply(kGameSpy1.first(n)));
    }
}

// ---- hostile datagrams ----

QByteArray gameSpy2(const QByteArray& info, const QByteArray& sections = {}) {
    // This builds a datagram with the right head, so only the given sections are hostile.
    return kHead + info + sections;
}

QByteArray counts(const char* players, const char* room) {
    // This is the smallest info section the reader is expected to accept: the two counts and a
    // closing NUL.
    return strings({"numplayers", players, "maxplayers", room, ""});
}

QByteArray playerSection(int rows, const QList<QByteArray>& values) {
    // The section starts with a zero byte and a one-byte row count, followed by three field names
    // (no team). The values are appended as given, so a case can supply fewer or more rows than it
    // counts.
    QByteArray out = QByteArray(1, '\0') + char(rows) + strings({"player_", "score_", "ping_", ""});
    for (const QByteArray& v : values) out += v + '\0';
    return out;
}

struct Hostile {
    const char* name;
    QByteArray datagram;
    bool gameSpy2 = true;
    std::function<void(const ServerStatus&)> check = {};  // none: nothing is read
};

void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.name;
}

class HostileReply : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileReply, IsReadBoundedOrNotAtAll) {
    const Hostile& c = GetParam();
    const std::optional<ServerStatus> s =
        c.gameSpy2 ? readGameSpy2Reply(c.datagram, kId) : readGameSpy1Reply(c.datagram);
    // A case with no check expects nothing to be read, and a case with a check expects a status.
    ASSERT_EQ(s.has_value(), bool(c.check));
    if (c.check) c.check(*s);
}

// Each copy is 60000 bytes; the OversizedTextsAndRows case expects it cut to kMaxText.
const QByteArray kLong(60000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Datagrams, HostileReply,
    ::testing::Values(
        Hostile{"Empty", {}},
        Hostile{"OurOwnRequestReflected", gameSpy2Request(kId)},
        Hostile{"AnotherId", QByteArray("\x00\x1A\x2B\x3C\x4E", 5) + counts("1", "2")},
        Hostile{"NoCounts", gameSpy2(strings({"hostname", "x", ""}))},
        Hostile{"PlayersNotANumber", gameSpy2(counts("seven", "16"))},
        Hostile{"HugePlayers", gameSpy2(counts("99999999999", "16"))},
        Hostile{"NegativeRoom", gameSpy2(counts("0", "-1"))},
        Hostile{"RoomBeyondAByte", gameSpy2(counts("1", "256"))},
        Hostile{"MorePlayersThanRoom", gameSpy2(counts("17", "16"))},
        Hostile{"KeyWithoutItsValue", gameSpy2(strings({"numplayers", "1", "maxplayers"}))},
        Hostile{"PlayerRowsFewerThanCounted",
                gameSpy2(counts("3", "16"), playerSection(3, {"a", "1", "2", "b", "1", "2"}))},
        Hostile{"GarbageAfterTheTeams", kGameSpy2 + "junk"},
        Hostile{"TrailingNulsAreFine", kGameSpy2 + QByteArray(8, '\0'),
                true, [](const ServerStatus& s) { EXPECT_EQ(s, expectedGameSpy2()); }},
        Hostile{"RepeatedKeysFirstWins",
                gameSpy2(strings({"mapname", "first", "numplayers", "1", "mapname", "second",
                                  "maxplayers", "4", "numplayers", "9", ""})),
                true,
                [](const ServerStatus& s) {
                    EXPECT_EQ(s.map, QStringLiteral("first"));
                    EXPECT_EQ(s.players, 1);
                }},
        Hostile{"OversizedTextsAndRows",
                gameSpy2(strings({"hostname", kLong, "numplayers", "200", "maxplayers", "255",
                                  kLong, kLong, ""}),
                         playerSection(200, QList<QByteArray>(600, kLong))),
                true,
                [](const ServerStatus& s) {
                    // The 60000-byte name is cut to kMaxText. 600 values over 3 fields make 200
                    // rows, which is cut to kMaxListed, and each player name is also cut.
                    EXPECT_EQ(s.name, QString(kMaxText, QLatin1Char('n')));
                    EXPECT_EQ(s.playerList.size(), kMaxListed);
                    EXPECT_EQ(s.playerList.front().name.size(), kMaxText);
                }},
        Hostile{"MoreRowsThanPlayersAreCut",
                gameSpy2(counts("1", "16"), playerSection(3, {"a", "1", "2", "b", "3", "4", "c",
                                                              "5", "6"})),
                true, [](const ServerStatus& s) { EXPECT_EQ(s.playerList.size(), 1); }},
        Hostile{"NumbersOutOfRangeAreBounded",
                gameSpy2(counts("2", "16"),
                         playerSection(2, {"a", "123456789", "-5", "b", "99999999999", "x"})),
                true,
                [](const ServerStatus& s) {
                    // A score of 123456789 is capped at kMaxScore, and a ping of -5 becomes 0. A
                    // score too big to parse ("99999999999") and a ping that is not a number ("x")
                    // both become 0.
                    EXPECT_EQ(s.playerList[0].score, kMaxScore);
                    EXPECT_EQ(s.playerList[0].ping, 0);
                    EXPECT_EQ(s.playerList[1].score, 0);
                    EXPECT_EQ(s.playerList[1].ping, 0);
                }},
        Hostile{"BytesBeyondAsciiAreLatin1",
                gameSpy2(strings({"hostname", "Caf\xC3\xA9 \x01\x1B[31m", "numplayers", "0",
                                  "maxplayers", "8", ""})),
                true,
                [](const ServerStatus& s) {
                    // Bytes are read as Latin-1. The two-byte UTF-8 sequence therefore becomes two
                    // characters, and control bytes are kept as they are.
                    EXPECT_EQ(s.name, QString::fromLatin1("Caf\xC3\xA9 \x01\x1B[31m"));
                }},
        Hostile{"OneStyleNoFinal", "\\numplayers\\1\\maxplayers\\2", false},
        Hostile{"OneStyleOddPairs", "\\numplayers\\1\\maxplayers\\2\\final\\\\mapname", false},
        Hostile{"OneStyleEmptyKey", "\\numplayers\\1\\\\x\\maxplayers\\2\\final\\", false},
        Hostile{"OneStyleNoLeadingBackslash", "numplayers\\1\\maxplayers\\2\\final\\", false},
        Hostile{"OneStyleMorePlayersThanRoom", "\\numplayers\\5\\maxplayers\\2\\final\\", false},
        Hostile{"OneStyleRepeatedKeysFirstWins",
                "\\mapname\\a\\numplayers\\1\\mapname\\b\\maxplayers\\2\\player_0\\x"
                "\\player_0\\y\\final\\",
                false,
                [](const ServerStatus& s) {
                    // The first mapname and the first player_0 win over their repeats.
                    EXPECT_EQ(s.map, QStringLiteral("a"));
                    EXPECT_EQ(s.playerList.size(), 1);
                    EXPECT_EQ(s.playerList[0].name, QStringLiteral("x"));
                }},
        Hostile{"OneStyleOddIndexesIgnored",
                "\\numplayers\\3\\maxplayers\\8\\player_01\\zero-one\\player_99\\far"
                "\\player_-1\\neg\\player_2\\two\\player_flags\\7\\final\\\\queryid\\1.1\0",
                false,
                [](const ServerStatus& s) {
                    // Indexes with a leading zero, beyond the count, or negative are skipped, and
                    // player_flags is not taken for a player. Only player_2 is kept, despite the
                    // NUL after the queryid.
                    ASSERT_EQ(s.playerList.size(), 1);
                    EXPECT_EQ(s.playerList[0].name, QStringLiteral("two"));
                }}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// ---- what a reply means for the player ----

TEST(ServerStatus, OtherMapThanTheTarget) {
    struct Case {
        const char* target;
        const char* runs;
        const char* other;
    } const cases[] = {
        {"ridge.map", "ridge", ""},     {"Ridge.MAP", "ridge", ""},
        {"ridge", "RIDGE", ""},         {"ridge.map", "bloodgulch", "bloodgulch"},
        {"", "bloodgulch", ""},         {"ridge.map", "", ""},
        {"ridge.map", "ridge.map", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " / " + c.runs);
        ServerStatus s;
        s.map = QString::fromLatin1(c.runs);
        // The comparison ignores case and a ".map" suffix on either side. An empty target or empty
        // running map gives "", and otherwise the server's map is returned as it runs.
        EXPECT_EQ(otherMapThan(s, QString::fromLatin1(c.target)), QString::fromLatin1(c.other));
    }
}

// Spaces around the value are trimmed, and the port defaults to 2302. An IPv6 host may appear bare
// or in brackets; with brackets it may take a port. A port must be plain digits from 1 to 65535,
// and a host with spaces, three colon-parts or bracketed garbage is refused.
TEST(GameServerAddress, FromTheSettingsValue) {
    struct Case {
        const char* haloIP;
        std::optional<GameServerAddress> address;
    } const cases[] = {
        {"203.0.113.10:2302", GameServerAddress{QStringLiteral("203.0.113.10"), 2302}},
        {" games.example.org:2310 ", GameServerAddress{QStringLiteral("games.example.org"), 2310}},
        {"games.example.org", GameServerAddress{QStringLiteral("games.example.org"), 2302}},
        {"[2001:db8::1]:2303", GameServerAddress{QStringLiteral("2001:db8::1"), 2303}},
        {"[2001:db8::1]", GameServerAddress{QStringLiteral("2001:db8::1"), 2302}},
        {"2001:db8::1", GameServerAddress{QStringLiteral("2001:db8::1"), 2302}},
        {"", std::nullopt},
        {":2302", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:+80", std::nullopt},
        {"host:", std::nullopt},
        {"Blood Gulch 10.0.0.7:2302", std::nullopt},
        {"a:b:c", std::nullopt},
        {"[2001:db8::1]x", std::nullopt},
        {"[nonsense]:2302", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haloIP);
        EXPECT_EQ(gameServerAddress(QString::fromLatin1(c.haloIP)), c.address);
    }
}

}  // namespace
}  // namespace zandrel::query
