#include "account/session.h"

#include <QJsonObject>
#include <QSettings>

#include "crashreport/crashreporter.h"
#include "credentials/apikeystore.h"
#include "webapi/downloadableprojects.h"
#include "webapi/pollresult.h"
#include "webapi/swebclient.h"

Session::Session(ApiKeyStore& keys, SwebClient& sweb, DownloadableProjects& projects,
                 QSettings& settings, CrashReporter& reporter, QObject* parent)
    : QObject(parent),
      m_keys(keys),
      m_sweb(sweb),
      m_projects(projects),
      m_settings(settings),
      m_reporter(reporter) {
    m_projects.connectResults(this, &Session::onPollResult);
    connect(&m_keys, &ApiKeyStore::keyRememberedChanged, this, &Session::keyRememberedChanged);
}

Session::~Session() = default;

bool Session::remembersKey() const {
    return m_keys.remembersKey();
}

void Session::start() {
    m_loading = true;
    setChecking(true);
    m_keys.load(this, [this](const QString& key) {
        if (!m_loading)
            return;
        m_loading = false;
        m_sweb.setApiKey(key);
        checkKey();
    });
}

void Session::login(const QString& key) {
    if (key.isEmpty()) {
        endSession(QStringLiteral("API Key is required"));
        return;
    }
    m_loading = false;
    m_keys.store(key);
    m_sweb.setApiKey(key);
    checkKey();
}

void Session::logout() {
    endSession(QString());
}

void Session::checkKey() {
    // The client sends the key trimmed: one of blanks only is no key, and nothing is asked.
    const bool sends = !m_sweb.apiKey().isEmpty();
    setChecking(sends);
    if (sends)
        m_projects.refresh();
}

void Session::endSession(const QString& message) {
    m_loading = false;
    m_projects.abandon();
    m_keys.clear();
    m_sweb.setApiKey(QString());
    m_loggedIn = false;
    setChecking(false);
    emit loggedOut(message);
}

void Session::onPollResult(const PollResult& result) {
    setChecking(false);
    if (!result.hasError()) {
        takeAccount(result);
        if (!m_loggedIn) {
            m_loggedIn = true;
            emit loggedIn();
        }
        return;
    }
    // A refused key ends the session: polling it again could never succeed, and the user has
    // to know that it is the key, not the connection. The poller has already stopped.
    if (result.isInvalidKey()) {
        m_reporter.setUser(QJsonObject());
        endSession(result.errorMessage());
    }
}

void Session::takeAccount(const PollResult& result) {
    try {
        m_account = result.answer()->account.value();
    } catch (...) {
        // An answer that names no account: the handlers report it, the login stands.
        m_account.reset();
        m_reporter.handOn(std::current_exception());
        return;
    }
    m_settings.setValue(QStringLiteral("login/user_mail"), m_account->email);
    m_reporter.setUser(QJsonObject{{QStringLiteral("id"), m_account->id},
                                   {QStringLiteral("email"), m_account->email}});
    // Projects created for plugins that name no e-mail use it.
    m_sweb.setDefaultEmail(m_account->email);
    emit accountTaken(*m_account);
}

void Session::setChecking(bool checking) {
    if (checking == m_checking)
        return;
    m_checking = checking;
    emit checkingChanged(checking);
}
