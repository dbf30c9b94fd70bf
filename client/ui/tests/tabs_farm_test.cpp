// The tabs with the real tarvosync-graber against the demo farm: the paths users meet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <optional>

#include "downloads/downloadgraber.h"
#include "hostpeer.h"
#include "tabs_testing.h"
#include "ui/advancedsettingsgroup.h"
#include "ui/downloaddetail.h"
#include "ui/downloaditem.h"
#include "ui/downloadsettingsdetail.h"
#include "ui/downloadstab.h"
#include "ui/noprojectselected.h"
#include "ui/uploaditem.h"
#include "ui/uploadstab.h"
#include "ui/widgets/textfield.h"
#include "uploads/uploadingprojects.h"

using namespace tabs_testing;

namespace {

// Runs the downloads and uploads tabs against a farm started with generated files, with the
// downloader as a real child process. The download tests hand project lists to the downloaders
// through merge, so the test itself decides when a project joins or leaves. Results are read from
// the row's button and status label, from the files on disk and from the list of running children.
// makeTab must come before the first merge, because it creates the downloaders that merge is
// called on.
const QString kGraber = QStringLiteral("tarvosync-graber");

// The settings, downloaders, crash reporter and temporary folder used below are not declared here:
// they come from TabsFixture, and a test's tabs share them.
class TabsWithFarm : public ::testing::Test, protected TabsFixture {
  protected:
    // A skip in SetUp also keeps the test body from running, so a machine without node reports
    // these tests as skipped and not as failed.
    void SetUp() override {
        if (hostpeer::nodeExecutable().isEmpty())
            GTEST_SKIP() << "node is not installed: no demo farm";
    }

    // The downloaders are made first because the tab is given a reference to them. The caller owns
    // the tab, while the downloaders stay with the fixture and can outlive it.
    std::unique_ptr<DownloadsTab> makeTab() {
        makeDownloaders(QStringLiteral(TARVO_GRABER_EXE));
        auto tab = std::make_unique<DownloadsTab>(*downloaders, *settings, m_resources, reporter,
                                                  handlers(m_dialogs));
        tab->resize(1000, 600);
        tab->show();
        return tab;
    }

    // The file name is the same for each id, so projects in one list differ by id, and the
    // getSaved calls below can pass the same name.
    Json farmProject(qint64 id, const std::string& status = "finished") {
        Json record = project(id, "forest.vu3", status);
        record["rendered_for_sec"] = 7200;  // long done: one run, no restart
        return record;
    }

