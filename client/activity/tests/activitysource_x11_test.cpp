// The X11 source against a real X server of the test's own (Xvfb) with a window manager that
// names the active window (openbox), stand-in applications raised with xdotool, and a
// screensaver service of the test's own on a private session bus (dbus-run-session).
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "activity/activitymonitor.h"
#include "activity/activitysource.h"
#include "base/logger.h"

using namespace std::chrono_literals;

namespace {

// The screensaver service of a desktop, as far as the source asks it.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

  public:
    // Read afresh on every call, so a test changes the desktop's answer by setting it while the
    // service stays registered.
    bool active = false;

  public slots:
    bool GetActive() { return active; }
};

// Whether the condition comes true within the time, the event loop running meanwhile.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    // The condition is checked before the deadline: one that already holds returns without
    // waiting, and even a timeout of 0 checks it once.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Gives the program's trimmed output. Empty means that it printed nothing, did not start or ran
// past 10 seconds; the exit code is not looked at, so callers that poll take empty as "not yet".
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Each test gets its own X server, window manager and directory, so windows and focus do not carry
// over from one test to the next.
class X11SourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(tarvolog::initLogging(m_dir.filePath("log")));
        // Either variable can mark a Wayland session, for which the source answers NotAvailable
        // (see the last test); a desktop's own values must not reach these tests.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output: "99" and a newline become DISPLAY ":99" below.
        m_x.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1024x768x24")});
        ASSERT_TRUE(m_x.waitForStarted(10000));
        QByteArray display;
        // The number may arrive in pieces, so only the newline ends the reading; 100 rounds of 100
        // ms allow about 10 seconds.
        for (int i = 0; i < 100 && !display.endsWith('\n'); ++i) {
            m_x.waitForReadyRead(100);
            display += m_x.readAllStandardOutput();
        }
        ASSERT_FALSE(display.trimmed().isEmpty()) << "Xvfb named no display";
        qputenv("DISPLAY", ":" + display.trimmed());
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(m_wm.waitForStarted(10000));
        // A started process is not yet a ready one. The root window carries this property once a
        // window manager has taken over, and raise() depends on that.
        ASSERT_TRUE(eventually(
            [&] {
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QLatin1String("window id"));
            },
            10000));
    }

    // Clients go before the server they are connected to. This also runs after a failed SetUp or a
    // server the test has already killed; kill and wait then have nothing to do.
    void TearDown() override {
        for (auto& app : m_apps)
            app->kill(), app->waitForFinished(5000);
        m_wm.kill();
        m_wm.waitForFinished(5000);
        m_x.kill();
        m_x.waitForFinished(5000);
    }

    // Starts the stand-in under `name` and returns its window, raised.
    QString startApplication(const QString& name) {
        const QString link = m_dir.filePath(name);
        QFile::link(QStringLiteral(ACTIVITY_STANDIN_PATH), link);
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform inherited from the test's environment, such as offscreen, would open no
        // window on the X server.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        app->setProcessEnvironment(environment);
        app->start(link, {QStringLiteral("window of ") + name});
        app->waitForStarted(10000);
        // Kept beyond this call because a QProcess kills its program when it is destroyed.
        m_apps.push_back(std::move(app));
        QString window;
        // The window appears some time after the process starts. The search can print several ids,
        // one to a line, and the first is taken; with none after 100 tries the result is empty.
        for (int i = 0; i < 100 && window.isEmpty(); ++i) {
            window =
                run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                QStringLiteral("window of ") + name})
                    .section(QLatin1Char('\n'), 0, 0);
            if (window.isEmpty())
                QTest::qWait(100);
        }
        raise(window);
        return window;
    }

    // With --sync the tool returns once the window is active; the source may notice later, so
    // tests still wait with eventually().
    void raise(const QString& window) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    }

    // Declared first and so destroyed last, after the processes that run from its links.
    QTemporaryDir m_dir;
    QProcess m_x;
    QProcess m_wm;
    std::vector<std::unique_ptr<QProcess>> m_apps;
};

TEST_F(X11SourceTest, TheRaisedWindowsProgramIsTheActiveProcess) {
    const auto source = createSystemActivitySource();
    const QString blender = startApplication(QStringLiteral("blender"));
    ASSERT_TRUE(eventually(
        [&] { return source->sample().activeProcess == QStringLiteral("blender"); }, 10000));
    EXPECT_EQ(source->sample().status, ActivitySample::Status::Ok);

    startApplication(QStringLiteral("notes"));
    ASSERT_TRUE(eventually(
        [&] { return source->sample().activeProcess == QStringLiteral("notes"); }, 10000));
    // Back to a program that is already running: the answer has to follow the active window, not
    // the newest process.
    raise(blender);
    ASSERT_TRUE(eventually(
        [&] { return source->sample().activeProcess == QStringLiteral("blender"); }, 10000));
}

