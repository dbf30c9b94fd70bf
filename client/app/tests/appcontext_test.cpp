/*
 * Builds a real AppContext around a fake command line, makes code fail in and out of its event
 * loop, and checks where each failure ends up. The fixture's config sends crash reports to an
 * in-test receiver, takes resources from a temporary folder and adds two recorders that share one
 * journal, so both the order and the content of the handling can be compared. Building a context
 * already writes to that journal, so tests that compare failures clear it first. Reports must be
 * flushed before the receiver is read. The tests without the fixture cover resource folders, the
 * platform's name and the build settings.
 */
#include "app/appcontext.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "base/appsettings.h"
#include "base/logger.h"
#include "client/build_settings.h"
#include "crashreport/sentryclient.h"
#include "envelopereceiver.h"

namespace {

// Upper bound for a flush, not a fixed wait; running into it fails the test.
constexpr int kDeliveryMs = 20000;

// Qt's application object keeps referring to argc and argv for as long as it lives, so they have
// static storage rather than being locals of makeContext.
int g_argc = 1;
char g_arg0[] = "appcontext_test";
char* g_argv[] = {g_arg0, nullptr};

// Its place in the unnamed namespace is part of the type name the handlers receive: the expected
// texts below read "(anonymous namespace)::TransferError". Moving it changes them.
struct TransferError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes what it is given to a shared journal, so that the order across handlers shows.
class Recorder final : public ExceptionHandler {
  public:
    // The journal is held by reference and must outlive the recorder. The fixture owns it, and
    // contexts are locals of the test bodies, so they go first.
    Recorder(QString name, QStringList& journal) : m_name(std::move(name)), m_journal(journal) {}
    void init() override { m_journal << m_name + QStringLiteral(" init"); }
    // An empty trace adds a second line, so the exact journal comparisons and line counts also
    // show that the exceptions arrived with a stack trace.
    void handle(const QString& type, const QString& value, const StackTrace& trace) override {
        m_journal << QStringLiteral("%1: %2: %3").arg(m_name, type, value);
        if (trace.isEmpty())
            m_journal << m_name + QStringLiteral(": no stack trace");
    }

  private:
    QString m_name;
    QStringList& m_journal;
};

class FailingHandler final : public ExceptionHandler {
  public:
    void handle(const QString&, const QString&, const StackTrace&) override {
        throw std::logic_error("handler failed");
    }
};

// An event override that throws, as a widget's paintEvent or a custom event might.
class ThrowingReceiver final : public QObject {
  public:
    // Only QEvent::User throws; other events keep QObject's handling, so the receiver otherwise
    // behaves normally.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw TransferError("event override failed");
        return QObject::event(e);
    }
};

// A file that can't be opened reads as empty, so a search for a log line then fails as an ordinary
// expectation.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile makes the file but not its path. The result is
// false when the file can't be opened.
bool touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

class AppContextTest : public ::testing::Test {
  protected:
    // The platform plugin is chosen when the GUI application is built, so this has to run before
    // the first context. A platform already set in the environment is kept.
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // gtest makes a new fixture for each test, so each one logs into a folder of its own. A failed
    // assertion here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(m_logDir.isValid());
        ASSERT_TRUE(tarvolog::initLogging(m_logDir.path()));
    }

    AppContextConfig config(bool packaged) {
        AppContextConfig config;
        config.packaged = packaged;
        // The receiver's address is set for unpackaged runs too, so when nothing arrives from a
        // development run, the packaged flag is the reason and not a missing address.
        config.sentryDsn = m_receiver.dsn();
        config.version = QStringLiteral("2.0.1");
        config.environment = QStringLiteral("production");
        config.resourceFolders = QStringList{m_resources.path()};
        config.extraHandlers = {std::make_shared<Recorder>(QStringLiteral("first"), m_journal),
                                std::make_shared<Recorder>(QStringLiteral("second"), m_journal)};
        return config;
    }
    std::unique_ptr<AppContext> makeContext(bool packaged) {
        return std::make_unique<AppContext>(g_argc, g_argv, config(packaged));
    }
    // Runs the event loop until the queued work is done; the loop's result.
    static int runEventLoop(AppContext& context) {
        // Zero-delay timers and queued calls set up before this are due ahead of the 50 ms timer,
        // so they run before the loop ends. A result of 0 also shows that an exception thrown
        // meanwhile did not end the loop with another code.
        QTimer::singleShot(50, &context.app(), [] { QCoreApplication::exit(0); });
        return context.app().exec();
    }
    QList<QJsonObject> receivedEvents() {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // can't be used in a function that returns a list.
        EXPECT_TRUE(sentry::flush(kDeliveryMs));
        QList<QJsonObject> events;
        for (const auto& envelope : m_receiver.envelopes())
            events << envelope.event;
        return events;
    }

    EnvelopeReceiver m_receiver;
    QTemporaryDir m_resources;
    QTemporaryDir m_logDir;
    QStringList m_journal;
};

