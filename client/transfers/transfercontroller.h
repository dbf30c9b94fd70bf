#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>

#include "activity/activitysettings.h"
#include "activity/activitystate.h"
#include "transfers/transfersettings.h"

class QSettings;
class TransferClock;

// The one owner of what the transfers may use: the download and upload caps (plain, or from the
// weekly schedule, applied at the minute a range begins or ends), their max-min fair division
// among the running downloaders and uploads, and "Pause all transfers". Windows and --headless
// follow its signals and forward the user's choices; the downloaders and uploads take their
// shares from it.
//
// The caps in force come from the inputs in order: the plain caps, then the schedule's range
// when one is in force, then what the user is doing ("While I work", "While away"), whose caps
// are reckoned from the schedule's. A pause holds whatever the caps say.
class TransferController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferController)

  public:
    // settings: the store the choices are read from and written to; followEvery: how often the
    // store is read again for changes made outside (another process, an edited file); 0: never.
    TransferController(QSettings& settings, TransferClock& clock,
                       std::chrono::milliseconds followEvery = std::chrono::seconds(2),
                       QObject* parent = nullptr);
    ~TransferController() override;

    const TransferSettings& settings() const { return m_settings; }
    // Stores and applies the choices; an error text (and nothing changes) when they are not
    // valid, for instance overlapping schedule ranges.
    QString applySettings(const TransferSettings& settings);
    // Reads the store again; a bad value is announced with settingsRejected (once per bad
    // content) and the last good settings stay in force.
    void reloadSettings();

    const Caps& caps() const { return m_caps; }
    // The third input: what the user is doing and the caps the user chose for it
    // (ActivityMonitor, ActivitySettings). Applied at once.
    void setActivity(const ActivityState& state, const ActivityOptions& options);
    const PauseState& pause() const { return m_pause; }
    bool isPaused() const { return m_pause.paused; }
    void pauseFor(std::chrono::minutes duration);
    void pauseUntilResumed();
    void resume();

    // The running downloaders (by project id) and uploads (by uuid), with the rate each one
    // measured last (bytes per second); their shares follow.
    void addDownload(qint64 projectId);
    void removeDownload(qint64 projectId);
    void reportDownloadRate(qint64 projectId, double bytesPerSecond);
    void addUpload(const QString& uuid);
    void removeUpload(const QString& uuid);
    void reportUploadRate(const QString& uuid, double bytesPerSecond);
    // The share of the cap in force (bytes per second, 0: no cap); 0 for one not running.
    qint64 downloadShare(qint64 projectId) const;
    qint64 uploadShare(const QString& uuid) const;
    // The sums of the rates reported last.
    double downloadRate() const { return m_downloads.total(); }
    double uploadRate() const { return m_uploads.total(); }

    // "↓ 12.4 MB/s of 20 MB/s · ↑ 2.1 MB/s · working hours cap until 19:00", or while paused
    // "Transfers paused until 14:30" (times in the local zone).
    QString summary() const;
    // "14:30" in the local zone; "Transfers paused until resumed" has none.
    QString localTime(const QDateTime& instant) const;

  signals:
    void capsChanged(const Caps& caps);
    void pauseChanged(const PauseState& pause);
    void settingsChanged(const TransferSettings& settings);
    void settingsRejected(const QString& message);
    void downloadShareChanged(qint64 projectId, qint64 bytesPerSecond);
    void uploadShareChanged(const QString& uuid, qint64 bytesPerSecond);
    void ratesChanged(double download, double upload);

  private:
    // The takers of one cap.
    struct Pool {
        struct Taker {
            double rate = -1;  // last measured, -1: none yet
            qint64 share = 0;
        };
        qint64 cap = 0;
        std::map<QString, Taker> takers;
        double total() const;
        // Shares by the demands of the last rates; the keys whose share changed enough to tell.
        std::vector<QString> divide(bool force);
    };

    Caps capsAt(const QDateTime& now) const;
    // The caps and pause as they stand now, with the signals of what changed, and the alarm for
    // the next change.
    void evaluate();
    void setPause(const PauseState& pause);
    void redivide(Pool& pool, bool force);

    QSettings& m_store;
    TransferClock& m_clock;
    TransferSettings m_settings;
    QString m_rejected;  // the last bad settings announced
    Caps m_caps;
    PauseState m_pause;
    ActivityState m_activity;
    ActivityOptions m_activityOptions;
    Pool m_downloads;
    Pool m_uploads;
    QTimer m_follow;
};
