#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The process-wide "TarvoSync" log: one rotating file writer in the user's TarvoSync folder.
// Every method may be called from any thread; each record is written whole.
namespace tarvolog {

inline constexpr const char* kLoggerName = "TarvoSync";
inline constexpr const char* kLogFilename = "tarvosync.log";
inline constexpr qint64 kMaxLogSize = 5242880;
inline constexpr int kBackupCount = 3;
// Records end as text files do on the system: CRLF on Windows, LF elsewhere.
#ifdef Q_OS_WIN
inline constexpr const char* kLineEnding = "\r\n";
#else
inline constexpr const char* kLineEnding = "\n";
#endif
inline constexpr const char* kTarvosyncUserDirname = "TarvoSync";

QString userDir();               // the user's home folder
QString userdirTarvosyncPath();  // userDir joined with kTarvosyncUserDirname

class Logger {
  public:
    virtual ~Logger() = default;
    virtual void debug(const QString& message) = 0;
    virtual void info(const QString& message) = 0;
    virtual void warning(const QString& message) = 0;
    virtual void error(const QString& message) = 0;
};

// The shared logger. Before initLogging() has succeeded, records go nowhere.
Logger& logger();

// Creates userdirTarvosyncPath (with parents) and attaches the rotating writer on
// kLogFilename inside it. Returns false with *error filled when the folder cannot be created
// or the file cannot be opened; the logger then keeps its previous writer.
bool initLogging(QString* error = nullptr);
// The same in another folder (tests, tools). Calling it again moves the log there.
bool initLogging(const QString& folder, QString* error = nullptr);

// The file the logger writes to, empty before initLogging() has succeeded.
QString logFilePath();

// One record as written: "2023-04-05 14:03:27,512 - INFO - message" and the line ending, with
// the message's control characters escaped (escapeControlCharacters).
QByteArray formatRecord(const QDateTime& time, const char* levelName, const QString& message);

// The text with its control characters written out, so that text from outside (a plugin's
// method name, a web API's message) stays on its record's one line and cannot forge another:
// line feed, carriage return and tab as \n, \r and \t, the other ASCII controls as \x1b, the
// other control characters and the line and paragraph separators as \u0085. Everything else,
// "é" and backslashes included, stays as it is.
QString escapeControlCharacters(const QString& text);

}  // namespace tarvolog