// Absent keys give an undefined value at each step and an empty string at the end. An exception
// without a message, such as `throw 42`, reads as empty too.
QString exceptionValue(const QJsonObject& event) {
    return event[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("value")]
        .toString();
}

}  // namespace

TEST_F(AppContextTest, APackagedBuildInitialisesItsHandlersWithTheCrashReportHandlerLast) {
    auto context = makeContext(true);
    const auto& handlers = context->exceptionHandlers();
    // One handler for stderr, the two recorders from the config and the crash-report handler. The
    // recorders' init lines below confirm that the extras keep the config's order.
    ASSERT_EQ(handlers.size(), 4u);
    EXPECT_NE(dynamic_cast<StderrExceptionHandler*>(handlers[0]), nullptr);
    EXPECT_EQ(handlers[3], &context->sentry());
    EXPECT_EQ(&context->sentry(), &context->sentry());
    EXPECT_EQ(m_journal, (QStringList{"first init", "second init"}));
    ASSERT_NE(context->sentry().scope(), nullptr);
    EXPECT_NE(qobject_cast<QApplication*>(&context->app()), nullptr);
    // Closing the last window must not end the client; only an explicit exit does.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(AppContextTest, AHeadlessContextNeedsNoDisplayAndKeepsTheExceptionHook) {
    // No platform plugin is loaded at all: the test would fail on this one if it were.
    qputenv("QT_QPA_PLATFORM", "no-such-platform");
    auto settings = config(false);
    settings.headless = true;
    AppContext context(g_argc, g_argv, settings);
    // Put back at once: later tests in this process read the variable when they build their own
    // application, and SetUpTestSuite won't run again to set it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A null cast means that the application object is a plain core application without GUI
    // support.
    EXPECT_EQ(qobject_cast<QGuiApplication*>(&context.app()), nullptr);
    m_journal.clear();
    QTimer::singleShot(0, [] { throw std::runtime_error("headless slot failed"); });
    EXPECT_EQ(runEventLoop(context), 0);
    EXPECT_EQ(m_journal, (QStringList{"first: std::runtime_error: headless slot failed",
                                      "second: std::runtime_error: headless slot failed"}));
}

