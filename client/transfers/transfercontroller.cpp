/*
 * Decides how fast transfers may run and keeps the pause. Settings, schedule and the user's
 * activity go into capsAt(); evaluate() compares its result with the caps in force, tells the
 * listeners, divides anew and asks the clock for the next alarm. Downloads and uploads each have a
 * pool that splits its cap by the rates its takers report, and redivide() signals the shares that
 * moved. Settings and pause live in the store, where reloadSettings() finds what another process
 * wrote. A cap or share of 0 means no cap.
 */
#include "transfers/transfercontroller.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

#include "activity/activitycaps.h"
#include "base/logger.h"
#include "transfers/fairshare.h"
#include "transfers/ratetext.h"
#include "transfers/transferclock.h"

namespace {
const QString kLogPrefix = QStringLiteral("TransferController - ");
// A taker that uses less than this part of its share is taken at its word (plus headroom).
constexpr double kSaturated = 0.8;
// A rate of 1 MiB/s becomes a demand of 1.25. Below 256 KiB/s a quarter is less than kMinHeadroom,
// which then applies, so that a slow taker has room to speed up.
constexpr double kHeadroom = 1.25;
constexpr qint64 kMinHeadroom = 64 * 1024;
// A share that moves by less than this part is not worth telling the taker.
constexpr double kHysteresis = 0.05;

// The raw texts in one string, to tell one refused set of values from the next. Parsed values
// would not do, as these are the ones that failed to parse.
QString settingsKey(const QSettings& store) {
    QStringList parts;
    for (const char* key :
         {"transfers/download_cap", "transfers/upload_cap", "transfers/schedule_enabled"})
        parts << store.value(QLatin1String(key)).toString();
    parts << store.value(QStringLiteral("transfers/schedule")).toStringList();
    return parts.join(QLatin1Char('\n'));
}
}  // namespace

TransferController::TransferController(QSettings& settings, TransferClock& clock,
                                       std::chrono::milliseconds followEvery, QObject* parent)
    : QObject(parent), m_store(settings), m_clock(clock) {
    // Needed for these types to travel through queued signals.
    qRegisterMetaType<TransferSettings>();
    qRegisterMetaType<PauseState>();
    qRegisterMetaType<Caps>();
    QString error;
    if (auto read = TransferSettings::read(m_store, &error)) {
        m_settings = *read;
    } else {
        // Remembered so that the first reloadSettings() does not announce the same text again;
        // m_settings keeps its defaults.
        m_rejected = settingsKey(m_store);
        tarvolog::logger().error(kLogPrefix + error);
    }
    m_pause = PauseState::read(m_store, m_clock.now());
    if (!m_pause.paused)
        m_pause.write(m_store);  // a pause whose time has passed is gone
    // Set directly, before anyone can be connected, so that evaluate() below normally has only the
    // first alarm to set.
    m_caps = capsAt(m_clock.now());
    m_downloads.cap = m_caps.download;
    m_uploads.cap = m_caps.upload;
    connect(&m_clock, &TransferClock::alarm, this, &TransferController::evaluate);
    connect(&m_follow, &QTimer::timeout, this, &TransferController::reloadSettings);
    if (followEvery.count() > 0)
        m_follow.start(followEvery);
    evaluate();
}

TransferController::~TransferController() = default;

QString TransferController::applySettings(const TransferSettings& settings) {
    QString error;
    if (settings.downloadCap < 0 || settings.uploadCap < 0)
        return QStringLiteral("A cap cannot be negative");
    // The ranges may have been put together without parse(), so their text goes through it for its
    // checks, such as that for overlaps.
    if (!WeeklySchedule::parse(settings.schedule.lines(), &error))
        return error;
    // Written even if it equals m_settings, because the store may hold a refused value that has to
    // be replaced.
    settings.write(m_store);
    m_store.sync();
    // The same bad text, if it turns up again later, is then announced anew.
    m_rejected.clear();
    if (settings != m_settings) {
        m_settings = settings;
        tarvolog::logger().info(
            kLogPrefix + QStringLiteral("settings: download cap ") +
            rateSettingText(settings.downloadCap) + QStringLiteral(", upload cap ") +
            rateSettingText(settings.uploadCap) + QStringLiteral(", schedule ") +
            (settings.scheduleEnabled ? settings.schedule.lines().join(QStringLiteral("; "))
                                      : QStringLiteral("off")));
        emit settingsChanged(m_settings);
        evaluate();
    }
    return {};
}

