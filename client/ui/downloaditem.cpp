#include "ui/downloaditem.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "downloads/downloadgraber.h"
#include "ui/displaytext.h"
#include "ui/listrow.h"
#include "ui/widgets/style.h"

using listrow::Tone;

namespace {

const QString kAvailable = QStringLiteral("Available");
const QString kDownloaded = QStringLiteral("Downloaded");
const QString kPaused = QStringLiteral("Paused");

Tone renderingStatusTone(const QString& status) {
    if (status == QLatin1String("finished"))
        return Tone::Green;
    if (status == QLatin1String("removed"))
        return Tone::Grey;
    return Tone::Orange;
}

// A number as the record holds it: 12.5 stays 12.5, 12 stays 12.
QString numberAsReceived(const nlohmann::ordered_json& value) {
    if (value.is_number_float())
        return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    return QString::fromStdString(value.dump());
}

}  // namespace

QString DownloadItem::listRules() {
    return QStringLiteral(
               "QFrame#downloadColumn { background: none; min-width: 70px;"
               " border-right: 3px solid transparent; }\n"
               "QFrame#downloadColumn[rightBorder=\"green\"] { border-right: 3px solid #86EFAC; "
               "}\n") +
           listrow::scoped(style::kBtnDownload, "QPushButton", "DownloadItem");
}

DownloadItem::DownloadItem(Json project, std::unique_ptr<DownloadGraber> graber, QWidget* parent)
    : QWidget(parent),
      m_id(project.at("id").get<qint64>()),
      m_graber(std::move(graber)),
      m_buttonText(QStringLiteral("Download")),
      m_status(kAvailable) {
    m_progressConnection =
        m_graber->connectProgress(this, [this](const Json& record) { onProgress(record); });
    m_runningConnection =
        m_graber->connectIsRunning(this, [this](bool running) { onRunning(running); });
    setProject(std::move(project));
}

DownloadItem::~DownloadItem() {
    releaseGraber();
}

QSize DownloadItem::sizeHint() const {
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
    m_button->setEnabled(m_graber != nullptr);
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
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->show();
    }
}

DownloadItem* DownloadItem::built() const {
    // Widgets are made on first use; making them changes nothing of what the row shows.
    auto* self = const_cast<DownloadItem*>(this);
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

void DownloadItem::paintEvent(QPaintEvent*) {
    // The row has come into view: its widgets are made right after this paint.
    if (!isBuilt())
        QTimer::singleShot(0, this, &DownloadItem::build);
}

void DownloadItem::setProject(Json project) {
    // Most polls repeat most records: nothing to show or hand on then.
    if (project == m_project)
        return;
    // Read before anything changes: a record that lacks a member changes nothing.
    project.at("filename").get<std::string>();
    project.at("safe_amount").get<double>();
    project.at("status").get<std::string>();
    m_project = std::move(project);
    showProject();
    if (m_graber)
        m_graber->setProject(m_project);
}

void DownloadItem::showProject() {
    if (!isBuilt())
        return;
    m_heading.fileName->setText(
        QString::fromStdString(m_project.at("filename").get<std::string>()));
    const Json& amount = m_project.at("safe_amount");
    m_cost->setText(displaytext::cost(amount.get<double>()));
    m_cost->setToolTip(QStringLiteral("Cost: %1 TARVO-Credits").arg(numberAsReceived(amount)));
    const QString status = QString::fromStdString(m_project.at("status").get<std::string>());
    m_heading.status->setText(displaytext::renderingStatus(status));
    listrow::setTone(*m_heading.status, renderingStatusTone(status));
}

void DownloadItem::showButtonState() {
    if (!isBuilt())
        return;
    m_button->setText(m_buttonText);
    m_downloadStatus->setText(m_status);
    listrow::setTone(*m_downloadStatus, m_statusTone);
    // The border follows the property once the column is styled again.
    listrow::setStyleProperty(
        *m_column, "rightBorder",
        m_greenBorder ? QStringLiteral("green") : QStringLiteral("transparent"));
}

void DownloadItem::releaseGraber() {
    if (!m_graber)
        return;
    disconnect(m_progressConnection);
    disconnect(m_runningConnection);
    m_graber->stop();
    // The controller's destructor kills a child that is still there and waits for its end.
    m_graber.reset();
    if (m_button)
        m_button->setEnabled(false);
}

void DownloadItem::onProgress(const Json& record) {
    if (record.at("BytesCompleted") == record.at("BytesExpected")) {
        m_status = kDownloaded;
        m_statusTone = Tone::Green;
    } else {
        m_status = displaytext::rate(record.at("BytesPerSecondSinceStart").get<double>());
        m_statusTone = Tone::Orange;
    }
    showButtonState();
}

void DownloadItem::onRunning(bool running) {
    m_running = running;
    m_greenBorder = running;
    if (running) {
        m_buttonText = QStringLiteral("Pause");
    } else if (m_status != kAvailable && m_status != kDownloaded) {
        // Stopped while a rate showed, or again while paused; the colour stays.
        m_buttonText = QStringLiteral("Resume");
        m_status = kPaused;
    } else {
        m_buttonText = QStringLiteral("Download");
    }
    showButtonState();
}

void DownloadItem::onClicked() {
    if (!m_graber)
        return;
    if (m_running)
        m_graber->stop();
    else
        m_graber->start();
}
