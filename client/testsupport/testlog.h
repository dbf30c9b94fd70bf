#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "base/logger.h"

// The shared log, written to a folder of the test's own.
class TestLog {
  public:
    TestLog() { tarvolog::initLogging(m_dir.path()); }
    QString text() const {
        QFile file(tarvolog::logFilePath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString& needle) const { return text().count(needle); }

  private:
    QTemporaryDir m_dir;
};
