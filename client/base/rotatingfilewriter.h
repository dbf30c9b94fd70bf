#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <mutex>

namespace tarvolog {

// Appends whole records to a log file and rolls it over before a record would take it to
// maxBytes: "name.2" -> "name.3", "name.1" -> "name.2", "name" -> "name.1", then a new file.
// Thread-safe: one lock and one write per record, so records never interleave.
class RotatingFileWriter final {
  public:
    RotatingFileWriter(const QString& filePath, qint64 maxBytes, int backupCount);
    Q_DISABLE_COPY_MOVE(RotatingFileWriter)

    // Opens the file for appending. Returns false with *error filled when it cannot be opened.
    bool open(QString* error = nullptr);
    // Writes the record as given (the caller appends the line ending).
    void write(const QByteArray& record);

    QString filePath() const { return m_filePath; }

  private:
    bool shouldRollOver(qint64 recordSize) const;
    void rollOver();
    QString backupName(int index) const;

    const QString m_filePath;
    const qint64 m_maxBytes;
    const int m_backupCount;
    std::mutex m_mutex;
    QFile m_file;
};

}  // namespace tarvolog
