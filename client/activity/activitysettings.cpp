/*
 * Keeps a cached copy of the activity options in step with a QSettings store. setOptions() writes
 * the keys, syncs and hands over to reload(), which reads the store back and signals when the
 * result differs from the cached copy. The options that listeners get are therefore what read()
 * makes of the store, with unusable caps dropped, and not necessarily the struct the caller passed
 * in.
 */
#include "activity/activitysettings.h"

#include "base/logger.h"

namespace {

// Goes through the text form, so a stored number and a hand-edited string parse alike: " 4096 "
// gives 4096, while "0", "-5" and "fast" log a warning and give nothing. A missing or empty value
// gives nothing without a warning, since that is how an unset cap looks.
std::optional<qint64> readCap(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid() || value.toString().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 cap = value.toString().trimmed().toLongLong(&ok);
    if (!ok || cap <= 0) {
        tarvolog::logger().warning(
            QStringLiteral("ActivitySettings - %1 is not a positive number of bytes per second: "
                           "its default applies")
                .arg(QLatin1String(key)));
        return std::nullopt;
    }
    return cap;
}

// An unset cap removes its key; otherwise the earlier number would stay in the store and come back
// with the next read().
void writeCap(QSettings& store, const char* key, const std::optional<qint64>& cap) {
    if (cap)
        store.setValue(QLatin1String(key), *cap);
    else
        store.remove(QLatin1String(key));
}

}  // namespace

QStringList ActivitySettings::defaultApplications() {
    return {
        QStringLiteral("3dsmax"),          QStringLiteral("maya"),      QStringLiteral("blender"),
        QStringLiteral("houdini"),         QStringLiteral("cinema 4d"), QStringLiteral("nuke"),
        QStringLiteral("after effects"),   QStringLiteral("afterfx"),   QStringLiteral("premiere"),
        QStringLiteral("davinci resolve"), QStringLiteral("resolve")};
}

// read() uses m_store, so m_store has to stay declared before m_options in the class. This first
// read emits no signal.
ActivitySettings::ActivitySettings(QSettings& store, QObject* parent)
    : QObject(parent), m_store(store), m_options(read()) {}

void ActivitySettings::setOptions(const ActivityOptions& options) {
    m_store.setValue(QLatin1String(kEnabledKey), options.enabled);
    m_store.setValue(QLatin1String(kApplicationsKey), options.applications);
    writeCap(m_store, kWorkDownloadCapKey, options.workDownloadCap);
    writeCap(m_store, kWorkUploadCapKey, options.workUploadCap);
    writeCap(m_store, kAwayDownloadCapKey, options.awayDownloadCap);
    writeCap(m_store, kAwayUploadCapKey, options.awayUploadCap);
    m_store.sync();
    reload();
}

void ActivitySettings::reload() {
    ActivityOptions options = read();
    if (options == m_options)
        return;
    m_options = std::move(options);
    emit changed(m_options);
}

ActivityOptions ActivitySettings::read() const {
    ActivityOptions options;
    options.enabled = m_store.value(QLatin1String(kEnabledKey), true).toBool();
    const QVariant applications = m_store.value(QLatin1String(kApplicationsKey));
    options.applications =
        applications.isValid() ? applications.toStringList() : defaultApplications();
    // An empty entry is dropped on reading, so one passed to setOptions() is missing from
    // options() afterwards.
    options.applications.removeAll(QString());
    options.workDownloadCap = readCap(m_store, kWorkDownloadCapKey);
    options.workUploadCap = readCap(m_store, kWorkUploadCapKey);
    options.awayDownloadCap = readCap(m_store, kAwayDownloadCapKey);
    options.awayUploadCap = readCap(m_store, kAwayUploadCapKey);
    return options;
}
