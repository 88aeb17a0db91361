#include "query/status_reply.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <vector>

namespace zandrel::query {

namespace {

// Texts are Latin-1, as both styles send them; only the first kMaxText characters are kept.
QString text(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), kMaxText)));
}

// A decimal number of at most nine digits, blanks around it allowed; nothing for anything else.
std::optional<int> integer(QByteArrayView bytes) {
    bytes = bytes.trimmed();
    const bool negative = !bytes.isEmpty() && bytes.front() == '-';
    if (negative) bytes = bytes.sliced(1);
    if (bytes.isEmpty() || bytes.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : bytes) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

int bounded(QByteArrayView bytes, int low, int high, int otherwise) {
    const std::optional<int> n = integer(bytes);
    return n ? std::clamp(*n, low, high) : otherwise;
}

int teamIndex(QByteArrayView bytes) {
    const std::optional<int> n = integer(bytes);
    return n && *n >= 0 && *n < kMaxListed ? *n : -1;
}

bool yes(QByteArrayView bytes) {
    bytes = bytes.trimmed();
    return bytes == "1" || bytes.compare("true", Qt::CaseInsensitive) == 0;
}

Player player(QByteArrayView name, QByteArrayView score, QByteArrayView ping, QByteArrayView team) {
    return {text(name), bounded(score, -kMaxScore, kMaxScore, 0), bounded(ping, 0, kMaxPing, 0),
            teamIndex(team)};
}

Team team(QByteArrayView name, QByteArrayView score) {
    return {text(name), bounded(score, -kMaxScore, kMaxScore, 0)};
}

// The keys a reply gives, each once: the first of repeated keys wins. Only the keys read below
// are kept, so a reply full of other keys costs no memory.
class Keys {
public:
    void add(QByteArrayView key, QByteArrayView value) {
        if (wanted(key)) keys_.emplace(key.toByteArray(), value.toByteArray());
    }
    bool has(const QByteArray& key) const { return keys_.count(key) > 0; }
    QByteArrayView operator[](const QByteArray& key) const {
        const auto it = keys_.find(key);
        return it == keys_.end() ? QByteArrayView() : QByteArrayView(it->second);
    }
    std::optional<int> count(const QByteArray& key) const {
        const std::optional<int> n = has(key) ? integer((*this)[key]) : std::nullopt;
        return n && *n >= 0 && *n <= kMaxPlayers ? n : std::nullopt;
    }

private:
    static bool wanted(QByteArrayView key);
    std::map<QByteArray, QByteArray> keys_;
};

const std::array<const char*, 9> kInfoKeys{"hostname",    "mapname",  "gametype",
                                           "gamevariant", "gamever",  "numplayers",
                                           "maxplayers",  "password", "final"};
// GameSpy 1's numbered keys: players, then teams ("team_t0" before "team_0").
const std::array<const char*, 6> kNumberedKeys{"team_t", "score_t", "player_",
                                               "score_", "ping_",   "team_"};

// "<prefix><n>" with n from 0 to kMaxListed - 1, written without leading zeros.
QByteArray numbered(const char* prefix, int n) {
    return QByteArray(prefix) + QByteArray::number(n);
}

bool Keys::wanted(QByteArrayView key) {
    for (const char* k : kInfoKeys) {
        if (key == k) return true;
    }
    for (const char* prefix : kNumberedKeys) {
        if (!key.startsWith(prefix)) continue;
        const std::optional<int> n = integer(key.sliced(qstrlen(prefix)));
        return n && *n >= 0 && *n < kMaxListed && key == numbered(prefix, *n);
    }
    return false;
}

// The server info both styles share. The counts must be counts, with no more players than room.
std::optional<ServerStatus> statusFrom(const Keys& keys) {
    const std::optional<int> players = keys.count("numplayers");
    const std::optional<int> room = keys.count("maxplayers");
    if (!players || !room || *players > *room) return std::nullopt;
    ServerStatus s;
    s.name = text(keys["hostname"]);
    s.map = text(keys["mapname"]);
    s.gameType = text(keys["gametype"]);
    s.gameVariant = text(keys["gamevariant"]);
    s.version = text(keys["gamever"]);
    s.players = *players;
    s.maxPlayers = *room;
    s.password = yes(keys["password"]);
    return s;
}

// Lists longer than the server's own count are cut to it (stale rows some servers send).
ServerStatus finished(ServerStatus s) {
    if (s.playerList.size() > s.players) s.playerList.resize(s.players);
    if (s.teams.size() > kMaxListed) s.teams.resize(kMaxListed);
    return s;
}

// ---- GameSpy 2 ----

// Reads NUL-terminated strings and single bytes off the front of a datagram.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : rest_(bytes) {}

    std::optional<QByteArrayView> string() {
        const auto nul = std::find(rest_.begin(), rest_.end(), '\0');
        if (nul == rest_.end()) return std::nullopt;
        const QByteArrayView s = rest_.first(nul - rest_.begin());
        rest_ = rest_.sliced(s.size() + 1);
        return s;
    }
    std::optional<std::uint8_t> byte() {
        if (rest_.isEmpty()) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_ = rest_.sliced(1);
        return b;
    }
    bool onlyNulsLeft() const {
        return std::all_of(rest_.begin(), rest_.end(), [](char c) { return c == '\0'; });
    }

private:
    QByteArrayView rest_;
};

bool readInfo(Cursor& c, Keys& keys) {
    while (true) {
        const std::optional<QByteArrayView> key = c.string();
        if (!key) return false;
        if (key->isEmpty()) return true;
        const std::optional<QByteArrayView> value = c.string();
        if (!value) return false;
        keys.add(*key, *value);
    }
}

