#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "base/exceptionhandler.h"
#include "base/resources.h"
#include "crashreport/crashreporter.h"
#include "crashreport/sentry.h"

// What the application context is built from; fromBuild() gives the build's settings.
struct AppContextConfig {
    // Without windows (TARVOSync --headless): a QCoreApplication, which needs no display.
    bool headless = false;
    bool packaged = false;
    QString sentryDsn;  // never shown or logged
    QString version;
    QString environment;
    // Where resources are looked up; empty: beside the executable (see FolderResources).
    QStringList resourceFolders;
    // Handlers placed after the default one and before the crash-report handler.
    std::vector<std::shared_ptr<ExceptionHandler>> extraHandlers;

    static AppContextConfig fromBuild();
};

// The client's application context: owns the Qt application (a QApplication, or without
// windows a QCoreApplication), finds the resources, and
// hands every exception that escapes an event handler (slot, timer, event override) to the
// exception handlers in order; the client goes on running. In a packaged build the last
// handler is the crash-report handler, initialised here before any window exists.
class AppContext final : public ResourceLookup {
  public:
    // argc must outlive the context (Qt keeps a reference to it).
    AppContext(int& argc, char** argv, AppContextConfig config = AppContextConfig::fromBuild());
    ~AppContext() override;
    Q_DISABLE_COPY_MOVE(AppContext)

    QCoreApplication& app() const { return *m_app; }

    // Throws ResourceNotFoundError for a name without a file.
    QString getResource(const QString& relativeName) const override;
    const FolderResources& resources() const { return m_resources; }

    // The default handler (stderr and the log), the extra ones, then in a packaged build
    // the crash-report handler. Computed once.
    const std::vector<ExceptionHandler*>& exceptionHandlers() const { return m_handlers; }
    // The single crash-report handler, created at first use (initialised only when packaged).
    SentryExceptionHandler& sentry();

    // The run's one reporter of caught failures, for the windows and their services.
    CrashReporter& crashReporter() { return m_reporter; }

    // Sets the crash-report user when the client is initialised: {"id": ..., "email": ...}
    // with a null id for an account without one, or {} to empty it. Otherwise does nothing.
    void setSentryUser(const QJsonObject& user);

    // The operating system's name as reports carry it: "Windows", "Darwin", "Linux".
    static QString osName();

  private:
    void onSentryInit();

    AppContextConfig m_config;
    std::unique_ptr<QCoreApplication> m_app;
    FolderResources m_resources;
    StderrExceptionHandler m_defaultHandler;
    std::unique_ptr<SentryExceptionHandler> m_sentry;
    ClientCrashReporter m_reporter;
    std::vector<ExceptionHandler*> m_handlers;
};
