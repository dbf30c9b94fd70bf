/*
 * Checks the pages that show and edit download settings: the detail panel for one project, the
 * page of defaults, and the item that holds the auto-download check box. Tests drive the real
 * widgets with clicks and direct calls, then compare three records: what the settings object
 * stored, which dialogs were asked for, and which runs the fake downloader wrote to a file. Tests
 * that expect a restart first wait for one recorded run, then change a setting and wait for a
 * second. Settings, desktop and downloaders come from the shared tabs fixture, so a widget under
 * test and the test itself look at the same objects.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/appsettings.h"
#include "downloads/downloadgraber.h"
#include "tabs_testing.h"
#include "ui/advancedsettingsgroup.h"
#include "ui/downloaddetail.h"
#include "ui/downloadsettingsdetail.h"
#include "ui/downloadsettingsitem.h"
#include "ui/elidedlabel.h"
#include "ui/noprojectselected.h"
#include "ui/uploadstab.h"
#include "ui/widgets/textfield.h"
#include "uploads/uploadingprojects.h"

using namespace tabs_testing;

namespace {

// A click on the box's indicator (the middle of a wide check box is outside it).
void clickBox(QCheckBox* box) {
    // The point is 8 pixels from the left edge at half height: a box 400 wide and 20 high is
    // clicked at (8, 10), where its centre would be (200, 10).
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Fixture for the project panel with a fake downloader behind it. The fake finds its record file
// and its script through environment variables, so both must be set before a test starts a
// downloader, as a child process gets its environment when it is launched.
class DownloadDetailTest : public ::testing::Test, protected TabsFixture {
  protected:
    void SetUp() override {
        m_runs = dir.filePath(QStringLiteral("runs"));
        m_script = dir.filePath(QStringLiteral("script"));
        qputenv("FAKE_GRABER_RECORD", m_runs.toUtf8());
        qputenv("FAKE_GRABER_SCRIPT", m_script.toUtf8());
        QFile script(m_script);
        // A fatal failure here makes GoogleTest skip the test body but still call TearDown, which
        // copes with a panel that was never built because resetting an empty pointer does nothing.
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The one long sleep keeps a run going for the length of a test, so that a second record
        // stands for a restart and not for a run that ended by itself.
        script.write("sleep 60000\n");
        makeDownloaders(QStringLiteral(FAKE_GRABER_PATH));
        m_detail = std::make_unique<DownloadDetail>(*settings, QStringLiteral("<h3>Nothing</h3>"),
                                                    &m_resources, reporter, handlers(m_dialogs));
        m_detail->resize(500, 700);
        // Qt reports a child as visible only when its parents are shown too, so the isVisible
        // checks need the panel on screen.
        m_detail->show();
    }
    void TearDown() override {
        // The panel goes first, while the settings, resources and dialogs it was built with still
        // exist.
        m_detail.reset();
        qunsetenv("FAKE_GRABER_RECORD");
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    // The project listed, its downloader started.
    void runningGraber(qint64 id, const std::string& name) {
        // Merging the answer makes the project known under its id; the start that follows refers
        // to it by that id alone.
        downloaders->merge(answer(Json::array({project(id, name)})));
        downloaders->start(id);
    }

    // The runs of the fake downloader so far, each with its arguments.
    std::vector<Json> runs() const {
        // Reads the whole record again on each call, which lets waitFor poll it until the expected
        // number of runs is reached. The order is that of the file, so runs()[1] is the run after
        // the first restart.
        std::vector<Json> all;
        QFile file(m_runs);
        // Until a first run is recorded the file may not exist, and that counts as no runs, not as
        // an error.
        if (!file.open(QIODevice::ReadOnly))
            return all;
        // The record holds one JSON object per line, with the command line under "args".
        while (!file.atEnd())
            all.push_back(Json::parse(file.readLine().toStdString()));
        return all;
    }

    // The folder under which a project without its own setting gets its default destination.
    QString base() const { return dir.filePath(QStringLiteral("base")); }
    void clickSave() { QTest::mouseClick(m_detail->advancedGroup()->saveButton(), Qt::LeftButton); }

    // This and the dialogs are declared before the panel, so they would outlive it even without
    // the reset in TearDown.
    GraberResource m_resources{QStringLiteral(FAKE_GRABER_PATH)};
    RecordingDialogs m_dialogs;
    std::unique_ptr<DownloadDetail> m_detail;
    QString m_runs;
    QString m_script;
};

TEST_F(DownloadDetailTest, ShowsOnePageAtATime) {
    // The page order is fixed here by index: detail, empty, settings, error.
    EXPECT_EQ(m_detail->count(), 4);
    EXPECT_EQ(m_detail->widget(0), m_detail->detailWidget());
    EXPECT_EQ(m_detail->widget(1), m_detail->emptyWidget());
    EXPECT_EQ(m_detail->widget(2), m_detail->settingsWidget());
    EXPECT_EQ(m_detail->widget(3), m_detail->errorWidget());
    EXPECT_EQ(m_detail->currentWidget(), m_detail->emptyWidget());
    EXPECT_EQ(m_detail->emptyWidget()->text(), "<h3>Nothing</h3>");

    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    EXPECT_EQ(m_detail->currentWidget(), m_detail->detailWidget());
    m_detail->showSettingsDetail();
    EXPECT_EQ(m_detail->currentWidget(), m_detail->settingsWidget());
    m_detail->showError(QStringLiteral("<h3>Broken</h3>"));
    EXPECT_EQ(m_detail->currentWidget(), m_detail->errorWidget());
    EXPECT_EQ(m_detail->errorWidget()->text(), "<h3>Broken</h3>");
    // Passing no project switches to the explanation but does not forget the id, as the last check
    // of this test shows.
    m_detail->setProject(std::nullopt);
    EXPECT_EQ(m_detail->currentWidget(), m_detail->emptyWidget());
    EXPECT_EQ(m_detail->projectId(), 42);  // remembered while the explanation shows
}

// The project page says why the last run failed and what the last synchronisation left; the
// next project's page starts without them.
TEST_F(DownloadDetailTest, TheProjectPageShowsTheLastSynchronisation) {
    m_detail->setProject(DownloadDetail::Project{4821, QStringLiteral("forest.vu3")});
    EXPECT_FALSE(m_detail->synchronisationLabel()->isVisible());
    SyncReport report;
    report.at = QDateTime(QDate(2027, 1, 4), QTime(19, 55));
    SyncReport::Folder folder;
    folder.files = 240;
    // One file of 240 is unverified, which gives "239 of 240 files verified" in the text. It is
    // the same file that is listed as having failed its check.
    folder.filesVerified = 239;
    // Divided by 1024 three times, 1288490188 bytes are 1.2 GiB and 1288000000 bytes about 1.1995,
    // so both appear as 1.2 GiB although they differ.
    folder.bytes = 1288490188;
    folder.bytesVerified = 1288000000;
    folder.failedCheck = QStringList{QStringLiteral("Images/frame_0007.png")};
    // Of frames 1 to 240 there are 237 present and 3 missing, and the range 101–103 names those
    // three.
    folder.sequences = {
        {QStringLiteral("Images/frame_####.png"), 1, 240, 237, 3, QStringLiteral("101–103")}};
    report.folders[QStringLiteral("forest_4821")] = folder;
    DownloadFailure failure;
    failure.kind = DownloadFailure::Kind::Unreachable;
    failure.retryIn = std::chrono::minutes(2);
    // Failure and report are shown by one call, and the label then carries both texts.
    m_detail->showSynchronisation(failure, &report);
    EXPECT_TRUE(m_detail->synchronisationLabel()->isVisible());
    const QString text = m_detail->synchronisationLabel()->text();
    for (const char* part :
         {"Cannot reach the download server, trying again in 2 min",
          "<b>Last synchronisation</b> 2027-01-04 19:55: 239 of 240 files verified (1.2 GiB of 1.2 "
          "GiB)",
          "Images/frame_####.png: 237 of 240 frames, 101–103 missing on the farm",
          "Images/frame_0007.png failed its check and will be fetched again"}) {
        // The expected parts contain a dash outside ASCII, so they are decoded as UTF-8 before the
        // comparison. Both the full text and the part looked for are printed on failure, since the
        // loop would not tell otherwise which one was absent.
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString() << "\n" << part;
    }
    m_detail->setProject(DownloadDetail::Project{4822, QStringLiteral("other.vu3")});
    EXPECT_FALSE(m_detail->synchronisationLabel()->isVisible());
}

TEST_F(DownloadDetailTest, AProjectPageShowsItsSettingsWithoutStoringThem) {
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    EXPECT_EQ(m_detail->titleLabel()->text(), "Forest.vu3");
    EXPECT_EQ(m_detail->linkLabel()->text(),
              QStringLiteral("<a style='color: #2196f3' href='%1app/projects/42'>See project on "
                             "%2</a>")
                  .arg(appsettings::swebUrl(), DownloadDetail::websiteDomain()));
    // The default folder is built from the id and the name without its extension: project 42
    // called Forest.vu3 gives 42_Forest below the base folder.
    EXPECT_EQ(m_detail->localFolderField()->value(),
              QDir::toNativeSeparators(QDir(base()).filePath(QStringLiteral("42_Forest"))));
    EXPECT_EQ(m_detail->filterField()->value(), "");
    // Showing a derived default must not turn it into a stored one, or the project would stop
    // following later changes to the defaults.
    EXPECT_FALSE(settings->hasSaved(42));
    // The path cannot be typed; it changes through the folder chooser.
    EXPECT_FALSE(m_detail->localFolderField()->lineEdit()->isEnabled());

    settings->set(43, DownloadSetting(QStringLiteral("/renders/x"), QStringLiteral("*.exr"),
                                      QStringLiteral("Images")));
    // The address is a template in which both :id marks are replaced. It is set before the next
    // project, whose link is then built from it.
    m_detail->setDashboardUrl(QStringLiteral("https://farm.example/p/:id?back=:id&x='y'"));
    m_detail->setProject(DownloadDetail::Project{43, QStringLiteral("Other.vu3")});
    EXPECT_EQ(m_detail->localFolderField()->value(), "/renders/x");
    EXPECT_EQ(m_detail->filterField()->value(), "*.exr");
    EXPECT_EQ(m_detail->remoteSubfolderField()->value(), "Images");
    // The href stands in single quotes, so a quote in the address has to become &#39; and an
    // ampersand &amp;, or the attribute would end early.
    EXPECT_TRUE(m_detail->linkLabel()->text().contains(
        "href='https://farm.example/p/43?back=43&amp;x=&#39;y&#39;'"))
        << m_detail->linkLabel()->text().toStdString();
}

TEST_F(DownloadDetailTest, TheProjectLinkOpensOnlyWebPages) {
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    // Emitting the label's signal stands in for a click on the link, whose position in the
    // rendered text the test need not know.
    emit m_detail->linkLabel()->linkActivated(
        QStringLiteral("https://farm.example/app/projects/42"));
    emit m_detail->linkLabel()->linkActivated(QStringLiteral("file:///etc/passwd"));
    // The list still holds just the first address, so the file link was dropped without reaching
    // the desktop.
    EXPECT_EQ(desktop.webPages, QList<QUrl>{QUrl("https://farm.example/app/projects/42")});
}

TEST_F(DownloadDetailTest, ChoosingAFolderStoresItWithTheUnsavedFieldsAndRestarts) {
    // This folder lies outside the base folder, so the check on where the chooser starts can tell
    // the two apart.
    settings->set(42, DownloadSetting(QStringLiteral("/elsewhere/42"), QString(), QString()));
    runningGraber(42, "Forest.vu3");
    // Without this wait the change could come before the first run is recorded, and the count of
    // two below would no longer prove a restart.
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    m_detail->filterField()->setValue(QStringLiteral("*.png"));  // typed, not saved

    m_dialogs.nextFolder = dir.filePath(QStringLiteral("chosen"));
    QTest::mouseClick(m_detail->localFolderField()->folderButton(), Qt::LeftButton);

    EXPECT_EQ(m_dialogs.chooserTitles, QStringList{"Select a Folder"});
    EXPECT_EQ(m_dialogs.chooserStarts, QStringList{settings->localFolder()});  // not the project's
    EXPECT_EQ(m_dialogs.chooserOptions[0], QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    EXPECT_EQ(m_detail->localFolderField()->value(), m_dialogs.nextFolder);
    // The whole form is stored, not just the folder: the filter typed above goes along although
    // Save was never clicked.
    EXPECT_EQ(settings->getSaved(42, QString()),
              DownloadSetting(m_dialogs.nextFolder, QStringLiteral("*.png"), QString()));
    // Choosing a folder stores silently; the confirmation box belongs to the Save button.
    EXPECT_TRUE(m_dialogs.boxes.empty());
    ASSERT_TRUE(waitFor([&] { return runs().size() == 2; }));
    const Json restarted = runs()[1].at("args");
    // The new folder and filter are looked for anywhere in the arguments, so this test does not
    // depend on their positions.
    EXPECT_NE(std::find(restarted.begin(), restarted.end(), m_dialogs.nextFolder.toStdString()),
              restarted.end());
    EXPECT_NE(std::find(restarted.begin(), restarted.end(), "*.png"), restarted.end());
}

TEST_F(DownloadDetailTest, ACancelledChooserChangesNothing) {
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    const QString shown = m_detail->localFolderField()->value();
    // An empty path is what the chooser hands back when it is cancelled, and it must not be stored
    // as a folder.
    m_dialogs.nextFolder.clear();
    m_detail->chooseFolder();
    EXPECT_EQ(m_dialogs.chooserStarts.size(), 1);
    EXPECT_EQ(m_detail->localFolderField()->value(), shown);
    EXPECT_FALSE(settings->hasSaved(42));
}

TEST_F(DownloadDetailTest, SavingStoresTheFieldsRestartsAndConfirms) {
    runningGraber(42, "Forest.vu3");
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    m_detail->advancedBox()->setChecked(true);
    EXPECT_TRUE(m_detail->advancedGroup()->isVisible());
    // The bracket is never closed, so this is no well-formed pattern. It has to reach both the
    // settings and the command line unchanged.
    m_detail->filterField()->setValue(QStringLiteral("*[.png"));  // stored as typed
    m_detail->remoteSubfolderField()->setValue(QStringLiteral("Images/Take_001"));
    clickSave();

    // The folder shown was only a derived default until now; saving makes it the project's own
    // stored folder.
    EXPECT_EQ(settings->getSaved(42, QString()),
              DownloadSetting(m_detail->localFolderField()->value(), QStringLiteral("*[.png"),
                              QStringLiteral("Images/Take_001")));
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    const MessageBoxRequest& box = m_dialogs.boxes[0].request;
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.title, "TARVOSync information");
    EXPECT_EQ(box.text, "Settings successfully saved");
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(box.styleSheet,
              "QMessageBox{background-color: white;} QLabel{color: #2196f3; "
              "background-color: white;}");
    ASSERT_TRUE(waitFor([&] { return runs().size() == 2; }));
    const Json args = runs()[1].at("args");
    // Here the positions do matter: the filter's value comes right after its flag at index 3, and
    // the subfolder's value is at index 5.
    EXPECT_EQ(args.at(2), "-filter");
    EXPECT_EQ(args.at(3), "*[.png");
    EXPECT_EQ(args.at(5), "Images/Take_001");
}

TEST_F(DownloadDetailTest, UntickingAdvancedOptionsClearsStoresAndRestartsSilently) {
    settings->set(42, DownloadSetting(QStringLiteral("/r/42"), QStringLiteral("*.exr"),
                                      QStringLiteral("Passes")));
    runningGraber(42, "Forest.vu3");
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    // The first click only opens the group, which starts hidden even though the project has a
    // stored filter and subfolder. The second click is the one under test.
    clickBox(m_detail->advancedBox());
    ASSERT_TRUE(m_detail->advancedGroup()->isVisible());
    clickBox(m_detail->advancedBox());

    EXPECT_FALSE(m_detail->advancedGroup()->isVisible());
    EXPECT_EQ(m_detail->filterField()->value(), "");
    EXPECT_EQ(m_detail->remoteSubfolderField()->value(), "");
    // Only the two advanced values are cleared; the project keeps its own folder.
    EXPECT_EQ(settings->getSaved(42, QString()),
              DownloadSetting(QStringLiteral("/r/42"), QString(), QString()));
    EXPECT_TRUE(m_dialogs.boxes.empty());
    ASSERT_TRUE(waitFor([&] { return runs().size() == 2; }));
    const Json args = runs()[1].at("args");
    // An empty filter leaves the flag out altogether instead of passing it with an empty value.
    EXPECT_EQ(std::find(args.begin(), args.end(), "-filter"), args.end());
}

TEST_F(DownloadDetailTest, SwitchingProjectsKeepsTheAdvancedGroupAsItWas) {
    // Only project 2 has a stored filter, so the value shown after the switch must have been read
    // for it and not carried over from project 1.
    settings->set(2, DownloadSetting(QStringLiteral("/r/2"), QStringLiteral("*.jpg"), QString()));
    m_detail->setProject(DownloadDetail::Project{1, QStringLiteral("One.vu3")});
    m_detail->advancedBox()->setChecked(true);
    m_detail->setProject(DownloadDetail::Project{2, QStringLiteral("Two.vu3")});
    EXPECT_TRUE(m_detail->advancedBox()->isChecked());
    EXPECT_TRUE(m_detail->advancedGroup()->isVisible());
    EXPECT_EQ(m_detail->filterField()->value(), "*.jpg");
    // Leaving a project's page with the group open does not save its fields.
    EXPECT_FALSE(settings->hasSaved(1));
}

TEST_F(DownloadDetailTest, SavingWithoutAProjectOrControllerStoresOnlyWhatItCan) {
    // With no id to store under, the call returns without a confirmation, so the user is not told
    // that something was saved.
    m_detail->saveSettings();  // nothing remembered yet
    EXPECT_TRUE(m_dialogs.boxes.empty());
    // Project 5 was never merged into the downloaders: its setting is stored and confirmed, and no
    // run follows.
    m_detail->setProject(DownloadDetail::Project{5, QStringLiteral("Five.vu3")});
    m_detail->saveSettings();
    EXPECT_TRUE(settings->hasSaved(5));
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_TRUE(runs().empty());
}

// The uploads tab's panel has no downloader of its own: it stores, and the project's running
// downloader restarts with what it stored all the same.
TEST_F(DownloadDetailTest, SavingInTheUploadsTabsPanelRestartsTheProjectsRunningDownloader) {
    UploadingProjects uploads(reporter);
    // The tab is built on the same settings object as the fixture's own panel, so what it stores
    // can be read back from there.
    UploadsTab tab(uploads, *settings, m_resources, reporter, handlers(m_dialogs));
    tab.resize(1000, 600);
    tab.show();
    runningGraber(42, "Forest.vu3");
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    DownloadDetail& panel = *tab.detail();
    panel.setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    panel.advancedBox()->setChecked(true);
    panel.filterField()->setValue(QStringLiteral("*.exr"));
    QTest::mouseClick(panel.advancedGroup()->saveButton(), Qt::LeftButton);

    EXPECT_EQ(settings->getSaved(42, QString()).filter(), "*.exr");
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return runs().size() == 2; }));
    // Index 3 is the value after the filter flag, so the second run already uses what the other
    // tab's panel stored.
    EXPECT_EQ(runs()[1].at("args").at(3), "*.exr");
    EXPECT_TRUE(downloaders->isRunning(42));
}

// New defaults reach only projects without a setting of their own, and a running downloader
// always has one: saving them restarts nothing.
TEST_F(DownloadDetailTest, SavingTheDefaultsRestartsNoDownloader) {
    runningGraber(42, "Forest.vu3");
    ASSERT_TRUE(waitFor([&] { return runs().size() == 1; }));
    DownloadSettingsDetail& page = *m_detail->settingsWidget();
    m_detail->showSettingsDetail();
    page.advancedBox()->setChecked(true);
    page.filterField()->setValue(QStringLiteral("*.png"));
    QTest::mouseClick(page.advancedGroup()->saveButton(), Qt::LeftButton);
    // The test goes through the three ways this page writes defaults: the Save button, unticking
    // the box, which clears the advanced values, and choosing a folder.
    page.advancedBox()->setChecked(false);
    m_dialogs.nextFolder = dir.filePath(QStringLiteral("renders"));
    page.chooseFolder();

    EXPECT_EQ(settings->localFolder(), m_dialogs.nextFolder);
    // Nothing can be waited for when the expected result is that nothing happens, so the test
    // waits three times the restart delay before it counts the runs.
    QTest::qWait(1500);  // a restart would have come 500 ms after the stop
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_TRUE(downloaders->graber(42)->isRunning());
}

// A project listed but not downloading stays so when its setting is saved.
TEST_F(DownloadDetailTest, SavingForAnIdleProjectStartsNothing) {
    downloaders->merge(answer(Json::array({project(42, "Forest.vu3")})));
    // Both ways of storing are tried, Save first and then the chooser, because either could start
    // a downloader by mistake.
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    m_detail->saveSettings();
    m_dialogs.nextFolder = dir.filePath(QStringLiteral("chosen"));
    m_detail->chooseFolder();
    EXPECT_EQ(settings->getSaved(42, QString()).localFolder(), m_dialogs.nextFolder);
    // Gives a downloader started by mistake time to record itself before the count is taken.
    QTest::qWait(1500);
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(downloaders->isRunning(42));
}

TEST_F(DownloadDetailTest, OpenDestinationFolderCreatesAMissingFolderAndOpensIt) {
    // Three levels are missing, so the whole path has to be created and not just its last folder.
    const QString missing = dir.filePath(QStringLiteral("not/yet/there"));
    settings->set(42, DownloadSetting(missing, QString(), QString()));
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    // The link in the field's help text triggers the opening, and its target is the folder set for
    // the project.
    emit m_detail->localFolderField()->helpLabel()->linkActivated(QStringLiteral("#open"));
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_EQ(desktop.folders, QStringList{QDir::toNativeSeparators(missing)});
}

TEST_F(DownloadDetailTest, AFolderThatCannotBeMadeGoesToTheHandlersAndOpensNothing) {
    // It must exist before the folder is opened, as it collects the error messages reported from
    // then on.
    RecordingHandler handler;
    // A plain file takes the place of the parent folder, so creating "plain/sub" has to fail.
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_detail->setProject(DownloadDetail::Project{42, QStringLiteral("Forest.vu3")});
    const QWidget* page = m_detail->currentWidget();
    m_detail->openFolder(dir.filePath(QStringLiteral("plain/sub")));
    EXPECT_TRUE(desktop.folders.isEmpty());
    ASSERT_EQ(handler.values.size(), 1u);
    EXPECT_NE(handler.values[0].find("Could not create the folder"), std::string::npos);
    // The error goes to the handler only; the panel does not switch to its error page.
    EXPECT_EQ(m_detail->currentWidget(), page);

    // A second kind of failure: the folder exists but the desktop refuses to open it. That is
    // reported too, which takes the count from one to two.
    desktop.folderOpens = false;  // no file manager to start
    m_detail->openFolder(dir.path());
    EXPECT_EQ(handler.values.size(), 2u);
}

TEST_F(DownloadDetailTest, ARelativePathIsOpenedAsAnAbsoluteOne) {
    // The working directory belongs to the whole process, so it is put back before the first
    // assertion that could end the test early.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // A bare "-rel" could be taken for an option by a program that receives it; an absolute path
    // does not begin with a dash.
    m_detail->openFolder(QStringLiteral("-rel"));
    QDir::setCurrent(saved);
    ASSERT_EQ(desktop.folders.size(), 1);
    EXPECT_EQ(desktop.folders[0], QDir::toNativeSeparators(dir.filePath(QStringLiteral("-rel"))));
}

// Fixture for the page of defaults. Its tests need no downloader, so none is set up.
class DefaultSettingsTest : public ::testing::Test, protected TabsFixture {
  protected:
    // The page is built on request and not in SetUp, because it reads its values while being built
    // and a test may want to change the settings first.
    std::unique_ptr<DownloadSettingsDetail> makePage() {
        auto page = std::make_unique<DownloadSettingsDetail>(*settings, nullptr, m_dialogs);
        page->show();
        return page;
    }
    RecordingDialogs m_dialogs;
};

TEST_F(DefaultSettingsTest, FieldsAreFilledOnceWhenThePageIsBuilt) {
    settings->setDefaultFilter(QStringLiteral("*.exr"));
    auto page = makePage();
    EXPECT_EQ(page->localFolderField()->value(), settings->localFolder());
    EXPECT_EQ(page->filterField()->value(), "*.exr");
    EXPECT_EQ(page->remoteSubfolderField()->value(), "");
    EXPECT_FALSE(page->advancedGroup()->isVisible());
    EXPECT_FALSE(page->localFolderField()->lineEdit()->isEnabled());
    // A later change to the settings does not reach the open page, so its fields may differ from
    // what is stored.
    settings->setDefaultFilter(QStringLiteral("*.png"));
    EXPECT_EQ(page->filterField()->value(), "*.exr");
}

TEST_F(DefaultSettingsTest, ChoosingTheBaseFolderStoresItAtOnce) {
    auto page = makePage();
    m_dialogs.nextFolder = dir.filePath(QStringLiteral("renders"));
    QTest::mouseClick(page->localFolderField()->folderButton(), Qt::LeftButton);
    // The chooser starts in the current base folder, read before the new choice replaces it.
    EXPECT_EQ(m_dialogs.chooserStarts, QStringList{dir.filePath(QStringLiteral("base"))});
    EXPECT_EQ(settings->localFolder(), m_dialogs.nextFolder);
    EXPECT_EQ(page->localFolderField()->value(), m_dialogs.nextFolder);
    EXPECT_TRUE(m_dialogs.boxes.empty());

    // A cancelled chooser comes second on purpose, so that there is a chosen folder it could
    // wrongly overwrite.
    m_dialogs.nextFolder.clear();
    page->chooseFolder();
    EXPECT_EQ(settings->localFolder(), dir.filePath(QStringLiteral("renders")));
}

TEST_F(DefaultSettingsTest, SavingStoresTheDefaultsButNoProjectsOwnSetting) {
    // Project 9 has its own setting and project 10 has none: after the save the first must be
    // unchanged and the second must get the new filter.
    const DownloadSetting own(QStringLiteral("/r/9"), QStringLiteral("*.jpg"), QString());
    settings->set(9, own);
    auto page = makePage();
    page->advancedBox()->setChecked(true);
    page->filterField()->setValue(QStringLiteral("*.png"));
    page->remoteSubfolderField()->setValue(QStringLiteral("Images"));
    QTest::mouseClick(page->advancedGroup()->saveButton(), Qt::LeftButton);

    EXPECT_EQ(settings->defaultFilter(), "*.png");
    EXPECT_EQ(settings->defaultRemoteSubfolder(), "Images");
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].request.text, "Settings successfully saved");
    EXPECT_EQ(settings->getSaved(9, QString()), own);
    EXPECT_EQ(settings->getOrDefault(10, QStringLiteral("Ten.vu3")).filter(), "*.png");

    // Unticking clears and stores the defaults at once without a message, so the count of boxes
    // stays at the one from Save.
    page->advancedBox()->setChecked(false);
    EXPECT_EQ(settings->defaultFilter(), "");
    EXPECT_EQ(settings->defaultRemoteSubfolder(), "");
    EXPECT_EQ(page->filterField()->value(), "");
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);
}

TEST_F(DefaultSettingsTest, TheAutoDownloadCheckboxFollowsAndWritesTheSetting) {
    // Set before the item is built, so the check on the box tests the state it takes from the
    // settings.
    settings->setAutoDownloadNewProject(true);
    DownloadSettingsItem item(*settings);
    item.show();
    EXPECT_TRUE(item.autoDownloadBox()->isChecked());
    clickBox(item.autoDownloadBox());
    EXPECT_FALSE(settings->autoDownloadNewProject());
    // The partly checked state has the value 1, neither unchecked (0) nor checked (2), and it
    // counts as on.
    item.autoDownloadChecked(Qt::PartiallyChecked);
    EXPECT_TRUE(settings->autoDownloadNewProject());
    // findChild returns the first label it meets, so a further label added to the item could make
    // this check read the wrong one.
    EXPECT_EQ(item.findChild<QLabel*>()->text(),
              QStringLiteral("Adjust default settings \u203A   "));
}

}  // namespace
