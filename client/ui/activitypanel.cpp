#include "ui/activitypanel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "activity/activitycaps.h"
#include "activity/activitymonitor.h"
#include "activity/activitysettings.h"
#include "autostart/autostart.h"
#include "transfers/transfersettings.h"
#include "ui/displaytext.h"
#include "ui/widgets/style.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A cap in MiB/s; 0 shows `none` (the default).
QSpinBox* capBox(const QString& none, const QString& objectName, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(objectName);
    box->setRange(0, 10000);
    box->setSuffix(QStringLiteral(" MiB/s"));
    box->setSpecialValueText(none);
    box->setMinimumWidth(280);
    box->setMaximumWidth(320);
    return box;
}

std::optional<qint64> capOf(const QSpinBox* box) {
    if (box->value() == 0)
        return std::nullopt;
    return box->value() * kMiB;
}

int boxValue(const std::optional<qint64>& cap) {
    return cap ? static_cast<int>(std::max<qint64>(1, (*cap + kMiB / 2) / kMiB)) : 0;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    return label;
}

}  // namespace

QString activityStateText(const Caps& caps) {
    ActivityState state;
    if (caps.source == Caps::Source::Working)
        state = {ActivityState::Kind::Working, caps.application};
    else if (caps.source == Caps::Source::Away)
        state = {ActivityState::Kind::Away, {}};
    const auto cap = [](qint64 value) {
        return value > 0 ? std::optional<qint64>(value) : std::nullopt;
    };
    return displaytext::activityState(state, {cap(caps.download), cap(caps.upload)});
}

ActivityPanel::ActivityPanel(ActivitySettings& settings, ActivityMonitor& monitor,
                             Autostart& autostart, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_monitor(monitor),
      m_autostart(autostart),
      m_enabled(new QCheckBox(
          QStringLiteral("Slow the transfers down while I work in one of these applications"),
          this)),
      m_unavailable(new QLabel(this)),
      m_workDownload(capBox(QStringLiteral("Default (¼ of the cap, or 10 MiB/s)"),
                            QStringLiteral("work_download_cap"), this)),
      m_workUpload(capBox(QStringLiteral("Default (¼ of the cap, or 10 MiB/s)"),
                          QStringLiteral("work_upload_cap"), this)),
      m_awayDownload(capBox(QStringLiteral("No cap"), QStringLiteral("away_download_cap"), this)),
      m_awayUpload(capBox(QStringLiteral("No cap"), QStringLiteral("away_upload_cap"), this)),
      m_applications(new QPlainTextEdit(this)),
      m_save(new QPushButton(QStringLiteral("Save"), this)),
      m_logIn(new QCheckBox(QStringLiteral("Start TARVOSync when I log in"), this)),
      m_logInError(new QLabel(this)) {
    m_enabled->setObjectName(QStringLiteral("activity_enabled"));
    m_unavailable->setObjectName(QStringLiteral("activity_unavailable"));
    m_unavailable->setWordWrap(true);
    m_unavailable->setStyleSheet(QStringLiteral("color: #67AFAF;"));
    m_applications->setObjectName(QStringLiteral("activity_applications"));
    m_applications->setToolTip(
        QStringLiteral("One program name a line, as the system names the program file"));
    m_applications->setMinimumHeight(90);
    m_save->setObjectName(QStringLiteral("activity_save"));
    m_save->setStyleSheet(style::kButton);
    m_save->setFixedWidth(130);
    m_logIn->setObjectName(QStringLiteral("start_at_log_in"));
    m_logInError->setObjectName(QStringLiteral("start_at_log_in_error"));
    m_logInError->setWordWrap(true);
    m_logInError->setStyleSheet(QStringLiteral("color: #67AFAF;"));
    m_logInError->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(heading(QStringLiteral("Quiet while I work"), this));
    layout->addWidget(m_enabled);
    layout->addWidget(m_unavailable);

    auto* caps = new QFormLayout;
    caps->setLabelAlignment(Qt::AlignLeft);
    caps->setHorizontalSpacing(16);
    caps->addRow(QStringLiteral("While I work, downloads:"), m_workDownload);
    caps->addRow(QStringLiteral("While I work, uploads:"), m_workUpload);
    caps->addRow(QStringLiteral("While away, downloads:"), m_awayDownload);
    caps->addRow(QStringLiteral("While away, uploads:"), m_awayUpload);
    layout->addLayout(caps);
    auto* away = new QLabel(
        QStringLiteral("Away: the session is locked or there was no input for 10 minutes."), this);
    away->setWordWrap(true);
    layout->addWidget(away);
    layout->addWidget(new QLabel(QStringLiteral("Applications (one a line):"), this));
    layout->addWidget(m_applications, 1);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch();
    saveRow->addWidget(m_save);
    layout->addLayout(saveRow);

    layout->addWidget(heading(QStringLiteral("Start"), this));
    layout->addWidget(m_logIn);
    layout->addWidget(m_logInError);

    showOptions();
    showAvailability();
    m_logIn->setChecked(m_autostart.isEnabled());
    connect(&m_settings, &ActivitySettings::changed, this, &ActivityPanel::showOptions);
    connect(&m_monitor, &ActivityMonitor::availabilityChanged, this,
            &ActivityPanel::showAvailability);
    connect(m_save, &QPushButton::clicked, this, &ActivityPanel::save);
    connect(m_logIn, &QCheckBox::toggled, this, &ActivityPanel::startAtLogIn);
}

void ActivityPanel::showOptions() {
    const ActivityOptions& options = m_settings.options();
    m_enabled->setChecked(options.enabled);
    m_workDownload->setValue(boxValue(options.workDownloadCap));
    m_workUpload->setValue(boxValue(options.workUploadCap));
    m_awayDownload->setValue(boxValue(options.awayDownloadCap));
    m_awayUpload->setValue(boxValue(options.awayUploadCap));
    m_applications->setPlainText(options.applications.join(QLatin1Char('\n')));
}

void ActivityPanel::showAvailability() {
    m_unavailable->setText(
        QStringLiteral("Not available on this desktop (%1): the schedule alone applies.")
            .arg(m_monitor.unavailableReason()));
    m_unavailable->setVisible(!m_monitor.available());
}

void ActivityPanel::save() {
    ActivityOptions options;
    options.enabled = m_enabled->isChecked();
    for (const QString& line : m_applications->toPlainText().split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (!name.isEmpty() && !options.applications.contains(name, Qt::CaseInsensitive))
            options.applications << name;
    }
    options.workDownloadCap = capOf(m_workDownload);
    options.workUploadCap = capOf(m_workUpload);
    options.awayDownloadCap = capOf(m_awayDownload);
    options.awayUploadCap = capOf(m_awayUpload);
    m_settings.setOptions(options);
    showOptions();
}

void ActivityPanel::startAtLogIn(bool enabled) {
    QString error;
    const bool done = m_autostart.setEnabled(enabled, &error);
    m_logInError->setVisible(!done);
    if (!done) {
        m_logInError->setText(QStringLiteral("The start at log-in could not be changed: ") + error);
        const QSignalBlocker blocker(m_logIn);
        m_logIn->setChecked(m_autostart.isEnabled());
    }
}
