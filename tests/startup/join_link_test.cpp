// Links from servers' pages, chats and forum posts: what a good link puts into the address box,
// and hostile links refused whole.
#include "startup/join_link.h"

#include <gtest/gtest.h>

namespace zandrel::startup {
namespace {

TEST(JoinLink, GivesTheAddressAPlayerWouldType) {
    struct Case {
        const char* name;
        QString link;
        QString address;
    };
    const Case cases[] = {
        {"host", "zandrel://games.example.org", "games.example.org"},
        {"host and port", "zandrel://games.example.org:8080", "games.example.org:8080"},
        {"host, port and folder", "zandrel://127.0.0.1:8801/halo/ctf", "127.0.0.1:8801/halo/ctf"},
        {"a trailing slash is dropped", "zandrel://games.example.org/halo/",
         "games.example.org/halo"},
        {"scheme in capitals", "ZANDREL://games.example.org", "games.example.org"},
        {"escaped space in the folder", "zandrel://host/halo%20maps", "host/halo maps"},
        {"raw space in the folder", "zandrel://host/halo maps", "host/halo maps"},
        {"letters beyond ASCII in the folder", "zandrel://host/karten/%C3%BCber",
         "host/karten/\u00fcber"},
        {"IPv6 with port", "zandrel://[::1]:8801/halo", "[::1]:8801/halo"},
        {"https", "zandrel://https/games.example.org/halo", "https://games.example.org/halo"},
        {"https with port", "zandrel://https/127.0.0.1:8804", "https://127.0.0.1:8804"},
        {"a host named https without a folder", "zandrel://https", "https"},
        {"the longest link", "zandrel://h/" + QString(1024 - 12, u'a'),
         "h/" + QString(1024 - 12, u'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkAddress read = readLink(c.link);
        EXPECT_EQ(read.refusal, QString());
        EXPECT_EQ(read.address, c.address);
    }
}

TEST(JoinLink, RefusesHostileAndLossyLinksWhole) {
    struct Case {
        const char* name;
        QString link;
        const char* why;  // a word of the refusal
    };
    const Case cases[] = {
        {"an option of ours", "zandrel://--game-folder=/", "server name"},
        {"an option after the host", "zandrel://host --game-folder=/", "server name"},
        {"a Qt option", "zandrel://-platformpluginpath/tmp", "server name"},
        {"user and password", "zandrel://user:pass@games.example.org", "user information"},
        {"user only", "zandrel://admin@games.example.org/halo", "user information"},
        {"escaped @", "zandrel://user%40games.example.org", "user information"},
        {"a query", "zandrel://host/halo?map=ctf", "query"},
        {"a fragment", "zandrel://host/halo#top", "fragment"},
        {"an escaped query mark", "zandrel://host/halo%3Fmap", "folder path"},
        {"a double quote", "zandrel://host/\"halo", "folder path"},
        {"an escaped single quote", "zandrel://host/it%27s", "folder path"},
        {"a semicolon", "zandrel://host/a;rm -rf ~", "folder path"},
        {"a dollar", "zandrel://host/$HOME", "folder path"},
        {"a backtick", "zandrel://host/`id`", "folder path"},
        {"a backslash", "zandrel://host/a\\b", "folder path"},
        {"a newline", "zandrel://host/a%0Ab", "folder path"},
        {"a carriage return", "zandrel://host/a\rb", "folder path"},
        {"a control character", "zandrel://host/a%07b", "folder path"},
        {"a NUL", "zandrel://host/a%00b", "folder path"},
        {"a bidirectional control", "zandrel://host/a%E2%80%AEb", "folder path"},
        {"a space in the host", "zandrel://games example.org", "server name"},
        {"an escaped space in the host", "zandrel://games%20example.org", "server name"},
        {"letters beyond ASCII in the host", "zandrel://g%C3%A4mes.org", "server name"},
        {"a label starting with -", "zandrel://-games.example.org", "server name"},
        {"an empty label", "zandrel://games..example.org", "server name"},
        {"no host", "zandrel://", "names no server"},
        {"only a port", "zandrel://:8080", "names no server"},
        {"https and no host", "zandrel://https/", "names no server"},
        {"port 0", "zandrel://host:0", "port"},
        {"port too large", "zandrel://host:65536", "port"},
        {"port not a number", "zandrel://host:80a", "port"},
        {"empty port", "zandrel://host:", "port"},
        {"broken escape", "zandrel://host/a%2", "escape"},
        {"escape of non-hex", "zandrel://host/a%zz", "escape"},
        {"escaped bytes that are not UTF-8", "zandrel://host/a%FF", "UTF-8"},
        {"without //", "zandrel:games.example.org", "zandrel://"},
        {"one character too long", "zandrel://h/" + QString(1024 - 11, u'a'), "1,024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkAddress read = readLink(c.link);
        EXPECT_FALSE(read.accepted()) << read.address.toStdString();
        EXPECT_EQ(read.address, QString());
        EXPECT_TRUE(read.refusal.contains(QLatin1String(c.why))) << read.refusal.toStdString();
    }
}

TEST(JoinLink, IsALinkOnlyAsAWholeWordStartingWithTheScheme) {
    EXPECT_TRUE(isLink(QStringLiteral("zandrel://host")));
    EXPECT_TRUE(isLink(QStringLiteral("Zandrel:--game-folder=/")));  // a link, refused later
    EXPECT_FALSE(isLink(QStringLiteral("--game-folder=zandrel://host")));
    EXPECT_FALSE(isLink(QStringLiteral(" zandrel://host")));
    EXPECT_FALSE(isLink(QStringLiteral("zandrelx://host")));
    EXPECT_FALSE(isLink(QStringLiteral("http://host")));
}

}  // namespace
}  // namespace zandrel::startup
