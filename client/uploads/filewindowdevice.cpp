/*
 * Serves a slice of a file from a block held in memory. A read copies out of the block when it
 * covers the current position, and otherwise has fill() load a new block beginning there. Seeking
 * moves only the device's position, since fill() places the file itself before reading. Failures
 * set m_failed and the error text, and opening again clears the flag.
 */
#include "filewindowdevice.h"

#include <cstring>

#include "uploads/regularfile.h"

namespace tus {

FileWindowDevice::FileWindowDevice(const QString& path, qint64 start, qint64 length,
                                   QObject* parent)
    : QIODevice(parent), m_path(path), m_start(start), m_length(length) {}

bool FileWindowDevice::open(OpenMode mode) {
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("The window of %1 is read-only").arg(m_path));
        return false;
    }
    m_failed = false;
    // Unbuffered on both levels: the read-ahead block is the only buffer. Opened anew for each
    // chunk, so a FIFO put in the file's place meanwhile must not hold the upload.
    QString error;
    if (!openRegularFile(m_path, m_file, &error)) {
        setErrorString(error);
        return false;
    }
    // An empty block covers no position, so the first read after opening has to fill it, and no
    // bytes from an earlier opening are served.
    m_block.clear();
    m_blockStart = 0;
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileWindowDevice::close() {
    QIODevice::close();
    m_file.close();
    m_block.clear();
}

bool FileWindowDevice::seek(qint64 pos) {
    return pos >= 0 && pos <= m_length && QIODevice::seek(pos);
}

qint64 FileWindowDevice::readData(char* data, qint64 maxSize) {
    const qint64 at = pos();
    if (maxSize <= 0 || at >= m_length)
        return 0;
    // For a window of 300000 bytes read in order, the first block holds 262144 bytes, and the read
    // at position 262144 loads the remaining 37856.
    if ((at < m_blockStart || at >= m_blockStart + m_block.size()) && !fill(at))
        return -1;
    // A read stops at the block's end and may give less than asked: 1000 bytes wanted at position
    // 262000 of that first block give 144.
    const qint64 n = qMin(maxSize, m_blockStart + m_block.size() - at);
    std::memcpy(data, m_block.constData() + (at - m_blockStart), static_cast<size_t>(n));
    return n;
}

// Reads the block of the window that begins at pos.
bool FileWindowDevice::fill(qint64 pos) {
    // Never larger than kReadAhead, so the cast to int cannot overflow. It also stops at the
    // window's end, so bytes after the window are not read.
    m_block.resize(static_cast<int>(qMin(kReadAhead, m_length - pos)));
    m_blockStart = pos;
    if (!m_file.seek(m_start + pos)) {
        m_block.clear();
        fail(QStringLiteral("Could not seek in %1: %2").arg(m_path, m_file.errorString()));
        return false;
    }
    qint64 got = 0;
    // One read may return fewer bytes than asked, so this goes on until the block is full or the
    // file ends.
    while (got < m_block.size()) {
        const qint64 n = m_file.read(m_block.data() + got, m_block.size() - got);
        if (n < 0) {
            m_block.clear();
            fail(QStringLiteral("Could not read %1: %2").arg(m_path, m_file.errorString()));
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    // If the file ends partway, the bytes that were read are still delivered. The fill after them
    // gets nothing and reports the failure.
    m_block.resize(static_cast<int>(got));
    if (got == 0) {
        fail(QStringLiteral("%1 ended at byte %2, before the %3 bytes to upload")
                 .arg(m_path)
                 .arg(m_start + pos)
                 .arg(m_start + m_length));
        return false;
    }
    return true;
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