void TransferController::reloadSettings() {
    m_store.sync();
    QString error;
    const auto read = TransferSettings::read(m_store, &error);
    if (!read) {
        const QString key = settingsKey(m_store);
        // The follow timer reads the same bad text again and again; only a different one is worth
        // a message.
        if (key != m_rejected) {
            m_rejected = key;
            const QString message =
                error + QStringLiteral("; the last good settings stay in force");
            tarvolog::logger().error(kLogPrefix + message);
            emit settingsRejected(message);
        }
    } else {
        m_rejected.clear();
        if (*read != m_settings) {
            m_settings = *read;
            emit settingsChanged(m_settings);
        }
    }
    // Read even when the settings were refused: a pause written elsewhere counts on its own.
    const PauseState stored = PauseState::read(m_store, m_clock.now());
    if (!(stored == m_pause))
        setPause(stored);
    evaluate();
}

// Three layers, each over the one before: the plain caps, the range in force, the user's activity.
// A range of 20 MiB/s replaces a plain cap of 50, for example, and the activity then starts from
// the 20.
Caps TransferController::capsAt(const QDateTime& now) const {
    Caps caps;
    caps.download = m_settings.downloadCap;
    caps.upload = m_settings.uploadCap;
    if (m_settings.scheduleEnabled && !m_settings.schedule.isEmpty()) {
        const WeeklySchedule::InForce inForce = m_settings.schedule.at(now, m_clock.zone());
        // Kept without a range in force too, as evaluate() sets the alarm for the next start by
        // it.
        caps.until = inForce.until;
        if (inForce.range) {
            caps.download = inForce.range->download;
            caps.upload = inForce.range->upload;
            caps.source = Caps::Source::Schedule;
            caps.workingHours = m_settings.schedule.isWorkingHours();
        }
    }
    if (m_activity.kind != ActivityState::Kind::Schedule) {
        // The activity rules take nullopt for no cap where Caps has 0; value_or(0) below turns it
        // back.
        const auto cap = [](qint64 value) {
            return value > 0 ? std::optional<qint64>(value) : std::nullopt;
        };
        const TransferCaps activity = activitycaps::capsFor(m_activity, m_activityOptions,
                                                            {cap(caps.download), cap(caps.upload)});
        caps.download = activity.download.value_or(0);
        caps.upload = activity.upload.value_or(0);
        caps.source = m_activity.kind == ActivityState::Kind::Working ? Caps::Source::Working
                                                                      : Caps::Source::Away;
        caps.application = m_activity.application;
    }
    return caps;
}

void TransferController::setActivity(const ActivityState& state, const ActivityOptions& options) {
    // Both have to match, since new options can move the caps under the same activity.
    if (state == m_activity && options == m_activityOptions)
        return;
    m_activity = state;
    m_activityOptions = options;
    evaluate();
}

// Runs on the alarm and after changes of settings, pause or activity. It acts on differences only,
// so an extra call does no more than set the alarm again.
void TransferController::evaluate() {
    const QDateTime now = m_clock.now();
    // An end that is not valid belongs to a pause until resumed, which time does not end.
    if (m_pause.paused && m_pause.until.isValid() && m_pause.until <= now) {
        tarvolog::logger().info(kLogPrefix + QStringLiteral("the pause has ended"));
        setPause({});
    }
    const Caps caps = capsAt(now);
    if (!(caps == m_caps)) {
        m_caps = caps;
        tarvolog::logger().info(kLogPrefix + QStringLiteral("caps: download ") +
                                rateSettingText(caps.download) + QStringLiteral(", upload ") +
                                rateSettingText(caps.upload));
        // Sent before the shares are divided: a listener that reads a share here still gets the
        // old one.
        emit capsChanged(m_caps);
    }
    // Compared by the number alone, as a new source or end time with the same cap needs no new
    // division.
    if (m_downloads.cap != m_caps.download) {
        m_downloads.cap = m_caps.download;
        redivide(m_downloads, true);
    }
    if (m_uploads.cap != m_caps.upload) {
        m_uploads.cap = m_caps.upload;
        redivide(m_uploads, true);
    }
    QDateTime next = m_caps.until;
    // The earlier of the two ends: with a range until 12:00 and a pause until 11:00 the alarm is
    // set for 11:00.
    if (m_pause.paused && m_pause.until.isValid() && (!next.isValid() || m_pause.until < next))
        next = m_pause.until;
    // Without anything due, once a minute all the same: the zone's rules or the settings may
    // have changed.
    m_clock.wakeAt(next.isValid() ? next : now.addSecs(60));
}

