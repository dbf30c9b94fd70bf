#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QString>

#include <mutex>
#include <string>
#include <vector>

#include "base/stacktrace.h"
#include "crashreport/crashreporter.h"

// A crash reporter that keeps what it is told, for tests to read. Thread-safe. A failure handed
// on to the application's exception handlers, which the client would only log, fails the test
// unless the test takes it with clear().
class RecordingReporter final : public CrashReporter {
  public:
    RecordingReporter() = default;
    RecordingReporter(const RecordingReporter&) = delete;
    RecordingReporter& operator=(const RecordingReporter&) = delete;
    ~RecordingReporter() override {
        for (const ExceptionDescription& failure : m_handedOn)
            ADD_FAILURE() << "a failure was handed on to the exception handlers: "
                          << failure.type.toStdString() << ": " << failure.value.toStdString();
    }

    struct Breadcrumb {
        QString category;
        QString message;
    };

    void captureException(const std::exception_ptr& failure) override {
        const std::lock_guard lock(m_mutex);
        m_failures.push_back(describeException(failure));
    }
    void addBreadcrumb(const QString& category, const QString& message) override {
        const std::lock_guard lock(m_mutex);
        m_breadcrumbs.push_back({category, message});
    }
    void handOn(const std::exception_ptr& failure) override {
        const std::lock_guard lock(m_mutex);
        m_handedOn.push_back(describeException(failure));
    }

    void setUser(const QJsonObject& user) override {
        const std::lock_guard lock(m_mutex);
        m_users.push_back(user);
    }

    // The crash-report users set, in order.
    std::vector<QJsonObject> users() const {
        const std::lock_guard lock(m_mutex);
        return m_users;
    }
    // The messages of the captured failures, in order.
    std::vector<std::string> messages() const {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const ExceptionDescription& failure : m_failures)
            out.push_back(failure.value.toStdString());
        return out;
    }
    std::vector<ExceptionDescription> failures() const {
        const std::lock_guard lock(m_mutex);
        return m_failures;
    }
    // The failures handed on to the application's exception handlers, in order.
    std::vector<ExceptionDescription> handedOn() const {
        const std::lock_guard lock(m_mutex);
        return m_handedOn;
    }
    std::vector<Breadcrumb> breadcrumbs() const {
        const std::lock_guard lock(m_mutex);
        return m_breadcrumbs;
    }

    void clear() {
        const std::lock_guard lock(m_mutex);
        m_failures.clear();
        m_breadcrumbs.clear();
        m_handedOn.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<ExceptionDescription> m_failures;
    std::vector<Breadcrumb> m_breadcrumbs;
    std::vector<ExceptionDescription> m_handedOn;
    std::vector<QJsonObject> m_users;
};
