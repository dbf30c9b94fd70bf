#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>

#include <chrono>

#include "uploads/httpanswer.h"

class QAbstractSocket;

namespace tus {

class FileWindowDevice;
class UploadPacer;

// One PATCH whose body is streamed from a file window straight into a TCP (or TLS) socket of the
// thread this object lives on, on a connection of its own, driven by that thread's event loop.
//
// Qt's network access manager moves an upload body to its HTTP thread 16 KiB at a time, with
// three hand-offs between threads for each piece; for chunks of up to 100 MB that costs several
// times the CPU and time of the transfer itself. Here the socket is fed from the uploading thread
// in large pieces with the socket's own flow control, and at most kInFlight bytes wait in it.
// Used only where no proxy applies; everything else goes through the access manager.
class StreamedPatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamedPatch)

  public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static constexpr qint64 kInFlight = 1024 * 1024;
    static constexpr qint64 kMaxAnswerBody = 1024 * 1024;  // the rest of a longer body is dropped
    static constexpr int kMaxAnswerHead = 64 * 1024;

    // Whether a request to url may go straight to its server: http or https, no proxy for it.
    static bool canReach(const QUrl& url);

    // "PATCH" with the headers (Host, Content-Length and Connection are added) and the whole open
    // body, which must outlive this object. `inactivity` ends a transfer in which nothing moved
    // for that long.
    StreamedPatch(const QUrl& url, const Headers& headers, FileWindowDevice& body,
                  std::chrono::milliseconds inactivity, QObject* parent = nullptr);
    ~StreamedPatch() override;

    // Paces the body (the pacer must outlive this object); none: as fast as the socket takes it.
    void setPacer(UploadPacer* pacer) { m_pacer = pacer; }

    // Connects and sends; finished() follows once, unless this object goes first (which aborts
    // the request).
    void start();

  signals:
    // The answer, or (status unset) the transport's description of the failure.
    void finished(const tus::HttpAnswer& answer);

  private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkState { Size, Data, DataEnd };

    QByteArray requestHead() const;
    void begin();
    void onBytesWritten();
    void onReadyRead();
    void onEnded();
    void finish();
    // Feeds the socket until kInFlight bytes wait in it or the body is sent.
    void pump();
    // Consumes what has arrived; true once the answer is complete.
    bool parse();
    bool parseHead();
    bool parseChunked();
    void appendBody(const QByteArray& bytes);
    void setProtocolError(const QString& message);

    const QUrl m_url;
    const Headers m_headers;
    FileWindowDevice& m_body;
    const std::chrono::milliseconds m_inactivity;
    QAbstractSocket* m_socket = nullptr;  // child of this object
    QTimer m_watchdog;
    UploadPacer* m_pacer = nullptr;
    QTimer m_paceTimer;  // the pacer lets more go then
    QByteArray m_piece;
    qint64 m_sent = 0;
    bool m_sending = false;
    bool m_fileFailed = false;
    bool m_done = false;

    QByteArray m_in;
    bool m_headDone = false;
    Framing m_framing = Framing::None;
    ChunkState m_chunkState = ChunkState::Size;
    qint64 m_remaining = 0;
    bool m_complete = false;
    HttpAnswer m_answer;
};

}  // namespace tus
