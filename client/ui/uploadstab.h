#pragma once

#include <QString>

#include "ui/desktophandlers.h"
#include "ui/widgets/detailledlistview.h"
#include "uploads/uploadrecord.h"

class CrashReporter;
class DownloadDetail;
class DownloadSettings;
class ResourceLookup;
class UploadItem;
class UploadingProjects;

// The scene archives sent for upload since the client started, newest first, with the panel in
// which the user sets the download settings of the selected upload's project.
class UploadsTab final : public DetailledListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadsTab)

  public:
    static const QString kExplanatoryText;

    // reporter: where the detail panel hands on a folder that cannot be opened; handlers: the
    // desktop's, for the detail panel.
    UploadsTab(UploadingProjects& uploads, DownloadSettings& settings,
               const ResourceLookup& context, CrashReporter& reporter,
               const DesktopHandlers& handlers, QWidget* parent = nullptr);

    void onWidgetSelected(QWidget* widget);
    // Merges the manager's state into the rows: gone uploads lose their row, known ones are
    // refreshed in place and new ones go on top, the latest started first.
    void uploadingProjectsUpdated(const UploadMap& uploads);

    DownloadDetail* detail() const { return m_detail; }
    UploadItem* item(int row) const;

  private:
    UploadsTab(DownloadDetail* detail, UploadingProjects& uploads, QWidget* parent);

    DownloadDetail* m_detail;
};
