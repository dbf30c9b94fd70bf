#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>

#include <chrono>
#include <functional>
#include <memory>

#include "bridge/jsonhandler.h"
#include "bridge/tcpserver.h"
#include "downloads/downloadsettings.h"
#include "recordingreporter.h"
#include "uploads/uploadingprojects.h"
#include "webapi/swebclient.h"

namespace bridgetest {

// Runs the event loop until `done` holds; false when `limit` passes first.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The plugin bridge as the dashboard builds it, in front of a web API client: the upload
// registry, the download settings (in a settings file of their own), the request methods and
// the TCP server on a free port. They report to `reporter`, as the web API client in front
// should.
class BridgeStack {
  protected:
    // Call from SetUp (it asserts). Download settings start from `localFolder`.
    void startBridge(SwebClient& sweb, const QString& settingsFile, const QString& localFolder,
                     const QString& version) {
        using namespace std::chrono_literals;
        uploads = std::make_unique<UploadingProjects>(reporter,
                                                      tus::RetryPolicy{1, 200ms, kTusInactivity});
        store = std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
        settings = std::make_unique<DownloadSettings>(*store);
        settings->setLocalFolder(localFolder);
        handler = std::make_unique<JsonHandler>(sweb, *uploads, *settings, version);
        server = std::make_unique<TcpServer>(
            [this](const nlohmann::ordered_json& request, BridgeResponder respond) {
                handler->handle(request, std::move(respond));
            },
            0, *owners, reporter);
        ASSERT_TRUE(server->isListening());
    }

    // Call from TearDown: the bridge ends before what it stands on (web API, folders, servers).
    void stopBridge() {
        server.reset();
        handler.reset();
        settings.reset();
        store.reset();
        uploads.reset();
    }

    // The status of the record's upload in the registry; empty while it is unknown.
    QString uploadStatus(const nlohmann::ordered_json& record) const {
        const QString uuid = QString::fromStdString(record.at("uuid").get<std::string>());
        const UploadMap map = uploads->uploads();
        const UploadRecord* r = map.find(uuid);
        return r ? r->status : QString();
    }

    // Waits until the upload of this record has ended; true when it arrived whole.
    bool waitUploaded(const nlohmann::ordered_json& record) {
        if (!waitUntil([&] { return uploadStatus(record) != UploadRecord::kUploading; }))
            return false;
        return uploadStatus(record) == UploadRecord::kUploaded;
    }

    // How long a tus request may go without moving data: short, for the endpoint that never
    // answers, yet far above any pause of the real server on the loopback.
    static constexpr std::chrono::seconds kTusInactivity{5};
    RecordingReporter reporter;  // declared before the services, which report to it
    const std::unique_ptr<SocketOwners> owners = createSystemSocketOwners();
    std::unique_ptr<UploadingProjects> uploads;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<DownloadSettings> settings;
    std::unique_ptr<JsonHandler> handler;
    std::unique_ptr<TcpServer> server;
};

}  // namespace bridgetest
