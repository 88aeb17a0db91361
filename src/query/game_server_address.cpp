/*
 * Turns a settings file's HaloIP text into a host and a port. The trimmed text takes one of three
 * paths. A leading '[' goes to bracketed(). Two or more colons mean a bare IPv6 address on the
 * default port. Otherwise the text before a single colon is the host and the text after it is the
 * port.
 */
#include "query/game_server_address.h"

#include "base/platform.h"

#include <algorithm>

namespace zandrel::query {

namespace {

bool usableHost(const QString& host) {
    return !host.isEmpty() && std::none_of(host.begin(), host.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control ||
               c.category() == QChar::Other_Format;
    });
}

// Five digits at most keeps toInt in range. Leading zeros pass, so "00080" gives 80, while "0" and
// "65536" fail.
std::optional<std::uint16_t> port(const QString& text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int n = text.toInt();
    if (n < 1 || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

// "[v6]" or "[v6]:port".
std::optional<GameServerAddress> bracketed(const QString& s) {
    const qsizetype close = s.indexOf(QLatin1Char(']'));
    if (close < 0) return std::nullopt;
    const QString rest = s.mid(close + 1);
    // The host is what lies between the brackets, so "[::1]:2302" gives "::1" and port 2302.
    // Anything after ']' other than ":port" fails.
    GameServerAddress a{s.mid(1, close - 1)};
    if (!rest.isEmpty()) {
        const std::optional<std::uint16_t> p =
            rest.startsWith(QLatin1Char(':')) ? port(rest.mid(1)) : std::nullopt;
        if (!p) return std::nullopt;
        a.port = *p;
    }
    if (platform::numericAddressFamily(a.host) != platform::AddressFamily::IPv6)
        return std::nullopt;
    return a;
}

}  // namespace

std::optional<GameServerAddress> gameServerAddress(const QString& haloIP) {
    const QString s = haloIP.trimmed();
    if (s.startsWith(QLatin1Char('['))) return bracketed(s);
    const qsizetype colons = s.count(QLatin1Char(':'));
    if (colons > 1) {
        // An IPv6 address without brackets can carry no port.
        if (platform::numericAddressFamily(s) != platform::AddressFamily::IPv6) return std::nullopt;
        return GameServerAddress{s};
    }
    // With no colon this section is the whole text. "host:" fails on its empty port and ":2302" on
    // its empty host.
    GameServerAddress a{s.section(QLatin1Char(':'), 0, 0)};
    if (!usableHost(a.host)) return std::nullopt;
    if (colons == 1) {
        const std::optional<std::uint16_t> p = port(s.section(QLatin1Char(':'), 1));
        if (!p) return std::nullopt;
        a.port = *p;
    }
    return a;
}

}  // namespace zandrel::query
