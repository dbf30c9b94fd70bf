/*
 * Builds one row of the downloads list and keeps it in step with two sources: project records
 * passed to setProject, and reports from the controller the row owns. The constructor lays out the
 * widgets, subscribes to the controller and then sends the first record through setProject. A
 * click only asks the controller to start or stop; the button text, the border and m_running
 * follow when the controller reports back to onRunning. The text of the download status label
 * doubles as state, since onRunning reads it to choose between Download and Resume.
 */
#include "packages/downloaditem.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>

#include "controllers/downloadgraber.h"
#include "packages/displaytext.h"
#include "packages/elidedlabel.h"
#include "tgui/style.h"

namespace {

const QString kAvailable = QStringLiteral("Available");
const QString kDownloaded = QStringLiteral("Downloaded");
const QString kPaused = QStringLiteral("Paused");
const QString kGreen = QStringLiteral("#86EFAC");
const QString kOrange = QStringLiteral("#FDBA74");

// Without a colour the label keeps the one it would have anyway. labelStyle(8, kGreen) gives
// "QLabel { font-size: 8pt; color: #86EFAC; }".
QString labelStyle(int points, const QString& colour = {}) {
    QString style = QStringLiteral("QLabel { font-size: %1pt;").arg(points);
    if (!colour.isEmpty())
        style += QStringLiteral(" color: %1;").arg(colour);
    return style + QStringLiteral(" }");
}

// Applying a style sheet is costly; a poll every 10 s mostly repeats the same one.
void setStyleIfChanged(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

QLabel* smallLabel(QWidget* parent, const QString& toolTip = {}) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(labelStyle(8));
    label->setToolTip(toolTip);
    return label;
}

// A status that is neither of the two named here falls through to orange, so an unknown one still
// gets a colour.
QString renderingStatusColour(const QString& status) {
    if (status == QLatin1String("finished"))
        return kGreen;
    if (status == QLatin1String("removed"))
        return QStringLiteral("#E2E8F0");
    return kOrange;
}

// A number as the record holds it: 12.5 stays 12.5, 12 stays 12.
QString numberAsReceived(const nlohmann::ordered_json& value) {
    // The shortest form that reads back as the same double: 0.1 gives "0.1" without rounding
    // noise, and a float 12.0 gives "12".
    if (value.is_number_float())
        return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    return QString::fromStdString(value.dump());
}

}  // namespace

// graber must not be null: it is dereferenced below to connect its reports. A record without an
// integer "id" throws here, before any child widget is made.
DownloadItem::DownloadItem(Json project, std::unique_ptr<DownloadGraber> graber, QWidget* parent)
    : QWidget(parent),
      m_id(project.at("id").get<qint64>()),
      m_graber(std::move(graber)),
      m_idLabel(smallLabel(this)),
      m_renderingStatus(smallLabel(this, QStringLiteral("Rendering status"))),
      m_fileName(new ElidedLabel(this)),
      m_cost(new QLabel(this)) {
    // The rows show the list's own row colours through them.
    setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto* layout = new QHBoxLayout(this);

    auto* statusColumn = new QWidget(this);
    statusColumn->setFixedWidth(80);
    auto* statusLayout = new QVBoxLayout(statusColumn);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addWidget(m_idLabel);
    statusLayout->addWidget(m_renderingStatus);
    layout->addWidget(statusColumn);

    m_fileName->setStyleSheet(labelStyle(12));
    layout->addWidget(m_fileName, 1);

    m_cost->setTextFormat(Qt::PlainText);
    m_cost->setStyleSheet(labelStyle(8));
    layout->addWidget(m_cost);

    layout->addWidget(downloadButton(*m_graber));
    // m_project is still a null JSON value here, so the equality check in setProject cannot skip
    // the first record. The controller is already connected, so a report it raises in answer to
    // the record reaches the row.
    setProject(std::move(project));
}

