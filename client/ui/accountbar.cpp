/*
 * Shows the account's email and safe balance in a row and follows the session's accountTaken
 * signal. Balance and connection errors share one label, so whichever is shown last replaces the
 * other. A failure while showing the balance goes to the crash reporter instead of leaving the
 * slot.
 */
#include "ui/accountbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <cmath>

#include "account/session.h"
#include "crashreport/crashreporter.h"
#include "ui/widgets/tsafelabel.h"
#include "webapi/accountrecord.h"

AccountBar::AccountBar(Session& session, Desktop& desktop, CrashReporter& reporter, QWidget* parent)
    : QWidget(parent),
      m_reporter(reporter),
      m_email(new QLabel),
      m_safe(new Tsafelabel(desktop, QString(), QString(), QStringLiteral("Account safe"))) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(new QLabel(QStringLiteral("Email:")));
    layout->addWidget(m_email);
    layout->addSpacing(20);
    layout->addWidget(m_safe);

    connect(&session, &Session::accountTaken, this, &AccountBar::showAccount);
    // An account taken before the connection was made sends no signal here, so it is shown
    // directly.
    if (session.account())
        showAccount(*session.account());
}

void AccountBar::showAccount(const AccountRecord& account) {
    // Set outside the try block, so the email is up to date even when the balance cannot be shown.
    m_email->setText(account.email);
    try {
        const AccountSafe& safe = account.safe.value();
        showSafe(safe.amount, safe.refillUrl);
    } catch (...) {
        // An answer whose balance cannot be shown: the handlers report it, the label keeps its
        // text.
        m_reporter.handOn(std::current_exception());
    }
}

// Rounds to two decimals, drops needless zeros, but keeps at least one decimal: 7.256 gives
// "7.26", 12.5 gives "12.5" and 12 gives "12.0".
QString AccountBar::safeAmountText(double amount) {
    const double rounded = std::round(amount * 100.0) / 100.0;
    QString number = QString::number(rounded, 'f', QLocale::FloatingPointShortest);
    if (!number.contains(QLatin1Char('.')))
        number += QStringLiteral(".0");
    return number;
}

void AccountBar::showSafe(double amount, const QString& refillUrl) {
    // The colour is chosen by the rounded amount so that it agrees with the number shown: 9.996
    // reads "10.0" and stays in the normal colour, 9.994 reads "9.99" and turns red.
    const double rounded = std::round(amount * 100.0) / 100.0;
    QString number = safeAmountText(amount);
    if (rounded < 10)
        number =
            QStringLiteral("<b style = \"color:#C70039;\"> ") + number + QStringLiteral(" </b>");
    m_safe->setText(
        QStringLiteral("Safe: <b style = \"color:#fdb34c;\">") + number + QStringLiteral("</b> tc"),
        refillUrl);
}

void AccountBar::showConnectionError(const QString& message) {
    // Takes the place of the balance, and "#" that of the refill address, until showSafe next sets
    // both.
    m_safe->setText(
        QStringLiteral("<b style = \"color:#67AFAF;\"> ") + message + QStringLiteral(" </b>"),
        QStringLiteral("#"));
}
