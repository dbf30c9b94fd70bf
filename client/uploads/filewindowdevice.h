#pragma once

#include <QFile>
#include <QIODevice>

namespace tus {

// A read-only, random-access view of the bytes [start, start + length) of a file. It is the body
// of one PATCH: the network stack pulls it in small pieces, so a chunk of any size never sits in
// memory whole. The file is read ahead in blocks of kReadAhead bytes, which spares a system call
// for each of the network stack's small pieces.
class FileWindowDevice final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileWindowDevice)

  public:
    static constexpr qint64 kReadAhead = 256 * 1024;

    FileWindowDevice(const QString& path, qint64 start, qint64 length, QObject* parent = nullptr);

    // Opens the file read-only; any other mode is refused.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;

    // True once a read failed or the file ended inside the window; errorString() says why.
    bool failed() const { return m_failed; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

  private:
    qint64 fail(const QString& message);
    bool fill(qint64 pos);

    QString m_path;
    QFile m_file;
    qint64 m_start = 0;
    qint64 m_length = 0;
    bool m_failed = false;
    QByteArray m_block;       // bytes of the window from m_blockStart on
    qint64 m_blockStart = 0;  // position in the window
};

}  // namespace tus
