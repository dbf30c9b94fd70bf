/*
 * Runs the farm under node and reads its url and key from the first line of JSON on its standard
 * output. Standard error gathers in m_log, topped up by each log() call, including those that end
 * stop() and kill().
 */
#include "demofarm.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

DemoFarm::DemoFarm(QString root) : m_root(std::move(root)) {}

DemoFarm::~DemoFarm() {
    stop();
}

bool DemoFarm::start(const QStringList& arguments) {
    m_process.setProgram(QStringLiteral("node"));
    m_process.setArguments(QStringList{QStringLiteral(TARVO_TEST_SOURCE_DIR "/farm/farm.js"),
                                       QStringLiteral("serve"), QStringLiteral("--root"), m_root} +
                           arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    // The first start generates the project tree: generous for a loaded machine.
    const QDeadlineTimer deadline(120000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        // A wait that merely times out after 200 ms keeps the loop going; an exited child ends it
        // early.
        if (!m_process.waitForReadyRead(200) && m_process.state() == QProcess::NotRunning)
            break;
        out += m_process.readAllStandardOutput();
    }
    const QJsonObject info = QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object();
    m_url = info.value(QStringLiteral("url")).toString();
    m_key = info.value(QStringLiteral("key")).toString();
    // A url ending in ":8080" gives 8080; with a trailing slash toInt() would give 0 and start()
    // would fail.
    m_port = m_url.section(':', -1).toInt();
    return !m_url.isEmpty() && m_port > 0;
}

void DemoFarm::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    log();
}

void DemoFarm::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
    log();
}

QByteArray DemoFarm::log() {
    // Reading drains the buffer, so earlier output survives only in m_log.
    m_log += m_process.readAllStandardError();
    return m_log;
}