TEST_F(X11SourceTest, TheMonitorSaysWhileIWorkWhenAListedApplicationIsRaised) {
    const auto source = createSystemActivitySource();
    QTemporaryDir dir;
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    ActivitySettings settings(store);
    SteadyActivityClock clock;
    ActivityMonitor monitor(*source, settings, clock);
    monitor.start();
    const QString notes = startApplication(QStringLiteral("notes"));
    // Schedule already holds at the start, so eventually() would pass at once; the fixed wait
    // gives the monitor time to react to the unlisted program.
    QTest::qWait(3000);
    EXPECT_EQ(monitor.state().kind, ActivityState::Kind::Schedule);

    // Created after the first phase, so it counts just the changes to Working and back.
    QSignalSpy changed(&monitor, &ActivityMonitor::stateChanged);
    startApplication(QStringLiteral("blender"));
    // Within 5 seconds of the switch; the wait allows for a loaded machine.
    ASSERT_TRUE(
        eventually([&] { return monitor.state().kind == ActivityState::Kind::Working; }, 15000));
    // The state carries the application's display name, "Blender", where the sample has the
    // process name "blender".
    EXPECT_EQ(monitor.state().application, QStringLiteral("Blender"));
    raise(notes);
    ASSERT_TRUE(
        eventually([&] { return monitor.state().kind == ActivityState::Kind::Schedule; }, 15000));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(X11SourceTest, TheTimeSinceTheLastInputRestartsWithInput) {
    const auto source = createSystemActivitySource();
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")});
    QTest::qWait(1500);
    const auto idle = source->sample().sinceLastInput;
    ASSERT_TRUE(idle.has_value());
    // The wait was 1500 ms; the bound leaves 100 ms of tolerance.
    EXPECT_GE(*idle, 1400ms);
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200")});
    const auto after = source->sample().sinceLastInput;
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(*after, *idle);
    EXPECT_LT(*after, 1000ms);
}

TEST_F(X11SourceTest, TheLockComesFromTheDesktopsScreensaverService) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (the test runs under dbus-run-session)";
    FakeScreenSaver screensaver;
    // The object is registered before the service name, so whoever finds the name finds the object
    // too.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screensaver,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    const auto source = createSystemActivitySource();
    // An unknown lock is an empty optional and differs from false, so this waits for a real answer
    // from the service.
    ASSERT_TRUE(
        eventually([&] { return source->sample().locked == std::optional<bool>(false); }, 10000));
    screensaver.active = true;
    ASSERT_TRUE(
        eventually([&] { return source->sample().locked == std::optional<bool>(true); }, 10000));
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    // Gone: its last answer goes stale, the lock is unknown again.
    ASSERT_TRUE(eventually([&] { return !source->sample().locked.has_value(); }, 15000));
}

TEST_F(X11SourceTest, ALostDisplayFails) {
    const auto source = createSystemActivitySource();
    // Shows that the display worked first, so the later Failed comes from its loss.
    ASSERT_EQ(source->sample().status, ActivitySample::Status::Ok);
    m_x.kill();
    m_x.waitForFinished(5000);
    ASSERT_TRUE(eventually(
        [&] { return source->sample().status == ActivitySample::Status::Failed; }, 10000));
}

// Uses no fixture, so no server is started. The environment belongs to the whole process, hence
// DISPLAY is saved here and put back at the end.
TEST(X11SourceWithoutX, WaylandOrNoDisplayIsNotAvailable) {
    const QByteArray display = qgetenv("DISPLAY");
    // With a display named, only the Wayland variables can make the source unavailable; each is
    // tried alone.
    qputenv("DISPLAY", ":0");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(createSystemActivitySource()->sample().status, ActivitySample::Status::NotAvailable);
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(createSystemActivitySource()->sample().status, ActivitySample::Status::NotAvailable);
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("DISPLAY");
    const ActivitySample sample = createSystemActivitySource()->sample();
    EXPECT_EQ(sample.status, ActivitySample::Status::NotAvailable);
    EXPECT_EQ(sample.reason, QStringLiteral("no X display"));
    qputenv("DISPLAY", display);
}

}  // namespace

#include "activitysource_x11_test.moc"
