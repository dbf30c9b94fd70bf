#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/exceptionhandler.h"
#include "base/resources.h"
#include "crashreport/crashreporter.h"
#include "demofarm.h"
#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"
#include "fakes.h"
#include "graberstandins.h"
#include "recordingdesktop.h"
#include "ui/desktophandlers.h"
#include "ui/listrow.h"
#include "webapi/downloadableprojects.h"
#include "webapi/pollresult.h"
#include "webapi/swebclient.h"

namespace tabs_testing {

using Json = nlohmann::ordered_json;

using testsupport::GraberResource;
using testsupport::RecordingHandler;
using testsupport::waitFor;

// A project record as the web API lists it.
Json project(qint64 id, const std::string& filename = "scene.vu3",
             const std::string& status = "inprogress", double cost = 3.0);
// A downloadable-projects answer with these projects, as the web API sends it and as the poller
// hands it on.
Json answerJson(const Json& projects,
                const std::string& downloadUrl = "http://127.0.0.1:9/dl/:folder",
                const std::string& projectUrl = "https://farm.example/app/projects/:id");
PollResult answer(const Json& projects,
                  const std::string& downloadUrl = "http://127.0.0.1:9/dl/:folder",
                  const std::string& projectUrl = "https://farm.example/app/projects/:id");
PollResult failedPoll();

// A shown stand-in for a tab's list: it carries the rules that a list gives its rows, so that a
// lone row looks as it does in a tab.
class RowHost final : public QWidget {
  public:
    explicit RowHost(const QString& rowRules);
};

// The colour that a label's text is drawn in.
QColor textColour(const QLabel& label);

// A settings store of its own and an empty per-project map for every test, and a poller that
// never polls (no key): tests hand the downloaders their results directly.
class TabsFixture {
  public:
    TabsFixture();
    ~TabsFixture();
    // The run's downloaders, which find the downloader program at the path.
    Downloaders& makeDownloaders(const QString& graberPath);
    // The recording desktop, with these dialogs.
    DesktopHandlers handlers(Dialogs& dialogs) { return {desktop, dialogs}; }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<DownloadSettings> settings;
    // What the tabs hand on goes to the application's exception handlers, as in the client.
    ClientCrashReporter reporter;
    SwebClient client{QString(), QStringLiteral("https://farm.invalid/"), reporter};
    DownloadableProjects poller{client, reporter};
    RecordingDesktop desktop;
    std::unique_ptr<GraberResource> graberResources;
    std::unique_ptr<Downloaders> downloaders;
};

// Process ids of this process's children that run the given program.
std::vector<qint64> childProcesses(const QString& programName);

// The demo farm (farm/farm.js) serving a project, with its download and upload addresses.
class FarmWithProject final {
  public:
    // extraArgs: farm options such as "--folder", "frames=4x1MiB", "--rate", "256KiB".
    FarmWithProject(const QString& root, const QStringList& extraArgs);
    bool started() const { return !m_downloadUrl.empty(); }
    const std::string& downloadUrl() const { return m_downloadUrl; }
    const std::string& tusUrl() const { return m_tusUrl; }
    const DemoFarm& farm() const { return m_farm; }

  private:
    DemoFarm m_farm;
    std::string m_downloadUrl;
    std::string m_tusUrl;
};

}  // namespace tabs_testing
