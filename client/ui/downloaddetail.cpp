/*
 * Shows one of four pages at a time and edits the download settings of the project that
 * setProject() last showed. The form on the project page reports changes through its edited
 * signal; storeEdit() writes them to DownloadSettings under m_projectId, the id that
 * chooseFolder() and saveSettings() depend on too. Links and folders are opened through the
 * desktop handlers, and a folder that fails to open is reported to the crash reporter.
 * setProject() clears the synchronisation text, so showSynchronisation() has to come after it.
 */
#include "ui/downloaddetail.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/appsettings.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloadsettings.h"
#include "ui/downloadsettingsdetail.h"
#include "ui/downloadsettingsform.h"
#include "ui/elidedlabel.h"
#include "ui/noprojectselected.h"
#include "ui/paneldialogs.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/textfield.h"

namespace {

const char* const kSynchronizationHelp =
    "<h3>Synchronization stop</h3><p>The synchronization is automatically stopped <b>one "
    "hour</b> after the  project has been rendered and no new frame has been downloaded.</p>"
    "<h3>Synchronization integrity</h3><p>Every file is hashed to prevent data corruption "
    "during download. It means that you <b>should not modify the downloaded file while the "
    "synchronization is active </b>(this modification would be intepreted as a corruption and "
    "the download will be performed again).</p>";

// Text placed inside an HTML attribute written between single quotes.
QString attributeEscaped(const QString& text) {
    // toHtmlEscaped() leaves single quotes alone, and one of them would end the attribute early.
    // It runs first, or the "&" of "&#39;" would itself be escaped.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

}  // namespace

DownloadDetail::DownloadDetail(DownloadSettings& settings, const QString& explanatoryText,
                               const ResourceLookup* context, CrashReporter& reporter,
                               const DesktopHandlers& handlers, QWidget* parent)
    : QStackedWidget(parent),
      m_settings(settings),
      m_reporter(reporter),
      m_handlers(handlers),
      m_dashboardUrl(defaultDashboardUrl()) {
    m_detailWidget = buildDetailWidget(context);
    m_emptyWidget = new NoProjectSelected(explanatoryText, this);
    m_settingsWidget = new DownloadSettingsDetail(settings, context, m_handlers.dialogs, this);
    m_errorWidget = new QLabel(this);
    m_errorWidget->setTextFormat(Qt::RichText);
    m_errorWidget->setWordWrap(true);
    m_errorWidget->setAlignment(Qt::AlignTop);
    m_errorWidget->setStyleSheet(QStringLiteral(
        "QLabel {font-size:12pt; padding:10px; background-color: rgba(150, 0, 0, 80);"
        "border-radius: 5px;}"));
    m_errorWidget->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorWidget->setCursor(Qt::IBeamCursor);

    // The panel is as large as the page it shows, not as its largest page: a short page gets no
    // scroll bar because the per-project page would need one, and the pane is never wider than
    // the shown page needs.
    connect(this, &QStackedWidget::currentChanged, this, [this](int current) {
        // Qt's stacked layout counts an Ignored page as having no size, so only the shown page,
        // set to Preferred, shapes the size hint.
        for (int page = 0; page < count(); ++page) {
            const QSizePolicy::Policy policy =
                page == current ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            widget(page)->setSizePolicy(policy, policy);
        }
        updateGeometry();
    });
    addWidget(m_detailWidget);
    addWidget(m_emptyWidget);
    addWidget(m_settingsWidget);
    addWidget(m_errorWidget);
    // The first page added became current by itself, so this switch does emit currentChanged, now
    // with all four pages in place to get their size policies. Without it the pages added later
    // would keep their own policies and still count towards the size.
    setCurrentWidget(m_emptyWidget);
}

int DownloadDetail::heightForWidth(int width) const {
    const QWidget* page = currentWidget();
    if (!page)
        return QStackedWidget::heightForWidth(width);
    // A page with wrapped text grows taller as it gets narrower, so it is asked for its height at
    // this very width; other pages have one preferred height.
    const int needed =
        page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    // A height below the page's minimum would squeeze the page instead of letting the area around
    // it scroll.
    return qMax(needed, page->minimumSizeHint().height());
}

QString DownloadDetail::defaultDashboardUrl() {
    return appsettings::swebUrl() + QStringLiteral("app/projects/:id");
}

QString DownloadDetail::websiteDomain() {
    return QUrl(appsettings::swebUrl()).host();
}

QWidget* DownloadDetail::buildDetailWidget(const ResourceLookup* context) {
    auto* page = new QWidget(this);
    // A rule without a selector reaches the page's children too, so the labels below set a
    // background of their own; otherwise the half-transparent tint would be painted again behind
    // each text.
    page->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 20, 80);border-radius: 5px;"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignTop);