QSize DownloadItem::sizeHint() const {
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

// The release has to happen here, while m_button still exists: QWidget's own destructor deletes
// the child widgets only after this body has run.
DownloadItem::~DownloadItem() {
    releaseGraber();
}

QFrame* DownloadItem::downloadButton(DownloadGraber& graber) {
    m_column = new QFrame(this);
    m_column->setObjectName(QStringLiteral("downloadColumn"));
    // Both rules use a border 3px wide, so switching between transparent and green does not shift
    // the layout. The hex value repeats kGreen and has to be changed along with it to stay the
    // same.
    m_column->setStyleSheet(QStringLiteral(
        "QFrame#downloadColumn { background: none; min-width: 70px;"
        " border-right: 3px solid transparent; }"
        " QFrame#downloadColumn[rightBorder=\"green\"] { border-right: 3px solid #86EFAC; }"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 8, 3);
    column->setSpacing(2);

    m_button = new QPushButton(QStringLiteral("Download"), m_column);
    m_button->setFixedHeight(25);
    m_button->setStyleSheet(style::kBtnDownload);
    connect(m_button, &QPushButton::clicked, this, &DownloadItem::onClicked);
    column->addWidget(m_button);

    m_downloadStatus = smallLabel(m_column, QStringLiteral("Download status"));
    m_downloadStatus->setText(kAvailable);
    column->addWidget(m_downloadStatus);
    setRightBorder("transparent");

    // Both handles are kept because releaseGraber cuts the connections before it stops the
    // controller.
    m_progressConnection =
        graber.connectProgress(this, [this](const Json& record) { onProgress(record); });
    m_runningConnection = graber.connectIsRunning(this, [this](bool running) { onRunning(running); });
    return m_column;
}

// A missing or wrongly typed field throws before m_project is replaced, so the same record is not
// taken for a repeat when it comes again. The id shown is always m_id from construction, so the
// record must belong to the same project.
void DownloadItem::setProject(Json project) {
    // Most polls repeat most records: nothing to show or hand on then.
    if (project == m_project)
        return;
    m_idLabel->setText(QString::number(m_id));
    m_fileName->setText(QString::fromStdString(project.at("filename").get<std::string>()));
    const Json& amount = project.at("safe_amount");
    m_cost->setText(displaytext::cost(amount.get<double>()));
    m_cost->setToolTip(QStringLiteral("Cost: %1 TARVO-Credits").arg(numberAsReceived(amount)));
    const QString status = QString::fromStdString(project.at("status").get<std::string>());
    m_renderingStatus->setText(displaytext::renderingStatus(status));
    setStyleIfChanged(m_renderingStatus, labelStyle(8, renderingStatusColour(status)));
    // Handed on before the move below, which leaves the local record without its content. After a
    // release there is no controller, and only the row is updated.
    if (m_graber)
        m_graber->setProject(project);
    m_project = std::move(project);
}

void DownloadItem::releaseGraber() {
    // Makes a second call harmless, as when the destructor runs after an earlier release.
    if (!m_graber)
        return;
    // Cut before stop(), so that a report raised while stopping cannot change the row. m_running
    // and the button text therefore keep the values of the last report.
    disconnect(m_progressConnection);
    disconnect(m_runningConnection);
    m_graber->stop();
    // The controller's destructor kills a child that is still there and waits for its end.
    m_graber.reset();
    m_button->setEnabled(false);
}

// With 512 of 1024 bytes the label shows the rate in orange; with 1024 of 1024 it shows Downloaded
// in green. Both texts steer onRunning later.
void DownloadItem::onProgress(const Json& record) {
    if (record.at("BytesCompleted") == record.at("BytesExpected"))
        setStatus(kDownloaded, kGreen);
    else
        setStatus(displaytext::rate(record.at("BytesPerSecondSinceStart").get<double>()), kOrange);
}

void DownloadItem::onRunning(bool running) {
    m_running = running;
    if (running) {
        m_button->setText(QStringLiteral("Pause"));
        setRightBorder("green");
        return;
    }
    m_button->setText(QStringLiteral("Download"));
    setRightBorder("transparent");
    // The label tells how far the download came. If it still reads Available, no progress was
    // reported and the button stays at Download; the same holds for Downloaded. Any other text is
    // a rate or an earlier Paused, so the button offers Resume. Only the text is replaced, so
    // Paused keeps the orange of the last progress report.
    const QString shown = m_downloadStatus->text();
    if (shown != kAvailable && shown != kDownloaded) {
        m_button->setText(QStringLiteral("Resume"));
        m_downloadStatus->setText(kPaused);
    }
}

void DownloadItem::onClicked() {
    if (!m_graber)
        return;
    if (m_running)
        m_graber->stop();
    else
        m_graber->start();
}

void DownloadItem::setStatus(const QString& text, const QString& colour) {
    m_downloadStatus->setText(text);
    setStyleIfChanged(m_downloadStatus, labelStyle(8, colour));
}

// Only "green" matches the property selector in the column's style sheet; another value leaves the
// transparent border. m_column must exist, which is why downloadButton creates it before its first
// call.
void DownloadItem::setRightBorder(const char* value) {
    m_column->setProperty("rightBorder", QString::fromLatin1(value));
    // A dynamic property only shows once the style is applied again.
    m_column->style()->unpolish(m_column);
    m_column->style()->polish(m_column);
    m_column->update();
}
