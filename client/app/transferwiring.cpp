/*
 * Couples the transfer controller to the downloaders and the uploads by signals running in both
 * directions. Caps and pauses go out; starts, ends and measured rates come back. A starting run is
 * registered with the controller first and then given its share, and an ending one is struck off
 * together with its sample. Rates come from the difference between a new byte count and the one
 * sample kept per run.
 */
#include "app/transferwiring.h"

#include <QDir>

#include "base/logger.h"
#include "downloads/downloaders.h"
#include "downloads/downloadprogress.h"
#include "transfers/transfercontroller.h"
#include "uploads/uploadingprojects.h"

TransferWiring::TransferWiring(TransferController& controller, Downloaders& downloaders,
                               UploadingProjects& uploads, QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_downloaders(downloaders),
      m_uploads(uploads),
      m_rateFolder(QDir::tempPath() + QStringLiteral("/tarvosync-rates-XXXXXX")) {
    // The connections below are made even when the folder could not be created, so pauses and
    // uploads do not depend on it.
    if (m_rateFolder.isValid()) {
        m_downloaders.setRateFolder(m_rateFolder.path());
    } else {
        tarvolog::logger().error(QStringLiteral("TransferWiring - no folder for the caps: ") +
                                 m_rateFolder.errorString());
    }
    connect(&m_controller, &TransferController::downloadShareChanged, &m_downloaders,
            &Downloaders::setRate);
    connect(&m_controller, &TransferController::pauseChanged, &m_downloaders,
            [this](const PauseState& pause) { m_downloaders.setHeld(pause.paused); });
    connect(&m_downloaders, &Downloaders::runningChanged, this, &TransferWiring::onRunning);
    connect(&m_downloaders, &Downloaders::progressChanged, this, &TransferWiring::onProgress);
    connect(&m_downloaders, &Downloaders::projectRemoved, this, [this](qint64 id) {
        m_samples.erase(id);
        m_controller.removeDownload(id);
    });
    // The signals tell only of changes, so a pause already in force has to be handed over here.
    m_downloaders.setHeld(m_controller.isPaused());

    connect(&m_controller, &TransferController::uploadShareChanged, &m_uploads,
            &UploadingProjects::setRate);
    connect(&m_controller, &TransferController::pauseChanged, &m_uploads,
            [this](const PauseState& pause) { m_uploads.setPaused(pause.paused); });
    connect(&m_uploads, &UploadingProjects::runningChanged, this, &TransferWiring::onUploadRunning);
    m_uploads.connectUpdates(this, [this](const UploadMap&) { onUploadOffsets(); });
    m_uploads.setPaused(m_controller.isPaused());
}

void TransferWiring::onUploadRunning(const QString& uuid, bool running) {
    if (running) {
        m_controller.addUpload(uuid);
        m_uploads.setRate(uuid, m_controller.uploadShare(uuid));
    } else {
        m_uploadSamples.erase(uuid);
        m_controller.removeUpload(uuid);
    }
}

// Offsets arrive after each chunk: a rate needs a second or more between two of them.
void TransferWiring::onUploadOffsets() {
    // A running upload without a record in this map is passed over until a later update.
    const UploadMap uploads = m_uploads.uploads();
    for (const QString& uuid : m_uploads.running()) {
        const UploadRecord* record = uploads.find(uuid);
        if (!record)
            continue;
        // A first look creates the sample with bytes at -1, so it only sets the starting point and
        // reports nothing.
        Sample& sample = m_uploadSamples[uuid];
        const qint64 offset = record->offset;
        if (sample.bytes >= 0 && sample.since.isValid()) {
            const qint64 msecs = sample.since.elapsed();
            // The old sample stays, so the next offset is measured over the longer span. From 4
            // MiB to 8 MiB in 2000 ms gives 2097152 bytes per second.
            if (msecs < 1000 || offset < sample.bytes)
                continue;
            m_controller.reportUploadRate(uuid, static_cast<double>(offset - sample.bytes) *
                                                    1000.0 / static_cast<double>(msecs));
        }
        sample.bytes = offset;
        sample.since.start();
    }
}

// Destroying m_rateFolder also deletes the folder on disk, as QTemporaryDir does by default.
TransferWiring::~TransferWiring() = default;

void TransferWiring::onRunning(qint64 id, bool running) {
    if (running) {
        m_controller.addDownload(id);
        // A downloader started before its share was known starts with it.
        m_downloaders.setRate(id, m_controller.downloadShare(id));
    } else {
        // Without its old sample the next run starts afresh, and the time between the two runs
        // does not count.
        m_samples.erase(id);
        m_controller.removeDownload(id);
    }
}

void TransferWiring::onProgress(qint64 id, const DownloadProgress& progress) {
    Sample& sample = m_samples[id];
    // A new run counts the bytes it found on disk at once: only what follows is a rate.
    if (sample.bytes >= 0 && progress.bytesCompleted >= sample.bytes && sample.since.isValid()) {
        const qint64 msecs = sample.since.elapsed();
        if (msecs >= 200) {
            m_controller.reportDownloadRate(
                id, static_cast<double>(progress.bytesCompleted - sample.bytes) * 1000.0 /
                        static_cast<double>(msecs));
        } else {
            return;  // too close to the last one to measure; keep the earlier sample
        }
    }
    // Also reached when the count has fallen below the sample: no rate is reported and measuring
    // restarts from the lower count.
    sample.bytes = progress.bytesCompleted;
    sample.since.start();
}
