/*
 * Presents a slice of a file as a device of its own, whose position 0 is byte m_start of the file.
 * Opening places the file at the slice's start, and each read is cut at the slice's end and keeps
 * the two positions in step. Read failures are remembered in m_failed until the next open.
 */
#include "file_window_device.h"

namespace tus {

FileWindowDevice::FileWindowDevice(const QString& path, qint64 start, qint64 length,
                                   QObject* parent)
    : QIODevice(parent), m_file(path), m_start(start), m_length(length) {}

bool FileWindowDevice::open(OpenMode mode) {
    // Only the two access bits are compared, so extra flags such as Text pass, while write access
    // or no access at all is refused.
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("The window of %1 is read-only").arg(m_file.fileName()));
        return false;
    }
    m_failed = false;
    // Unbuffered on both levels: the reader's own buffer is the only copy of the bytes.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(
            QStringLiteral("Could not open %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return false;
    }
    if (!m_file.seek(m_start)) {
        setErrorString(QStringLiteral("Could not seek in %1: %2")
                           .arg(m_file.fileName(), m_file.errorString()));
        m_file.close();
        return false;
    }
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileWindowDevice::close() {
    QIODevice::close();
    m_file.close();
}

bool FileWindowDevice::seek(qint64 pos) {
    // The position m_length is allowed: it is the end of the window, where reads give 0.
    if (pos < 0 || pos > m_length || !QIODevice::seek(pos))
        return false;
    return m_file.seek(m_start + pos);
}

qint64 FileWindowDevice::readData(char* data, qint64 maxSize) {
    // With start 100, length 50 and position 40, a request for 64 bytes is cut to 10, read from
    // file byte 140.
    const qint64 wanted = qMin(maxSize, m_length - pos());
    if (wanted <= 0)
        return 0;
    if (m_file.pos() != m_start + pos() && !m_file.seek(m_start + pos())) {
        return fail(QStringLiteral("Could not seek in %1: %2")
                        .arg(m_file.fileName(), m_file.errorString()));
    }
    const qint64 got = m_file.read(data, wanted);
    if (got < 0) {
        return fail(
            QStringLiteral("Could not read %1: %2").arg(m_file.fileName(), m_file.errorString()));
    }
    // Zero bytes inside the window mean that the file is too short. Returning 0 would look like
    // the window's normal end, so this is an error: with start 100 and length 50, a file of 120
    // bytes gives 20 bytes and then fails at byte 120.
    if (got == 0) {
        return fail(QStringLiteral("%1 ended at byte %2, before the %3 bytes to upload")
                        .arg(m_file.fileName())
                        .arg(m_start + pos())
                        .arg(m_start + m_length));
    }
    return got;
}

qint64 FileWindowDevice::writeData(const char*, qint64) {
    return -1;
}

qint64 FileWindowDevice::fail(const QString& message) {
    m_failed = true;
    setErrorString(message);
    return -1;
}

}  // namespace tus
