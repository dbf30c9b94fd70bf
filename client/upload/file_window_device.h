#pragma once

#include <QFile>
#include <QIODevice>

namespace tus {

// A read-only, random-access view of the bytes [start, start + length) of a file. It is the body
// of one PATCH: the network stack pulls it in small pieces, so a chunk of any size never sits in
// memory whole.
class FileWindowDevice final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileWindowDevice)

  public:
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

    QFile m_file;
    qint64 m_start = 0;
    qint64 m_length = 0;
    bool m_failed = false;
};

}  // namespace tus
