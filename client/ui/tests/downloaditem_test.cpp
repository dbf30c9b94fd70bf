/*
 * Drives one download row with mouse clicks against a fake downloader program that plays back a
 * script, and checks the button, status text, colours and border the user would see. A click goes
 * from the row's request signals to Downloaders, which runs the child; what the child prints comes
 * back through the change signals that makeItem connects to the row. The script file has to be
 * written before the click that starts a run, and the environment set in SetUp tells the child
 * where to find it. Since the child is a process of its own, what it reports is awaited with
 * waitFor, while effects of the click itself are checked at once.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "downloads/downloaders.h"
#include "downloads/downloadgraber.h"
#include "tabs_testing.h"
#include "ui/downloaditem.h"

using namespace tabs_testing;

namespace {

// In the raw string \n stays a backslash and an n, so the whole step remains on one line of the
// script file; script() puts the real line ends between steps. The rate of 1572864 divided by
// 1048576 is 1.5, which the row shows as "1.50 MB/s".
const char* const kRateLine =
    R"(out {"BytesExpected":100,"BytesCompleted":10,"FilesExpected":1,"FilesCompleted":0,"BytesPerSecondSinceStart":1572864}\n)";
// Bytes and files completed both equal what is expected, 5 of 5 and 1 of 1, so the row has a
// finished download to show.
const char* const kDoneLine =
    R"(out {"BytesExpected":5,"BytesCompleted":5,"FilesExpected":1,"FilesCompleted":1,"BytesPerSecondSinceStart":900}\n)";

class DownloadItemTest : public ::testing::Test, protected TabsFixture {
  protected:
    void SetUp() override {
        m_script = dir.filePath(QStringLiteral("script"));
        m_record = dir.filePath(QStringLiteral("runs"));
        qputenv("FAKE_GRABER_SCRIPT", m_script.toUtf8());
        qputenv("FAKE_GRABER_RECORD", m_record.toUtf8());
    }
    void TearDown() override {
        qunsetenv("FAKE_GRABER_SCRIPT");
        qunsetenv("FAKE_GRABER_RECORD");
    }

    void script(const QStringList& lines) {
        // Each call replaces the whole file, so all steps of a test go into one call. A failed
        // ASSERT here leaves this helper but not the test that called it.
        QFile file(m_script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    // A row for the project, wired to the run's downloaders as the downloads tab wires it.
    std::unique_ptr<DownloadItem> makeItem(const Json& record = project(4821)) {
        Downloaders& run = makeDownloaders(QStringLiteral(FAKE_GRABER_PATH));
        // The project has to be listed before the row can be used: a click on a row whose project
        // is not listed starts nothing.
        run.merge(answer(Json::array({record})));
        auto item = std::make_unique<DownloadItem>(ProjectRecord::fromJson(record), &m_host);
        DownloadItem* row = item.get();
        // The lambdas ignore the project id because this run lists a single project; with two,
        // both would write to the same row. Passing row as the context object drops the
        // connections when the row is destroyed.
        QObject::connect(&run, &Downloaders::runningChanged, row,
                         [row](qint64, bool running) { row->setRunning(running); });
        QObject::connect(&run, &Downloaders::progressChanged, row,
                         [row](qint64, const DownloadProgress& p) { row->showProgress(p); });
        QObject::connect(
            &run, &Downloaders::failureChanged, row,
            [row](qint64, const std::optional<DownloadFailure>& f) { row->showFailure(f); });
        QObject::connect(row, &DownloadItem::startRequested, &run, &Downloaders::start);
        QObject::connect(row, &DownloadItem::stopRequested, &run, &Downloaders::stop);
        item->show();
        return item;
    }

    DownloadGraber* graber(const DownloadItem& item) const {
        // Gives nullptr once the project has left the list, so tests that dereference the result
        // must keep it listed.
        return downloaders->graber(item.id());
    }

    static QString border(const DownloadItem& item) {
        return item.buttonColumn()->property("rightBorder").toString();
    }

    static void click(DownloadItem& item) { QTest::mouseClick(item.button(), Qt::LeftButton); }

    QString m_script;
    QString m_record;
    RowHost m_host{DownloadItem::listRules()};
};

TEST_F(DownloadItemTest, ShowsTheRecord) {
    struct Case {
        Json record;
        const char* cost;
        const char* costTip;
        const char* status;
        const char* colour;
    };
    // The label rounds to whole credits with halves going to the even number, so 12.5 gives 12
    // while 13.5 gives 14, and 0.1 gives 0. The tool tip keeps the exact amount.
    const Case cases[] = {
        {project(1, "City.vu3", "inprogress", 12.5), "12 TC", "Cost: 12.5 TARVO-Credits",
         "In progress", "#FDBA74"},
        {project(2, "City.vu3", "finished", 13.5), "14 TC", "Cost: 13.5 TARVO-Credits", "Finished",
         "#86EFAC"},
        {project(3, "City.vu3", "removed", 2), "2 TC", "Cost: 2 TARVO-Credits", "Removed",
         "#E2E8F0"},
        {project(4, "City.vu3", "queued", 0.1), "0 TC", "Cost: 0.1 TARVO-Credits", "Queued",
         "#FDBA74"},
    };
    for (const Case& c : cases) {
        auto item = makeItem(c.record);
        EXPECT_EQ(item->idLabel()->text(), QString::number(c.record.at("id").get<int>()));
        EXPECT_EQ(item->fileNameLabel()->text(), "City.vu3");
        EXPECT_EQ(item->costLabel()->text(), c.cost);
        EXPECT_EQ(item->costLabel()->toolTip(), c.costTip);
        EXPECT_EQ(item->renderingStatusLabel()->text(), c.status);
        EXPECT_EQ(textColour(*item->renderingStatusLabel()), QColor(c.colour));
        EXPECT_EQ(item->renderingStatusLabel()->font().pointSizeF(), 8.0);
    }
    // An integer cost keeps its form in the tool tip.
    Json whole = project(5);
    whole["safe_amount"] = 7;
    EXPECT_EQ(makeItem(whole)->costLabel()->toolTip(), "Cost: 7 TARVO-Credits");
}

TEST_F(DownloadItemTest, AFreshRowIsAvailable) {
    auto item = makeItem();
    EXPECT_EQ(item->button()->text(), "Download");
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Available");
    EXPECT_EQ(item->downloadStatusLabel()->toolTip(), "Download status");
    EXPECT_EQ(border(*item), "transparent");
    EXPECT_FALSE(item->isRunning());
}

TEST_F(DownloadItemTest, PauseShowsResumeAndPausedAndResumeStartsAgain) {
    script({kRateLine, "sleep 60000"});
    auto item = makeItem();
    click(*item);
    // No wait here: the row turns to running within the click, before the child has printed
    // anything.
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#FDBA74"));

    click(*item);
    // Unlike the start, the pause is awaited, as the button changes to Resume some time after the
    // click and not within it.
    ASSERT_TRUE(waitFor([&] { return item->button()->text() == "Resume"; }));
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Paused");
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#FDBA74"));
    EXPECT_EQ(border(*item), "transparent");
    EXPECT_FALSE(graber(*item)->isRunning());

    click(*item);
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    ASSERT_TRUE(waitFor([&] { return graber(*item)->isRunning(); }));
}

// A run that fails is no pause: the row says why, and a click starts it again at once.
TEST_F(DownloadItemTest, AFailedRunShowsWhyInsteadOfPaused) {
    // The "--" parts the script into runs: the first prints a rate, reports the full disk and
    // exits with 3, the second prints a rate and stays alive. The doubled backslash gives the same
    // two-character \n as in the raw strings above.
    script({kRateLine,
            "err 2024/05/01 10:00:00 not enough space on /r: 12.4 GiB to download, 3.1 GiB free\\n",
            "sleep 100", "exit 3", "--", kRateLine, "sleep 60000"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "Disk full"; }));
    EXPECT_EQ(item->downloadStatusLabel()->toolTip(),
              "Not enough disk space: 12.4 GiB to download, 3.1 GiB free");
    EXPECT_EQ(item->button()->text(), "Resume");
    EXPECT_EQ(border(*item), "transparent");
    click(*item);
    EXPECT_EQ(item->button()->text(), "Pause");
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
}

TEST_F(DownloadItemTest, PausingWhileWaitingBetweenRunsKeepsDownloaded) {
    // A clean end of a project that still renders: the controller waits to run again and says
    // so with an all-zero record.
    script({kDoneLine, "exit 0"});
    auto item = makeItem();
    click(*item);
    // The child has ended, yet the row goes on showing Pause and a green border below. The row
    // follows the controller, which still means to run again, and not the state of the process.
    ASSERT_TRUE(waitFor([&] { return !graber(*item)->isRunning(); }));
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "Downloaded"; }));
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#86EFAC"));
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");

    click(*item);
    // With no child left to end, the click takes effect at once. The button goes back to Download
    // and not to Resume, because the finished download is not a paused one.
    EXPECT_EQ(item->button()->text(), "Download");
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Downloaded");
    EXPECT_EQ(border(*item), "transparent");
}

TEST_F(DownloadItemTest, AFailedRunAfterARateShowsResume) {
    // The child exits with an error code and gives no reason, so the row can name no cause as it
    // does for a full disk and shows the time until the next try.
    script({kRateLine, "exit 1"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->button()->text() == "Resume"; }));
    // Not a pause: it comes back by itself, and says so.
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "Stopped, 1 min"; }));
    EXPECT_EQ(item->downloadStatusLabel()->toolTip(),
              "The download stopped, trying again in 1 min");
}

TEST_F(DownloadItemTest, AProjectThatLeavesTheListEndsItsChildAndSilencesItsRow) {
    script({kRateLine, "sleep 60000"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    // Makes sure there is a child to end; without this the check for no children after the merge
    // would prove nothing.
    ASSERT_EQ(childProcesses(QStringLiteral("fake_graber")).size(), 1u);

    downloaders->merge(answer(Json::array()));
    EXPECT_EQ(downloaders->graber(4821), nullptr);
    // Checked without a wait, so the merge must have ended the child by the time it returns.
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());
    QTest::qWait(300);  // whatever the killed child still reported reaches nobody
    // Nobody tells the row that its project is gone, so it keeps its last look, Pause and the old
    // rate, although the child has ended.
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(item->downloadStatusLabel()->text(), "1.50 MB/s");
    click(*item);  // the project is not listed: a click starts nothing
    QTest::qWait(100);
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());
}

}  // namespace
