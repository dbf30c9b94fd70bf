#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include "webapi/updatedocument.h"

class QNetworkAccessManager;
class QNetworkReply;

// Fetches small files of the farm's web site (the update-information document, the header
// pictures) on the event loop, so that a slow or dead site never freezes a window.
//
// Each fetch ends in exactly one call of its callback, on this object's thread and never before
// the fetch call has returned, unless the context object is destroyed first. A fetch waits at
// most the time-out without receiving anything; a body larger than kMaxBodySize fails.
class SiteFetcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SiteFetcher)

  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static constexpr qint64 kMaxBodySize = 32 * 1024 * 1024;

    // Why a fetch failed. A connection failure means the site could not be reached at all
    // (refused, unknown host, dropped connection, TLS failure); kind names it.
    struct Failure {
        bool connection = false;
        QString kind;
        QString text;
    };
    struct DocumentResult {
        std::optional<UpdateDocument> document;  // empty on failure
        Failure failure;
    };
    struct BodyResult {
        std::optional<QByteArray> body;  // empty on failure
        Failure failure;
    };
    using DocumentCallback = std::function<void(const DocumentResult&)>;
    using BodyCallback = std::function<void(const BodyResult&)>;

    explicit SiteFetcher(std::chrono::milliseconds timeout = kDefaultTimeout,
                         QObject* parent = nullptr);
    ~SiteFetcher() override;

    // GETs the update-information document; a body that is not JSON is a failure.
    void fetchDocument(const QUrl& url, QObject* context, DocumentCallback done);
    // GETs any body. Only http and https addresses are fetched.
    void fetchBody(const QUrl& url, QObject* context, BodyCallback done);

    // Fetches started and not yet ended.
    int pending() const { return m_pending; }

  private:
    void get(const QUrl& url, QObject* context, BodyCallback done);

    std::chrono::milliseconds m_timeout;
    QNetworkAccessManager* m_network;
    int m_pending = 0;
};
