#include "ui/downloadstab.h"

#include <QListWidget>
#include <QScopeGuard>
#include <QStringList>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "webapi/downloadableprojects.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "webapi/pollresult.h"
#include "crashreport/crashreporter.h"
#include "base/logger.h"
#include "ui/downloaddetail.h"
#include "ui/downloaditem.h"
#include "ui/downloadsettingsitem.h"
#include "ui/listrow.h"
#include "base/resources.h"
#include "base/stacktrace.h"

const QString DownloadsTab::kExplanatoryText = QStringLiteral(
    "<h3>Projects available for download:</h3><p>All of your pojects which have some files "
    "available for download are listed on the left.</p><p>You can adjust the default settings "
    "at the top to choose where you want your frames to be downloaded to.</p><p>By ticking the "
    "auto-start downloading new projects checkbox, your new projects will be automatically "
    "downloaded as they are rendered.</p><p>To adjust the download settings per project, click "
    "on the project name. </p>");

namespace {

// More new rows than this are inserted into a hidden list.
constexpr std::size_t kBatchInsertion = 4;

const QString kLogPrefix = QStringLiteral("DownloadsTab.downloadable_projects_updated() - ");

QString text(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace

DownloadsTab::DownloadsTab(DownloadableProjects& poller, const ResourceLookup& context,
                           DownloadSettings& settings, CrashReporter& reporter, QWidget* parent)
    : DownloadsTab(poller, context, settings, reporter, Options{}, parent) {}

DownloadsTab::DownloadsTab(DownloadableProjects& poller, const ResourceLookup& context,
                           DownloadSettings& settings, CrashReporter& reporter, Options options,
                           QWidget* parent)
    : DownloadsTab(
          new DownloadDetail(settings, kExplanatoryText, &context, reporter, options.dialogs),
          poller, context, settings, reporter, options, parent) {}

DownloadsTab::DownloadsTab(DownloadDetail* detail, DownloadableProjects& poller,
                           const ResourceLookup& context, DownloadSettings& settings,
                           CrashReporter& reporter, const Options& options, QWidget* parent)
    : DetailledListView(
          detail, [this](QWidget* widget) { onWidgetSelected(widget); }, parent),
      m_detail(detail),
      m_settings(settings),
      m_reporter(reporter),
      m_makeGraber(options.makeGraber) {
    if (!m_makeGraber) {
        m_makeGraber = [&context, &settings, &reporter](const Json& project,
                                                        const QString& downloadUrl) {
            return std::make_unique<DownloadGraber>(project, downloadUrl, context, settings,
                                                    reporter);
        };
    }
    listrow::installStyle(*list(), DownloadItem::listRules());
    setListWidget(0, new DownloadSettingsItem(settings));
    poller.connectResults(this, &DownloadsTab::downloadableProjectsUpdated);
}

DownloadsTab::~DownloadsTab() {
    // The rows go with the list; their downloaders stop before anything else is torn down.
    for (int row = 1; row < listCount(); ++row) {
        if (DownloadItem* row_item = item(row))
            row_item->releaseGraber();
    }
}

DownloadItem* DownloadsTab::item(int row) const {
    if (row < 1 || row >= listCount())
        return nullptr;
    return qobject_cast<DownloadItem*>(listWidget(row));
}

void DownloadsTab::onWidgetSelected(QWidget* widget) {
    if (!widget) {
        m_detail->setProject(std::nullopt);
    } else if (qobject_cast<DownloadSettingsItem*>(widget)) {
        m_detail->showSettingsDetail();
    } else if (auto* row = qobject_cast<DownloadItem*>(widget)) {
        m_detail->setProject(
            DownloadDetail::Project{row->id(), text(row->project().at("filename"))}, row->graber());
    }
}

void DownloadsTab::downloadableProjectsUpdated(const PollResult& result) {
    if (result.hasError())
        return;  // the main window reports failed polls
    try {
        merge(result.json());
        m_initialRun = false;
    } catch (const GraberNotFoundError& e) {
        const QString message = QString::fromUtf8(e.what());
        showFailure(QStringLiteral("GraberNotFoundError: ") + message,
                    QStringLiteral("<h3>") + message.toHtmlEscaped() +
                        QStringLiteral(
                            "</h3><p>It might have been erroneously deleted or quarantined by an "
                            "antivirus.</p><strong>This file must be present for TARVOSync to be "
                            "able to download you projects.</strong><p>Please contact our support "
                            "team, if you need help restoring this file.</p>"));
        // Like any other unexpected failure, it goes on to the application's handlers (and so
        // to the crash reports of a packaged build).
        m_reporter.handOn(std::current_exception());
    } catch (...) {
        const ExceptionDescription failure = describeException(std::current_exception());
        const QString trace = failure.type + QLatin1Char('\n') + StackTrace::capture().toString();
        showFailure(QStringLiteral("Exception: ") + failure.value + QStringLiteral(" ; ") + trace,
                    QStringLiteral("<h3>") + failure.value.toHtmlEscaped() +
                        QStringLiteral("</h3><pre>") + trace.toHtmlEscaped() +
                        QStringLiteral("</pre><strong>Please contact our support team, if you "
                                       "need help solving this error.</strong>"));
    }
}

void DownloadsTab::merge(const Json& answer) {
    const Json& projects = answer.at("projects");
    if (!projects.is_array())
        throw std::invalid_argument("The member \"projects\" of the answer is not a list");
    // The record of each listed project; for a repeated id the later record wins.
    std::unordered_map<qint64, const Json*> listed;
    listed.reserve(projects.size());
    for (const Json& project : projects)
        listed[project.at("id").get<qint64>()] = &project;

    const Json& urls = answer.at("urls");
    m_detail->setDashboardUrl(text(urls.at("project")));

    for (int row = 1; row < listCount();) {
        DownloadItem* shown = item(row);
        const auto found = listed.find(shown->id());
        if (found == listed.end()) {
            // Its downloader stops with the row: nothing of the controller may outlive it.
            shown->releaseGraber();
            removeListWidget(row);
            continue;
        }
        shown->setProject(*found->second);
        listed.erase(found);
        ++row;
    }

    if (listed.empty())
        return;
    const QString downloadUrl = text(urls.at("download"));
    // A visible list moves every row widget on each insertion; a long first list would take
    // seconds. Hidden, it lays its rows out once when shown again.
    const bool batch = listed.size() > kBatchInsertion && list()->isVisible();
    const bool hadFocus = list()->hasFocus();
    const auto reveal = qScopeGuard([this, batch, hadFocus] {
        if (!batch)
            return;
        list()->show();
        if (hadFocus)
            list()->setFocus();
    });
    if (batch)
        list()->hide();
    // Each new row belongs at row 1, above the rows made before it in this merge. They join the
    // list at the end, top one first, also when a later project fails: put in one by one at
    // row 1, each would move every row below it.
    std::vector<DownloadItem*> made;
    const auto insertMade = qScopeGuard([this, &made] {
        for (std::size_t i = 0; i < made.size(); ++i)
            setListWidget(1 + static_cast<int>(i), made[made.size() - 1 - i]);
    });
    for (auto record = projects.rbegin(); record != projects.rend(); ++record) {
        const auto found = listed.find(record->at("id").get<qint64>());
        if (found == listed.end())
            continue;
        const Json& project = *found->second;
        const qint64 id = found->first;
        // One row per project, also when the list repeats an id.
        listed.erase(found);
        std::unique_ptr<DownloadGraber> graber = m_makeGraber(project, downloadUrl);
        // Made where it will live, so that it is styled once, in its list.
        auto* row = new DownloadItem(project, std::move(graber), list()->viewport());
        // Rows make their widgets when they come into view; until then they take the size of
        // the first row made here.
        if (m_rowHint.isValid())
            row->setUnbuiltSizeHint(m_rowHint);
        else
            m_rowHint = row->sizeHint();
        made.push_back(row);
        startIfDue(*row->graber(), id);
    }
}

void DownloadsTab::startIfDue(DownloadGraber& graber, qint64 projectId) {
    if (!m_initialRun && m_settings.autoDownloadNewProject()) {
        graber.start();
    } else if (m_settings.hasSaved(projectId)) {
        const QString id = QString::number(projectId);
        tarvolog::logger().info(QStringLiteral("auto-started after upload: ") + id);
        const QByteArray line = QStringLiteral("auto-started after upload %1\n").arg(id).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
        graber.start();
    }
}

void DownloadsTab::showFailure(const QString& logText, const QString& richText) {
    tarvolog::logger().error(kLogPrefix + logText);
    m_detail->showError(richText);
}
