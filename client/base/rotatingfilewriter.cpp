#include "base/rotatingfilewriter.h"

namespace tarvolog {

RotatingFileWriter::RotatingFileWriter(const QString& filePath, qint64 maxBytes, int backupCount)
    : m_filePath(filePath), m_maxBytes(maxBytes), m_backupCount(backupCount), m_file(filePath) {}

bool RotatingFileWriter::open(QString* error) {
    std::lock_guard lock(m_mutex);
    // Unbuffered: each record reaches the file in one write, so a crash loses no record.
    if (m_file.isOpen() || m_file.open(QIODevice::Append | QIODevice::Unbuffered))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(m_filePath, m_file.errorString());
    return false;
}

void RotatingFileWriter::write(const QByteArray& record) {
    std::lock_guard lock(m_mutex);
    if (shouldRollOver(record.size()))
        rollOver();
    if (!m_file.isOpen())
        return;
    m_file.write(record);
}

bool RotatingFileWriter::shouldRollOver(qint64 recordSize) const {
    if (m_maxBytes <= 0 || !m_file.isOpen())
        return false;
    // The size on disk, not a count of our own writes: another instance may append too.
    const qint64 size = m_file.size();
    // Rolling an empty file over would only push the oldest backup out for nothing.
    return size > 0 && size + recordSize >= m_maxBytes;
}

void RotatingFileWriter::rollOver() {
    m_file.close();
    for (int i = m_backupCount - 1; i >= 1; --i) {
        const QString source = backupName(i);
        if (!QFile::exists(source))
            continue;
        QFile::remove(backupName(i + 1));
        QFile::rename(source, backupName(i + 1));
    }
    if (m_backupCount > 0) {
        QFile::remove(backupName(1));
        QFile::rename(m_filePath, backupName(1));
    } else {
        QFile::remove(m_filePath);
    }
    // If a rename failed (a viewer holding the file on Windows), the log goes on in the old file.
    m_file.open(QIODevice::Append | QIODevice::Unbuffered);
}

QString RotatingFileWriter::backupName(int index) const {
    return m_filePath + QLatin1Char('.') + QString::number(index);
}

}  // namespace tarvolog