TEST_F(AppContextTest, ExceptionsEscapingEventHandlersReachTheHandlersInOrderAndTheClientRuns) {
    auto context = makeContext(true);
    m_journal.clear();
    ThrowingReceiver receiver;
    QTimer repeating;
    int repeatingTicks = 0;
    // The first tick throws, the second does nothing and the third exits with 3. A result of 3
    // from exec() therefore proves that the timer survived its own exception; the guard timer
    // below would give 1.
    QObject::connect(&repeating, &QTimer::timeout, [&] {
        if (++repeatingTicks == 1)
            throw TransferError("signal slot failed");
        if (repeatingTicks == 3)
            QCoreApplication::exit(3);  // it went on ticking
    });

    QTimer::singleShot(0, [] { throw std::runtime_error("timer slot failed"); });
    // An int is no std::exception, so there is a type name but no message. This is the "int: "
    // entry in the expected list, trailing space included.
    QMetaObject::invokeMethod(
        &context->app(), [] { throw 42; }, Qt::QueuedConnection);
    // postEvent takes ownership of the event, which is why it is allocated with new and not
    // deleted here.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    repeating.start(5);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });  // a stuck loop fails, not hangs

    EXPECT_EQ(context->app().exec(), 3);

    // Each exception went to the first handler, then the second, before the next exception.
    ASSERT_EQ(m_journal.size(), 8) << m_journal.join('\n').toStdString();
    // Four exceptions seen by two recorders make eight lines, read here in pairs: an even index
    // holds the first handler's line, the next one the second's for the same exception.
    QStringList exceptions;
    for (int i = 0; i < m_journal.size(); i += 2) {
        ASSERT_TRUE(m_journal[i].startsWith(QStringLiteral("first: ")))
            << m_journal[i].toStdString();
        // Drops the seven characters of "first: ", leaving the type and message to compare with
        // the second handler's line.
        exceptions << m_journal[i].mid(7);
        EXPECT_EQ(m_journal[i + 1], QStringLiteral("second: ") + exceptions.last());
    }
    // The order among the four sources is not part of the check, only the order within each pair,
    // so the list is sorted before comparing.
    exceptions.sort();
    EXPECT_EQ(exceptions, (QStringList{
                              "(anonymous namespace)::TransferError: event override failed",
                              "(anonymous namespace)::TransferError: signal slot failed",
                              "int: ",
                              "std::runtime_error: timer slot failed",
                          }));

    // The crash-report handler, last, reported each one with the scope set at start-up.
    const auto events = receivedEvents();
    ASSERT_EQ(events.size(), 4);
    QStringList values;
    for (const QJsonObject& event : events) {
        values << exceptionValue(event);
        EXPECT_EQ(event[QStringLiteral("extra")].toObject(),
                  (QJsonObject{{QStringLiteral("os"), AppContext::osName()}}));
        // No test code has called setSentryUser here, so the user must be empty.
        EXPECT_EQ(event[QStringLiteral("user")].toObject(), QJsonObject());
        EXPECT_EQ(event[QStringLiteral("release")], QStringLiteral("2.0.1"));
        EXPECT_EQ(event[QStringLiteral("environment")], QStringLiteral("production"));
    }
    values.sort();
    // The empty value belongs to the thrown int, which has no message to report.
    EXPECT_EQ(values, (QStringList{"", "event override failed", "signal slot failed",
                                   "timer slot failed"}));
}