    // A scene name may be as long as the farm allows: shortened in the middle, where the end
    // (its version, its extension) stays in sight, and whole in the tool tip.
    m_title = new ElidedLabel(page, Qt::ElideMiddle);
    m_title->setStyleSheet(QStringLiteral("QLabel {background-color: none; font-size:18pt;}"));
    layout->addWidget(m_title);

    m_link = new QLabel(page);
    m_link->setTextFormat(Qt::RichText);
    m_link->setStyleSheet(QStringLiteral("QLabel {background-color: none; font-size:10pt;}"));
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The label does not open external links by itself, so a click only emits this signal and the
    // page opens through the desktop handler.
    connect(m_link, &QLabel::linkActivated, this,
            [this](const QString& link) { m_handlers.desktop.openWebPage(link); });
    layout->addWidget(m_link);

    m_sync = new QLabel(page);
    m_sync->setTextFormat(Qt::RichText);
    m_sync->setWordWrap(true);
    m_sync->setStyleSheet(QStringLiteral("QLabel {background-color: none; font-size:9pt;}"));
    m_sync->hide();
    layout->addWidget(m_sync);

    m_form = new DownloadSettingsForm(
        {QStringLiteral("Destination folder"), QString(),
         QStringLiteral("<a style='color: #2196f3' href='#open'>Open destination folder</a>"),
         [this](const QString& link) {
             // Opens the folder that the field shows at the moment of the click. By then m_form is
             // set, although it is not yet when this lambda is handed to the form's constructor.
             if (link == QLatin1String("#open"))
                 openFolder(localFolderField()->value());
         }},
        QString(), QString(), context, page);
    connect(m_form, &DownloadSettingsForm::chooseFolderRequested, this,
            &DownloadDetail::chooseFolder);
    connect(m_form, &DownloadSettingsForm::edited, this, &DownloadDetail::storeEdit);
    layout->addWidget(m_form);

    auto* help = new QLabel(QString::fromUtf8(kSynchronizationHelp), page);
    help->setTextFormat(Qt::RichText);
    help->setWordWrap(true);
    // It wraps at the width the page gets and asks for none of its own.
    help->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    help->setStyleSheet(QStringLiteral("background-color: transparent;"));
    layout->addSpacing(20);
    layout->addWidget(help);
    return page;
}

TextField* DownloadDetail::localFolderField() const {
    return m_form->localFolderField();
}

TextField* DownloadDetail::filterField() const {
    return m_form->filterField();
}

TextField* DownloadDetail::remoteSubfolderField() const {
    return m_form->remoteSubfolderField();
}

QCheckBox* DownloadDetail::advancedBox() const {
    return m_form->advancedBox();
}

AdvancedSettingsGroup* DownloadDetail::advancedGroup() const {
    return m_form->advancedGroup();
}

// Takes effect at the next setProject(); a link already shown keeps its address.
void DownloadDetail::setDashboardUrl(const QString& urlTemplate) {
    m_dashboardUrl = urlTemplate;
}

void DownloadDetail::setProject(const std::optional<Project>& project) {
    // Another project's synchronisation is not this one's.
    if (m_sync)
        showSynchronisation(std::nullopt, nullptr);
    if (!project) {
        setCurrentWidget(m_emptyWidget);
        return;
    }
    m_title->setText(project->filename);
    m_title->setToolTip(project->filename);
    QString address = m_dashboardUrl;
    // With the default template, id 42 gives an address ending in "app/projects/42". A template
    // without ":id" is used as it is.
    address.replace(QStringLiteral(":id"), QString::number(project->id));
    m_link->setText(QStringLiteral("<a style='color: #2196f3' href='") + attributeEscaped(address) +
                    QStringLiteral("'>See project on ") + websiteDomain().toHtmlEscaped() +
                    QStringLiteral("</a>"));
    const DownloadSetting setting = m_settings.getOrDefault(project->id, project->filename);
    localFolderField()->setValue(setting.localFolder());
    filterField()->setValue(setting.filter());
    remoteSubfolderField()->setValue(setting.remoteSubfolder());
    // From here on storeEdit() writes under this project's id, and the answer of a folder chooser
    // opened for another project is dropped.
    m_projectId = project->id;
    setCurrentWidget(m_detailWidget);
}

