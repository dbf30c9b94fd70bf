#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <unordered_map>

class Downloaders;
class TransferController;
class UploadingProjects;
struct DownloadProgress;

// Hands the transfer controller's decisions to the downloaders (each one's share of the cap
// through its rate file, the pause as a hold of all of them) and the downloaders' state back to
// it (which run, at what rate); the same for the uploads.
class TransferWiring final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferWiring)

  public:
    TransferWiring(TransferController& controller, Downloaders& downloaders,
                   UploadingProjects& uploads, QObject* parent = nullptr);
    ~TransferWiring() override;

  private:
    void onRunning(qint64 id, bool running);
    void onProgress(qint64 id, const DownloadProgress& progress);
    void onUploadRunning(const QString& uuid, bool running);
    void onUploadOffsets();

    // The bytes and time of a downloader's last progress, to measure its rate.
    struct Sample {
        qint64 bytes = -1;
        QElapsedTimer since;
    };

    TransferController& m_controller;
    Downloaders& m_downloaders;
    UploadingProjects& m_uploads;
    std::map<QString, Sample> m_uploadSamples;
    QTemporaryDir m_rateFolder;
    std::unordered_map<qint64, Sample> m_samples;
};