TEST_F(AppContextTest, AFailingHandlerDoesNotKeepTheNextOnesFromTheirTurn) {
    auto settings = config(false);
    // Placed ahead of both recorders, so its logic_error is thrown before either of them has had
    // its turn. Their lines and the loop's result of 0 show that it stops neither the other
    // handlers nor the loop.
    settings.extraHandlers.insert(settings.extraHandlers.begin(),
                                  std::make_shared<FailingHandler>());
    AppContext context(g_argc, g_argv, settings);
    m_journal.clear();
    QTimer::singleShot(0, [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(runEventLoop(context), 0);
    EXPECT_EQ(m_journal,
              (QStringList{"first: std::runtime_error: boom", "second: std::runtime_error: boom"}));
}

TEST_F(AppContextTest, ItsReporterSendsEachFailureOnceByOneRouteOrTheOther) {
    auto context = makeContext(true);
    m_journal.clear();
    CrashReporter& reporter = context->crashReporter();
    try {
        throw std::runtime_error("dealt with where it happened");
    } catch (...) {
        // std::current_exception() gives the exception only while it is being handled, so both
        // calls are made inside their catch blocks.
        reporter.captureException(std::current_exception());
    }
    try {
        throw std::runtime_error("let go by a window");
    } catch (...) {
        // handOn does its work before it returns: the journal is compared without running the
        // event loop. The crash-report handler is one of the handlers it reaches, so this failure
        // needs no captureException as well; calling both would report it twice.
        reporter.handOn(std::current_exception());
    }
    // Only the failure handed on goes through the exception handlers (and so is written out).
    EXPECT_EQ(m_journal, (QStringList{"first: std::runtime_error: let go by a window",
                                      "second: std::runtime_error: let go by a window"}));
    QStringList values;
    for (const QJsonObject& event : receivedEvents())
        values << exceptionValue(event);
    values.sort();
    EXPECT_EQ(values, (QStringList{"dealt with where it happened", "let go by a window"}));
}

TEST_F(AppContextTest, TheEleventhUncaughtExceptionOfAMinuteIsNotReported) {
    auto context = makeContext(true);
    m_journal.clear();
    // The counter is captured by value, since the lambdas run after the for loop has ended. All
    // eleven fire in one short run of the event loop, well inside a minute.
    for (int n = 1; n <= 11; ++n)
        QTimer::singleShot(0, [n] { throw std::runtime_error("failure " + std::to_string(n)); });
    EXPECT_EQ(runEventLoop(*context), 0);
    // Eleven exceptions times two recorders give 22 lines, against ten reports: the limit holds
    // back the crash report alone.
    EXPECT_EQ(m_journal.size(), 22) << "the other handlers see every one";
    EXPECT_EQ(receivedEvents().size(), 10);
}

TEST_F(AppContextTest, TheCrashReportUserFollowsSetSentryUser) {
    auto context = makeContext(true);
    // The null id must survive as a JSON null. It stands for a user known by e-mail only, so
    // dropping the key would lose a distinction.
    context->setSentryUser({{QStringLiteral("id"), QJsonValue::Null},
                            {QStringLiteral("email"), QStringLiteral("ana@studio.example")}});
    QTimer::singleShot(0, [] { throw std::runtime_error("with user"); });
    EXPECT_EQ(runEventLoop(*context), 0);
    // Waits for the first report to be delivered before the user changes, so the two reports can't
    // mix their users.
    ASSERT_TRUE(sentry::flush(kDeliveryMs));
    context->setSentryUser({});  // a refused key
    QTimer::singleShot(0, [] { throw std::runtime_error("without user"); });
    EXPECT_EQ(runEventLoop(*context), 0);

    auto events = receivedEvents();
    ASSERT_EQ(events.size(), 2);
    // Arrival order is not assumed; the two events are told apart by their message.
    if (exceptionValue(events[0]) != QLatin1String("with user"))
        std::swap(events[0], events[1]);
    const QJsonObject user = events[0][QStringLiteral("user")].toObject();
    // Checked before isNull() so that a failure tells an absent key from one with the wrong value:
    // an absent key reads as undefined, which is not null.
    ASSERT_TRUE(user.contains(QStringLiteral("id")));
    EXPECT_TRUE(user[QStringLiteral("id")].isNull());
    EXPECT_EQ(user[QStringLiteral("email")], QStringLiteral("ana@studio.example"));
    EXPECT_EQ(events[1][QStringLiteral("user")].toObject(), QJsonObject());
}

TEST_F(AppContextTest, ADevelopmentRunLogsTheSameAndSendsNoCrashReport) {
    auto context = makeContext(false);
    // The stderr handler and the two recorders; the crash-report handler is not in the list of an
    // unpackaged run.
    ASSERT_EQ(context->exceptionHandlers().size(), 3u);
    EXPECT_EQ(context->sentry().scope(), nullptr);
    context->setSentryUser({{QStringLiteral("id"), 7}});  // nothing to set: no error
    // With crash reporting off, breadcrumbs and the user must still be accepted quietly, so
    // callers need not ask which kind of run it is.
    sentry::addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("status 200"));
    m_journal.clear();
    QTimer::singleShot(0, [] { throw std::runtime_error("development failure"); });
    EXPECT_EQ(runEventLoop(*context), 0);
    EXPECT_EQ(m_journal.size(), 2);
    EXPECT_TRUE(receivedEvents().isEmpty());
    // The line ending is part of the search, so the message must be the last thing on its line in
    // the log.
    EXPECT_TRUE(
        readFile(tarvolog::logFilePath())
            .contains(
                QByteArray(
                    " - ERROR - ExceptionHook - uncaught std::runtime_error: development failure") +
                tarvolog::kLineEnding));
}

TEST_F(AppContextTest, TheDefaultHandlerWritesTypeMessageAndStackTrace) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    StderrExceptionHandler handler(stream);
    handler.handle(QStringLiteral("std::runtime_error"), QStringLiteral("disk full"),
                   StackTrace::capture());
    // C requires a repositioning call between writing to a stream and reading from it; this one
    // also returns to the start.
    std::rewind(stream);
    char buffer[8192] = {};
    // One byte is left unread so that the zeroed buffer stays terminated. Longer output is cut,
    // which does no harm as the checks look at its beginning.
    const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    const QString text = QString::fromLocal8Bit(buffer, static_cast<int>(size));
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Uncaught exception std::runtime_error: disk full\n")))
        << text.toStdString();
#if defined(__GLIBC__)
    // The trace's text is checked only with glibc; elsewhere just the heading line above is
    // required. Frames are numbered from 0 and followed by a hexadecimal address.
    EXPECT_TRUE(text.contains(QStringLiteral("Stack trace")));
    EXPECT_TRUE(text.contains(QStringLiteral("  #0 0x"))) << text.toStdString();
#endif
}