// A player or team section. Rows past kMaxListed are read but not kept.
struct Table {
    std::vector<QByteArrayView> fields;
    std::vector<std::vector<QByteArrayView>> rows;

    QByteArrayView cell(const std::vector<QByteArrayView>& row, QByteArrayView field) const {
        const auto it = std::find(fields.begin(), fields.end(), field);
        return it == fields.end() ? QByteArrayView() : row[std::size_t(it - fields.begin())];
    }
};

bool readRow(Cursor& c, std::size_t fields, std::vector<QByteArrayView>* row) {
    for (std::size_t f = 0; f < fields; ++f) {
        const std::optional<QByteArrayView> value = c.string();
        if (!value) return false;
        if (row) row->push_back(*value);
    }
    return true;
}

std::optional<Table> readTable(Cursor& c) {
    const std::optional<std::uint8_t> lead = c.byte();
    const std::optional<std::uint8_t> rows = c.byte();
    if (lead != 0 || !rows) return std::nullopt;
    Table t;
    for (std::optional<QByteArrayView> f = c.string(); !f || !f->isEmpty(); f = c.string()) {
        if (!f) return std::nullopt;
        t.fields.push_back(*f);
    }
    if (t.fields.empty() && *rows > 0) return std::nullopt;
    for (int r = 0; r < *rows; ++r) {
        const bool kept = r < kMaxListed;
        if (kept) t.rows.emplace_back();
        if (!readRow(c, t.fields.size(), kept ? &t.rows.back() : nullptr)) return std::nullopt;
    }
    return t;
}

void addPlayers(const Table& t, ServerStatus& s) {
    for (const auto& row : t.rows) {
        s.playerList.append(player(t.cell(row, "player_"), t.cell(row, "score_"),
                                   t.cell(row, "ping_"), t.cell(row, "team_")));
    }
}

void addTeams(const Table& t, ServerStatus& s) {
    for (const auto& row : t.rows)
        s.teams.append(team(t.cell(row, "team_t"), t.cell(row, "score_t")));
}

// The sections after the server info, each optional; only NULs may follow the last one.
bool readSections(Cursor& c, ServerStatus& s) {
    const std::array<std::function<void(const Table&, ServerStatus&)>, 2> sections{addPlayers,
                                                                                   addTeams};
    for (const auto& add : sections) {
        if (c.onlyNulsLeft()) return true;
        const std::optional<Table> t = readTable(c);
        if (!t) return false;
        add(*t, s);
    }
    return c.onlyNulsLeft();
}

// ---- GameSpy 1 ----

// Where the value that starts at `from` ends: at the next backslash, or for the hostname at the
// next "\gamever\", since a hostname may hold backslashes.
qsizetype valueEnd(QByteArrayView d, QByteArrayView key, qsizetype from) {
    const QByteArrayView rest = d.sliced(from);
    qsizetype end = -1;
    if (key == "hostname") end = rest.indexOf(QByteArrayView("\\gamever\\"));
    if (end < 0) end = rest.indexOf('\\');
    return end < 0 ? d.size() : from + end;
}

// The pairs in order; false for a key without its value or an empty key.
bool readPairs(QByteArrayView d, Keys& keys) {
    qsizetype at = 1;
    while (at < d.size()) {
        const qsizetype keyEnd = d.indexOf('\\', at);
        if (keyEnd <= at) return false;
        const QByteArrayView key = d.sliced(at, keyEnd - at);
        const qsizetype end = valueEnd(d, key, keyEnd + 1);
        keys.add(key, d.sliced(keyEnd + 1, end - keyEnd - 1));
        at = end + 1;
    }
    return true;
}

void addNumbered(const Keys& keys, ServerStatus& s) {
    for (int i = 0; i < kMaxListed; ++i) {
        if (keys.has(numbered("player_", i))) {
            s.playerList.append(player(keys[numbered("player_", i)], keys[numbered("score_", i)],
                                       keys[numbered("ping_", i)], keys[numbered("team_", i)]));
        }
        if (keys.has(numbered("team_t", i))) {
            s.teams.append(team(keys[numbered("team_t", i)], keys[numbered("score_t", i)]));
        }
    }
}

}  // namespace

QByteArray gameSpy2Request(std::uint32_t id) {
    QByteArray r("\xFE\xFD\x00", 3);
    for (int shift = 24; shift >= 0; shift -= 8) r.append(char((id >> shift) & 0xFF));
    return r + QByteArray(3, '\xFF');
}

QByteArray gameSpy1Request() {
    return QByteArrayLiteral("\\query");
}

std::optional<ServerStatus> readGameSpy2Reply(QByteArrayView datagram, std::uint32_t id) {
    const QByteArray head = gameSpy2Request(id).sliced(2, 5);  // 00 and the id
    if (!datagram.startsWith(head)) return std::nullopt;
    Cursor c(datagram.sliced(head.size()));
    Keys keys;
    if (!readInfo(c, keys)) return std::nullopt;
    std::optional<ServerStatus> s = statusFrom(keys);
    if (!s || !readSections(c, *s)) return std::nullopt;
    return finished(*s);
}

std::optional<ServerStatus> readGameSpy1Reply(QByteArrayView datagram) {
    // Some servers end the datagram with a NUL.
    while (datagram.endsWith('\0')) datagram.chop(1);
    if (!datagram.startsWith('\\')) return std::nullopt;
    Keys keys;
    if (!readPairs(datagram, keys) || !keys.has("final")) return std::nullopt;
    std::optional<ServerStatus> s = statusFrom(keys);
    if (!s) return std::nullopt;
    addNumbered(keys, *s);
    return finished(*s);
}

}  // namespace zandrel::query
