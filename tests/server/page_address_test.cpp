// Which information pages the server window's web view shows, which it refuses, and the mail
// links it hands to the mail program: the rules the window and the checker both use.
#include "server/page_address.h"

#include "base/error.h"

#include <gtest/gtest.h>

namespace zandrel::server {
namespace {

TEST(PageAddress, PagesShownAndRefused) {
    struct Case {
        const char* name;
        QString address;
        QString expected;  // empty: refused with an Error
    };
    // Of the about pages only about:blank is accepted; an http address with no host, a file, a
    // script, inline data, ftp and a Windows path are all refused.
    const Case cases[] = {
        {"http", "http://127.0.0.1:8080/info.html", "http://127.0.0.1:8080/info.html"},
        {"https", "https://example.org/x", "https://example.org/x"},
        {"https, the site's root", "https://example.org/", "https://example.org/"},
        {"scheme in capitals", "HTTP://example.org/", "http://example.org/"},
        {"blank page", "about:blank", "about:blank"},
        {"spaces around", "  http://example.org/a  ", "http://example.org/a"},
        {"host and page without a scheme", "example.org/info.html", "http://example.org/info.html"},
        {"host and port without a scheme", "localhost:8080/info", "http://localhost:8080/info"},
        {"domain and port without a scheme", "example.org:8080/info",
         "http://example.org:8080/info"},
        {"empty", "", ""},
        {"only spaces", "   ", ""},
        {"local file", "file:///etc/passwd", ""},
        {"script", "javascript:alert(1)", ""},
        {"inline data", "data:text/html,<b>x</b>", ""},
        {"windows path", "C:\\halo\\info.html", ""},
        {"ftp", "ftp://example.org/x", ""},
        {"http without a host", "http:///info.html", ""},
        {"http and nothing else", "http://", ""},
        {"other about page", "about:config", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected value marks a refusal, which works because no accepted address here
        // ends up empty.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(pageAddress(c.address, QStringLiteral("test")), QUrl(c.expected));
            continue;
        }
        // A refused address has to throw an Error rather than return; ADD_FAILURE is reached only
        // when the call returned.
        try {
            pageAddress(c.address, QStringLiteral("test"));
            ADD_FAILURE() << "accepted " << c.address.toStdString();
        } catch (const Error& e) {
            // The Error carries InvalidArgument, the source given as the second argument, and a
            // description that is not empty.
            EXPECT_TRUE(e.is(ErrorNumber::InvalidArgument)) << e.number();
            EXPECT_EQ(e.source(), QStringLiteral("test"));
            EXPECT_FALSE(e.description().isEmpty());
        }
    }
}

// mailLink gives back the cleaned mailto link, or an empty QUrl for anything else; the space after
// the colon goes, the capitals are lowered, both attach and Attachment parameters are dropped, and
// cc and subject are kept.
TEST(PageAddress, MailLinks) {
    struct Case {
        const char* name;
        QString address;
        QString expected;  // empty: not a mail link
    };
    const Case cases[] = {
        {"no space", "mailto:admin@example.org", "mailto:admin@example.org"},
        {"space after the colon", "mailto: admin@example.org", "mailto:admin@example.org"},
        {"capitals", "MAILTO: admin@example.org", "mailto:admin@example.org"},
        {"no address", "mailto: ", "mailto:"},
        {"subject kept", "mailto: a@example.org?subject=Hello",
         "mailto:a@example.org?subject=Hello"},
        {"attachment dropped", "mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
        {"mixed", "mailto:a@example.org?Attachment=x&cc=b@example.org",
         "mailto:a@example.org?cc=b@example.org"},
        {"a page", "http://example.org/", ""},
        {"mailto inside an address", "http://example.org/mailto:x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mailLink(c.address), QUrl(c.expected));
    }
}

}  // namespace
}  // namespace zandrel::server
