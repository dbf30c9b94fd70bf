/*
 * Builds the data and objects that the tab tests and the screenshots share. project() makes one
 * record, answerJson() wraps records into a web API answer, and answer() turns that into the
 * PollResult that downloaders merge, so no network is needed. TabsFixture keeps settings in a
 * temporary directory and makes downloaders on request, while FarmWithProject runs a demo farm for
 * tests that need real transfers.
 */
#include "tabs_testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "downloads/downloadgraber.h"
#include "processprobe.h"

namespace tabs_testing {

Json project(qint64 id, const std::string& filename, const std::string& status, double cost) {
    // rendered_for_sec starts as null; a caller that needs a value sets it on the returned record.
    return {{"id", id},
            {"filename", filename},
            {"status", status},
            {"rendered_for_sec", nullptr},
            {"safe_amount", cost},
            {"authorization", "Bearer test-token"},
            {"download_folders", Json::array({{{"name", "frames"}}})}};
}

Json answerJson(const Json& projects, const std::string& downloadUrl,
                const std::string& projectUrl) {
    return {{"account", {{"email", "artist@example.com"}, {"safe", 120.5}}},
            {"urls",
             {{"refill", "https://farm.example/refill"},
              {"project", projectUrl},
              {"download", downloadUrl}}},
            {"projects", projects}};
}

PollResult answer(const Json& projects, const std::string& downloadUrl,
                  const std::string& projectUrl) {
    return PollResult::fromAnswer(answerJson(projects, downloadUrl, projectUrl));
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
    // Style sheet colours reach the palette when a widget is polished, which otherwise may not
    // happen until it is shown.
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
    // The old downloaders refer to the resource replaced on the next line, so they have to go
    // first.
    downloaders.reset();
    graberResources = std::make_unique<GraberResource>(graberPath);
    downloaders = std::make_unique<Downloaders>(*graberResources, *settings, reporter);
    return *downloaders;
}

std::vector<qint64> childProcesses(const QString& programName) {
    // The leading :: is needed: inside this namespace the plain name would find this function
    // instead of the probe.
    const std::vector<std::int64_t> pids = ::childProcesses(programName.toStdString());
    return {pids.begin(), pids.end()};
}

FarmWithProject::FarmWithProject(const QString& root, const QStringList& extraArgs) : m_farm(root) {
    // When the farm doesn't start, both addresses stay empty and started() returns false.
    if (!m_farm.start(extraArgs))
        return;
    m_downloadUrl = m_farm.info().value(QStringLiteral("downloadURL")).toString().toStdString();
    m_tusUrl = m_farm.info().value(QStringLiteral("tusURL")).toString().toStdString();
}

}  // namespace tabs_testing
