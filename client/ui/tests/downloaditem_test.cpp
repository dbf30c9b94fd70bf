#include <gtest/gtest.h>

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "downloads/downloadgraber.h"
#include "ui/downloaditem.h"
#include "tabs_testing.h"

using namespace tabs_testing;

namespace {

const char* const kRateLine =
    R"(out {"BytesExpected":100,"BytesCompleted":10,"FilesExpected":1,"FilesCompleted":0,"BytesPerSecondSinceStart":1572864}\n)";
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
        QFile file(m_script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    std::unique_ptr<DownloadItem> makeItem(const Json& record = project(4821)) {
        const GraberResource resources(QStringLiteral(FAKE_GRABER_PATH));
        auto item = std::make_unique<DownloadItem>(
            record,
            std::make_unique<DownloadGraber>(record, QStringLiteral("http://127.0.0.1:9/dl"),
                                             resources, *settings, reporter),
            &m_host);
        item->show();
        return item;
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
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#FDBA74"));

    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->button()->text() == "Resume"; }));
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Paused");
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#FDBA74"));
    EXPECT_EQ(border(*item), "transparent");
    EXPECT_FALSE(item->graber()->isRunning());

    click(*item);
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    ASSERT_TRUE(waitFor([&] { return item->graber()->isRunning(); }));
}

TEST_F(DownloadItemTest, PausingWhileWaitingBetweenRunsKeepsDownloaded) {
    // A clean end of a project that still renders: the controller waits to run again and says
    // so with an all-zero record.
    script({kDoneLine, "exit 0"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return !item->graber()->isRunning(); }));
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "Downloaded"; }));
    EXPECT_EQ(textColour(*item->downloadStatusLabel()), QColor("#86EFAC"));
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(border(*item), "green");

    click(*item);
    EXPECT_EQ(item->button()->text(), "Download");
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Downloaded");
    EXPECT_EQ(border(*item), "transparent");
}

TEST_F(DownloadItemTest, AFailedRunAfterARateShowsResume) {
    script({kRateLine, "exit 1"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->button()->text() == "Resume"; }));
    EXPECT_EQ(item->downloadStatusLabel()->text(), "Paused");
}

TEST_F(DownloadItemTest, ReleasingTheControllerEndsItsChildAndSilencesIt) {
    script({kRateLine, "sleep 60000"});
    auto item = makeItem();
    click(*item);
    ASSERT_TRUE(waitFor([&] { return item->downloadStatusLabel()->text() == "1.50 MB/s"; }));
    ASSERT_EQ(childProcesses(QStringLiteral("fake_graber")).size(), 1u);

    item->releaseGraber();
    EXPECT_EQ(item->graber(), nullptr);
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());
    QTest::qWait(300);  // whatever the killed child still reported reaches nobody
    EXPECT_EQ(item->button()->text(), "Pause");
    EXPECT_EQ(item->downloadStatusLabel()->text(), "1.50 MB/s");
    EXPECT_FALSE(item->button()->isEnabled());
    click(*item);  // a click on a released row starts nothing
    QTest::qWait(100);
    EXPECT_TRUE(childProcesses(QStringLiteral("fake_graber")).empty());
}

}  // namespace