// Stores the state before it signals, so that listeners hear of nothing that a restart would lose.
// It sets no alarm; the callers go on to do that.
void TransferController::setPause(const PauseState& pause) {
    if (pause == m_pause)
        return;
    m_pause = pause;
    m_pause.write(m_store);
    m_store.sync();
    emit pauseChanged(m_pause);
}

void TransferController::pauseFor(std::chrono::minutes duration) {
    tarvolog::logger().info(kLogPrefix +
                            QStringLiteral("paused for %1 minutes").arg(duration.count()));
    // Kept as an end instant, not as a length, so time with the client closed counts too.
    setPause({true, m_clock.now().addSecs(duration.count() * 60)});
    evaluate();
}

void TransferController::pauseUntilResumed() {
    tarvolog::logger().info(kLogPrefix + QStringLiteral("paused until resumed"));
    setPause({true, {}});
    evaluate();
}

void TransferController::resume() {
    tarvolog::logger().info(kLogPrefix + QStringLiteral("resumed"));
    setPause({});
    evaluate();
}

// A negative rate adds nothing here, while divide() takes it for a demand without limit.
double TransferController::Pool::total() const {
    double sum = 0;
    for (const auto& [key, taker] : takers)
        sum += std::max(taker.rate, 0.0);
    return sum;
}

// Gathers the demands, then compares the new shares with the old. keys fixes the order, so index i
// is the same taker in all three vectors. Returns the takers whose share was changed.
std::vector<QString> TransferController::Pool::divide(bool force) {
    std::vector<QString> keys;
    std::vector<std::optional<qint64>> demands;
    for (const auto& [key, taker] : takers) {
        keys.push_back(key);
        // A taker near its share may be held back by it, so its rate does not show what it wants
        // and the demand stays open. With a share of 4 MiB/s that is from 3.2 up; at 1 the demand
        // is 1.25.
        if (cap == 0 || taker.rate < 0 || taker.share == 0 ||
            taker.rate >= kSaturated * static_cast<double>(taker.share))
            demands.emplace_back();
        else
            demands.emplace_back(std::max<qint64>(static_cast<qint64>(taker.rate * kHeadroom),
                                                  static_cast<qint64>(taker.rate) + kMinHeadroom));
    }
    // maxMinShares gives at least 1, so the shares of 0 for no cap are made here.
    const std::vector<qint64> shares =
        cap == 0 ? std::vector<qint64>(keys.size(), 0) : maxMinShares(cap, demands);
    std::vector<QString> changed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Taker& taker = takers[keys[i]];
        const qint64 old = taker.share;
        // Unforced, a share of 100 that becomes 104 is not told, one that becomes 106 is. A step
        // between capped and uncapped always is.
        const bool tell =
            force || (old == 0) != (shares[i] == 0) ||
            std::abs(static_cast<double>(shares[i] - old)) > kHysteresis * static_cast<double>(old);
        if (tell && shares[i] != old) {
            // Holds the last share told, so small moves in one direction add up until they pass
            // the 5 percent.
            taker.share = shares[i];
            changed.push_back(keys[i]);
        }
    }
    return changed;
}

