#pragma once

#include <QWidget>

class AppContext;
class Desktop;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The login panel: the API key field, LOGIN, and links to the profile page (where the key is
// found) and to the help centre. Its widgets sit at fixed places in a 250 pixel column beside
// a picture.
class LoginWindow final : public QWidget {
    Q_OBJECT

  public:
    // desktop: the browser that the links open.
    LoginWindow(AppContext& ctx, Desktop& desktop, QWidget* parent);

    // Shown when no credential store answered: the key lasts for this run only.
    void setKeyRemembered(bool remembered);
    // While the key is read or checked, the error label says so; afterwards it shows what it
    // showed before, until the outcome says more.
    void setChecking(bool checking);
    // Asks for a login with the key as typed, as LOGIN does.
    void requestLogin();
    void clearKey();
    // Says why the user is (still) at the login panel.
    void showMessage(const QString& message);

    static const QString kCheckingText;

    QLineEdit* texlPassword;
    QLabel* lblLoginError;
    QPushButton* btnLogin;
    QPushButton* btnProfilePage;
    QPushButton* lblNeedHelp;
    QLabel* lblKeyNotRemembered;

  signals:
    // The key as typed (the web API client trims it).
    void loginRequested(const QString& key);

  public slots:
    void onUserProfile();
    void onNeedHelp();
    void onLogin();

  private:
    QString backgroundImage(const QString& resource) const;

    AppContext& m_ctx;
    Desktop& m_desktop;
    QString m_textBeforeChecking;
};
