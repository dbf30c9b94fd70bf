#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "ui/paneldialogs.h"
#include "ui/widgets/detailledlistview.h"

class DownloadableProjects;
class DownloadDetail;
class CrashReporter;
class DownloadGraber;
class DownloadItem;
class DownloadSettings;
class PollResult;
class ResourceLookup;

// The projects that have files to download, one row each under the default-settings row, with
// the detail panel beside them. Every poll result is merged into the rows; a new row gets the
// project's downloader controller, which the tab starts when the rules say so.
class DownloadsTab final : public DetailledListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadsTab)

  public:
    using Json = nlohmann::ordered_json;
    // Makes the controller of a new row; throws GraberNotFoundError without the downloader.
    using GraberFactory = std::function<std::unique_ptr<DownloadGraber>(
        const Json& project, const QString& downloadUrl)>;

    struct Options {
        GraberFactory makeGraber;  // empty: a DownloadGraber on the context's resources
        PanelDialogs dialogs = PanelDialogs::system();
    };

    static const QString kExplanatoryText;

    // reporter: where the tab, its rows' controllers and its panels report caught failures.
    DownloadsTab(DownloadableProjects& poller, const ResourceLookup& context,
                 DownloadSettings& settings, CrashReporter& reporter, QWidget* parent = nullptr);
    DownloadsTab(DownloadableProjects& poller, const ResourceLookup& context,
                 DownloadSettings& settings, CrashReporter& reporter, Options options,
                 QWidget* parent = nullptr);
    ~DownloadsTab() override;

    void onWidgetSelected(QWidget* widget);
    // Merges one poll result into the rows; a failed poll changes nothing.
    void downloadableProjectsUpdated(const PollResult& result);

    bool initialRun() const { return m_initialRun; }
    DownloadDetail* detail() const { return m_detail; }
    // The project row at a row of the list (1 and below), or null.
    DownloadItem* item(int row) const;

  private:
    DownloadsTab(DownloadDetail* detail, DownloadableProjects& poller,
                 const ResourceLookup& context, DownloadSettings& settings, CrashReporter& reporter,
                 const Options& options, QWidget* parent);
    void merge(const Json& answer);
    void startIfDue(DownloadGraber& graber, qint64 projectId);
    void showFailure(const QString& logText, const QString& richText);

    DownloadDetail* m_detail;
    DownloadSettings& m_settings;
    CrashReporter& m_reporter;
    GraberFactory m_makeGraber;
    bool m_initialRun = true;
    QSize m_rowHint;
};