    // Paths are made relative and sorted because QDirIterator promises no order; the result can
    // then be compared with a fixed list. Empty folders do not show up in it.
    static QStringList filesUnder(const QString& folder) {
        QStringList files;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    static void click(DownloadItem* item) { QTest::mouseClick(item->button(), Qt::LeftButton); }

    GraberResource m_resources{QStringLiteral(TARVO_GRABER_EXE)};
    RecordingDialogs m_dialogs;
};

TEST_F(TabsWithFarm, DownloadRunsToDownloadedAndTheFilesArrive) {
    // The count form makes numbered files: frames=3x200KiB becomes part_000/frame_00000.bin to
    // frame_00002.bin. The --file form places a file at the path given.
    FarmWithProject farm(
        dir.filePath(QStringLiteral("farm")),
        {"--folder", "frames=3x200KiB", "--file", "passes/beauty/beauty_0001.exr=50KiB", "--file",
         "passes/beauty/beauty_0002.exr=70KiB"});
    ASSERT_TRUE(farm.started());
    auto tab = makeTab();
    Json record = farmProject(4821);
    record["download_folders"] = Json::array({{{"name", "frames"}}, {{"name", "passes"}}});
    downloaders->merge(answer(Json::array({record}), farm.downloadUrl()));
    // Projects begin at row 1. Row 0 is no project, which is why listCount() further down is 2
    // with a single project listed.
    DownloadItem* row = tab->item(1);
    EXPECT_EQ(row->button()->text(), "Download");

    click(row);
    EXPECT_EQ(row->button()->text(), "Pause");
    // A finished project that was rendered long ago runs once, then the row is idle again.
    ASSERT_TRUE(waitFor([&] { return row->button()->text() == "Download"; }, 60000));
    EXPECT_EQ(row->downloadStatusLabel()->text(), "Downloaded");
    // The folder is read back from the saved settings. Its name joins the id and the file name
    // without its extension: 4821 and forest.vu3 give 4821_forest.
    const QString local = settings->getSaved(4821, QStringLiteral("forest.vu3")).localFolder();
    EXPECT_EQ(
        local,
        QDir::toNativeSeparators(
            QDir(dir.filePath(QStringLiteral("base"))).filePath(QStringLiteral("4821_forest"))));
    // Both remote folders land in the project's one local folder.
    EXPECT_EQ(
        filesUnder(local),
        (QStringList{"beauty/beauty_0001.exr", "beauty/beauty_0002.exr", "part_000/frame_00000.bin",
                     "part_000/frame_00001.bin", "part_000/frame_00002.bin"}));
    EXPECT_TRUE(childProcesses(kGraber).empty());
}

TEST_F(TabsWithFarm, AutoDownloadLeavesTheFirstListAloneAndStartsProjectsThatJoinLater) {
    FarmWithProject farm(dir.filePath(QStringLiteral("farm")), {"--folder", "frames=2x20KiB"});
    ASSERT_TRUE(farm.started());
    settings->setAutoDownloadNewProject(true);
    auto tab = makeTab();
    downloaders->merge(answer(Json::array({farmProject(1), farmProject(2)}), farm.downloadUrl()));
    // Nothing should happen here, so there is no event to wait for. The pause gives a wrongly
    // started child time to show itself before the check.
    QTest::qWait(500);
    EXPECT_TRUE(childProcesses(kGraber).empty());
    EXPECT_EQ(tab->item(1)->button()->text(), "Download");
    EXPECT_EQ(tab->item(2)->downloadStatusLabel()->text(), "Available");

    downloaders->merge(
        answer(Json::array({farmProject(3), farmProject(1), farmProject(2)}), farm.downloadUrl()));
    // Project 3 heads the new list and takes row 1, which moves projects 1 and 2 down to rows 2
    // and 3. The id is asserted before the row is used.
    DownloadItem* row = tab->item(1);
    ASSERT_EQ(row->id(), 3);
    EXPECT_EQ(row->button()->text(), "Pause");
    ASSERT_TRUE(waitFor([&] { return row->button()->text() == "Download"; }, 60000));
    EXPECT_EQ(row->downloadStatusLabel()->text(), "Downloaded");
    const QString local = settings->getSaved(3, QStringLiteral("forest.vu3")).localFolder();
    EXPECT_EQ(filesUnder(local),
              (QStringList{"part_000/frame_00000.bin", "part_000/frame_00001.bin"}));
    EXPECT_FALSE(tab->item(2)->isRunning());
    EXPECT_FALSE(tab->item(3)->isRunning());
}

TEST_F(TabsWithFarm, PauseResumeAndRemovalWhileTheDownloaderTransfers) {
    // 16 MiB at a low rate keeps the transfer going through the pause, the resume and the removal;
    // a quick download would finish before the steps that need it running.
    FarmWithProject farm(dir.filePath(QStringLiteral("farm")),
                         {"--folder", "frames=2x8MiB", "--rate", "256KiB"});
    ASSERT_TRUE(farm.started());
    auto tab = makeTab();
    downloaders->merge(
        answer(Json::array({farmProject(1), farmProject(2, "inprogress")}), farm.downloadUrl()));
    DownloadItem* row = tab->item(2);
    ASSERT_EQ(row->id(), 2);

    click(row);
    // The speed text is awaited, and not just the button, because it shows that the child has
    // started to report its transfer.
    ASSERT_TRUE(waitFor([&] { return row->downloadStatusLabel()->text().endsWith(" MB/s"); }));
    EXPECT_EQ(row->button()->text(), "Pause");
    ASSERT_EQ(childProcesses(kGraber).size(), 1u);

    click(row);
    // The pause takes effect some time after the click, so both the button and the end of the
    // child are waited for.
    ASSERT_TRUE(waitFor([&] { return row->button()->text() == "Resume"; }));
    EXPECT_EQ(row->downloadStatusLabel()->text(), "Paused");
    EXPECT_TRUE(waitFor([&] { return childProcesses(kGraber).empty(); }));

    click(row);
    EXPECT_EQ(row->button()->text(), "Pause");
    ASSERT_TRUE(waitFor([&] { return row->downloadStatusLabel()->text().endsWith(" MB/s"); }));
    ASSERT_EQ(childProcesses(kGraber).size(), 1u);

    // The farm stops listing the project while its downloader transfers: row and child go.
    tab->list()->setCurrentRow(2);
    downloaders->merge(answer(Json::array({farmProject(1)}), farm.downloadUrl()));
    EXPECT_EQ(tab->listCount(), 2);
    // Checked without a wait: the child must be gone by the time merge returns.
    EXPECT_TRUE(childProcesses(kGraber).empty());
    EXPECT_EQ(tab->detail()->currentWidget(), tab->detail()->emptyWidget());
    QTest::qWait(1500);  // a progress tick and the child's end find nobody to tell
    EXPECT_TRUE(childProcesses(kGraber).empty());
}

TEST_F(TabsWithFarm, TheDownloadersOutliveTheTabAndEndEveryChildWhenTheyGo) {
    FarmWithProject farm(dir.filePath(QStringLiteral("farm")),
                         {"--folder", "frames=1x8MiB", "--rate", "128KiB"});
    ASSERT_TRUE(farm.started());
    {
        // The inner block destroys the tab at its closing brace while both children are still
        // transferring.
        auto tab = makeTab();
        downloaders->merge(
            answer(Json::array({farmProject(1), farmProject(2)}), farm.downloadUrl()));
        click(tab->item(1));
        click(tab->item(2));
        ASSERT_TRUE(waitFor([] { return childProcesses(kGraber).size() == 2; }));
    }
    // The window only showed them: they belong to the run's services.
    EXPECT_EQ(childProcesses(kGraber).size(), 2u);
    // Destroying the downloaders has to end both children before it returns, as the next line does
    // not wait.
    downloaders.reset();  // as on quit
    EXPECT_TRUE(childProcesses(kGraber).empty());
}

TEST_F(TabsWithFarm, SettingsSavedInTheUploadsTabStartTheProjectWhenListed) {
    FarmWithProject farm(dir.filePath(QStringLiteral("farm")), {"--folder", "frames=3x10KiB"});
    ASSERT_TRUE(farm.started());
    auto downloads = makeTab();
    // Uses up the first list, which starts nothing by itself, so that project 77 counts as one
    // that joins later.
    downloaders->merge(answer(Json::array({farmProject(1)}), farm.downloadUrl()));

    UploadingProjects manager(reporter);
    // This tab is built on the same settings object as the downloads tab. That is how a choice
    // saved here reaches the download.
    UploadsTab uploads(manager, *settings, m_resources, reporter, handlers(m_dialogs));
    uploads.resize(1000, 600);
    uploads.show();
    UploadMap map;
    UploadRecord record;
    record.uuid = QStringLiteral("u-1");
    // The id and file name must match the project listed later, since the saved settings are
    // looked up with these two values.
    record.id = 77;
    record.filename = QStringLiteral("forest.vu3");
    record.status = UploadRecord::kUploaded;
    map.insert(record);
    uploads.uploadingProjectsUpdated(map);
    uploads.list()->setCurrentRow(0);
    DownloadDetail* panel = uploads.detail();
    ASSERT_EQ(panel->currentWidget(), panel->detailWidget());
    panel->advancedBox()->setChecked(true);
    // The subfolder and the filter together leave one of the farm's three files, frame_00001.bin,
    // so the file count at the end shows that both fields were saved and used.
    panel->remoteSubfolderField()->setValue(QStringLiteral("part_000"));
    panel->filterField()->setValue(QStringLiteral("frame_00001*"));
    QTest::mouseClick(panel->advancedGroup()->saveButton(), Qt::LeftButton);
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    // Saving settings for project 77 must not start project 1, which is already listed.
    EXPECT_FALSE(downloaders->isRunning(1));

    // Not the first list any more, and auto-download is off: only the saved setting starts it.
    downloaders->merge(answer(Json::array({farmProject(77), farmProject(1)}), farm.downloadUrl()));
    DownloadItem* row = downloads->item(1);
    ASSERT_EQ(row->id(), 77);
    EXPECT_EQ(row->button()->text(), "Pause");
    ASSERT_TRUE(waitFor([&] { return row->button()->text() == "Download"; }, 60000));
    EXPECT_EQ(row->downloadStatusLabel()->text(), "Downloaded");
    const QString local = settings->getSaved(77, QStringLiteral("forest.vu3")).localFolder();
    const QStringList files = filesUnder(local);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("frame_00001.bin"))) << files[0].toStdString();
}

