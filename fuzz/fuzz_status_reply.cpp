// Fuzzes the two status reply readers with arbitrary datagrams.
//
// Input: one byte choosing the style (bit 0 set: GameSpy 1), the request's id (4 bytes, big
// endian), then the datagram. Checks, besides what ASan and UBSan see, for every reply read:
// - texts are at most kMaxText characters, lists at most kMaxListed entries, and no longer
//   than the server's own player count;
// - numbers are in range: 0 <= players <= maxPlayers <= kMaxPlayers, scores, pings and team
//   indexes within their bounds;
// - a GameSpy 2 reply is read only for the id it echoes: with any other id it gives nothing;
// - written back in its style by the stand-in game server's writer and read again, it gives the
//   same value (the reader keeps nothing the writer cannot say, and reads the writer whole). A
//   GameSpy 1 hostname cut to end in "\gamever" is the one value that style cannot carry: the
//   writer's "\gamever\" after it would end it early.
#include "query/status_reply.h"
#include "status_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace zandrel::query;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "status reply: %s\n", what);
    std::abort();
}

void expect(bool ok, const char* what) {
    if (!ok) fail(what);
}

void checkBounds(const ServerStatus& s) {
    for (const QString* t : {&s.name, &s.map, &s.gameType, &s.gameVariant, &s.version})
        expect(t->size() <= kMaxText, "a text longer than the cap");
    expect(0 <= s.players && s.players <= s.maxPlayers && s.maxPlayers <= kMaxPlayers,
           "player counts out of range");
    expect(s.playerList.size() <= std::min(s.players, kMaxListed), "too many players listed");
    expect(s.teams.size() <= kMaxListed, "too many teams");
    for (const Player& p : s.playerList) {
        expect(p.name.size() <= kMaxText, "a player name longer than the cap");
        expect(-kMaxScore <= p.score && p.score <= kMaxScore, "a score out of range");
        expect(0 <= p.ping && p.ping <= kMaxPing, "a ping out of range");
        expect(-1 <= p.team && p.team < kMaxListed, "a team index out of range");
    }
    for (const Team& t : s.teams) {
        expect(t.name.size() <= kMaxText, "a team name longer than the cap");
        expect(-kMaxScore <= t.score && t.score <= kMaxScore, "a team score out of range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
    if (length < 5) return 0;
    const bool oneStyle = bytes[0] & 1;
    const std::uint32_t id = (std::uint32_t(bytes[1]) << 24) | (std::uint32_t(bytes[2]) << 16) |
                             (std::uint32_t(bytes[3]) << 8) | bytes[4];
    const QByteArrayView datagram(reinterpret_cast<const char*>(bytes) + 5, qsizetype(length - 5));

    const std::optional<ServerStatus> s =
        oneStyle ? readGameSpy1Reply(datagram) : readGameSpy2Reply(datagram, id);
    if (!oneStyle && datagram.size() >= 5) {
        const std::uint32_t echoed = (std::uint32_t(std::uint8_t(datagram[1])) << 24) |
                                     (std::uint32_t(std::uint8_t(datagram[2])) << 16) |
                                     (std::uint32_t(std::uint8_t(datagram[3])) << 8) |
                                     std::uint8_t(datagram[4]);
        if (s && echoed != id) fail("read for an id it does not echo");
        if (readGameSpy2Reply(datagram, echoed ^ 0x01000001)) fail("read for another id");
    }
    if (!s) return 0;
    checkBounds(*s);
    if (oneStyle && s->name.endsWith(QLatin1String("\\gamever"))) return 0;
    const std::optional<ServerStatus> again =
        oneStyle ? readGameSpy1Reply(zandrel::game_server::gameSpy1Reply(*s))
                 : readGameSpy2Reply(zandrel::game_server::gameSpy2Reply(*s, id), id);
    if (!again) fail("the reply written back is not read");
    if (!(*again == *s)) fail("the reply written back reads otherwise");
    return 0;
}
