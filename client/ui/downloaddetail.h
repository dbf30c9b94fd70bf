#pragma once

#include <QStackedWidget>
#include <optional>

#include "downloads/downloadfailure.h"
#include "downloads/syncreport.h"

#include "ui/desktophandlers.h"
#include "ui/downloadsettingsform.h"

class AdvancedSettingsGroup;
class CrashReporter;
class DownloadSettings;
class DownloadSettingsDetail;
class ElidedLabel;
class NoProjectSelected;
class QCheckBox;
class QLabel;
class ResourceLookup;
class TextField;

// The right-hand side of the downloads and uploads tabs: one page at a time among the settings
// of one project, an explanatory text, the default settings and an error text.
class DownloadDetail final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadDetail)

  public:
    // What the per-project page needs of a project (a project record or an upload record).
    struct Project {
        qint64 id = 0;
        QString filename;
    };

    // reporter: where a folder that cannot be opened is handed on; handlers: the browser, the
    // file manager and the dialogs. A change of a project's settings is only stored: the
    // downloaders follow the store.
    DownloadDetail(DownloadSettings& settings, const QString& explanatoryText,
                   const ResourceLookup* context, CrashReporter& reporter,
                   const DesktopHandlers& handlers, QWidget* parent = nullptr);

    // The height that the shown page needs (a stack answers with its tallest page), so that
    // the scroll area around the panel scrolls only a page that does not fit.
    int heightForWidth(int width) const override;

    // The web site's page of a project, ":id" standing for the project's id.
    static QString defaultDashboardUrl();
    // The web site's domain name as the project link shows it.
    static QString websiteDomain();

    void setDashboardUrl(const QString& urlTemplate);
    const QString& dashboardUrl() const { return m_dashboardUrl; }
    // The page of a project; none shows the explanatory page and keeps the project remembered
    // before.
    void setProject(const std::optional<Project>& project);
    void showSettingsDetail();
    void showError(const QString& richText);
    // The project page's synchronisation: why its downloader's last run failed, and its last
    // report (files verified of listed, bytes, frames missing on the farm, files that failed
    // their check); nothing before the first report.
    void showSynchronisation(const std::optional<DownloadFailure>& failure,
                             const SyncReport* report);
    QLabel* synchronisationLabel() const { return m_sync; }

    // Lets the user pick the project's folder; stores it at once with the two other fields.
    void chooseFolder();
    // Stores the three fields and confirms; with reset, empties the pattern and the subfolder,
    // stores them and says nothing.
    void saveSettings(bool reset = false);
    // Creates the folder if it is missing and opens it in the file manager.
    void openFolder(const QString& path);

    // The pages and fields, for the tabs and for tests.
    QWidget* detailWidget() const { return m_detailWidget; }
    NoProjectSelected* emptyWidget() const { return m_emptyWidget; }
    DownloadSettingsDetail* settingsWidget() const { return m_settingsWidget; }
    QLabel* errorWidget() const { return m_errorWidget; }
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* linkLabel() const { return m_link; }
    TextField* localFolderField() const;
    TextField* filterField() const;
    TextField* remoteSubfolderField() const;
    QCheckBox* advancedBox() const;
    AdvancedSettingsGroup* advancedGroup() const;
    std::optional<qint64> projectId() const { return m_projectId; }

  private:
    QWidget* buildDetailWidget(const ResourceLookup* context);
    void storeEdit(const DownloadSetting& setting, DownloadSettingsForm::Edit edit);

    DownloadSettings& m_settings;
    CrashReporter& m_reporter;
    DesktopHandlers m_handlers;
    QString m_dashboardUrl;
    std::optional<qint64> m_projectId;

    ElidedLabel* m_title = nullptr;
    QLabel* m_link = nullptr;
    QLabel* m_sync = nullptr;
    DownloadSettingsForm* m_form = nullptr;
    QWidget* m_detailWidget = nullptr;
    NoProjectSelected* m_emptyWidget = nullptr;
    DownloadSettingsDetail* m_settingsWidget = nullptr;
    QLabel* m_errorWidget = nullptr;
};
