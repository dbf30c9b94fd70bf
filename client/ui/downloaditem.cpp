/*
 * Shows one project as a row whose widgets are made only when it is first painted or when
 * something asks for them. Until then its state lives in members: setProject(), showProgress(),
 * showFailure() and setRunning() change these, and showProject() and showButtonState() copy them
 * to the widgets once there are any. build() ends with both copies, so a row built late shows its
 * current state. A click only emits a request; the button's text changes when setRunning() or
 * showFailure() is called.
 */
#include "ui/downloaditem.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/displaytext.h"
#include "ui/listrow.h"
#include "ui/widgets/style.h"

using listrow::Tone;

namespace {

const QString kAvailable = QStringLiteral("Available");
const QString kDownloaded = QStringLiteral("Downloaded");
const QString kPaused = QStringLiteral("Paused");

// Takes the status as received, not the displayed text. A status it does not know gets the orange
// tone.
Tone renderingStatusTone(const QString& status) {
    if (status == QLatin1String("finished"))
        return Tone::Green;
    if (status == QLatin1String("removed"))
        return Tone::Grey;
    return Tone::Orange;
}

}  // namespace

// The transparent border is as wide as the green one, so the column keeps its width when a
// download starts or stops. The selector matches the "rightBorder" property that showButtonState()
// sets.
QString DownloadItem::listRules() {
    return QStringLiteral(
               "QFrame#downloadColumn { background: none; min-width: 70px;"
               " border-right: 3px solid transparent; }\n"
               "QFrame#downloadColumn[rightBorder=\"green\"] { border-right: 3px solid #86EFAC; "
               "}\n") +
           listrow::scoped(style::kBtnDownload, "QPushButton", "DownloadItem");
}

DownloadItem::DownloadItem(ProjectRecord project, QWidget* parent)
    : QWidget(parent),
      m_id(project.id),
      m_project(std::move(project)),
      m_buttonText(QStringLiteral("Download")),
      m_status(kAvailable) {}