TEST_F(AppContextTest, WithoutAContextTheHookStillWritesTheException) {
    { auto context = makeContext(false); }
    try {
        throw std::out_of_range("no context");
    } catch (...) {
        // Takes no argument, so it must be called while the exception is being handled. The
        // context made above is already destroyed, which leaves the log, set up by the fixture, as
        // the place to look.
        handleUncaughtException();
    }
    EXPECT_TRUE(readFile(tarvolog::logFilePath())
                    .contains("ExceptionHook - uncaught std::out_of_range: no context"));
}

TEST_F(AppContextTest, ResourcesAreFoundByRelativeNameOrFailWithNotFound) {
    ASSERT_TRUE(touch(m_resources.filePath(QStringLiteral("style.css"))));
    ASSERT_TRUE(touch(m_resources.filePath(QStringLiteral("icon/Icon.png"))));
    auto context = makeContext(false);
    EXPECT_EQ(context->getResource(QStringLiteral("style.css")),
              m_resources.filePath(QStringLiteral("style.css")));
    EXPECT_EQ(context->getResource(QStringLiteral("icon/Icon.png")),
              m_resources.filePath(QStringLiteral("icon/Icon.png")));
    // The empty name is refused as well, although joined to the folder it would lead to something
    // that exists.
    for (const QString& missing :
         {QStringLiteral("logo.tool.png"), QStringLiteral("icon/Missing.png"), QString()}) {
        SCOPED_TRACE(missing.toStdString());
        try {
            context->getResource(missing);
            ADD_FAILURE() << "no ResourceNotFoundError";
        } catch (const ResourceNotFoundError& e) {
            EXPECT_EQ(e.relativeName(), missing);
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(missing));
        }
    }
}

TEST(ResourceFolders, TheBuildTreeAndTheInstalledLayoutsAreBothFound) {
    QTemporaryDir root;
    // programDir is where the executable would be, and resource is the file that must be found
    // from there. Both are relative to the temporary root.
    struct Case {
        const char* programDir;
        const char* resource;
    };
    const Case cases[] = {
        {"build/client", "build/client/resources/style.css"},              // build tree, Windows
        {"prefix/bin", "prefix/share/tarvosync/resources/icon/Icon.png"},  // installed
        {"prefix/bin", "prefix/libexec/tarvosync/tarvosync-graber"},       // installed program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        ASSERT_TRUE(touch(root.filePath(QString::fromLatin1(c.resource))));
        const auto resources =
            FolderResources::besideApplication(root.filePath(QString::fromLatin1(c.programDir)));
        // Takes the last part of the path. The icon is asked for as "icon/Icon.png" because the
        // lookup is relative to the resources folder, while the other two files lie directly in
        // theirs.
        const QString name = QString::fromLatin1(c.resource).section(QLatin1Char('/'), -1);
        const QString relative =
            name == QLatin1String("Icon.png") ? QStringLiteral("icon/Icon.png") : name;
        EXPECT_EQ(resources.getResource(relative), root.filePath(QString::fromLatin1(c.resource)));
    }
    // The folder beside the program wins over the installed ones.
    ASSERT_TRUE(touch(root.filePath("prefix/bin/resources/style.css")));
    // With the same name present in both places, only the search order decides which path comes
    // back.
    ASSERT_TRUE(touch(root.filePath("prefix/share/tarvosync/resources/style.css")));
    EXPECT_EQ(
        FolderResources::besideApplication(root.filePath("prefix/bin")).getResource("style.css"),
        root.filePath("prefix/bin/resources/style.css"));
}

