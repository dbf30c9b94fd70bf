// Renders the states of the downloads and uploads tabs to PNG files, offscreen:
//
//   tabs_screenshots OUT_DIR [--css STYLE_CSS]     (default: the client's style.css)
//
// The rows' controllers run the scripted stand-in of the downloader (fake_graber), so that
// every state of a row shows without a farm or a web API.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "activity/activitycaps.h"
#include "activity/activitymonitor.h"
#include "activity/activitysettings.h"
#include "autostart/autostart.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "tabs_testing.h"
#include "transfers/transfersettings.h"
#include "ui/activitypanel.h"
#include "ui/dashboardwindow.h"
#include "ui/downloaddetail.h"
#include "ui/downloaditem.h"
#include "ui/downloadstab.h"
#include "ui/uploadstab.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/textfield.h"
#include "uploads/uploadingprojects.h"

using namespace tabs_testing;

namespace {

// In these raw literals the \n stays two characters, a backslash and an n, so each report takes a
// single line of the script written in main(). This one is a transfer under way: 120 of 900
// million bytes, about 13 %, at 891289.6 bytes per second, which is 0.85 MiB.
const char* const kRate =
    R"(out {"BytesExpected":900000000,"BytesCompleted":120000000,"FilesExpected":40,"FilesCompleted":5,"BytesPerSecondSinceStart":891289.6}\n)";
// Completed equals expected for bytes and for files, so this report describes a whole download.
const char* const kDone =
    R"(out {"BytesExpected":5000,"BytesCompleted":5000,"FilesExpected":2,"FilesCompleted":2,"BytesPerSecondSinceStart":900}\n)";

// Lets the event loop run for 100 ms, then renders the widget itself with its children rather than
// the screen. A picture that can't be written is reported on stdout and returned as false; it
// doesn't stop the run.
bool save(QWidget& widget, const QDir& out, const QString& name) {
    QTest::qWait(100);  // layout, painting and the rows that came into view
    const QString path = out.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

Json record(qint64 id, const char* name, const char* status, double cost, int renderedFor = 0) {
    Json r = project(id, name, status, cost);
    // With renderedFor at 0 the field keeps the null that project() gave it.
    if (renderedFor > 0)
        r["rendered_for_sec"] = renderedFor;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which reads the platform name. A platform
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program, so OUT_DIR has to be the first argument. Wrong usage exits with 2, a
    // failed picture with 1.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tabs_screenshots OUT_DIR [--css STYLE_CSS]\n");
        return 2;
    }
    QDir out(args[1]);
    // The path "." makes the output directory itself, with its missing parents; an existing one is
    // left as it is.
    out.mkpath(QStringLiteral("."));
    // The desktop's default font (the offscreen platform's own is larger).
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    QFrame window;  // stands for the main window's central widget around the tab
    window.setObjectName(QStringLiteral("central_widget"));
    // indexOf() gives -1 when the option is absent. A --css that comes last, with no path after
    // it, falls back to the default style sheet as well.
    const int styleAt = args.indexOf(QStringLiteral("--css"));
    QFile css(styleAt > 0 && styleAt + 1 < args.size()
                  ? args[styleAt + 1]
                  : QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/resources/style.css"));
    if (css.open(QIODevice::ReadOnly))
        window.setStyleSheet(QString::fromUtf8(css.readAll()));
    window.resize(1100, 620);

    // Holds the script, the record of runs and the settings, and is removed with its contents at
    // exit. Being declared before the objects that use it, it is destroyed after them.
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("script")));
    // Sections are divided by "--". The arg() call with two strings fills both places of %1 and of
    // %2, so the four sections read rate, done, rate, done. A rate section sleeps on to keep its
    // transfer running, and a done section exits with 0.
    script.open(QIODevice::WriteOnly);
    // One script per downloader start, in the order of the starts below.
    script.write(
        QStringLiteral("%1\nsleep 60000\n--\n%2\nexit 0\n--\n%1\nsleep 60000\n--\n%2\nexit 0\n")
            .arg(QString::fromUtf8(kRate), QString::fromUtf8(kDone))
            .toUtf8());
    script.close();
    // Child processes inherit the environment as it is when they start, so both variables are set,
    // and the script closed and thereby flushed, before the first start.
    qputenv("FAKE_GRABER_SCRIPT", script.fileName().toUtf8());
    qputenv("FAKE_GRABER_RECORD", dir.filePath(QStringLiteral("runs")).toUtf8());

