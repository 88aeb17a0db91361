// The rules the checker shares with the program (which ppf values select the patch, which target
// names may be patched), the checker's own judgements of values, and its report's last line, exit
// status and JSON form. Which information pages the web view shows: tests/server.
#include "report.h"
#include "server/settings.h"
#include "value_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zandrel::check {
namespace {

// Each raw ppf value goes to both rules: server::isPpfUpdate selects the patch only for the exact
// text "1", and ppfValueClearlyRar holds only for words that plainly mean the archive, in any case
// ("RAR", "No"). Rows false in both, such as "01", "yes" or "", are settled by neither rule.
TEST(CheckRulesSettings, OnlyExactlyOneSelectsThePatch) {
    const struct {
        const char* value;
        bool ppf;
        bool clearlyRar;
    } cases[] = {
        {"1", true, false},     {"01", false, false}, {"1.0", false, false},  {"yes", false, false},
        {"true", false, false}, {"", false, false},   {"0", false, true},     {"rar", false, true},
        {"RAR", false, true},   {"No", false, true},  {"false", false, true}, {"off", false, true},
        {"1 ", false, false},  // the reader trims; a value that still has a blank is not "1"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(server::isPpfUpdate(QString::fromUtf8(c.value)), c.ppf);
        EXPECT_EQ(ppfValueClearlyRar(QString::fromUtf8(c.value)), c.clearlyRar);
    }
}

// A plain name is one bare file name. Empty names, names of dots alone (even padded with blanks),
// either slash, a drive prefix, a quote, a newline or DEL are refused. Inner spaces and a name
// with no extension pass.
TEST(CheckRulesSettings, PlainMapFileNames) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"canyon.map", true},
        {"Blood Gulch.map", true},
        {"map", true},
        {"", false},
        {".", false},
        {"..", false},
        {" . ", false},
        {"maps\\canyon.map", false},
        {"../canyon.map", false},
        {"C:canyon.map", false},
        {"can\"yon.map", false},
        {"canyon.map\n", false},
        {"canyon.map\x7f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::isPlainMapFileName(QString::fromUtf8(c.name)), c.plain);
    }
}

