/*
 * Keeps the list of project rows in step with Downloaders and feeds the detail panel. Signals from
 * Downloaders add, update and remove rows, which are found by project id through m_rows; clicks on
 * a row's button travel back as start and stop calls. Row 0 is the settings row, so project rows
 * begin at 1. Selecting a row decides what the detail panel shows, and merge failures are shown
 * there as well.
 */
#include "ui/downloadstab.h"

#include <QListWidget>
#include <QScopeGuard>

#include "crashreport/guardedslot.h"
#include "ui/downloaddetail.h"
#include "ui/downloaditem.h"
#include "ui/downloadsettingsitem.h"
#include "ui/listrow.h"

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

}  // namespace

// Both the base class and m_detail need the panel's pointer, so the panel is made as an argument
// here and the private constructor gives it a name.
DownloadsTab::DownloadsTab(Downloaders& downloaders, DownloadSettings& settings,
                           const ResourceLookup& context, CrashReporter& reporter,
                           const DesktopHandlers& handlers, QWidget* parent)
    : DownloadsTab(new DownloadDetail(settings, kExplanatoryText, &context, reporter, handlers),
                   downloaders, settings, reporter, parent) {}

// The selection callback uses m_detail, which is set only after the base class is built, so the
// callback must not run during the base's construction.
DownloadsTab::DownloadsTab(DownloadDetail* detail, Downloaders& downloaders,
                           DownloadSettings& settings, CrashReporter& reporter, QWidget* parent)
    : DetailledListView(
          detail, [this](QWidget* widget) { onWidgetSelected(widget); }, parent),
      m_downloaders(downloaders),
      m_reporter(reporter),
      m_detail(detail) {
    listrow::installStyle(*list(), DownloadItem::listRules());
    // Takes place 0 before any project row is added; item, addRows and removeRow all count on it
    // being there.
    setListWidget(0, new DownloadSettingsItem(settings));

    connect(&downloaders, &Downloaders::projectPageChanged, m_detail,
            &DownloadDetail::setDashboardUrl);
    connect(&downloaders, &Downloaders::projectsAdded, this, &DownloadsTab::addRows);
    connect(&downloaders, &Downloaders::projectChanged, this, &DownloadsTab::changeRow);
    connect(&downloaders, &Downloaders::projectRemoved, this, &DownloadsTab::removeRow);
    // A report for a project without a row is dropped here; addRows asks for the current state
    // when it makes the row.
    connect(&downloaders, &Downloaders::runningChanged, this, [this](qint64 id, bool running) {
        if (DownloadItem* shown = row(id))
            shown->setRunning(running);
    });
    connect(&downloaders, &Downloaders::progressChanged, this,
            [this](qint64 id, const DownloadProgress& progress) {
                if (DownloadItem* shown = row(id))
                    shown->showProgress(progress);
            });
    connect(&downloaders, &Downloaders::mergeFailed, this, &DownloadsTab::showFailure);
    // Projects that were listed before this tab existed get their rows here, through the same path
    // as later ones.
    addRows(downloaders.projectIds());
}

DownloadsTab::~DownloadsTab() = default;

DownloadItem* DownloadsTab::item(int row) const {
    // Place 0 is the settings row, so it gives null just like a place outside the list.
    if (row < 1 || row >= listCount())
        return nullptr;
    return qobject_cast<DownloadItem*>(listWidget(row));
}

DownloadItem* DownloadsTab::row(qint64 id) const {
    // Uses find because operator[] would add a null entry for an unknown id.
    const auto found = m_rows.find(id);
    return found == m_rows.end() ? nullptr : found->second;
}

// No selection clears the project from the panel. A widget of any other type than the two row
// classes leaves the panel as it is.
void DownloadsTab::onWidgetSelected(QWidget* widget) {
    if (!widget) {
        m_detail->setProject(std::nullopt);
    } else if (qobject_cast<DownloadSettingsItem*>(widget)) {
        m_detail->showSettingsDetail();
    } else if (auto* shown = qobject_cast<DownloadItem*>(widget)) {
        m_detail->setProject(DownloadDetail::Project{shown->id(), shown->project().filename});
    }
}