void DownloadDetail::showSettingsDetail() {
    setCurrentWidget(m_settingsWidget);
}

// The text is shown as rich text without escaping, so the caller has to escape whatever is not
// meant as markup.
void DownloadDetail::showError(const QString& richText) {
    m_errorWidget->setText(richText);
    setCurrentWidget(m_errorWidget);
}

void DownloadDetail::chooseFolder() {
    // The folder belongs to the project shown when the chooser opened.
    paneldialogs::selectFolder(m_handlers.dialogs, this, m_settings.localFolder(),
                               [this, asked = m_projectId](const QString& folder) {
                                   // The comparison is made when the answer arrives, by which time
                                   // another project may be shown. If no project was ever shown,
                                   // both ids are empty and would compare equal, hence the first
                                   // test.
                                   if (!m_projectId || m_projectId != asked)
                                       return;
                                   m_form->takeFolder(folder);
                               });
}

// Nothing is written to the store here: the form handles its fields, and storeEdit() does the
// storing when the form's edited signal arrives.
void DownloadDetail::saveSettings(bool reset) {
    if (!m_projectId)
        return;
    if (reset)
        m_form->clearAdvanced();
    else
        m_form->save();
}

void DownloadDetail::storeEdit(const DownloadSetting& setting, DownloadSettingsForm::Edit edit) {
    if (!m_projectId)
        return;
    m_settings.set(*m_projectId, setting);
    // Only an explicit save is confirmed; other kinds of edit are stored without a message.
    if (edit == DownloadSettingsForm::Edit::Saved)
        paneldialogs::confirmSaved(m_handlers.dialogs, this);
}

void DownloadDetail::openFolder(const QString& path) {
    // This runs from a click on a link, and an exception must not escape into Qt's event loop, so
    // every kind is caught.
    try {
        openFolderInFileManager(m_handlers.desktop, path);
    } catch (...) {
        // The panel stays as it was; the application's handlers write the failure out.
        m_reporter.handOn(std::current_exception());
    }
}

namespace {

// The C locale keeps the decimal point the same for all users, and the units are powers of 1024:
// 1536 gives "1.5 KiB".
QString bytesText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

}  // namespace

// Collects the lines first and then joins them with line breaks. The label renders rich text, so
// the failure's text, sequence names and file paths are escaped before they go in.
void DownloadDetail::showSynchronisation(const std::optional<DownloadFailure>& failure,
                                         const SyncReport* report) {
    QStringList lines;
    if (failure)
        lines << QStringLiteral("<b style=\"color:#FCA5A5;\">%1</b>")
                     .arg(failure->text().toHtmlEscaped());
    // A report without folders adds nothing, but a failure's line is still shown on its own.
    if (report && !report->folders.empty()) {
        lines << QStringLiteral(
                     "<b>Last synchronisation</b> %1: %2 of %3 files verified (%4 of %5)")
                     .arg(report->at.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                     .arg(report->filesVerified())
                     .arg(report->files())
                     .arg(bytesText(report->bytesVerified()), bytesText(report->bytes()));
        for (const auto& [name, folder] : report->folders) {
            for (const SyncReport::Sequence& s : folder.sequences) {
                if (s.missingFrames == 0)
                    continue;
                // The total is the sum of both counts: 90 frames present and 10 missing read "90
                // of 100 frames". The last argument is the text in s.missing, not the count.
                lines << QStringLiteral("%1: %2 of %3 frames, %4 missing on the farm")
                             .arg(s.name.toHtmlEscaped())
                             .arg(s.frames)
                             .arg(s.frames + s.missingFrames)
                             .arg(s.missing.toHtmlEscaped());
            }
            for (const QString& path : folder.failedCheck)
                lines << QStringLiteral("%1 failed its check and will be fetched again")
                             .arg(path.toHtmlEscaped());
        }
    }
    m_sync->setText(lines.join(QStringLiteral("<br>")));
    // A hidden label takes no room in the page's layout, so an empty text leaves no gap above the
    // form.
    m_sync->setVisible(!lines.isEmpty());
}