TEST_F(TabsWithFarm, AnUploadToTheFarmGoesFromUploadingToUploaded) {
    FarmWithProject farm(dir.filePath(QStringLiteral("farm")), {"--folder", "frames=1x1KiB"});
    ASSERT_TRUE(farm.started());
    UploadingProjects manager(reporter);
    UploadsTab tab(manager, *settings, m_resources, reporter, handlers(m_dialogs));
    tab.show();
    std::vector<int> percents;
    bool onGuiThread = true;
    // The tab's slot runs where its rows live, whichever thread the update came from.
    manager.connectUpdates(&tab, [&](const UploadMap&) {
        // The flag latches: one update on a wrong thread leaves it false, whatever follows.
        onGuiThread = onGuiThread && QThread::currentThread() == tab.thread();
        if (tab.listCount() > 0)
            percents.push_back(tab.item(0)->progressBar()->value());
    });

    const QString archive = dir.filePath(QStringLiteral("Forest.vu3"));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 17 extra bytes make the size 3,145,745, which is not a multiple of the 1 MiB passed to
    // newUpload, so an uneven end is covered too.
    file.write(QByteArray(3 * 1024 * 1024 + 17, 'x'));
    file.close();
    // The farm takes only uploads that its web API validated for a project.
    httplib::Client api(farm.farm().url().toStdString());
    const httplib::Headers auth{{"x-auth-token", farm.farm().key().toStdString()}};
    const auto created = api.Post("/api/projects", auth,
                                  R"({"renderer_id": 1, "priority_id": 1, "disclaimer": true,
                                      "email": "artist@demo.tarvo.test"})",
                                  "application/json");
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "no answer");
    const Json id = Json::parse(created->body).at("metadata").at("project_id");
    // The id may come as a JSON string or as a number. dump() on a string would keep its quotes,
    // which would spoil the URL and the comparison with the row's label.
    const std::string projectId = id.is_string() ? id.get<std::string>() : id.dump();
    const auto validated = api.Get(
        ("/api/projects/" + projectId + "/validate-upload?filename=Forest.vu3").c_str(), auth);
    ASSERT_TRUE(validated && validated->status == 200)
        << (validated ? validated->body : "no answer");
    const Json validation = Json::parse(validated->body);
    std::optional<UploadStart> start;
    // The endpoint and the metadata come from the validation answer, so creating and validating
    // the project must come first. The outcome arrives through the callback, and the empty
    // optional means it has not been called yet.
    manager.newUpload(
        QString::fromStdString(validation.at("tuspload").at("endpoint").get<std::string>()),
        1024 * 1024, archive, validation.at("metadata"), &tab,
        [&start](const UploadStart& s) { start = s; });
    ASSERT_TRUE(waitFor([&] { return start.has_value(); }));
    ASSERT_TRUE(start->ok());
    ASSERT_NE(start->get().record(), nullptr) << start->get().toJson().dump();

    ASSERT_TRUE(waitFor(
        [&] { return tab.listCount() == 1 && tab.item(0)->statusLabel()->text() == "Uploaded"; },
        60000));
    UploadItem* row = tab.item(0);
    EXPECT_EQ(row->progressBar()->value(), 100);
    EXPECT_EQ(row->idLabel()->text().toStdString(), projectId);
    EXPECT_EQ(row->fileNameLabel()->text(), "Forest.vu3");
    EXPECT_EQ(textColour(*row->statusLabel()), QColor("#86EFAC"));
    EXPECT_TRUE(onGuiThread);
    // Needed before the order check, because an empty range counts as sorted. Equal neighbours
    // pass as well, so a repeated percentage is fine but a drop is not.
    ASSERT_FALSE(percents.empty()) << "no update reached the tab's row";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

}  // namespace