// Each id must be known to the downloaders and have no row yet, since m_rows holds one row per id.
void DownloadsTab::addRows(const std::vector<qint64>& ids) {
    if (ids.empty())
        return;
    // A visible list moves every row widget on each insertion; a long first list would take
    // seconds. Hidden, it lays its rows out once when shown again.
    const bool batch = ids.size() > kBatchInsertion && list()->isVisible();
    // Read before the list is hidden, because hiding a widget takes the keyboard focus away from
    // it.
    const bool hadFocus = list()->hasFocus();
    // Runs on every way out of the function, even an exception, so the list cannot stay hidden. A
    // list that was already hidden is no batch and is left hidden. With the limit of 4, four new
    // rows go into the visible list and five hide it first.
    const auto reveal = qScopeGuard([this, batch, hadFocus] {
        if (!batch)
            return;
        list()->show();
        if (hadFocus)
            list()->setFocus();
    });
    if (batch)
        list()->hide();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const qint64 id = ids[i];
        const ProjectRecord* project = m_downloaders.project(id);
        // Made where it will live, so that it is styled once, in its list.
        auto* made = new DownloadItem(*project, list()->viewport());
        // Rows make their widgets when they come into view; until then they take the size of
        // the first row made here.
        if (m_rowHint.isValid())
            made->setUnbuiltSizeHint(m_rowHint);
        else
            m_rowHint = made->sizeHint();
        // What the downloader reported before the row was there.
        if (const DownloadProgress* progress = m_downloaders.progress(id))
            made->showProgress(*progress);
        // A new row starts as not running, so only the running state has to be passed on.
        if (m_downloaders.isRunning(id))
            made->setRunning(true);
        // A start that fails (a record the downloader cannot be started from) stops here, not
        // in the button's click.
        connect(made, &DownloadItem::startRequested, &m_downloaders,
                guardedSlot(m_reporter, [this](qint64 project) { m_downloaders.start(project); }));
        // Inside the lambda, project is the id sent by the signal, not the record pointer of the
        // enclosing loop.
        connect(made, &DownloadItem::stopRequested, &m_downloaders,
                guardedSlot(m_reporter, [this](qint64 project) { m_downloaders.stop(project); }));
        m_rows[id] = made;
        // New rows go in directly below the settings row in the order of ids: with project 5
        // listed, adding 7 and 9 gives 7, 9, 5. Older rows move down, which is why rows are looked
        // up by id and not by a remembered place.
        setListWidget(1 + static_cast<int>(i), made);
    }
}

void DownloadsTab::changeRow(const ProjectRecord& project) {
    if (DownloadItem* shown = row(project.id))
        shown->setProject(project);
}

void DownloadsTab::removeRow(qint64 id) {
    DownloadItem* shown = row(id);
    if (!shown)
        return;
    // Forgotten before the widget is taken out, so that no later report can reach a removed row
    // through m_rows.
    m_rows.erase(id);
    // The place is searched for because insertions and removals shift it.
    for (int place = 1; place < listCount(); ++place) {
        if (listWidget(place) == shown) {
            removeListWidget(place);
            // Stops at once: the places after the removed row have shifted, and shown must not be
            // used again.
            return;
        }
    }
}

void DownloadsTab::showFailure(const Downloaders::MergeFailure& failure) {
    // A missing file gets advice on restoring it in place of the trace.
    if (failure.graberNotFound) {
        m_detail->showError(
            QStringLiteral("<h3>") + failure.message.toHtmlEscaped() +
            QStringLiteral("</h3><p>It might have been erroneously deleted or quarantined by an "
                           "antivirus.</p><strong>This file must be present for TARVOSync to be "
                           "able to download you projects.</strong><p>Please contact our support "
                           "team, if you need help restoring this file.</p>"));
        return;
    }
    // Message and trace are plain text set into HTML; unescaped, a part such as <module> would be
    // taken for a tag and vanish. The pre element keeps the trace's line breaks.
    m_detail->showError(QStringLiteral("<h3>") + failure.message.toHtmlEscaped() +
                        QStringLiteral("</h3><pre>") + failure.trace.toHtmlEscaped() +
                        QStringLiteral("</pre><strong>Please contact our support team, if you "
                                       "need help solving this error.</strong>"));
}
