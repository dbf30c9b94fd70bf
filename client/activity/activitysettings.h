#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <optional>

// What the user chose for the activity-aware caps, as the settings store holds it.
struct ActivityOptions {
    bool enabled = true;  // "activity/enabled"
    // "activity/applications": executable names (or their beginnings) of the applications that
    // mean "While I work".
    QStringList applications;
    // Bytes per second; empty: "While I work" a quarter of the schedule's cap in force (10 MiB/s
    // without one), "While away" no cap.
    std::optional<qint64> workDownloadCap;  // "activity/work_download_cap"
    std::optional<qint64> workUploadCap;    // "activity/work_upload_cap"
    std::optional<qint64> awayDownloadCap;  // "activity/away_download_cap"
    std::optional<qint64> awayUploadCap;    // "activity/away_upload_cap"

    friend bool operator==(const ActivityOptions&, const ActivityOptions&) = default;
};

// The activity options in the client's settings store. A value that is not a positive number
// of bytes per second is left out (with a warning in the log): its default applies.
class ActivitySettings final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivitySettings)

  public:
    static constexpr const char* kEnabledKey = "activity/enabled";
    static constexpr const char* kApplicationsKey = "activity/applications";
    static constexpr const char* kWorkDownloadCapKey = "activity/work_download_cap";
    static constexpr const char* kWorkUploadCapKey = "activity/work_upload_cap";
    static constexpr const char* kAwayDownloadCapKey = "activity/away_download_cap";
    static constexpr const char* kAwayUploadCapKey = "activity/away_upload_cap";

    // The common 3D, compositing and editing applications, by executable name.
    static QStringList defaultApplications();

    // store must outlive this object.
    explicit ActivitySettings(QSettings& store, QObject* parent = nullptr);

    const ActivityOptions& options() const { return m_options; }
    // Stores the options and tells the listeners when they differ from the current ones.
    void setOptions(const ActivityOptions& options);
    // Reads the store again (another process or the user changed the file).
    void reload();

  signals:
    void changed(const ActivityOptions& options);

  private:
    ActivityOptions read() const;

    QSettings& m_store;
    ActivityOptions m_options;
};