    // An INI file in the temporary directory keeps the user's real settings out of the pictures
    // and unchanged by them.
    QSettings store(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    store.setValue(QStringLiteral("download/local_folder"),
                   QStringLiteral("/home/artist/TARVOSync_projects"));
    DownloadSettings settings(store);
    settings.setAutoDownloadNewProject(true);
    ClientCrashReporter reporter;
    // The downloader is the scripted stand-in; icons come from the client's resources.
    class Resources final : public ResourceLookup {
      public:
        QString getResource(const QString& name) const override {
            if (name == graberFileName())
                return QStringLiteral(FAKE_GRABER_PATH);
            return m_files.getResource(name);
        }

      private:
        FolderResources m_files{{QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/resources")}};
    } resources;

    RecordingDesktop desktop;
    SystemDialogs dialogs;
    const DesktopHandlers handlers{desktop, dialogs};
    Downloaders run(resources, settings, reporter);
    // The tab is a local object and also a child of window. As window was declared earlier, the
    // tab is destroyed first and takes itself out of its parent's children, so it isn't deleted
    // twice. The tabs and panels below rely on the same order.
    DownloadsTab downloads(run, settings, resources, reporter, handlers, &window);
    // 1080 by 600 at (10, 10) leaves a margin of 10 pixels on each side of the 1100 by 620 window.
    downloads.setGeometry(10, 10, 1080, 600);
    window.show();
    const Json projects = Json::array({
        record(4821, "Forest_Flythrough_Camera_B.vu3", "inprogress", 12.5),
        record(4822, "City_Night_Drone.vu3", "inprogress", 13.5),
        record(4823, "Kitchen_Interior_v12.vu3", "finished", 48.2, 7200),
        record(4824, "Product_Turntable_Shoe.vu3", "inprogress", 3.0),
        record(4825, "Archviz_Lobby_Final.vu3", "finished", 120.49, 600),
        record(4826, "Old_Test_Scene.vu3", "removed", 0.4),
    });
    // Hands the records over as a poll result would, without a poller. The rows used below exist
    // from here on.
    run.merge(answer(projects));
    // Rows 1..6 stand in the order above. Starts: rate, downloaded-and-waiting, rate then
    // paused, downloaded and stopped.
    auto start = [&](int row) {
        run.start(downloads.item(row)->id());
        // The condition never holds, so this spends the full 300 ms with events running. The gap
        // lets one downloader take its section of the script before the next one starts; without
        // it the sections could go to the wrong rows.
        waitFor([] { return false; }, 300);
    };
    start(2);  // transfer under way
    // Rows 5 and 3 are both finished projects and run the same done section. They differ in
    // rendered_for_sec, 600 against 7200, and end up as "Downloaded" and as a "Download" button.
    start(5);  // waits between runs
    start(4);  // will be paused
    start(3);  // finished long ago: stops
    // The click below pauses a transfer, so row 4 must show a rate first.
    waitFor([&] { return downloads.item(4)->downloadStatusLabel()->text().endsWith("MB/s"); },
            5000);
    QTest::mouseClick(downloads.item(4)->button(), Qt::LeftButton);
    // The four rows settle at different moments, so they are awaited together: 4 paused, 3
    // stopped, 5 waiting and 2 still transferring.
    waitFor(
        [&] {
            return downloads.item(4)->button()->text() == "Resume" &&
                   downloads.item(3)->button()->text() == "Download" &&
                   downloads.item(5)->downloadStatusLabel()->text() == "Downloaded" &&
                   downloads.item(2)->downloadStatusLabel()->text().endsWith("MB/s");
        },
        10000);
    bool ok = save(window, out, QStringLiteral("downloads-tab-rows"));

    // Row 1 is project 4821, which was not started above.
    downloads.list()->setCurrentRow(1);
    DownloadDetail* detail = downloads.detail();
    detail->advancedBox()->setChecked(true);
    detail->filterField()->setValue(QStringLiteral("*.png"));
    detail->remoteSubfolderField()->setValue(QStringLiteral("Images/camera1"));
    // save() stands before "&& ok" so that it runs even when an earlier picture failed; the other
    // way round, one failure would skip the rest.
    ok = save(window, out, QStringLiteral("downloads-project-advanced")) && ok;

    // A failed run's reason in its row and the detail panel, with the last synchronisation.
    detail->advancedBox()->setChecked(false);
    // Failures are put into the rows directly, with no run behind them. This kind comes with a
    // retry delay, the one below with the sizes wanted and free, as ready-made texts.
    DownloadFailure failure;
    failure.kind = DownloadFailure::Kind::Unreachable;
    failure.retryIn = std::chrono::minutes(2);
    downloads.item(1)->showFailure(failure);
    DownloadFailure full;
    full.kind = DownloadFailure::Kind::NotEnoughSpace;
    full.toDownload = QStringLiteral("12.4 GiB");
    full.free = QStringLiteral("3.1 GiB");
    downloads.item(6)->showFailure(full);
    SyncReport report;
    // A fixed time keeps the picture the same from run to run.
    report.at = QDateTime(QDate(2027, 1, 4), QTime(19, 55));
    // The figures belong together: 239 of 240 files verified leaves one, named in failedCheck.
    // 1288490188 bytes are 1.2 GiB. In the sequence 237 and 3 make up 240, and 101 to 103 are
    // those three frames.
    SyncReport::Folder folder;
    folder.files = 240;
    folder.filesVerified = 239;
    folder.bytes = 1288490188;
    folder.bytesVerified = 1283000000;
    folder.failedCheck = QStringList{QStringLiteral("Images/camera1/frame_0007.png")};
    folder.sequences = {{QStringLiteral("Images/camera1/frame_####.png"), 1, 240, 237, 3,
                         QStringLiteral("101\u2013103")}};
    report.folders[QStringLiteral("Forest_4821")] = folder;
    // Row 1 is still the current one, so the panel shows the same failure as that row.
    detail->showSynchronisation(failure, &report);
    ok = save(window, out, QStringLiteral("downloads-failure-and-synchronisation")) && ok;

    downloads.list()->setCurrentRow(0);
    ok = save(window, out, QStringLiteral("downloads-default-settings")) && ok;

    // Row -1 clears the selection, which brings up the panel's empty page.
    downloads.list()->setCurrentRow(-1);
    ok = save(window, out, QStringLiteral("downloads-nothing-selected")) && ok;

    // The missing downloader, as the tab reports it.
    GraberResource nowhere(dir.filePath(QStringLiteral("missing/tarvosync-graber")));
    Downloaders brokenRun(nowhere, settings, reporter);
    DownloadsTab broken(brokenRun, settings, resources, reporter, handlers, &window);
    broken.setGeometry(10, 10, 1080, 600);
    // Both tabs have the same parent and geometry, so the first has to go before the second is
    // pictured.
    downloads.hide();
    // A child added to a window that is already visible stays hidden until it is shown itself.
    broken.show();
    installExceptionHandlers({});
    brokenRun.merge(answer(Json::array({record(4821, "Forest.vu3", "inprogress", 1)})));
    ok = save(window, out, QStringLiteral("downloads-error-missing-downloader")) && ok;
    broken.hide();

    UploadingProjects manager(reporter);
    UploadsTab uploads(manager, settings, resources, reporter, handlers, &window);
    uploads.setGeometry(10, 10, 1080, 600);
    uploads.show();
    UploadMap map;
    // Fills the map in registration order. The project id serves as the submitted id too.
    auto add = [&](const char* uuid, qint64 id, const char* name, const QString& status,
                   qint64 offset, qint64 size, qint64 created) {
        UploadRecord r;
        r.uuid = QString::fromLatin1(uuid);
        r.id = id;
        r.submittedProjectId = id;
        r.filename = QString::fromUtf8(name);
        r.status = status;
        r.offset = offset;
        r.fileSize = size;
        r.createdAt = created;
        map.insert(r);
    };
    // Sizes are whole MiB: 700 of 700, then 115 of 350 (32 %) and 202 of 500 (40 %). The last
    // argument is the start time, and later starts are listed higher, so "c" gets row 0.
    add("a", 4821, "Forest_Flythrough_Camera_B.vu3", UploadRecord::kUploaded, 734003200, 734003200,
        100);
    add("b", 4830, "Kitchen_Interior_v13.vu3", UploadRecord::kError, 120586240, 367001600, 200);
    add("c", 4831, "City_Night_Drone_v2.vu3", UploadRecord::kUploading, 211812352, 524288000, 300);
    uploads.uploadingProjectsUpdated(map);
    ok = save(window, out, QStringLiteral("uploads-tab")) && ok;
    // Row 0 is the upload under way, the latest of the three.
    uploads.list()->setCurrentRow(0);
    ok = save(window, out, QStringLiteral("uploads-tab-selected")) && ok;

    // The Network page's "Quiet while I work", on a desktop that tells what the user does and
    // on one that does not, and the dashboard's line while Blender is in front.
    uploads.hide();
    {
        // Returns whatever next holds at the time of a sample, so the code below changes the
        // user's activity by assigning to it.
        class Source final : public ActivitySource {
          public:
            ActivitySample next;
            ActivitySample sample() override { return next; }
        } source;
        source.next.status = ActivitySample::Status::Ok;
        source.next.activeProcess = QStringLiteral("blender");
        ActivitySettings activitySettings(store);
        SteadyActivityClock clock;
        ActivityMonitor monitor(source, activitySettings, clock);
        // Claims to be enabled and accepts a change without acting on it, so the panel can't alter
        // the autostart of the machine it runs on.
        class NoAutostart final : public Autostart {
          public:
            bool isEnabled() const override { return true; }
            bool setEnabled(bool, QString*) override { return true; }
        } autostart;
        ActivityPanel network(activitySettings, monitor, autostart, &window);
        network.setGeometry(10, 10, 1080, 600);
        network.show();
        monitor.start();
        // The application name copied into caps below comes from the monitor's state, so the state
        // has to be Working by then.
        waitFor([&] { return monitor.state().kind == ActivityState::Kind::Working; }, 5000);
        Caps caps;
        caps.source = Caps::Source::Working;
        caps.application = monitor.state().application;
        caps.download = activitycaps::kDefaultWorkCap;
        // Created after the panel, the label is stacked above it; the two overlap at (700, 14).
        QLabel state(activityStateText(caps), &window);
        state.setStyleSheet(QStringLiteral("color: #fdb34c;"));
        state.move(700, 14);
        state.show();
        ok = save(window, out, QStringLiteral("network-quiet-while-i-work")) && ok;
        // The label still tells of the working state, which the next sample ends.
        state.hide();
        source.next = {};
        source.next.reason =
            QStringLiteral("a Wayland session tells no program what the user is doing");
        // Takes the changed sample at once instead of waiting for the monitor's own next one.
        monitor.poll();
        ok = save(window, out, QStringLiteral("network-quiet-while-i-work-not-available")) && ok;
        network.hide();
    }

    // The question before an update while uploads run, over the window as the dashboard asks it.
    dialogs.ask(&window, DashboardWindow::questionBox(UpdateChecker::uploadsRunningQuestion()));
    QMessageBox* question = nullptr;
    // The box is looked up among the window's descendants until it is visible. The pointer is
    // captured by reference, so the last result is still there after the wait.
    waitFor([&] {
        question = window.findChild<QMessageBox*>();
        return question && question->isVisible();
    });
    if (question) {
        // The box is a window of its own, which a grab of the main window would not contain, so it
        // is saved by itself.
        ok = save(*question, out, QStringLiteral("update-uploads-running-question")) && ok;
        question->close();
    } else {
        // A question that did not appear counts as a failed picture and makes the exit code 1.
        ok = false;
    }
    return ok ? 0 : 1;
}
