#include "tabs_testing.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "downloads/downloadgraber.h"

namespace tabs_testing {

Json project(qint64 id, const std::string& filename, const std::string& status, double cost) {
    return {{"id", id},
            {"filename", filename},
            {"status", status},
            {"rendered_for_sec", nullptr},
            {"safe_amount", cost},
            {"authorization", "Bearer test-token"},
            {"download_folders", Json::array({{{"name", "frames"}}})}};
}

PollResult answer(const Json& projects, const std::string& downloadUrl,
                  const std::string& projectUrl) {
    return PollResult::fromAnswer({{"account", {{"email", "artist@example.com"}, {"safe", 120.5}}},
                                   {"urls",
                                    {{"refill", "https://farm.example/refill"},
                                     {"project", projectUrl},
                                     {"download", downloadUrl}}},
                                   {"projects", projects}});
}

PollResult failedPoll() {
    return PollResult::fromFailure(std::make_exception_ptr(std::runtime_error("no connection")));
}

RowHost::RowHost(const QString& rowRules) {
    listrow::installStyle(*this, rowRules);
    resize(900, 300);
    show();
}

QColor textColour(const QLabel& label) {
    const_cast<QLabel&>(label).ensurePolished();
    return label.palette().color(label.foregroundRole());
}

TabsFixture::TabsFixture() {
    store = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")),
                                        QSettings::IniFormat);
    store->setValue(QStringLiteral("download/local_folder"), dir.filePath(QStringLiteral("base")));
    settings = std::make_unique<DownloadSettings>(*store);
}

TabsFixture::~TabsFixture() = default;

Downloaders& TabsFixture::makeDownloaders(const QString& graberPath) {
    downloaders.reset();
    graberResources = std::make_unique<GraberResource>(graberPath);
    downloaders = std::make_unique<Downloaders>(*graberResources, *settings, reporter);
    return *downloaders;
}

std::vector<qint64> childProcesses(const QString& programName) {
    std::vector<qint64> children;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its last ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self.toUtf8() || fields[0] == "Z")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray program = cmdline.readAll().split('\0').value(0);
        if (QFileInfo(QString::fromLocal8Bit(program)).fileName() == programName)
            children.push_back(pid);
    }
    return children;
}

DemoFarm::DemoFarm(const QString& root, const QStringList& extraArgs) {
#ifdef TARVO_NODE_EXE
    QStringList args{QStringLiteral(TARVO_TEST_SOURCE_DIR "/farm/farm.js"), QStringLiteral("serve"),
                     QStringLiteral("--root"), root};
    args << extraArgs;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TARVO_NODE_EXE), args);
    if (!m_process.waitForStarted(10000))
        return;
    QByteArray line;
    QDeadlineTimer deadline(120000);  // the first start writes the project's files
    while (!line.contains('\n') && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        line += m_process.readAllStandardOutput();
    }
    try {
        m_info = Json::parse(line.left(line.indexOf('\n')).toStdString());
        m_downloadUrl = m_info.at("downloadURL").get<std::string>();
        m_tusUrl = m_info.at("tusURL").get<std::string>();
    } catch (const std::exception&) {
        m_downloadUrl.clear();
    }
#else
    (void)root;
    (void)extraArgs;
#endif
}

DemoFarm::~DemoFarm() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

}  // namespace tabs_testing
