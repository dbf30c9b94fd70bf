#include "crashreport/sentry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <thread>

#include "crashreport/sentryclient.h"
#include "crashreport/sentryprotocol.h"
#include "envelopereceiver.h"
#include "base/logger.h"

using namespace std::chrono_literals;

// Exported (the test links with exported symbols) so that its frame carries its name.
[[gnu::noinline]] StackTrace traceFromReportingSite() {
    return StackTrace::capture();
}

namespace {

constexpr int kDeliveryMs = 20000;

namespace farm {
struct QuotaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace farm

const QJsonObject onlyEvent(const EnvelopeReceiver& receiver) {
    const auto envelopes = receiver.envelopes();
    EXPECT_EQ(envelopes.size(), 1);
    return envelopes.isEmpty() ? QJsonObject() : envelopes.first().event;
}

class CrashReports : public ::testing::Test {
  protected:
    void TearDown() override { sentry::close(0); }

    // A handler set up as the application context sets it up.
    std::unique_ptr<SentryExceptionHandler> makeHandler(const QString& dsn,
                                                        RateLimiter::Clock clock = {}) {
        auto handler = std::make_unique<SentryExceptionHandler>(
            dsn, QStringLiteral("1.4.2"), QStringLiteral("staging"),
            [this] {
                m_handler->scope()->setExtra(QStringLiteral("os"), QStringLiteral("Windows"));
                m_handler->scope()->setUser({});
            },
            10, std::move(clock));
        m_handler = handler.get();
        return handler;
    }

