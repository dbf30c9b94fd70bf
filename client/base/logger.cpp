/*
 * Turns log calls from any thread into single-line records and passes them to a rotating file. The
 * one FileLogger holds a shared pointer to the current writer; initLogging opens a new writer and
 * swaps it in, and each log call takes its own reference before it formats and writes. The level
 * is only text in the record: no level is filtered out.
 */
#include "base/logger.h"

#include <QDir>
#include <algorithm>
#include <memory>
#include <mutex>

#include "base/rotatingfilewriter.h"

namespace tarvolog {
namespace {

class FileLogger final : public Logger {
  public:
    void debug(const QString& message) override { write("DEBUG", message); }
    void info(const QString& message) override { write("INFO", message); }
    void warning(const QString& message) override { write("WARNING", message); }
    void error(const QString& message) override { write("ERROR", message); }

    void setWriter(std::shared_ptr<RotatingFileWriter> writer) {
        std::lock_guard lock(m_mutex);
        m_writer = std::move(writer);
    }
    std::shared_ptr<RotatingFileWriter> writer() const {
        std::lock_guard lock(m_mutex);
        return m_writer;
    }

  private:
    void write(const char* level, const QString& message) {
        // The reference keeps this writer alive if initLogging replaces it during the write; the
        // old file closes when the last holder lets go. The logger's mutex is free again by now,
        // so slow disk access does not block the lookup.
        const auto target = writer();
        if (!target)
            return;
        target->write(formatRecord(QDateTime::currentDateTime(), level, message));
    }

    // Guards the pointer only. The writer has its own lock for the file.
    mutable std::mutex m_mutex;
    std::shared_ptr<RotatingFileWriter> m_writer;
};

FileLogger& fileLogger() {
    // Never destroyed: threads may still log while the process exits.
    static auto* instance = new FileLogger;
    return *instance;
}

}  // namespace

QString userDir() {
    return QDir::homePath();
}
QString userdirTarvosyncPath() {
    return QDir(userDir()).filePath(kTarvosyncUserDirname);
}

Logger& logger() {
    return fileLogger();
}

bool initLogging(QString* error) {
    return initLogging(userdirTarvosyncPath(), error);
}

bool initLogging(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Could not create the log folder %1").arg(folder);
        return false;
    }
    auto writer = std::make_shared<RotatingFileWriter>(QDir(folder).filePath(kLogFilename),
                                                       kMaxLogSize, kBackupCount);
    // Must come before setWriter: a writer that failed to open would drop every record handed to
    // it.
    if (!writer->open(error))
        return false;
    fileLogger().setWriter(std::move(writer));
    return true;
}

QString logFilePath() {
    const auto writer = fileLogger().writer();
    return writer ? writer->filePath() : QString();
}

QString escapeControlCharacters(const QString& text) {
    const auto needsEscape = [](QChar c) {
        // Judged per UTF-16 unit. The halves of a surrogate pair have a category of their own, so
        // an emoji passes through whole.
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    };
    // Most messages need no escape and are returned without building a second string.
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            escaped += c;
        } else if (c == QLatin1Char('\n')) {
            escaped += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            escaped += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            escaped += QLatin1String("\\t");
        } else if (c.unicode() < 0x80) {
            // Two hex digits are enough below 0x80: the delete character 0x7f becomes \x7f, and
            // 0x01 is padded to \x01.
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

QByteArray formatRecord(const QDateTime& time, const char* levelName, const QString& message) {
    // Not QDateTime::toString(format): Qt 5 formats through QLocale::system(), whose first use
    // from two threads at once can yield an empty time, and whose digits follow the user's
    // language (Arabic-Indic for Arabic). The log's time is always ASCII.
    const QDate date = time.date();
    const QTime clock = time.time();
    // Padded to a fixed width: five past nine, 3 seconds and 7 milliseconds give 09:05:03,007, so
    // records line up and sort as text.
    QByteArray record =
        QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d,%03d", date.year(), date.month(),
                          date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec())
            .toLatin1();
    record += " - ";
    record += levelName;
    record += " - ";
    // Escaped before the line ending is added, which leaves that ending as the only line break in
    // the record.
    record += escapeControlCharacters(message).toUtf8();
    record += kLineEnding;
    return record;
}

}  // namespace tarvolog