// divide() has stored the new shares before the first signal goes out, so a listener sees the
// whole division.
void TransferController::redivide(Pool& pool, bool force) {
    for (const QString& key : pool.divide(force)) {
        const qint64 share = pool.takers[key].share;
        // Download keys are project ids written as text, which lets both pools use the same kind
        // of key.
        if (&pool == &m_downloads)
            emit downloadShareChanged(key.toLongLong(), share);
        else
            emit uploadShareChanged(key, share);
    }
}

void TransferController::addDownload(qint64 projectId) {
    // A project that is added twice keeps its rate and share.
    m_downloads.takers.try_emplace(QString::number(projectId));
    // Forced, because the newcomer's share has to come out of the others': from 30 to 31 takers
    // each loses only about 3 percent, which would otherwise go untold.
    redivide(m_downloads, true);
}

void TransferController::removeDownload(qint64 projectId) {
    if (m_downloads.takers.erase(QString::number(projectId))) {
        redivide(m_downloads, true);
        emit ratesChanged(downloadRate(), uploadRate());
    }
}

void TransferController::reportDownloadRate(qint64 projectId, double bytesPerSecond) {
    const auto it = m_downloads.takers.find(QString::number(projectId));
    // A late report from a download already removed must not bring it back as a taker.
    if (it == m_downloads.takers.end())
        return;
    it->second.rate = bytesPerSecond;
    // Not forced, so that the jitter of measured rates does not reach the takers as ever new
    // shares.
    redivide(m_downloads, false);
    emit ratesChanged(downloadRate(), uploadRate());
}

// Uploads work as downloads do, in a pool of their own: they take nothing from the download cap.
void TransferController::addUpload(const QString& uuid) {
    m_uploads.takers.try_emplace(uuid);
    redivide(m_uploads, true);
}

void TransferController::removeUpload(const QString& uuid) {
    // Nothing is divided or signalled for an upload that was not there.
    if (m_uploads.takers.erase(uuid)) {
        redivide(m_uploads, true);
        emit ratesChanged(downloadRate(), uploadRate());
    }
}

void TransferController::reportUploadRate(const QString& uuid, double bytesPerSecond) {
    const auto it = m_uploads.takers.find(uuid);
    if (it == m_uploads.takers.end())
        return;
    it->second.rate = bytesPerSecond;
    redivide(m_uploads, false);
    emit ratesChanged(downloadRate(), uploadRate());
}

qint64 TransferController::downloadShare(qint64 projectId) const {
    const auto it = m_downloads.takers.find(QString::number(projectId));
    // 0 stands for an unknown id as well as for no cap.
    return it == m_downloads.takers.end() ? 0 : it->second.share;
}

qint64 TransferController::uploadShare(const QString& uuid) const {
    const auto it = m_uploads.takers.find(uuid);
    return it == m_uploads.takers.end() ? 0 : it->second.share;
}

QString TransferController::localTime(const QDateTime& instant) const {
    // In the zone that the schedule is written in, so the time matches the text of its ranges.
    return instant.toTimeZone(m_clock.zone()).toString(QStringLiteral("HH:mm"));
}

QString TransferController::summary() const {
    // A pause hides rates and caps altogether.
    if (m_pause.paused) {
        return m_pause.untilResumed()
                   ? QStringLiteral("Transfers paused until resumed")
                   : QStringLiteral("Transfers paused until ") + localTime(m_pause.until);
    }
    QString text = QStringLiteral("↓ ") + rateDisplayText(downloadRate());
    if (m_caps.download > 0)
        text += QStringLiteral(" of ") + rateDisplayText(static_cast<double>(m_caps.download));
    text += QStringLiteral(" · ↑ ") + rateDisplayText(uploadRate());
    if (m_caps.upload > 0)
        text += QStringLiteral(" of ") + rateDisplayText(static_cast<double>(m_caps.upload));
    // Only a cap from the schedule is named with its end; one from the user's activity shows as a
    // plain number.
    if (m_caps.source == Caps::Source::Schedule) {
        text += m_caps.workingHours ? QStringLiteral(" · working hours cap")
                                    : QStringLiteral(" · schedule cap");
        if (m_caps.until.isValid())
            text += QStringLiteral(" until ") + localTime(m_caps.until);
    }
    return text;
}