    EnvelopeReceiver m_receiver;
    SentryExceptionHandler* m_handler = nullptr;
};

}  // namespace

TEST(CrashReportDsn, ParsesKeyProjectAndEnvelopeAddress) {
    struct Case {
        const char* dsn;
        bool valid;
        const char* key;
        const char* project;
        const char* envelope;
    };
    const Case cases[] = {
        {"https://0123abcd@o99.ingest.example.io/4505", true, "0123abcd", "4505",
         "https://o99.ingest.example.io/api/4505/envelope/"},
        {"https://k@reports.example.com:8443/prefix/path/7", true, "k", "7",
         "https://reports.example.com:8443/prefix/path/api/7/envelope/"},
        {"https://k:legacysecret@example.com/7/", true, "k", "7",
         "https://example.com/api/7/envelope/"},
        {"http://k@127.0.0.1:9000/3", true, "k", "3", "http://127.0.0.1:9000/api/3/envelope/"},
        {"http://k@localhost/3", true, "k", "3", "http://localhost/api/3/envelope/"},
        {"http://k@reports.example.com/3", false, nullptr, nullptr,
         nullptr},  // plain HTTP off the machine
        {"ftp://k@example.com/3", false, nullptr, nullptr, nullptr},
        {"https://example.com/3", false, nullptr, nullptr, nullptr},   // no key
        {"https://k@example.com/", false, nullptr, nullptr, nullptr},  // no project
        {"https://k@example.com", false, nullptr, nullptr, nullptr},
        {"", false, nullptr, nullptr, nullptr},
        {"not a dsn", false, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        const auto dsn = sentry::Dsn::parse(QString::fromLatin1(c.dsn));
        ASSERT_EQ(dsn.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(dsn->publicKey, QLatin1String(c.key));
        EXPECT_EQ(dsn->projectId, QLatin1String(c.project));
        EXPECT_EQ(dsn->envelopeUrl.toString(), QLatin1String(c.envelope));
    }
}

TEST(CrashReportDsn, AuthHeaderNamesProtocolClientAndKey) {
    const auto dsn = sentry::Dsn::parse(QStringLiteral("https://0123abcd@example.io/4505"));
    ASSERT_TRUE(dsn);
    EXPECT_EQ(
        sentry::authHeader(*dsn, QStringLiteral("1.4.2")),
        QByteArray("Sentry sentry_version=7, sentry_client=tarvosync/1.4.2, sentry_key=0123abcd"));
}

TEST(ExceptionDescriptions, NameTheThrownType) {
    auto describe = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return describeException(std::current_exception());
        }
    };
    const auto runtime = describe(std::runtime_error("disk full"));
    EXPECT_EQ(runtime.type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(runtime.value, QStringLiteral("disk full"));
    const auto own = describe(farm::QuotaError("Your safe is too low"));
    EXPECT_TRUE(own.type.endsWith(QStringLiteral("farm::QuotaError"))) << own.type.toStdString();
    EXPECT_EQ(own.value, QStringLiteral("Your safe is too low"));
    EXPECT_EQ(describe(42).type, QStringLiteral("int"));
}

TEST_F(CrashReports, AnEventCarriesExceptionBreadcrumbsUserExtrasAndRelease) {
    auto handler = makeHandler(m_receiver.dsn());
    EXPECT_EQ(handler->scope(), nullptr);
    handler->init();
    ASSERT_NE(handler->scope(), nullptr);
    sentry::addBreadcrumb(QStringLiteral("sweb"),
                          QStringLiteral("GET api/projects/downloadable?secure"));
    sentry::addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("status 200"));
    sentry::addBreadcrumb(QStringLiteral("tcpserver"), QStringLiteral("[legacy]"),
                          QStringLiteral("warning"));
    // An account without id: the id is null, not missing.
    handler->scope()->setUser({{QStringLiteral("id"), QJsonValue::Null},
                               {QStringLiteral("email"), QStringLiteral("ana@studio.example")}});

    handler->handle(QStringLiteral("std::runtime_error"), QStringLiteral("Unknown error (418)"),
                    traceFromReportingSite());
    ASSERT_TRUE(sentry::flush(kDeliveryMs));

    const auto requests = m_receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/42/envelope/");
    EXPECT_EQ(EnvelopeReceiver::header(requests[0], "X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_client=tarvosync/1.4.2, sentry_key=publickey");
    EXPECT_EQ(EnvelopeReceiver::header(requests[0], "Content-Type"),
              "application/x-sentry-envelope");

    const auto envelope = EnvelopeReceiver::decode(requests[0].body);
    const QJsonObject& event = envelope.event;
    EXPECT_EQ(envelope.itemHeader[QStringLiteral("type")], QStringLiteral("event"));
    EXPECT_EQ(envelope.header[QStringLiteral("event_id")], event[QStringLiteral("event_id")]);
    EXPECT_EQ(event[QStringLiteral("event_id")].toString().size(), 32);
    EXPECT_FALSE(envelope.header.contains(QStringLiteral("dsn")));
    EXPECT_EQ(event[QStringLiteral("release")], QStringLiteral("1.4.2"));
    EXPECT_EQ(event[QStringLiteral("environment")], QStringLiteral("staging"));
    EXPECT_EQ(event[QStringLiteral("platform")], QStringLiteral("native"));
    EXPECT_EQ(event[QStringLiteral("extra")].toObject(),
              (QJsonObject{{QStringLiteral("os"), QStringLiteral("Windows")}}));
    const QJsonObject user = event[QStringLiteral("user")].toObject();
    EXPECT_TRUE(user.contains(QStringLiteral("id")));
    EXPECT_TRUE(user[QStringLiteral("id")].isNull());
    EXPECT_EQ(user[QStringLiteral("email")], QStringLiteral("ana@studio.example"));

    const QJsonObject exception =
        event[QStringLiteral("exception")][QStringLiteral("values")].toArray().first().toObject();
    EXPECT_EQ(exception[QStringLiteral("type")], QStringLiteral("std::runtime_error"));
    EXPECT_EQ(exception[QStringLiteral("value")], QStringLiteral("Unknown error (418)"));
    const QJsonArray frames =
        exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray();
    ASSERT_FALSE(frames.isEmpty());
    // Oldest first: the reporting site is the last frame.
    EXPECT_TRUE(frames.last()[QStringLiteral("function")].toString().contains(
        QStringLiteral("traceFromReportingSite")))
        << frames.last().toObject()[QStringLiteral("function")].toString().toStdString();
    EXPECT_TRUE(frames.last()[QStringLiteral("instruction_addr")].toString().startsWith(
        QStringLiteral("0x")));

    const QJsonArray crumbs =
        event[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray();
    ASSERT_EQ(crumbs.size(), 3);
    EXPECT_EQ(crumbs[0][QStringLiteral("category")], QStringLiteral("sweb"));
    EXPECT_EQ(crumbs[0][QStringLiteral("message")],
              QStringLiteral("GET api/projects/downloadable?secure"));
    EXPECT_EQ(crumbs[0][QStringLiteral("level")], QStringLiteral("info"));
    EXPECT_EQ(crumbs[1][QStringLiteral("message")], QStringLiteral("status 200"));
    EXPECT_EQ(crumbs[2][QStringLiteral("category")], QStringLiteral("tcpserver"));
    EXPECT_EQ(crumbs[2][QStringLiteral("level")], QStringLiteral("warning"));
    EXPECT_FALSE(crumbs[0][QStringLiteral("timestamp")].toString().isEmpty());
}

TEST_F(CrashReports, TheInitialScopeHasAnEmptyUserAndDirectCapturesCarryTheExceptionType) {
    auto handler = makeHandler(m_receiver.dsn());
    handler->init();
    try {
        throw farm::QuotaError("Your safe is too low");
    } catch (const std::exception& e) {
        sentry::captureException(e);
    }
    try {
        throw 7;
    } catch (...) {
        sentry::captureException(std::current_exception());
    }
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    auto envelopes = m_receiver.envelopes();
    ASSERT_EQ(envelopes.size(), 2);
    // Sends run in parallel, so the two may arrive in either order.
    const auto typeOf = [](const QJsonObject& event) {
        return event[QStringLiteral("exception")][QStringLiteral("values")][0]
                    [QStringLiteral("type")]
                        .toString();
    };
    if (typeOf(envelopes[0].event) == QStringLiteral("int"))
        std::swap(envelopes[0], envelopes[1]);
    const QJsonObject first = envelopes[0].event;
    EXPECT_EQ(first[QStringLiteral("user")].toObject(), QJsonObject());
    const QJsonObject exception =
        first[QStringLiteral("exception")][QStringLiteral("values")].toArray().first().toObject();
    EXPECT_TRUE(
        exception[QStringLiteral("type")].toString().endsWith(QStringLiteral("farm::QuotaError")));
    EXPECT_EQ(exception[QStringLiteral("value")], QStringLiteral("Your safe is too low"));
    EXPECT_FALSE(
        exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray().isEmpty());
    EXPECT_EQ(typeOf(envelopes[1].event), QStringLiteral("int"));
}

TEST_F(CrashReports, BeforeInitNothingIsGatheredOrSent) {
    sentry::addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("GET api/projects"));
    sentry::captureException(std::runtime_error("not initialised"));
    auto handler = makeHandler(m_receiver.dsn());
    handler->handle(QStringLiteral("std::runtime_error"), QStringLiteral("no client yet"), {});
    EXPECT_EQ(handler->scope(), nullptr);
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    EXPECT_TRUE(m_receiver.requests().empty());

    handler->init();
    sentry::captureException(std::runtime_error("first"));
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    EXPECT_TRUE(onlyEvent(m_receiver)[QStringLiteral("breadcrumbs")][QStringLiteral("values")]
                    .toArray()
                    .isEmpty());
}

TEST_F(CrashReports, AnInvalidDsnLeavesTheClientOffWithoutFailing) {
    for (const QString& dsn : {QString(), QStringLiteral("http://publickey@reports.example.com/42"),
                               QStringLiteral("garbage")}) {
        SCOPED_TRACE(dsn.toStdString());
        auto handler = makeHandler(dsn);
        handler->init();
        EXPECT_EQ(handler->scope(), nullptr);
        EXPECT_FALSE(sentry::isInitialized());
        EXPECT_NO_THROW(handler->handle(QStringLiteral("E"), QStringLiteral("v"), {}));
        EXPECT_NO_THROW(
            sentry::addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("status 500")));
    }
}

TEST_F(CrashReports, TheEleventhReportOfAWindowIsDroppedAndReportsResumeAfterIt) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto handler = makeHandler(m_receiver.dsn(), [&now] { return now; });
    handler->init();
    auto report = [&](int n) {
        handler->handle(QStringLiteral("std::runtime_error"), QStringLiteral("failure %1").arg(n),
                        {});
    };
    for (int n = 1; n <= 11; ++n) {
        report(n);
        now += 1s;
    }
    now += 48s;  // 59 s after the first report: still the same window
    report(12);
    now += 1s;  // 60 s: a new window
    report(13);
    ASSERT_TRUE(sentry::flush(kDeliveryMs));

