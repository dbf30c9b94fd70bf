#pragma once

#include <QWidget>

class CrashReporter;
class Desktop;
class QLabel;
class Session;
class Tsafelabel;
struct AccountRecord;

// The account's top bar of the dashboard: the e-mail address and the safe, whose label opens
// the refill page. It follows the session: every account a successful poll names is shown.
class AccountBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountBar)

  public:
    // desktop: the browser that the safe label opens; reporter: where a safe that cannot be
    // shown is handed on.
    AccountBar(Session& session, Desktop& desktop, CrashReporter& reporter,
               QWidget* parent = nullptr);

    // The e-mail address, and the safe when the answer's balance could be read (the label keeps
    // its text otherwise).
    void showAccount(const AccountRecord& account);
    void showSafe(double amount, const QString& refillUrl);
    // The web API cannot be reached: said where the safe stands.
    void showConnectionError(const QString& message);

    // The text of a safe amount: rounded to two decimals, at least one digit after the point.
    static QString safeAmountText(double amount);

    QLabel* emailLabel() const { return m_email; }
    Tsafelabel* safeLabel() const { return m_safe; }

  private:
    CrashReporter& m_reporter;
    QLabel* m_email;
    Tsafelabel* m_safe;
};