QSize DownloadItem::sizeHint() const {
    // With a valid hint an unbuilt row can be measured without making its widgets; without one the
    // row is built just to be measured.
    if (!isBuilt() && m_unbuiltHint.isValid())
        return m_unbuiltHint;
    built();
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

void DownloadItem::build() {
    if (isBuilt())
        return;
    auto* layout = new QHBoxLayout(this);
    m_heading = listrow::addHeading(*this, *layout, QStringLiteral("Rendering status"));
    m_heading.id->setText(QString::number(m_id));

    m_cost = new QLabel(this);
    m_cost->setTextFormat(Qt::PlainText);
    layout->addWidget(m_cost);

    m_column = new QFrame(this);
    m_column->setObjectName(QStringLiteral("downloadColumn"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 8, 3);
    column->setSpacing(2);
    m_button = new QPushButton(m_column);
    m_button->setFixedHeight(25);
    connect(m_button, &QPushButton::clicked, this, &DownloadItem::onClicked);
    column->addWidget(m_button);
    m_downloadStatus = listrow::smallLabel(m_column, QStringLiteral("Download status"));
    column->addWidget(m_downloadStatus);
    layout->addWidget(m_column);

    showProject();
    showButtonState();
    if (isVisible()) {
        // Made after the row was shown: the new widgets show at once, in their places.
        layout->activate();
        // Direct children are enough: showing the column also shows the button and the status
        // label inside it.
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->show();
    }
}

DownloadItem* DownloadItem::built() const {
    // Widgets are made on first use; making them changes nothing of what the row shows.
    auto* self = const_cast<DownloadItem*>(this);
    // build() returns at once on a row that has its widgets, so the accessors below can all go
    // through here at little cost.
    self->build();
    return self;
}

QPushButton* DownloadItem::button() const {
    return built()->m_button;
}
QLabel* DownloadItem::downloadStatusLabel() const {
    return built()->m_downloadStatus;
}
QLabel* DownloadItem::renderingStatusLabel() const {
    return built()->m_heading.status;
}
QLabel* DownloadItem::costLabel() const {
    return built()->m_cost;
}
QLabel* DownloadItem::fileNameLabel() const {
    return built()->m_heading.fileName;
}
QLabel* DownloadItem::idLabel() const {
    return built()->m_heading.id;
}
QFrame* DownloadItem::buttonColumn() const {
    return built()->m_column;
}

// Child widgets should not be created in the middle of a paint, hence the zero timer. Several
// paints may queue several builds, of which build() ignores all but the first. The timer is bound
// to the row, so a row deleted in the meantime is not called.
void DownloadItem::paintEvent(QPaintEvent*) {
    // The row has come into view: its widgets are made right after this paint.
    if (!isBuilt())
        QTimer::singleShot(0, this, &DownloadItem::build);
}

void DownloadItem::setProject(ProjectRecord project) {
    if (project == m_project)
        return;
    // m_id and the id label stay as they were first set, so the new record has to belong to the
    // same project.
    m_project = std::move(project);
    showProject();
}

void DownloadItem::showProject() {
    if (!isBuilt())
        return;
    m_heading.fileName->setText(m_project.filename);
    m_heading.fileName->setToolTip(m_project.filename);
    m_cost->setText(displaytext::cost(m_project.safeAmount));
    m_cost->setToolTip(
        QStringLiteral("Cost: %1 TARVO-Credits").arg(m_project.safeAmountAsReceived));
    m_heading.status->setText(displaytext::renderingStatus(m_project.status));
    listrow::setTone(*m_heading.status, renderingStatusTone(m_project.status));
}

void DownloadItem::showButtonState() {
    if (!isBuilt())
        return;
    m_button->setText(m_buttonText);
    m_downloadStatus->setText(m_status);
    m_downloadStatus->setToolTip(m_statusTip.isEmpty() ? QStringLiteral("Download status")
                                                       : m_statusTip);
    listrow::setTone(*m_downloadStatus, m_statusTone);
    // The border follows the property once the column is styled again.
    listrow::setStyleProperty(
        *m_column, "rightBorder",
        m_greenBorder ? QStringLiteral("green") : QStringLiteral("transparent"));
}

void DownloadItem::showProgress(const DownloadProgress& progress) {
    // Drops the reason of an earlier failure, which would otherwise stay as the tooltip of a rate.
    // The button is left to setRunning().
    m_statusTip.clear();
    if (progress.complete) {
        m_stage = Stage::Downloaded;
        m_status = kDownloaded;
        m_statusTone = Tone::Green;
    } else {
        m_stage = Stage::Transferring;
        m_status = displaytext::rate(progress.bytesPerSecondSinceStart);
        m_statusTone = Tone::Orange;
    }
    showButtonState();
}

void DownloadItem::showFailure(const std::optional<DownloadFailure>& failure) {
    if (!failure)
        return;
    m_stage = Stage::Failed;
    // The row has room for a few words; the whole reason is its tooltip and in the detail.
    m_status = failure->shortText();
    m_statusTip = failure->text();
    m_statusTone = Tone::Red;
    // While the download still counts as running the button stays "Pause", and setRunning(false)
    // turns it into "Resume" because the stage is Failed. If setRunning(false) came first, this
    // line sets "Resume". Either order of the two calls ends the same.
    if (!m_running)
        m_buttonText = QStringLiteral("Resume");
    showButtonState();
}

void DownloadItem::setRunning(bool running) {
    m_running = running;
    m_greenBorder = running;
    // Starting leaves the stage and the status text alone, so "Paused" or a failure's text stays
    // until the next showProgress().
    if (running) {
        m_buttonText = QStringLiteral("Pause");
    } else if (m_stage == Stage::Failed) {
        m_buttonText = QStringLiteral("Resume");  // the failure's text stays, not "Paused"
    } else if (m_stage == Stage::Transferring || m_stage == Stage::Paused) {
        // Stopped while a rate showed, or again while paused; the colour stays.
        m_buttonText = QStringLiteral("Resume");
        m_stage = Stage::Paused;
        m_status = kPaused;
    } else {
        // A finished row comes here too: it keeps its "Downloaded" text and offers "Download"
        // again.
        m_buttonText = QStringLiteral("Download");
    }
    showButtonState();
}

void DownloadItem::onClicked() {
    if (m_running)
        emit stopRequested(m_id);
    else
        emit startRequested(m_id);
}