    QStringList values;
    for (const auto& envelope : m_receiver.envelopes())
        values << envelope
                      .event[QStringLiteral("exception")][QStringLiteral("values")][0]
                            [QStringLiteral("value")]
                      .toString();
    values.sort();
    QStringList expected;
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13})
        expected << QStringLiteral("failure %1").arg(n);
    expected.sort();
    EXPECT_EQ(values, expected);
}

TEST(RateLimiters, AllowTheLimitPerFixedWindow) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    RateLimiter limiter(3, 60s, [&now] { return now; });
    EXPECT_TRUE(limiter.tryAcquire());
    now += 30s;
    EXPECT_TRUE(limiter.tryAcquire());
    EXPECT_TRUE(limiter.tryAcquire());
    EXPECT_FALSE(limiter.tryAcquire());
    now += 29s;
    EXPECT_FALSE(limiter.tryAcquire());  // 59 s after the window began
    now += 1s;
    EXPECT_TRUE(limiter.tryAcquire());  // the next window begins with this one
    EXPECT_TRUE(limiter.tryAcquire());
    now += 59s;
    EXPECT_TRUE(limiter.tryAcquire());
    EXPECT_FALSE(limiter.tryAcquire());
}

TEST_F(CrashReports, AnUnreachableServiceFailsQuietlyAndTheLogNeverShowsTheKey) {
    QTemporaryDir logDir;
    ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();

    auto handler =
        makeHandler(QStringLiteral("http://secretkey0123@127.0.0.1:%1/42").arg(deadPort));
    handler->init();
    ASSERT_NE(handler->scope(), nullptr);
    EXPECT_NO_THROW(sentry::captureException(std::runtime_error("nobody listens")));
    EXPECT_TRUE(sentry::flush(kDeliveryMs));

    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    EXPECT_TRUE(content.contains("crash report not delivered")) << content.toStdString();
    EXPECT_FALSE(content.contains("secretkey0123")) << content.toStdString();
    EXPECT_FALSE(content.contains(QByteArray::number(deadPort))) << content.toStdString();
}

TEST_F(CrashReports, CapturesAndBreadcrumbsFromSeveralThreadsAllArrive) {
    auto handler = makeHandler(m_receiver.dsn());
    handler->init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i) {
                sentry::addBreadcrumb(QStringLiteral("upload"), QStringLiteral("thread %1").arg(t));
                sentry::captureException(std::runtime_error("upload failed"));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    EXPECT_EQ(m_receiver.envelopes().size(), 20);
}

TEST_F(CrashReports, OnlyTheLatestHundredBreadcrumbsAreKept) {
    auto handler = makeHandler(m_receiver.dsn());
    handler->init();
    for (int i = 0; i < 150; ++i)
        sentry::addBreadcrumb(QStringLiteral("downloader"), QStringLiteral("4821:%1").arg(i));
    sentry::captureException(std::runtime_error("x"));
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    const QJsonArray crumbs =
        onlyEvent(m_receiver)[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray();
    ASSERT_EQ(crumbs.size(), 100);
    EXPECT_EQ(crumbs.first()[QStringLiteral("message")], QStringLiteral("4821:50"));
    EXPECT_EQ(crumbs.last()[QStringLiteral("message")], QStringLiteral("4821:149"));
}
