#pragma once

#include <QSize>
#include <QString>
#include <unordered_map>
#include <vector>

#include "downloads/downloaders.h"
#include "ui/desktophandlers.h"
#include "ui/widgets/detailledlistview.h"

class DownloadDetail;
class CrashReporter;
class DownloadItem;
class DownloadSettings;
class ResourceLookup;

// The projects that have files to download, one row each under the default-settings row, with
// the detail panel beside them. The rows follow the run's downloaders: one row per listed
// project, showing what its downloader reports, its button asking the downloaders to start or
// stop it.
class DownloadsTab final : public DetailledListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadsTab)

  public:
    static const QString kExplanatoryText;

    // context: the resource lookup of the panels' icons; reporter: where the panels hand on
    // the failures they catch; handlers: the desktop's, for the panels.
    DownloadsTab(Downloaders& downloaders, DownloadSettings& settings,
                 const ResourceLookup& context, CrashReporter& reporter,
                 const DesktopHandlers& handlers, QWidget* parent = nullptr);
    ~DownloadsTab() override;

    void onWidgetSelected(QWidget* widget);

    DownloadDetail* detail() const { return m_detail; }
    // The project row at a row of the list (1 and below), or null.
    DownloadItem* item(int row) const;

  private:
    // The detail panel's synchronisation, when it shows the project.
    void showSynchronisationOf(qint64 id);
    DownloadsTab(DownloadDetail* detail, Downloaders& downloaders, DownloadSettings& settings,
                 CrashReporter& reporter, QWidget* parent);
    void addRows(const std::vector<qint64>& ids);
    void changeRow(const ProjectRecord& project);
    void removeRow(qint64 id);
    DownloadItem* row(qint64 id) const;
    void showFailure(const Downloaders::MergeFailure& failure);

    Downloaders& m_downloaders;
    CrashReporter& m_reporter;
    DownloadDetail* m_detail;
    std::unordered_map<qint64, DownloadItem*> m_rows;
    QSize m_rowHint;
};
