/*
 * Runs SiteFetcher against servers on the loopback address and compares the body or failure that
 * each fetch reports. The fetchDocument() helper makes the asynchronous call look synchronous by
 * running the event loop until the callback has come. The tests on lifetimes instead destroy the
 * context or the fetcher while a fetch is under way and check that the callback stays silent.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <optional>

#include "sitetestserver.h"
#include "updates/sitefetcher.h"

using namespace std::chrono_literals;

namespace {

// A port on which nothing listens.
QString closedAddress() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // Read before close(), since a closed server reports port 0. The system picked a free port, so
    // once it is released a connection there is refused.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/doc.json").arg(port);
}

SiteFetcher::DocumentResult fetchDocument(SiteFetcher& fetcher, const QString& url) {
    // The callback writes to result by reference. Because context dies with this frame, a fetch
    // that outlasts the wait cannot write to it afterwards.
    QObject context;
    std::optional<SiteFetcher::DocumentResult> result;
    fetcher.fetchDocument(QUrl(url), &context,
                          [&](const SiteFetcher::DocumentResult& r) { result = r; });
    EXPECT_FALSE(result) << "called back before the fetch call returned";
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    // Without a callback this gives an empty result, so the caller's own checks fail instead of an
    // exception being thrown.
    return result.value_or(SiteFetcher::DocumentResult{});
}

}  // namespace

TEST(SiteFetcher, ReadsTheUpdateDocument) {
    SiteTestServer site;
    site.serve("api/doc.json",
               R"({"tarvochecker": {"last_version": "2.0.0", "url": "u", "last_changelog": "c"}})");
    SiteFetcher fetcher;
    const auto result = fetchDocument(fetcher, site.url("api/doc.json"));
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.document->version().version, "2.0.0");
    EXPECT_EQ(fetcher.pending(), 0);
}

// Which failures count as "the site cannot be reached" (a tray message) and which do not.
TEST(SiteFetcher, TellsConnectionFailuresFromOtherFailures) {
    SiteTestServer site;
    site.serve("html", "<html>maintenance</html>", "text/html");
    site.serve("error.json", R"({"tarvochecker": {}})", "application/json", 500);
    struct Case {
        const char* name;
        QString url;
        bool connection;
        QString kind;
    };
    // The server error carries valid JSON on purpose: the status is judged before the body is
    // parsed, so the kind is HTTPError.
    const Case cases[] = {
        {"refused", closedAddress(), true, "ConnectionRefusedError"},
        {"not json", site.url("html"), false, "JSONDecodeError"},
        {"missing", site.url("nothing.json"), false, "HTTPError"},
        {"server error with a json body", site.url("error.json"), false, "HTTPError"},
        {"not a web address", QStringLiteral("file:///etc/passwd"), false, "InvalidURL"},
    };
    SiteFetcher fetcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = fetchDocument(fetcher, c.url);
        EXPECT_FALSE(result.document);
        EXPECT_EQ(result.failure.connection, c.connection);
        EXPECT_EQ(result.failure.kind, c.kind);
        EXPECT_FALSE(result.failure.text.isEmpty());
    }
}

TEST(SiteFetcher, GivesUpOnASiteThatNeverAnswers) {
    SilentServer silent;
    // 300 ms is far below the 10 s the helper waits, so the fetcher's own time-out has to end the
    // fetch.
    SiteFetcher fetcher(300ms);
    const auto result = fetchDocument(fetcher, silent.baseUrl() + "doc.json");
    EXPECT_FALSE(result.document);
    EXPECT_FALSE(result.failure.connection);
    EXPECT_EQ(result.failure.kind, "Timeout");
    EXPECT_EQ(silent.connections(), 1);
}

TEST(SiteFetcher, ReturnsBinaryBodiesWhole) {
    SiteTestServer site;
    // A PNG contains zero bytes, so a body cut at the first one would fail the comparison.
    const std::string png = pngBytes(40, 10, Qt::red);
    site.serve("img/banner.png", png, "image/png");
    SiteFetcher fetcher;
    QObject context;
    std::optional<SiteFetcher::BodyResult> result;
    fetcher.fetchBody(QUrl(site.url("img/banner.png")), &context,
                      [&](const SiteFetcher::BodyResult& r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    ASSERT_TRUE(result->body);
    EXPECT_EQ(result->body->toStdString(), png);
}

TEST(SiteFetcher, ForgetsTheCallbackOfADestroyedContext) {
    SiteTestServer site;
    site.serve("doc.json", "{}");
    SiteFetcher fetcher;
    bool called = false;
    {
        QObject context;
        fetcher.fetchDocument(QUrl(site.url("doc.json")), &context,
                              [&](const SiteFetcher::DocumentResult&) { called = true; });
    }
    // The context is gone before the event loop has run. The fetch itself goes on and must still
    // bring the count back to zero, only without calling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fetcher.pending() == 0; }, 10000));
    EXPECT_FALSE(called);
}

TEST(SiteFetcher, DestroyedWhileWaitingCallsNobody) {
    SilentServer silent;
    bool called = false;
    QObject context;
    {
        SiteFetcher fetcher;
        fetcher.fetchDocument(QUrl(silent.baseUrl() + "doc.json"), &context,
                              [&](const SiteFetcher::DocumentResult&) { called = true; });
        // Waiting for the connection makes sure that a request is really under way when the
        // fetcher is destroyed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connections() == 1; }, 5000));
    }
    // Gives a late callback some turns of the event loop in which to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(called);
}
