// The web view with a real Qt WebEngine view and the loopback server: a refused address leaves it
// as it was, and mail links go to the desktop's mail program (which addresses it shows is the
// server rules', tested in tests/server).
#include "windows/web_view.h"
#include "base/error.h"
#include "frame/frame_fixture.h"
#include "http/test_http_server.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zandrel::windows {
namespace {

constexpr int kLoadTimeoutMs = 60000;

const QByteArray kPage =
    "<html><head><title>Server page</title></head><body style='margin:0'>"
    "<a id='mail' href='mailto:admin@example.org?subject=Hi&amp;attach=/etc/passwd' "
    "style='display:block;width:300px;height:100px'>Mail the admin</a>"
    "</body></html>";

class WebViewTest : public ::testing::Test {
protected:
    WebViewTest() {
        http.route(QStringLiteral("/info.html"), pageReply(kPage));
        view = std::make_unique<WebView>(nullptr, mail);
        view->resize(400, 300);
    }
    static test::HttpReply pageReply(const QByteArray& html) {
        test::HttpReply r = test::HttpReply::ok(html);
        r.contentType = "text/html";
        return r;
    }
    // Loads the test page and waits for it.
    void loadPage() {
        QSignalSpy finished(view.get(), &WebView::loadFinished);
        view->Navigate2(http.url(QStringLiteral("/info.html")));
        ASSERT_TRUE(finished.wait(kLoadTimeoutMs));
        ASSERT_TRUE(finished.first().first().toBool());
    }

    test::RecordingMail mail;
    test::TestHttpServer http;
    std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, RefusedAddressLeavesTheViewAsItWas) {
    view->Navigate2(QStringLiteral("about:blank"));
    EXPECT_THROW(view->Navigate2(QString()), Error);
    EXPECT_THROW(view->Navigate2(QStringLiteral("file:///etc/passwd")), Error);
    EXPECT_EQ(view->requestedUrl(), QUrl(QStringLiteral("about:blank")));
    EXPECT_TRUE(mail.links.empty());
}

TEST_F(WebViewTest, LoadsAPageFromTheServerAfterTheCallReturns) {
    EXPECT_TRUE(view->requestedUrl().isEmpty());
    QSignalSpy finished(view.get(), &WebView::loadFinished);
    view->Navigate2(http.url(QStringLiteral("/info.html")));
    EXPECT_EQ(finished.count(), 0);  // the call does not wait for the page
    EXPECT_EQ(view->requestedUrl(), QUrl(http.url(QStringLiteral("/info.html"))));
    ASSERT_TRUE(finished.wait(kLoadTimeoutMs));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(view->title(), QStringLiteral("Server page"));
    EXPECT_TRUE(http.requestedPaths().contains(QStringLiteral("/info.html")));
}

TEST_F(WebViewTest, MailAddressGoesToTheMailProgramAndThePageStays) {
    loadPage();
    const QUrl page = view->url();
    view->Navigate2(QStringLiteral("mailto: admin@example.org"));
    ASSERT_EQ(mail.links.size(), 1u);
    EXPECT_EQ(mail.links[0], QUrl(QStringLiteral("mailto:admin@example.org")));
    QTest::qWait(200);  // a navigation, had one started, would have begun by now
    EXPECT_EQ(view->url(), page);
    EXPECT_EQ(view->requestedUrl(), page);
    EXPECT_EQ(view->title(), QStringLiteral("Server page"));
}

TEST_F(WebViewTest, MailLinkClickedInThePageGoesToTheMailProgram) {
    view->show();
    loadPage();
    const QUrl page = view->url();
    view->runJavaScript(QStringLiteral("document.getElementById('mail').click();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mail.links.empty(); }, kLoadTimeoutMs));
    ASSERT_EQ(mail.links.size(), 1u);
    EXPECT_EQ(mail.links[0], QUrl(QStringLiteral("mailto:admin@example.org?subject=Hi")));
    EXPECT_EQ(view->url(), page);
}

}  // namespace
}  // namespace zandrel::windows
