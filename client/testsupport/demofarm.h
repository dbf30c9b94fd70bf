#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "hostprocess.h"

// The demo farm (farm/farm.js) on 127.0.0.1, a program of the host, for the tests against it.
class DemoFarm {
  public:
    // root: the farm's project root; its uploads go to root + "-uploads".
    explicit DemoFarm(QString root);
    ~DemoFarm();
    DemoFarm(const DemoFarm&) = delete;
    DemoFarm& operator=(const DemoFarm&) = delete;

    // Starts `farm.js serve --root <root> <arguments>` and waits for its address line; false
    // (with the reason in log()) when it does not come up.
    bool start(const QStringList& arguments);
    // Ends it with SIGTERM and waits; kill() ends it at once, as a crash would.
    void stop();
    void kill();

    QString url() const { return m_url; }  // http://127.0.0.1:PORT
    QString swebUrl() const { return m_url + '/'; }
    QString key() const { return m_key; }
    QString root() const { return m_root; }
    QString uploads() const { return m_root + QStringLiteral("-uploads"); }
    int port() const { return m_port; }
    // What the farm printed once it listened ("url", "key", "downloadURL", "tusURL", ...).
    const QJsonObject& info() const { return m_info; }
    // What the farm wrote on stderr so far.
    QByteArray log();

  private:
    QString m_root;
    HostProcess m_process{HostProcess::Errors::Kept};
    QByteArray m_log;
    QString m_url;
    QString m_key;
    QJsonObject m_info;
    int m_port = 0;
};