// mailAddressFault returns an empty string for an accepted address and a reason otherwise. By
// these rows an address needs one "@" with text on both sides and a dotted domain with no empty or
// hyphen-led label. It may carry no blank, no mailto: and no query.
TEST(CheckRulesValues, MailAddresses) {
    const struct {
        const char* value;
        bool ok;
    } cases[] = {
        {"admin@example.org", true},
        {"first.last+zandrel@mail.example.co.uk", true},
        {"admin@example", false},
        {"admin", false},
        {"@example.org", false},
        {"admin@", false},
        {"a@b@example.org", false},
        {"the admin@example.org", false},
        {"mailto:admin@example.org", false},
        {"admin@example.org?attach=/etc/passwd", false},
        {"admin@-example.org", false},
        {"admin@example..org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QString fault = mailAddressFault(QString::fromUtf8(c.value));
        EXPECT_EQ(fault.isEmpty(), c.ok) << fault.toStdString();
    }
}

// A game address is a host, or an IPv6 address in brackets, then a port and nothing after it;
// ports 0 and 65536 are refused.
TEST(CheckRulesValues, GameServerAddresses) {
    const struct {
        const char* value;
        bool ok;
        bool missingPort;
    } cases[] = {
        {"127.0.0.1:2302", true, false},
        {"halo.example.org:2305", true, false},
        {"[::1]:2302", true, false},
        {"127.0.0.1", false, true},
        {"halo.example.org", false, true},
        {"[::1]", false, true},
        {"::1", false, false},
        {"127.0.0.1:", false, false},
        {"127.0.0.1:0", false, false},
        {"127.0.0.1:65536", false, false},
        {"127.0.0.1:23o2", false, false},
        {":2302", false, false},
        {"127.0.0.1:2302 -console", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The flag starts true, so rows expecting false prove the function clears it itself. Only
        // a host with no port at all sets it; a bare "::1" or an empty or bad port does not.
        bool missingPort = true;
        const QString fault = gameAddressFault(QString::fromUtf8(c.value), &missingPort);
        EXPECT_EQ(fault.isEmpty(), c.ok) << fault.toStdString();
        EXPECT_EQ(missingPort, c.missingPort);
    }
}

// The extension is matched in any case, must be the last one, and needs a name before it.
TEST(CheckRulesValues, MapExtension) {
    EXPECT_TRUE(hasMapExtension(QStringLiteral("canyon.map")));
    EXPECT_TRUE(hasMapExtension(QStringLiteral("CANYON.MAP")));
    EXPECT_FALSE(hasMapExtension(QStringLiteral(".map")));
    EXPECT_FALSE(hasMapExtension(QStringLiteral("canyon.map.bak")));
}

// Info never counts. The line stays "OK" until a warning arrives, and warnings alone keep kExitOk.
// Any problem gives kExitProblems, and counts are written problems first, in plural where due.
TEST(CheckReport, LastLineAndExitStatusFollowTheWorstFinding) {
    Report report(QStringLiteral("example.org"));
    EXPECT_EQ(report.lastLine(), QStringLiteral("OK"));
    EXPECT_EQ(report.exitStatus(), kExitOk);
    report.info(QStringLiteral("keys"), QStringLiteral("key-value"), QStringLiteral("a = b"));
    report.warning(QStringLiteral("keys"), QStringLiteral("w"), QStringLiteral("odd"));
    EXPECT_EQ(report.lastLine(), QStringLiteral("OK, 1 warning"));
    EXPECT_EQ(report.exitStatus(), kExitOk);
    report.problem(QStringLiteral("update"), QStringLiteral("p"), QStringLiteral("bad"));
    report.warning(QStringLiteral("keys"), QStringLiteral("w"), QStringLiteral("odd too"));
    EXPECT_EQ(report.lastLine(), QStringLiteral("1 problem, 2 warnings"));
    EXPECT_EQ(report.exitStatus(), kExitProblems);
    report.problem(QStringLiteral("update"), QStringLiteral("p"), QStringLiteral("worse"));
    EXPECT_EQ(report.lastLine(), QStringLiteral("2 problems, 2 warnings"));
    // setUnusable outranks problems already counted.
    report.setUnusable();
    EXPECT_EQ(report.exitStatus(), kExitUnusable);
}

// A server's text cannot break the one-line-per-finding form; JSON keeps it as it is.
TEST(CheckReport, ServerTextStaysOnItsLine) {
    Report report(QStringLiteral("example.org"));
    // CR LF, a bare LF, a terminal escape sequence and a right-to-left override, all in one
    // finding's text.
    const QString hostile = QStringLiteral("a\r\nOK\n\x1b[2Jb\u202edesrever");
    report.info(QStringLiteral("keys"), QStringLiteral("key-value"), hostile,
                QJsonObject{{QStringLiteral("value"), hostile}});
    // Two non-empty lines, the finding and the result, show the text's own "OK" never became a
    // line.
    const QStringList lines = report.toText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The step is padded to twelve columns and the severity to eight. Each break, CR LF counted
    // once, becomes " / ", and the escape and override are written as backslash escapes.
    EXPECT_EQ(lines[0], QStringLiteral("keys        info    a / OK / \\x1b[2Jb\\u202edesrever"));
    EXPECT_EQ(lines[1], QStringLiteral("OK"));
    const QJsonObject doc = QJsonDocument::fromJson(report.toJson()).object();
    const QJsonObject f = doc.value(QStringLiteral("findings")).toArray().at(0).toObject();
    // JSON keeps the raw text unchanged, both as the text and as the extra value field.
    EXPECT_EQ(f.value(QStringLiteral("text")).toString(), hostile);
    EXPECT_EQ(f.value(QStringLiteral("value")).toString(), hostile);
    EXPECT_EQ(f.value(QStringLiteral("step")).toString(), QStringLiteral("keys"));
    EXPECT_EQ(f.value(QStringLiteral("severity")).toString(), QStringLiteral("info"));
}

}  // namespace
}  // namespace zandrel::check
