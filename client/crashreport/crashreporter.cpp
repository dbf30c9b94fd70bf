/*
 * Forwards failures either to the crash-report client or to the application's exception handlers.
 */
#include "crashreport/crashreporter.h"

#include "base/exceptionhandler.h"
#include "crashreport/sentry.h"
#include "crashreport/sentryclient.h"

void ClientCrashReporter::captureException(const std::exception_ptr& failure) {
    // Asked first so that no description or stack trace is made while the client is off.
    if (sentry::isInitialized())
        sentry::captureException(describeException(failure), StackTrace::capture(1));
}

void ClientCrashReporter::addBreadcrumb(const QString& category, const QString& message) {
    sentry::addBreadcrumb(category, message, QStringLiteral("info"));
}

void ClientCrashReporter::handOn(const std::exception_ptr& failure) {
    handleUncaughtException(failure);
}

void ClientCrashReporter::setUser(const QJsonObject& user) {
    // Without a scope the user is dropped, not kept for a later start.
    if (sentry::Scope* scope = sentry::currentScope())
        scope->setUser(user);
}
