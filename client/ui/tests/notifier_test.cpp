// The desktop's notification service for desktops without a tray, against a stand-in of the
// service on a private session bus (the test runs under dbus-run-session, nothing else on it).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QVariantMap>

#include <memory>
#include <vector>

#include "app/clientservices.h"
#include "base/resources.h"
#include "crashreport/crashreporter.h"
#include "fakes.h"
#include "memorycredentialstore.h"
#include "recordingdesktop.h"
#include "ui/dashboardwindow.h"
#include "ui/widgets/dbusnotifier.h"
#include "ui/widgets/notifier.h"
#include "uploads/uploadrecord.h"

using namespace std::chrono_literals;

namespace {

// org.freedesktop.Notifications as a desktop offers it, on a connection of its own, keeping what
// it is sent.
class FakeNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // One received call. Notify fills it by position, so the fields must keep the order of its
    // parameters; two swapped strings would still compile.
    struct Notification {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    // Uses a named connection apart from sessionBus(), so service and notifier meet over the bus
    // as two programs would. connectToBus returns the existing connection for a name already in
    // use, so one fake at a time may live.
    explicit FakeNotificationService(QStringList capabilities)
        : m_capabilities(std::move(capabilities)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("fake-notification-service"))) {}
    // Gives the name up first, so that a later test finds no service registered. The connection is
    // closed last because both unregister calls still need it.
    ~FakeNotificationService() override {
        m_bus.unregisterService(QString::fromLatin1(DBusNotifier::kService));
        m_bus.unregisterObject(QString::fromLatin1(DBusNotifier::kPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notification-service"));
    }

    bool start() {
        return m_bus.isConnected() &&
               m_bus.registerObject(QString::fromLatin1(DBusNotifier::kPath), this,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QString::fromLatin1(DBusNotifier::kService));
    }
    // The user clicks notification `id` (the service's "default" action).
    void click(uint id, const QString& action = QStringLiteral("default")) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(DBusNotifier::kPath), QString::fromLatin1(DBusNotifier::kService),
            QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }
    bool waitFor(size_t count) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, 10000);
    }

    std::vector<Notification> received;

  public slots:
    QStringList GetCapabilities() { return m_capabilities; }
    // Name and parameter types form the D-Bus method that callers address. Changing uint to int,
    // for instance, would change the signature, and calls with the old one would no longer match.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        received.push_back(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // Ids count from 1, because 0 has a special meaning in the protocol: it is what a sender
        // passes to replace nothing.
        return static_cast<uint>(received.size());
    }

  private:
    QStringList m_capabilities;
    QDBusConnection m_bus;
};

const QString kResources = QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/resources");

class Notifications : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing bus is reported
        // directly and not as a series of timeouts.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    }
};

}  // namespace

// A service that reads markup gets the text escaped, one that does not gets it as it is; the
// messages arrive in their order even when sent before the service has said which it is.
TEST_F(Notifications, TheServiceGetsEachMessage) {
    struct Case {
        QStringList capabilities;
        QString body;
    };
    // Both cases are sent the same text. With body-markup the ampersand and the angle brackets
    // become entities, so the name in brackets is displayed and not taken for a tag.
    const Case cases[] = {
        {{"body", "actions"}, "4821 Tom & <Jerry>.vu3"},
        {{"body", "body-markup"}, "4821 Tom &amp; &lt;Jerry&gt;.vu3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.join(' ').toStdString());
        FakeNotificationService service(c.capabilities);
        ASSERT_TRUE(service.start());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        // The test runs no event loop between the two calls, so the second is made before it waits
        // for anything from the service.
        notifier.notify("Upload started in TARVOSync", "4821 Tom & <Jerry>.vu3",
                        kResources + "/icon/Icon.png");
        notifier.notify("ERROR", "connection Error, Make sure you are connected to Internet.",
                        QString());
        ASSERT_TRUE(service.waitFor(2));
        const auto& upload = service.received[0];
        EXPECT_EQ(upload.appName, "TARVOSync");
        // Zero asks for a new notification instead of replacing an earlier one.
        EXPECT_EQ(upload.replacesId, 0u);
        EXPECT_EQ(upload.appIcon, QUrl::fromLocalFile(kResources + "/icon/Icon.png").toString());
        EXPECT_EQ(upload.summary, "Upload started in TARVOSync");
        EXPECT_EQ(upload.body, c.body);
        EXPECT_TRUE(upload.actions.isEmpty());
        // -1 leaves it to the service how long the message stays on screen.
        EXPECT_EQ(upload.expireTimeout, -1);
        EXPECT_EQ(service.received[1].summary, "ERROR");
        EXPECT_EQ(service.received[1].body,
                  "connection Error, Make sure you are connected to Internet.");
        // An empty icon path stays empty and does not turn into a file address without a file.
        EXPECT_TRUE(service.received[1].appIcon.isEmpty());
    }
}

// With a click handler, messages carry the default action, and the service's report of a click
// on one of them (not on another program's message) reaches the handler.
TEST_F(Notifications, AClickOnAMessageReachesTheHandler) {
    FakeNotificationService service({"body", "actions"});
    ASSERT_TRUE(service.start());
    DBusNotifier notifier(QDBusConnection::sessionBus());
    int clicks = 0;
    notifier.setClickHandler([&] { ++clicks; });
    notifier.notify("TARVOSync", "your API key was refused. Open TARVOSync to log in again.",
                    QString());
    ASSERT_TRUE(service.waitFor(1));
    EXPECT_EQ(service.received[0].actions, (QStringList{"default", "Open TARVOSync"}));
    QTest::qWait(100);  // the service's answer, which names the message
    service.click(99);  // another program's message
    service.click(1, QStringLiteral("other"));
    QTest::qWait(200);
    EXPECT_EQ(clicks, 0);
    service.click(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 5000));
}

