/*
 * Shows the pause state of a transfer controller in a menu, a banner and tooltip text, and lets
 * the user change it from the first two. The controller holds the state: an action only calls it,
 * and the widgets read it afresh when pauseChanged arrives. The tooltip text subscribes to
 * nothing, so its caller has to ask again for new lines.
 */
#include "ui/transferstatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "transfers/transfercontroller.h"
#include "ui/activitypanel.h"

using namespace std::chrono_literals;

void addTransferPauseEntries(QMenu& menu, TransferController& controller) {
    QMenu* pause = menu.addMenu(QStringLiteral("Pause all transfers"));
    pause->menuAction()->setObjectName(QStringLiteral("pause_all_transfers"));
    const struct {
        const char* text;
        std::chrono::minutes duration;
    } choices[] = {{"15 minutes", 15min}, {"1 hour", 60min}, {"4 hours", 240min}};
    for (const auto& choice : choices) {
        // The duration is captured by value because choices is gone once this function returns.
        // With the controller as context, the connection ends when it is destroyed, so the
        // lambda's reference is not used after that.
        QObject::connect(pause->addAction(QString::fromLatin1(choice.text)), &QAction::triggered,
                         &controller,
                         [&controller, d = choice.duration] { controller.pauseFor(d); });
    }
    QObject::connect(pause->addAction(QStringLiteral("Until resumed")), &QAction::triggered,
                     &controller, [&controller] { controller.pauseUntilResumed(); });
    QAction* resume = menu.addAction(QStringLiteral("Resume transfers"));
    resume->setObjectName(QStringLiteral("resume_transfers"));
    QObject::connect(resume, &QAction::triggered, &controller,
                     [&controller] { controller.resume(); });
    const auto follow = [pause, resume, &controller] {
        resume->setEnabled(controller.isPaused());
        pause->menuAction()->setEnabled(!controller.isPaused());
    };
    // The submenu is the context, so the refresh stops when it is destroyed. The direct call below
    // sets the first state, before any signal has come.
    QObject::connect(&controller, &TransferController::pauseChanged, pause, follow);
    follow();
}

PausedBanner::PausedBanner(TransferController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("paused_banner"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#paused_banner { background-color: #fdb34c; border-radius: 3px; }"
                       "QLabel { color: black; font-weight: bold; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_text = new QLabel;
    m_resume = new QPushButton(QStringLiteral("Resume"));
    m_resume->setObjectName(QStringLiteral("resume_button"));
    row->addWidget(m_text, 1);
    row->addWidget(m_resume);
    connect(m_resume, &QPushButton::clicked, &m_controller, &TransferController::resume);
    connect(&m_controller, &TransferController::pauseChanged, this, &PausedBanner::showState);
    showState();
}

void PausedBanner::showState() {
    m_text->setText(m_controller.summary());
    setVisible(m_controller.isPaused());
}

// With no activity text the result is the summary alone, without an empty first line.
QString transferToolTipLines(const TransferController& controller) {
    const QString activity = activityStateText(controller.caps());
    return (activity.isEmpty() ? QString() : activity + QLatin1Char('\n')) + controller.summary();
}
