/*
 * Checks the downloads tab as a whole: how a list of projects becomes rows, which downloads start
 * by themselves, what the detail panel shows, and where errors end up. A test hands a poll result
 * to Downloaders, which merges it and keeps a controller for each listed project, while the tab
 * adds, refreshes and removes the matching rows. Row 0 holds the default settings, so projects
 * begin at row 1. The first good list is treated differently from later ones, so the number and
 * order of merges in a test matter. makeTab has to come before the first merge, as it creates the
 * Downloaders that the tab refers to.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "base/logger.h"
#include "downloads/downloadgraber.h"
#include "downloads/tests/stdoutcapture.h"
#include "recordingreporter.h"
#include "tabs_testing.h"
#include "ui/advancedsettingsgroup.h"
#include "ui/downloaddetail.h"
#include "ui/downloaditem.h"
#include "ui/downloadsettingsdetail.h"
#include "ui/downloadsettingsitem.h"
#include "ui/downloadstab.h"
#include "ui/elidedlabel.h"
#include "ui/noprojectselected.h"
#include "webapi/tests/swebtestserver.h"

using namespace tabs_testing;

namespace {

class DownloadsTabTest : public ::testing::Test, protected TabsFixture {
  protected:
    void SetUp() override {
        m_script = dir.filePath(QStringLiteral("script"));
        m_runs = dir.filePath(QStringLiteral("runs"));
        qputenv("FAKE_GRABER_SCRIPT", m_script.toUtf8());
        qputenv("FAKE_GRABER_RECORD", m_runs.toUtf8());
        QFile script(m_script);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Unless a test writes its own script, a started downloader stays alive and reports
        // nothing, so checks for running downloads do not race with its end.
        script.write("sleep 60000\n");
    }
    void TearDown() override {
        qunsetenv("FAKE_GRABER_SCRIPT");
        qunsetenv("FAKE_GRABER_RECORD");
    }

    std::unique_ptr<DownloadsTab> makeTab(
        const QString& graber = QStringLiteral(FAKE_GRABER_PATH)) {
        // The tab takes the downloaders by reference, so they are made first. The graber path is a
        // parameter so that a test can name a file that does not exist.
        makeDownloaders(graber);
        auto tab = std::make_unique<DownloadsTab>(*downloaders, *settings, *graberResources,
                                                  reporter, handlers(m_dialogs));
        tab->resize(1000, 600);
        tab->show();
        return tab;
    }

    void merge(const PollResult& result) { downloaders->merge(result); }
    DownloadGraber* graber(const DownloadItem* row) const { return downloaders->graber(row->id()); }

    static std::vector<qint64> rows(const DownloadsTab& tab) {
        std::vector<qint64> ids;
        // Starts at 1 to step over the default settings row, which has no project id.
        for (int row = 1; row < tab.listCount(); ++row)
            ids.push_back(tab.item(row)->id());
        return ids;
    }

    // Names each file after its id, unlike project(id) alone, which uses "scene.vu3". A row that
    // shows "scene_2.vu3" after a second merge has therefore really been refreshed.
    static Json projects(std::initializer_list<qint64> ids) {
        Json list = Json::array();
        for (qint64 id : ids)
            list.push_back(project(id, "scene_" + std::to_string(id) + ".vu3"));
        return list;
    }

    // The projects whose downloader has been started, in the order of the rows.
    std::vector<qint64> started(const DownloadsTab& tab) const {
        std::vector<qint64> ids;
        for (int row = 1; row < tab.listCount(); ++row) {
            // Asks the controller and not the row, so the answer does not depend on what the row
            // displays. Each row must still have its controller, as the pointer is used unchecked.
            if (graber(tab.item(row))->isRunning())
                ids.push_back(tab.item(row)->id());
        }
        return ids;
    }

    RecordingDialogs m_dialogs;
    QString m_script;
    QString m_runs;
};

TEST_F(DownloadsTabTest, RowZeroIsTheDefaultSettingsRow) {
    auto tab = makeTab();
    ASSERT_EQ(tab->listCount(), 1);
    EXPECT_NE(qobject_cast<DownloadSettingsItem*>(tab->listWidget(0)), nullptr);
    EXPECT_EQ(tab->detail()->currentWidget(), tab->detail()->emptyWidget());
    EXPECT_EQ(tab->detail()->emptyWidget()->text(), DownloadsTab::kExplanatoryText);
}

TEST_F(DownloadsTabTest, MergeKeepsSurvivorsAndPutsNewProjectsOnTopInListOrder) {
    struct Case {
        std::vector<qint64> before;
        Json projects;
        std::vector<qint64> after;
    };
    // In the second case 3 and 4 are new and go on top in the order of the list, followed by 1 and
    // 2 as they stood before. The answer decides the order of new rows but does not reorder those
    // already there.
    const Case cases[] = {
        {{}, projects({1, 2}), {1, 2}},
        {{1, 2}, projects({3, 1, 4, 2}), {3, 4, 1, 2}},
        {{1, 2, 3}, projects({3, 2, 1}), {1, 2, 3}},  // survivors keep their own order
        {{1, 2, 3}, projects({2}), {2}},
        {{1, 2, 3}, projects({}), {}},
        {{1, 2}, projects({5, 5, 2}), {5, 2}},  // a repeated id gets one row
        {{1, 2}, projects({2, 6, 1, 7}), {6, 7, 1, 2}},
    };
    for (const Case& c : cases) {
        // A new tab with new downloaders for each case, so that no rows are left from the case
        // before and the merge of c.before is again the first list.
        auto tab = makeTab();
        Json first = Json::array();
        for (qint64 id : c.before)
            first.push_back(project(id));
        merge(answer(first));
        ASSERT_EQ(rows(*tab), c.before);
        std::vector<DownloadItem*> survivors;
        for (int row = 1; row < tab->listCount(); ++row)
            survivors.push_back(tab->item(row));

        merge(answer(c.projects));
        EXPECT_EQ(rows(*tab), c.after) << c.projects.dump();
        // Rows that stay are the same widgets with the same controllers, refreshed in place.
        for (int row = 1; row < tab->listCount(); ++row) {
            DownloadItem* item = tab->item(row);
            const auto kept = std::find_if(survivors.begin(), survivors.end(),
                                           [&](DownloadItem* s) { return s->id() == item->id(); });
            if (kept != survivors.end()) {
                EXPECT_EQ(*kept, item);
                EXPECT_EQ(item->fileNameLabel()->text().toStdString(),
                          "scene_" + std::to_string(item->id()) + ".vu3");
            }
        }
    }
}

TEST_F(DownloadsTabTest, ManyNewRowsAtOnceKeepTheSelectionAndTheListShown) {
    auto tab = makeTab();
    merge(answer(projects({100, 200})));
    // Row 2 is project 200. The 30 new rows go above it, so it ends up at row 32, and a selection
    // kept by row number would point to another project.
    tab->list()->setCurrentRow(2);
    tab->list()->setFocus();
    DownloadItem* selected = tab->item(2);
    Json many = Json::array();
    std::vector<qint64> expected;
    for (qint64 id = 1; id <= 30; ++id) {
        many.push_back(project(id));
        expected.push_back(id);
    }
    many.push_back(project(100));
    many.push_back(project(200));
    expected.push_back(100);
    expected.push_back(200);

    merge(answer(many));
    EXPECT_EQ(rows(*tab), expected);
    EXPECT_TRUE(tab->list()->isVisible());
    // Compares the widget and not the row number, since the number is meant to change while the
    // selected project stays the same.
    EXPECT_EQ(
        tab->list()->currentItem() ? tab->list()->itemWidget(tab->list()->currentItem()) : nullptr,
        selected);
    EXPECT_EQ(tab->detail()->currentWidget(), tab->detail()->detailWidget());
    EXPECT_EQ(tab->detail()->projectId(), 200);
    // Every row sits where the list shows it.
    QTest::qWait(50);
    for (int row = 1; row < tab->listCount(); ++row)
        EXPECT_EQ(tab->list()->visualItemRect(tab->list()->item(row)).topLeft(),
                  tab->item(row)->geometry().topLeft());
}

TEST_F(DownloadsTabTest, ALongListMakesTheRowsInViewAndARowMadeLaterShowsWhatHappenedMeanwhile) {
    QFile script(m_script);
    // Opening with WriteOnly empties the file, so the script from SetUp is replaced and not added
    // to.
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The \n inside the raw string is an escape for the fake downloader to read, while the one
    // that opens the next literal is a real line end that separates the two steps.
    script.write(
        R"(out {"BytesExpected":100,"BytesCompleted":10,"FilesExpected":1,"FilesCompleted":0,"BytesPerSecondSinceStart":1572864}\n)"
        "\nsleep 60000\n");
    script.close();
    auto tab = makeTab();
    Json many = Json::array();
    for (qint64 id = 1; id <= 60; ++id)
        many.push_back(project(id));
    merge(answer(many));
    // Rows get built some time after the merge, so the test waits for a row near the top before it
    // takes row 50 as left unbuilt.
    ASSERT_TRUE(waitFor([&] { return tab->item(2)->isBuilt(); }));
    DownloadItem* distant = tab->item(50);
    EXPECT_FALSE(distant->isBuilt());
    const int rowHeight = tab->list()->visualItemRect(tab->list()->item(2)).height();
    // An unbuilt row already takes the height of a built one. Otherwise the list would shift while
    // scrolling brings rows into view and builds them.
    EXPECT_EQ(tab->list()->visualItemRect(tab->list()->item(50)).height(), rowHeight);

    // Out of view, its downloader runs and reports a rate.
    downloaders->start(50);
    ASSERT_TRUE(waitFor([&] { return distant->isRunning(); }));
    // Leaves time for the rate to arrive while the row is still unbuilt. If it came after the
    // scrolling, the test would not show that the row remembers it.
    QTest::qWait(2500);
    EXPECT_FALSE(distant->isBuilt());

    tab->list()->scrollToItem(tab->list()->item(50));
    ASSERT_TRUE(waitFor([&] { return distant->isBuilt(); }));
    // The row was told of the run and the rate while it had no button or labels, so building it
    // has to apply the remembered state as well as the record.
    EXPECT_EQ(distant->button()->text(), "Pause");
    EXPECT_EQ(distant->downloadStatusLabel()->text(), "1.50 MB/s");
    EXPECT_EQ(textColour(*distant->downloadStatusLabel()), QColor("#FDBA74"));
    EXPECT_EQ(distant->buttonColumn()->property("rightBorder").toString(), "green");
    EXPECT_EQ(distant->fileNameLabel()->text(), "scene.vu3");
    EXPECT_EQ(distant->idLabel()->text(), "50");
    EXPECT_TRUE(distant->button()->isVisible());
    EXPECT_EQ(tab->list()->visualItemRect(tab->list()->item(50)).height(), rowHeight);
}

TEST_F(DownloadsTabTest, ARowIsRefreshedWithTheLatestRecordAndHandsItToItsController) {
    auto tab = makeTab();
    merge(answer(Json::array({project(7, "a.vu3", "inprogress", 1)})));
    DownloadItem* row = tab->item(1);
    Json later = project(7, "a.vu3", "finished", 2.5);
    later["rendered_for_sec"] = 1800;
    merge(answer(Json::array({later})));
    ASSERT_EQ(tab->item(1), row);
    EXPECT_EQ(row->renderingStatusLabel()->text(), "Finished");
    // The cost of 2.5 is shown as 2, as halves round to the even number.
    EXPECT_EQ(row->costLabel()->text(), "2 TC");
    EXPECT_EQ(graber(row)->project(), ProjectRecord::fromJson(later));
    EXPECT_EQ(row->project(), ProjectRecord::fromJson(later));
}

// In the first list the auto-download setting does not count: 1 and 3 stay idle, and 2 starts
// because it has saved settings. In the second list 4 is new and starts by auto-download, while 1
// and 3 are already known and still do not start.
TEST_F(DownloadsTabTest, FirstListStartsOnlyProjectsWithSavedSettingsLaterOnesByAutoDownload) {
    settings->setAutoDownloadNewProject(true);
    settings->set(2, DownloadSetting(dir.filePath(QStringLiteral("two")), QString(), QString()));
    ASSERT_TRUE(tarvolog::initLogging(dir.filePath(QStringLiteral("log"))));
    auto tab = makeTab();

    // The message is printed during the merge, so the capture has to begin before it.
    StdoutCapture out;
    merge(answer(projects({1, 2, 3})));
    const QByteArray printed = out.read();
    EXPECT_EQ(started(*tab), (std::vector<qint64>{2}));
    EXPECT_FALSE(downloaders->initialRun());
    EXPECT_TRUE(printed.contains("auto-started after upload 2\n")) << printed.toStdString();
    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("INFO - auto-started after upload: 2"));

    merge(answer(projects({4, 1, 2, 3})));
    EXPECT_EQ(started(*tab), (std::vector<qint64>{4, 2}));
    EXPECT_EQ(tab->item(1)->button()->text(), "Pause");
}

TEST_F(DownloadsTabTest, WithoutAutoDownloadOnlySavedProjectsStartAfterTheFirstList) {
    auto tab = makeTab();
    // Uses up the first list, so that the next merge is handled as a later one.
    merge(answer(projects({1})));
    // Saved before project 9 is listed, because the merge that first lists it also decides whether
    // it starts.
    settings->set(9, DownloadSetting(dir.filePath(QStringLiteral("nine")), "*.png", QString()));
    merge(answer(projects({8, 9, 1})));
    EXPECT_EQ(started(*tab), (std::vector<qint64>{9}));
    // A running controller does not mean that the child has already written its record, so the
    // test waits for the file to have content before it parses a line.
    ASSERT_TRUE(waitFor([&] { return QFile(m_runs).size() > 0; }));
    QFile runs(m_runs);
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const Json run = Json::parse(runs.readLine().toStdString());
    EXPECT_EQ(run.at("args").at(3), "*.png");  // the saved setting is what it starts with
}

TEST_F(DownloadsTabTest, AFailedPollChangesNothingNotEvenTheFirstRun) {
    settings->setAutoDownloadNewProject(true);
    auto tab = makeTab();
    merge(failedPoll());
    EXPECT_TRUE(downloaders->initialRun());
    EXPECT_EQ(tab->listCount(), 1);

    merge(answer(projects({1, 2})));
    // Auto-download is on, so if the failed poll had counted as the first list, 1 and 2 would have
    // been started here as new projects.
    EXPECT_TRUE(started(*tab).empty());  // still the first list
    merge(failedPoll());
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{1, 2}));
    // An answer carrying its own "error" is a failed poll too.
    merge(PollResult::fromAnswer({{"error", "maintenance"}}));
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{1, 2}));
}

TEST_F(DownloadsTabTest, SelectionShowsTheMatchingPage) {
    auto tab = makeTab();
    merge(answer(projects({1, 2})));
    DownloadDetail* detail = tab->detail();

    tab->list()->setCurrentRow(0);
    EXPECT_EQ(detail->currentWidget(), detail->settingsWidget());
    tab->list()->setCurrentRow(2);
    EXPECT_EQ(detail->currentWidget(), detail->detailWidget());
    EXPECT_EQ(detail->titleLabel()->text(), "scene_2.vu3");
    EXPECT_EQ(detail->projectId(), 2);
    EXPECT_TRUE(detail->linkLabel()->text().contains("https://farm.example/app/projects/2"));
    // Row -1 clears the selection, which brings back the explanatory page and not the settings of
    // row 0.
    tab->list()->setCurrentRow(-1);
    EXPECT_EQ(detail->currentWidget(), detail->emptyWidget());
}

TEST_F(DownloadsTabTest, RemovingTheSelectedRowShowsTheExplanationAndReleasesItsController) {
    auto tab = makeTab();
    merge(answer(projects({1, 2, 3})));
    downloaders->start(2);
    ASSERT_TRUE(waitFor([] { return childProcesses(QStringLiteral("fake_graber")).size() == 1; }));
    tab->list()->setCurrentRow(2);
    ASSERT_EQ(tab->detail()->currentWidget(), tab->detail()->detailWidget());

    merge(answer(projects({1, 3})));
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(tab->detail()->currentWidget(), tab->detail()->emptyWidget());
    // When its current row is removed, a QListWidget moves on to a neighbour. The merge must clear
    // the selection instead, or the panel would switch to a project the user did not pick.
    EXPECT_EQ(tab->list()->currentRow(), -1);
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());
    EXPECT_EQ(downloaders->graber(2), nullptr);
    // Saving in the panel afterwards touches no controller.
    tab->detail()->saveSettings();
    QTest::qWait(100);
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());

    // The project comes back: a new row with a new controller, started at once since its
    // first controller ran (and so stored the project's setting).
    merge(answer(projects({2, 1, 3})));
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{2, 1, 3}));
    // Project 2 starts although auto-download is not switched on here, and project 1, which has
    // not run before, stays idle.
    EXPECT_TRUE(graber(tab->item(1))->isRunning());
    EXPECT_FALSE(graber(tab->item(2))->isRunning());
}

TEST_F(DownloadsTabTest, MissingDownloaderShowsTheAntivirusPageAndCreatesNoRow) {
    RecordingHandler handler;
    ASSERT_TRUE(tarvolog::initLogging(dir.filePath(QStringLiteral("log"))));
    auto tab = makeTab(dir.filePath(QStringLiteral("nowhere/tarvosync-graber")));
    merge(answer(projects({1})));

    EXPECT_EQ(tab->listCount(), 1);
    // A merge that fails for want of the downloader does not use up the first list, so the rules
    // for the first list still apply to the next one.
    EXPECT_TRUE(downloaders->initialRun());
    DownloadDetail* detail = tab->detail();
    EXPECT_EQ(detail->currentWidget(), detail->errorWidget());
    const QString expected =
        QStringLiteral(
            "<h3>The file %1 could not be found!</h3><p>It might have been erroneously "
            "deleted or quarantined by an antivirus.</p><strong>This file must be "
            "present for TARVOSync to be able to download you projects.</strong><p>"
            "Please contact our support team, if you need help restoring this file.</p>")
            .arg(graberFileName());
    EXPECT_EQ(detail->errorWidget()->text(), expected);
    EXPECT_TRUE(detail->errorWidget()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The error goes two ways: the page tells the user, and the handler receives it once for this
    // merge.
    ASSERT_EQ(handler.values.size(), 1u);
    EXPECT_NE(handler.values[0].find("could not be found"), std::string::npos);
    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        "ERROR - DownloadsTab.downloadable_projects_updated() - GraberNotFoundError: The file "));

    // Every poll that brings a project without a row says it again.
    merge(answer(projects({1})));
    EXPECT_EQ(handler.values.size(), 2u);
}

TEST_F(DownloadsTabTest, AClickWhoseStartFailsGoesToTheHandlersAndTheTabWorksOn) {
    RecordingHandler handler;
    auto tab = makeTab();
    Json broken = projects({1, 2});
    // The record is still good enough for a row; what is missing is needed at the start and not
    // before.
    broken[0].erase("download_folders");  // listed, but no downloader can start from it
    merge(answer(broken));
    DownloadItem* bad = tab->item(1);
    ASSERT_EQ(bad->id(), 1);

    // The second click shows that the first failure left the row usable: it is not marked as
    // running, its button is not stuck down, and the new click reports the failure again.
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(bad->button(), Qt::LeftButton);
        ASSERT_EQ(handler.values.size(), static_cast<std::size_t>(click));
        EXPECT_NE(handler.values.back().find("download_folders"), std::string::npos);
        EXPECT_FALSE(bad->isRunning());
        EXPECT_FALSE(bad->button()->isDown());
    }
    // The next row's click starts its downloader, and the list still selects.
    QTest::mouseClick(tab->item(2)->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return graber(tab->item(2))->isRunning(); }));
    tab->list()->setCurrentRow(1);
    EXPECT_EQ(tab->detail()->currentWidget(), tab->detail()->detailWidget());
    EXPECT_EQ(handler.values.size(), 2u);
}

TEST_F(DownloadsTabTest, ARowsControllerReportsThroughTheTabsReporterOnce) {
    // A progress line that is not JSON, then a downloader that keeps running.
    QFile script(m_script);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The doubled backslash leaves an escape for the fake downloader, and the single \n after it
    // ends the step.
    script.write("out not a progress line\\n\nsleep 60000\n");
    script.close();
    RecordingHandler handler;
    RecordingReporter recorder;
    const GraberResource resources(QStringLiteral(FAKE_GRABER_PATH));
    StdoutCapture out;
    // Built by hand and not with makeTab, so that the downloaders and the tab share the recording
    // reporter. The order of declaration matters: the tab refers to the downloaders and both use
    // the resources and the recorder, so they have to be destroyed first.
    Downloaders own(resources, *settings, recorder);
    DownloadsTab tab(own, *settings, resources, recorder, handlers(m_dialogs));
    own.merge(answer(projects({1})));
    own.start(1);

    ASSERT_TRUE(waitFor([&] { return !recorder.messages().empty(); }));
    QTest::qWait(200);  // time for a second report, which must not come
    EXPECT_EQ(recorder.messages().size(), 1u);
    // The report stays with the recorder: it is not handed on, and the handlers hear nothing of
    // it.
    EXPECT_TRUE(recorder.handedOn().empty());
    EXPECT_TRUE(handler.values.empty());
}

// A merge that fails part way is not rolled back: what was done before the broken record stays.
// The walk reaches 5 before 3 and new rows go on top, so a good answer gives 3, 5, 1 and this one
// stops at 5, 1.
TEST_F(DownloadsTabTest, ABrokenRecordShowsTheErrorPageAndStopsTheMergeWhereItFailed) {
    RecordingHandler handler;
    auto tab = makeTab();
    merge(answer(projects({1, 2})));
    // 3 is walked after the refresh of 1, the removal of 2 and the new row of 5.
    Json broken = projects({3, 5, 1});
    broken[0].erase("safe_amount");

    merge(answer(broken));
    DownloadDetail* detail = tab->detail();
    EXPECT_EQ(detail->currentWidget(), detail->errorWidget());
    const QString shown = detail->errorWidget()->text();
    // The page has three parts: a heading, preformatted details, and the closing request to
    // contact support. The name of the missing member must appear, so that support can tell which
    // part of the record was at fault.
    EXPECT_TRUE(shown.startsWith("<h3>")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("safe_amount"));
    EXPECT_TRUE(shown.contains("<pre>"));
    EXPECT_TRUE(
        shown.endsWith("</pre><strong>Please contact our support team, if you need help "
                       "solving this error.</strong>"));
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{5, 1}));  // 2 removed, 3 never made it
    EXPECT_TRUE(handler.values.empty());                 // handled here, goes no further

    // The next poll merges from the rows as they are.
    merge(answer(projects({3, 5, 1})));
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{3, 5, 1}));
}

TEST_F(DownloadsTabTest, AnErrorTextCannotInjectMarkup) {
    auto tab = makeTab();
    Json hostile = projects({1});
    hostile[0]["status"] = 5;  // a type error naming the member
    merge(answer(hostile));
    Json markup = projects({2});
    markup[0].erase("filename");
    // The member's name looks like a tag. If the error page quotes the record, the name must not
    // come through as markup, or the label would treat it as an image.
    markup[0]["<img src=x>"] = 1;
    merge(answer(markup));
    EXPECT_FALSE(tab->detail()->errorWidget()->text().contains("<img"));
}

TEST_F(DownloadsTabTest, ResultsReachTheTabThroughThePoller) {
    // A scripted web API, polled for real: the main window's listener comes first, the tab's
    // second, and the tab's rows follow the answers.
    SwebTestServer server;
    server.answer(200, answerJson(projects({11, 12})).dump());
    SwebClient web(QStringLiteral("key"), server.baseUrl(), reporter);
    DownloadableProjects realPoller(web, reporter);
    // Notes the order in which listeners are called, which is the order in which they were
    // connected.
    std::vector<std::string> order;
    realPoller.connectResults(&web, [&](const PollResult&) { order.push_back("window"); });
    auto tab = makeTab();
    // Comes after makeTab, since that call creates the downloaders connected here.
    realPoller.connectResults(downloaders.get(), &Downloaders::merge);
    realPoller.connectResults(&web, [&](const PollResult&) { order.push_back("after tab"); });
    // refresh() only sets the poll going, so the helper waits up to ten seconds for it to end
    // before rows are compared. A failed ASSERT in here ends the lambda and not the test.
    const auto poll = [&realPoller] {
        realPoller.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !realPoller.isPolling(); }, 10000));
    };

    poll();
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{11, 12}));
    // An HTTP error counts as a failed poll and not as an empty list, so both rows must stay. The
    // good answer after it, which lists 12 alone, does remove 11.
    server.answer(500, "down", "text/plain");
    poll();
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{11, 12}));
    server.answer(200, answerJson(projects({12})).dump());
    poll();
    EXPECT_EQ(rows(*tab), (std::vector<qint64>{12}));
    EXPECT_EQ(order.front(), "window");
}

}  // namespace