TEST_F(AppContextTest, ByDefaultResourcesAreLookedUpBesideTheExecutable) {
    AppContextConfig settings = config(false);
    // An empty list is what selects the default folders; the fixture's config would otherwise name
    // the temporary one.
    settings.resourceFolders.clear();
    AppContext context(g_argc, g_argv, settings);
    // applicationDirPath() needs an application object, so it is asked after the context has been
    // built.
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    EXPECT_EQ(context.resources().folders().first(), beside);
    // The build copies the resources (with the downloader) beside the test program.
    EXPECT_TRUE(QFileInfo(beside).isDir());
#ifdef TARVO_TEST_HAVE_GRABER
#ifdef Q_OS_WIN
    const QString graber = QStringLiteral("tarvosync-graber.exe");
#else
    const QString graber = QStringLiteral("tarvosync-graber");
#endif
    EXPECT_TRUE(QFileInfo(context.getResource(graber)).isExecutable());
#endif
}

TEST(OperatingSystemName, IsThePlatformsOwnName) {
#if defined(Q_OS_LINUX)
    EXPECT_EQ(AppContext::osName(), QStringLiteral("Linux"));
#elif defined(Q_OS_WIN)
    EXPECT_EQ(AppContext::osName(), QStringLiteral("Windows"));
#elif defined(Q_OS_MACOS)
    // macOS goes by its kernel's name here, not its product name. The crash reports carry this
    // value as "os".
    EXPECT_EQ(AppContext::osName(), QStringLiteral("Darwin"));
#endif
}

TEST(BuildSettings, ComeFromTheBuildAndWebAddressesMayBeOverriddenInDevelopment) {
    EXPECT_EQ(appsettings::version(), QString::fromUtf8(client::build::kVersion));
    EXPECT_EQ(appsettings::environment(), QString::fromUtf8(client::build::kEnvironment));
    EXPECT_EQ(appsettings::packaged(), client::build::kPackaged);
    struct Case {
        const char* variable;
        QString (*read)();
        const char* built;
        const char* overridden;
        const char* expected;
    };
    const Case cases[] = {
        {"TARVOSYNC_SWEB_URL", appsettings::swebUrl, client::build::kSwebUrl,
         "http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"TARVOSYNC_DOC_URL", appsettings::docUrl, client::build::kDocUrl,
         "http://127.0.0.1:8080/docs", "http://127.0.0.1:8080/docs"},
        {"TARVOSYNC_INSTALLER_URL", appsettings::installerUrl, client::build::kInstallerUrl,
         "http://127.0.0.1:8080/setup.exe", "http://127.0.0.1:8080/setup.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // Clears a value inherited from the developer's shell, which would otherwise hide the
        // built-in address.
        qunsetenv(c.variable);
        QString built = QString::fromUtf8(c.built);
        // The site address is returned with exactly one slash added when it lacks one, so the
        // built value is adjusted the same way. The other two addresses come back unchanged.
        if (c.read == appsettings::swebUrl && !built.endsWith('/'))
            built += '/';
        EXPECT_EQ(c.read(), built);
        qputenv(c.variable, c.overridden);
        // A packaged build ignores the variable. In development the second read sees the new
        // value, so the address must not be cached after the first.
        EXPECT_EQ(c.read(), client::build::kPackaged ? built : QString::fromLatin1(c.expected));
        qunsetenv(c.variable);
    }
}
