/*
 * Shows and edits the caps, the weekly schedule and the pause of a TransferController. Settings go
 * from the fields through apply to the controller and come back through settingsChanged to
 * showSettings; the transfer state flows one way, from the controller's signals to showState. What
 * is typed, or filled in by "Working hours", stays in the fields until Apply is clicked. The error
 * label serves both apply's own checks and the controller's settingsRejected.
 */
#include "ui/networkpage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "transfers/ratetext.h"
#include "transfers/transfercontroller.h"
#include "ui/transferstatus.h"

// Keeps a reference to the controller, which must outlive the page. Widgets are created without a
// parent and become children of the page once their layout is part of the page's layout.
NetworkPage::NetworkPage(TransferController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 12);

    auto* caps = new QFormLayout;
    m_downloadCap = new QLineEdit;
    m_downloadCap->setObjectName(QStringLiteral("download_cap"));
    m_downloadCap->setPlaceholderText(QStringLiteral("0: no cap"));
    m_uploadCap = new QLineEdit;
    m_uploadCap->setObjectName(QStringLiteral("upload_cap"));
    m_uploadCap->setPlaceholderText(QStringLiteral("0: no cap"));
    caps->addRow(QStringLiteral("Download cap (bytes/s, such as 20M):"), m_downloadCap);
    caps->addRow(QStringLiteral("Upload cap (bytes/s, such as 2M):"), m_uploadCap);
    page->addLayout(caps);

    m_scheduleOn = new QCheckBox(QStringLiteral("Follow a weekly schedule"));
    m_scheduleOn->setObjectName(QStringLiteral("schedule_on"));
    page->addWidget(m_scheduleOn);
    page->addWidget(
        new QLabel(QStringLiteral("One range per line: days, local times, download and upload caps "
                                  "(mon-fri 09:00-19:00 10M 2M)")));
    m_schedule = new QPlainTextEdit;
    m_schedule->setObjectName(QStringLiteral("schedule"));
    m_schedule->setMaximumHeight(90);
    page->addWidget(m_schedule);

    auto* buttons = new QHBoxLayout;
    m_workingHours = new QPushButton(QStringLiteral("Working hours"));
    m_workingHours->setObjectName(QStringLiteral("working_hours"));
    m_apply = new QPushButton(QStringLiteral("Apply"));
    m_apply->setObjectName(QStringLiteral("apply"));
    buttons->addWidget(m_workingHours);
    buttons->addStretch();
    buttons->addWidget(m_apply);
    page->addLayout(buttons);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("network_error"));
    m_error->setStyleSheet(QStringLiteral("color: #C70039;"));
    m_error->setWordWrap(true);
    page->addWidget(m_error);

    auto* pauseRow = new QHBoxLayout;
    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("transfer_state"));
    m_pause = new QPushButton(QStringLiteral("Pause all transfers"));
    m_pause->setObjectName(QStringLiteral("pause_button"));
    auto* pauseMenu = new QMenu(m_pause);
    // The first entry added must carry the submenu of durations, since the code below takes it by
    // position; a change of order in addTransferPauseEntries would break this button.
    addTransferPauseEntries(*pauseMenu, m_controller);
    // The page's button holds the durations; "Resume transfers" has a button of its own.
    QMenu* durations = pauseMenu->actions().front()->menu();
    m_pause->setMenu(durations);
    m_resume = new QPushButton(QStringLiteral("Resume transfers"));
    m_resume->setObjectName(QStringLiteral("resume_transfers_button"));
    // The state on a line of its own: with a schedule's cap it is long.
    m_state->setWordWrap(true);
    page->addWidget(m_state);
    pauseRow->addStretch();
    pauseRow->addWidget(m_pause);
    pauseRow->addWidget(m_resume);
    page->addLayout(pauseRow);
    page->addStretch();

    connect(m_apply, &QPushButton::clicked, this, &NetworkPage::apply);
    connect(m_workingHours, &QPushButton::clicked, this, &NetworkPage::useWorkingHours);
    // Goes straight to the controller; the buttons change only when its signals bring showState
    // round.
    connect(m_resume, &QPushButton::clicked, &m_controller, &TransferController::resume);
    connect(&m_controller, &TransferController::settingsChanged, this, &NetworkPage::showSettings);
    connect(&m_controller, &TransferController::settingsRejected, m_error, &QLabel::setText);
    connect(&m_controller, &TransferController::pauseChanged, this, &NetworkPage::showState);
    connect(&m_controller, &TransferController::capsChanged, this, &NetworkPage::showState);
    connect(&m_controller, &TransferController::ratesChanged, this, &NetworkPage::showState);
    // Signals tell only of later changes, so the current settings and state are fetched once by
    // hand.
    showSettings(m_controller.settings());
    showState();
}

