#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

// An API key kept in a file, for a client that runs without a window (a systemd service, a
// render node without a keyring). The file must be its owner's secret: on Linux and macOS a
// regular file owned by the user the client runs as, which neither its group nor others may
// read or write. Any other file is refused before a byte of it is read, so a key that others
// could have seen or changed is never used.
class KeyFile final {
  public:
    // Larger than any API key: a file this long holds something else.
    static constexpr qint64 kMaxSize = 4096;

    struct Result {
        QString key;    // without surrounding blanks; empty when refused
        QString error;  // why the file was refused (names the file, never holds its content)
        bool ok() const { return error.isEmpty(); }
    };

    explicit KeyFile(QString path) : m_path(std::move(path)) {}

    Result read() const;
    const QString& path() const { return m_path; }

  private:
    // The platform's part: opens the file only if it is its owner's alone, then reads at most
    // kMaxSize + 1 bytes of it. One file per system.
    bool readOwnerOnly(QByteArray* content, QString* error) const;

    QString m_path;
};
