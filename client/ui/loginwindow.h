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

    QLineEdit* texlPassword;
    QLabel* lblLoginError;
    QPushButton* btnLogin;
    QPushButton* btnProfilePage;
    QPushButton* lblNeedHelp;
    QLabel* lblKeyNotRemembered;

  signals:
    void login_signal();

  public slots:
    void onUserProfile();
    void onNeedHelp();
    void onLogin();

  private:
    QString backgroundImage(const QString& resource) const;

    AppContext& m_ctx;
    Desktop& m_desktop;
};
