/*
 * Runs the farm script under node: start() takes the url, key and port from the one JSON line it
 * reads, and log() gathers the farm's stderr in m_log.
 */
#include "demofarm.h"

#include <QJsonDocument>

#include "hostpeer.h"

DemoFarm::DemoFarm(QString root) : m_root(std::move(root)) {}

DemoFarm::~DemoFarm() {
    stop();
}

bool DemoFarm::start(const QStringList& arguments) {
    const QStringList farm{QStringLiteral(TARVO_TEST_SOURCE_DIR "/farm/farm.js"),
                           QStringLiteral("serve"), QStringLiteral("--root"),
                           hostpeer::hostPath(m_root)};
    if (!m_process.start(hostpeer::nodeExecutable(), farm + arguments)) {
        m_log += "node did not start: " + m_process.error().toUtf8() + '\n';
        return false;
    }
    // The first start generates the project tree: generous for a loaded machine.
    const QByteArray line = m_process.readLine(std::chrono::minutes(2));
    // Anything but a JSON object leaves m_info empty, so the url is empty too and start() returns
    // false.
    m_info = QJsonDocument::fromJson(line).object();
    m_url = m_info.value(QStringLiteral("url")).toString();
    m_key = m_info.value(QStringLiteral("key")).toString();
    m_port = m_url.section(':', -1).toInt();
    return !m_url.isEmpty() && m_port > 0;
}

void DemoFarm::stop() {
    if (!m_process.isRunning())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(std::chrono::seconds(10)))
        m_process.kill();
    log();
}

void DemoFarm::kill() {
    m_process.kill();
    log();
}

QByteArray DemoFarm::log() {
    // Appended, so the message of a failed start() stays in front.
    m_log += m_process.readAllErrors();
    return m_log;
}
