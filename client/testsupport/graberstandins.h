#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "downloads/downloadgraber.h"
#include "base/exceptionhandler.h"
#include "base/resources.h"

// What the tests of the downloader's controller and of the windows that hold controllers share.
namespace testsupport {

// Runs the event loop until the condition holds or the (generous) time is up.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Resources holding only the downloader, at the given path.
class GraberResource final : public ResourceLookup {
  public:
    explicit GraberResource(QString path) : m_path(std::move(path)) {}
    QString getResource(const QString& name) const override {
        if (name != graberFileName())
            throw ResourceNotFoundError(name);
        return m_path;
    }

  private:
    QString m_path;
};

// Takes the place of the application's exception handlers while it lives.
class RecordingHandler final : public ExceptionHandler {
  public:
    RecordingHandler() { installExceptionHandlers({this}); }
    ~RecordingHandler() override { installExceptionHandlers({}); }
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;

    void handle(const QString& type, const QString& value, const StackTrace&) override {
        types.push_back(type.toStdString());
        values.push_back(value.toStdString());
    }

    std::vector<std::string> types;
    std::vector<std::string> values;
};

}  // namespace testsupport
