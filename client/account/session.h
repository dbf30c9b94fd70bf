#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "webapi/accountrecord.h"

class ApiKeyStore;
class CrashReporter;
class DownloadableProjects;
class PollResult;
class QSettings;
class SwebClient;

// The user's session with the farm: the API key in use and whether the user is logged in.
//
// The key lives in the web API client, which sends it; only the session sets it there, and
// only the session asks the key store to remember or forget it. "Logged in" means that a poll
// made with the key has succeeded since the last login or logout.
//
// It keeps what follows from the account a successful poll names: the e-mail under
// "login/user_mail", the crash reports' user and the web API client's default e-mail, and it
// announces the account it took (accountTaken), which the views show. A refused key ends the
// session as a logout does, with the refusal as its message, and empties the crash reports'
// user; no poll is made until the next login.
class Session final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Session)

  public:
    // settings: where the account's e-mail is kept; reporter: the crash reports, which name the
    // account's user, and where an answer without an account is handed on.
    Session(ApiKeyStore& keys, SwebClient& sweb, DownloadableProjects& projects,
            QSettings& settings, CrashReporter& reporter, QObject* parent = nullptr);
    ~Session() override;

    // At start: reads the stored key and, when there is one, checks it with a poll.
    void start();
    // Remembers the key as typed and checks it with a poll. An empty key logs out with
    // "API Key is required"; a key of blanks only is remembered, and nothing is sent.
    void login(const QString& key);
    void logout();

    bool isLoggedIn() const { return m_loggedIn; }
    // A stored key is being read, or a key is being checked for a login: the user waits.
    bool isChecking() const { return m_checking; }
    bool remembersKey() const;
    // The account of the last successful poll; none before one, or when its answer named none.
    const std::optional<AccountRecord>& account() const { return m_account; }

  signals:
    void loggedIn();
    // message: why, for the login panel ("API Key is required", "Your API Key is incorrect"), or
    // empty.
    void loggedOut(const QString& message);
    void checkingChanged(bool checking);
    void keyRememberedChanged(bool remembered);
    // Every successful poll's account, once the session has taken it in.
    void accountTaken(const AccountRecord& account);

  private:
    void onPollResult(const PollResult& result);
    void takeAccount(const PollResult& result);
    void endSession(const QString& message);
    void checkKey();
    void setChecking(bool checking);

    ApiKeyStore& m_keys;
    SwebClient& m_sweb;
    DownloadableProjects& m_projects;
    QSettings& m_settings;
    CrashReporter& m_reporter;
    std::optional<AccountRecord> m_account;
    bool m_loggedIn = false;
    bool m_checking = false;
    // The stored key is being read; a login or logout meanwhile makes its answer moot.
    bool m_loading = false;
};
