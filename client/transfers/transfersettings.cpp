/*
 * Carries the transfer choices and the pause between a QSettings store and plain structs, as text
 * values and a list of text lines. Reading the settings is all or nothing: the first bad value
 * ends it with an error text, while an unusable pause value just counts as not paused. The writers
 * use the same keys and text forms that the readers expect, so both sides have to change together.
 */
#include "transfers/transfersettings.h"

#include <QSettings>

#include "transfers/ratetext.h"

namespace {
const QString kDownloadCap = QStringLiteral("transfers/download_cap");
const QString kUploadCap = QStringLiteral("transfers/upload_cap");
const QString kScheduleEnabled = QStringLiteral("transfers/schedule_enabled");
const QString kSchedule = QStringLiteral("transfers/schedule");
const QString kPausedUntil = QStringLiteral("transfers/paused_until");
const QString kUntilResumed = QStringLiteral("until resumed");

std::optional<qint64> readCap(const QSettings& store, const QString& key, const QString& name,
                              QString* error) {
    // A missing key reads as "0", no cap, so a store that was never written still gives valid
    // settings.
    const QString text = store.value(key, QStringLiteral("0")).toString();
    const auto rate = parseRate(text);
    if (!rate)
        *error = name + QStringLiteral(" \"") + text +
                 QStringLiteral("\" is not a rate (such as 20M, 512K or 0)");
    return rate;
}
}  // namespace

std::optional<TransferSettings> TransferSettings::read(const QSettings& store, QString* error) {
    TransferSettings s;
    const auto download = readCap(store, kDownloadCap, QStringLiteral("Download cap"), error);
    if (!download)
        return std::nullopt;
    const auto upload = readCap(store, kUploadCap, QStringLiteral("Upload cap"), error);
    if (!upload)
        return std::nullopt;
    s.downloadCap = *download;
    s.uploadCap = *upload;
    const QString enabled = store.value(kScheduleEnabled, QStringLiteral("false")).toString();
    if (enabled != QLatin1String("true") && enabled != QLatin1String("false")) {
        *error = QStringLiteral("Schedule switch \"") + enabled +
                 QStringLiteral("\" is neither true nor false");
        return std::nullopt;
    }
    s.scheduleEnabled = enabled == QLatin1String("true");
    QStringList lines = store.value(kSchedule).toStringList();
    // An empty entry would fail the line pattern in parse and so reject all the settings. The
    // range numbers in error texts count what is left after this.
    lines.removeAll(QString());
    const auto schedule = WeeklySchedule::parse(lines, error);
    if (!schedule)
        return std::nullopt;
    s.schedule = *schedule;
    return s;
}

void TransferSettings::write(QSettings& store) const {
    store.setValue(kDownloadCap, rateSettingText(downloadCap));
    store.setValue(kUploadCap, rateSettingText(uploadCap));
    store.setValue(kScheduleEnabled,
                   scheduleEnabled ? QStringLiteral("true") : QStringLiteral("false"));
    store.setValue(kSchedule, schedule.lines());
}

PauseState PauseState::read(const QSettings& store, const QDateTime& now) {
    const QString text = store.value(kPausedUntil).toString();
    // This text is not an ISO date, so it is tested first; the date parsing below would turn it
    // into "not paused".
    if (text == kUntilResumed)
        return {true, {}};
    const QDateTime until = QDateTime::fromString(text, Qt::ISODate);
    if (!until.isValid() || until <= now)
        return {};
    return {true, until.toUTC()};
}

void PauseState::write(QSettings& store) const {
    // With the key gone, read finds no valid date and reports not paused. ISODate drops the
    // milliseconds, so a pause until 14:30:00.500 reads back as 14:30:00.
    if (!paused)
        store.remove(kPausedUntil);
    else
        store.setValue(kPausedUntil,
                       until.isValid() ? until.toUTC().toString(Qt::ISODate) : kUntilResumed);
}