// A message with an action of its own (a complete project opens its folder) carries the default
// action even without a handler, and its click runs that action; a click on another message
// still reaches the handler.
TEST_F(Notifications, AMessagesOwnActionRunsOnItsClick) {
    FakeNotificationService service({"body", "actions"});
    ASSERT_TRUE(service.start());
    DBusNotifier notifier(QDBusConnection::sessionBus());
    int opened = 0;
    notifier.notify("Download complete", "p.vu3 is complete", QString(), [&] { ++opened; });
    ASSERT_TRUE(service.waitFor(1));
    EXPECT_EQ(service.received[0].actions, (QStringList{"default", "Open"}));
    QTest::qWait(100);  // the service's answer, which names the message
    service.click(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 5000));

    int clicks = 0;
    notifier.setClickHandler([&] { ++clicks; });
    notifier.notify("Upload started in TARVOSync", "4821 scene.vu3", QString());
    ASSERT_TRUE(service.waitFor(2));
    EXPECT_EQ(service.received[1].actions, (QStringList{"default", "Open TARVOSync"}));
    QTest::qWait(100);
    service.click(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 5000));
    service.click(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 2; }, 5000));
    EXPECT_EQ(clicks, 1);
}

TEST_F(Notifications, WithoutAServiceTheMessageIsLoggedAndLost) {
    TestLog log;
    // A precondition: with a service on the bus the message would be delivered, and the wait for
    // the warning would run out.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QString::fromLatin1(DBusNotifier::kService)));
    DBusNotifier notifier(QDBusConnection::sessionBus());
    notifier.notify("Upload started in TARVOSync", "4821 scene.vu3", QString());
    // The failure may come back from the bus only after notify has returned, so the log is checked
    // repeatedly while events are handled.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return log.count(
                       " - WARNING - DBusNotifier.notify() - the desktop's notification "
                       "service did not take a message: ") == 1;
        },
        10000))
        << log.text().toStdString();
}

// The client's own choice, on a desktop without a tray (offscreen has none): the dashboard's
// messages, a new upload and a site that cannot be reached, go to the notification service.
TEST_F(Notifications, WithoutATrayTheDashboardsMessagesGoToTheService) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    FakeNotificationService service({"body"});
    ASSERT_TRUE(service.start());

    FolderResources resources({kResources});
    ClientCrashReporter reporter;
    ClientServices::Options options;
    options.credentialStore = std::make_unique<MemoryCredentialStore>();
    options.swebUrl = QStringLiteral("http://127.0.0.1:9/");
    options.bridgePort = 0;
    ClientServices services(resources, reporter, std::move(options));
    RecordingDesktop desktop;
    RecordingDialogs dialogs;
    QMainWindow mainWindow;
    QSystemTrayIcon tray;
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    DashboardWindow::Options dashboardOptions;
    dashboardOptions.platform = Platform::Linux;
    dashboardOptions.swebUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    DashboardWindow dashboard(resources, services, {desktop, dialogs}, mainWindow, tray,
                              std::move(dashboardOptions));

    UploadRecord record;
    record.id = 4821;
    record.filename = QStringLiteral("scene.vu3");
    dashboard.notifyNewUpload(record);
    ASSERT_TRUE(service.waitFor(1));
    EXPECT_EQ(service.received[0].summary, "Upload started in TARVOSync");
    EXPECT_EQ(service.received[0].body, "4821 scene.vu3");
    EXPECT_EQ(service.received[0].appIcon,
              QUrl::fromLocalFile(kResources + "/icon/Icon.png").toString());

    services.updates().check();
    ASSERT_TRUE(service.waitFor(2));
    EXPECT_EQ(service.received[1].summary, "ERROR");
    EXPECT_EQ(service.received[1].body,
              "connection Error, Make sure you are connected to Internet.");
    EXPECT_EQ(service.received[1].appIcon,
              QUrl::fromLocalFile(kResources + "/icon/error.png").toString());
}

#include "notifier_test.moc"
