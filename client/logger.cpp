#include "logger.h"

#include <QDir>

// Placeholder writer: records go nowhere until the rotating file writer lands.
namespace tarvolog {
namespace {
class NullLogger final : public Logger {
public:
    void debug(const QString&) override {}
    void info(const QString&) override {}
    void warning(const QString&) override {}
    void error(const QString&) override {}
};
}  // namespace

QString USER_DIR() { return QDir::homePath(); }
QString USERDIR_TARVOSYNC_PATH() { return QDir(USER_DIR()).filePath(TARVOSYNC_USER_DIRNAME); }

Logger& logger() {
    static NullLogger instance;
    return instance;
}

bool initLogging(QString*) { return true; }
}  // namespace tarvolog