// Overwrites all the fields, so edits not yet applied give way to the controller's settings.
void NetworkPage::showSettings(const TransferSettings& settings) {
    m_downloadCap->setText(rateSettingText(settings.downloadCap));
    m_uploadCap->setText(rateSettingText(settings.uploadCap));
    m_scheduleOn->setChecked(settings.scheduleEnabled);
    m_schedule->setPlainText(settings.schedule.lines().join(QLatin1Char('\n')));
}

void NetworkPage::showState() {
    m_state->setText(m_controller.summary());
    // Exactly one of the two buttons is enabled at a time.
    m_pause->setEnabled(!m_controller.isPaused());
    m_resume->setEnabled(m_controller.isPaused());
}

// Fills in the preset without sending it, so the user can still edit the lines before Apply.
void NetworkPage::useWorkingHours() {
    // A text that is not a rate gives an empty optional. Here that counts like 0: download then
    // falls back to 10 << 20 = 10485760 bytes/s, and upload to 0, no cap. apply, in contrast,
    // refuses such a text.
    const auto download = parseRate(m_downloadCap->text());
    const auto upload = parseRate(m_uploadCap->text());
    // The preset's caps start from the plain ones, or 10 MiB/s down when there are none.
    const qint64 down = download && *download > 0 ? *download : qint64{10} << 20;
    m_schedule->setPlainText(
        WeeklySchedule::workingHours(down, upload.value_or(0)).lines().join(QLatin1Char('\n')));
    m_scheduleOn->setChecked(true);
}

// Checks the caps first, then the schedule. Each failure returns before the controller is touched,
// so the settings in force stay as they are and the typed text remains for correction.
void NetworkPage::apply() {
    TransferSettings settings;
    const auto download = parseRate(m_downloadCap->text());
    const auto upload = parseRate(m_uploadCap->text());
    // Tests whether a rate was read, not its value: 0 is valid and passes. With "abc" as download
    // cap the message begins: Download cap "abc" is not a rate. If both are unreadable, only the
    // download cap is named.
    if (!download || !upload) {
        m_error->setText((!download ? QStringLiteral("Download cap \"") + m_downloadCap->text()
                                    : QStringLiteral("Upload cap \"") + m_uploadCap->text()) +
                         QStringLiteral("\" is not a rate (such as 20M, 512K or 0)"));
        return;
    }
    settings.downloadCap = *download;
    settings.uploadCap = *upload;
    settings.scheduleEnabled = m_scheduleOn->isChecked();
    QString error;
    QStringList lines = m_schedule->toPlainText().split(QLatin1Char('\n'));
    // Splitting an empty text gives one empty string, so an empty field becomes an empty list
    // here. Blank lines between ranges go too, but a line of spaces is not empty and reaches the
    // parser.
    lines.removeAll(QString());
    // Parsed even when the schedule is switched off, so an unreadable line stops Apply in either
    // case.
    const auto schedule = WeeklySchedule::parse(lines, &error);
    if (!schedule) {
        m_error->setText(error);
        return;
    }
    settings.schedule = *schedule;
    error = m_controller.applySettings(settings);
    // Set on success as well: an empty result clears the message of an earlier attempt.
    m_error->setText(error);
}
