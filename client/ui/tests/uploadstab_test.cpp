/*
 * Tests the uploads tab from the map of uploads it is given to the rows and settings panel it
 * shows. Records built by upload() go through mapOf() straight into uploadingProjectsUpdated(), so
 * nothing is really uploaded. The first tests cover row order, status, colour, percentage and bar
 * style, and a later one follows a selection into the saved project settings. The last one checks
 * the row's layout under a style with wide progress bars.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QTest>

#include "base/appsettings.h"
#include "tabs_testing.h"
#include "ui/advancedsettingsgroup.h"
#include "ui/downloaddetail.h"
#include "ui/downloadsettingsdetail.h"
#include "ui/elidedlabel.h"
#include "ui/noprojectselected.h"
#include "ui/uploaditem.h"
#include "ui/uploadstab.h"
#include "ui/widgets/style.h"
#include "ui/widgets/textfield.h"
#include "uploads/uploadingprojects.h"

using namespace tabs_testing;

namespace {

// The file name is derived from the uuid, so "scene" gives "scene.vu3", and the one id fills both
// project id fields.
UploadRecord upload(const QString& uuid, qint64 createdAt,
                    const QString& status = UploadRecord::kUploading, qint64 offset = 0,
                    qint64 size = 100, qint64 id = 4821) {
    UploadRecord record;
    record.uuid = uuid;
    record.createdAt = createdAt;
    record.status = status;
    record.offset = offset;
    record.fileSize = size;
    record.id = id;
    record.submittedProjectId = id;
    record.filename = uuid + QStringLiteral(".vu3");
    return record;
}

// Insertion order matters: it is the registration order that decides between uploads with equal
// start times.
UploadMap mapOf(std::initializer_list<UploadRecord> records) {
    UploadMap map;
    for (const UploadRecord& r : records)
        map.insert(r);
    return map;
}

class UploadsTabTest : public ::testing::Test, protected TabsFixture {
  protected:
    std::unique_ptr<UploadsTab> makeTab() {
        auto tab = std::make_unique<UploadsTab>(m_manager, *settings, m_resources, reporter,
                                                handlers(m_dialogs));
        tab->resize(1000, 600);
        tab->show();
        return tab;
    }
    // Lists the uuids from top to bottom, so a test can compare the whole order at once.
    static QStringList rows(const UploadsTab& tab) {
        QStringList uuids;
        for (int row = 0; row < tab.listCount(); ++row)
            uuids << tab.item(row)->uuid();
        return uuids;
    }

    UploadingProjects m_manager{reporter};
    GraberResource m_resources{QStringLiteral(FAKE_GRABER_PATH)};
    RecordingDialogs m_dialogs;
};

TEST_F(UploadsTabTest, NewUploadsGoOnTopLatestStartFirstTiesByRegistration) {
    auto tab = makeTab();
    EXPECT_EQ(tab->listCount(), 0);
    EXPECT_EQ(tab->detail()->emptyWidget()->text(), UploadsTab::kExplanatoryText);

    // Registration order a, b, c, d; b and c started in the same second.
    tab->uploadingProjectsUpdated(
        mapOf({upload("a", 100), upload("b", 200), upload("c", 200), upload("d", 150)}));
    // c and b tie at 200 and the one registered later goes higher; d (150) and a (100) follow.
    EXPECT_EQ(rows(*tab), (QStringList{"c", "b", "d", "a"}));

    // Remembers c's widget and selects it, to see below whether both survive an update that moves
    // the row.
    UploadItem* kept = tab->item(0);
    tab->list()->setCurrentRow(0);
    tab->uploadingProjectsUpdated(
        mapOf({upload("a", 100), upload("b", 200), upload("c", 200, UploadRecord::kUploading, 50),
               upload("d", 150), upload("e", 90), upload("f", 300)}));
    // Start time orders just the newcomers among themselves. e started at 90, before all the
    // others, yet stands above the old rows, because new rows are put on top and the old ones keep
    // their order.
    EXPECT_EQ(rows(*tab), (QStringList{"f", "e", "c", "b", "d", "a"}));
    EXPECT_EQ(tab->item(2), kept);  // refreshed in place, never rebuilt
    EXPECT_EQ(kept->progressBar()->value(), 50);
    // Two rows were inserted above c, so the selection moved with it from 0 to 2.
    EXPECT_EQ(tab->list()->currentRow(), 2);

    // Uploads missing from the new map lose their rows, and the remaining ones keep their order.
    tab->uploadingProjectsUpdated(mapOf({upload("c", 200), upload("a", 100)}));
    EXPECT_EQ(rows(*tab), (QStringList{"c", "a"}));
}

TEST_F(UploadsTabTest, ARowShowsStatusColourAndPercentage) {
    struct Case {
        UploadRecord record;
        const char* status;
        const char* colour;
        int percent;
    };
    // Percentages are cut, not rounded: 2 of 3 gives 66. A size of 0 can't be divided by, so the
    // status decides: 100 when uploaded, 0 while uploading. 5 of 3 is held at 100. An unknown
    // status is shown with capitalised words and in the colour of an error.
    const Case cases[] = {
        {upload("u1", 1, UploadRecord::kUploading, 1, 3), "Uploading", "#FDBA74", 33},
        {upload("u2", 1, UploadRecord::kUploaded, 3, 3), "Uploaded", "#86EFAC", 100},
        {upload("u3", 1, UploadRecord::kError, 2, 3), "Error", "#F87171", 66},
        {upload("u4", 1, UploadRecord::kUploaded, 0, 0), "Uploaded", "#86EFAC", 100},
        {upload("u5", 1, UploadRecord::kUploading, 0, 0), "Uploading", "#FDBA74", 0},
        {upload("u6", 1, QStringLiteral("paused BY server"), 5, 3), "Paused By Server", "#F87171",
         100},
    };
    RowHost host{QString()};
    for (const Case& c : cases) {
        UploadItem item(c.record, &host);
        EXPECT_EQ(item.idLabel()->text(), "4821");
        EXPECT_EQ(item.fileNameLabel()->text(), c.record.filename);
        EXPECT_EQ(item.statusLabel()->text(), c.status);
        EXPECT_EQ(item.statusLabel()->toolTip(), "Rendering status");
        // The colour is read as the label resolves it, so a style sheet rule that overrode it
        // would show up here.
        EXPECT_EQ(textColour(*item.statusLabel()), QColor(c.colour));
        EXPECT_EQ(item.statusLabel()->font().pointSizeF(), 8.0);
        EXPECT_EQ(item.progressBar()->value(), c.percent) << c.record.uuid.toStdString();
        EXPECT_EQ(item.progressBar()->minimum(), 0);
        EXPECT_EQ(item.progressBar()->maximum(), 100);
    }
}

TEST_F(UploadsTabTest, AFinishedUploadKeepsTheFinishedBarAndAFailedOneFreezesIt) {
    UploadItem item(upload("u", 1, UploadRecord::kUploading, 10, 40));
    EXPECT_EQ(item.progressBar()->styleSheet(), QString::fromUtf8(style::kSmallProgressUpload));
    item.setDetails(upload("u", 1, UploadRecord::kUploaded, 40, 40));
    EXPECT_EQ(item.progressBar()->styleSheet(), QString::fromUtf8(style::kSmallProgressFinished));
    // A late record that says uploading again must not take the finished look away.
    item.setDetails(upload("u", 1, UploadRecord::kUploading, 40, 40));
    EXPECT_EQ(item.progressBar()->styleSheet(), QString::fromUtf8(style::kSmallProgressFinished));

    UploadItem failed(upload("f", 1, UploadRecord::kUploading, 30, 40));
    failed.setDetails(upload("f", 1, UploadRecord::kError, 30, 40));
    // 30 of 40 is 75 %: the error leaves the bar where the upload stopped.
    EXPECT_EQ(failed.progressBar()->value(), 75);
    EXPECT_EQ(failed.statusLabel()->text(), "Error");
}

TEST_F(UploadsTabTest, SelectingAnUploadShowsItsProjectsSettingsWithTheBuiltInLink) {
    auto tab = makeTab();
    // The project id is 77 here rather than the default, so a panel that ignored the record's id
    // would fail the checks below.
    tab->uploadingProjectsUpdated(
        mapOf({upload("scene", 1, UploadRecord::kUploading, 0, 100, 77)}));
    tab->list()->setCurrentRow(0);
    DownloadDetail* panel = tab->detail();
    ASSERT_EQ(panel->currentWidget(), panel->detailWidget());
    EXPECT_EQ(panel->titleLabel()->text(), "scene.vu3");
    EXPECT_EQ(panel->projectId(), 77);
    // The quote after 77 closes the link's address, so an address that went on after the id would
    // not match.
    EXPECT_TRUE(panel->linkLabel()->text().contains(appsettings::swebUrl() +
                                                    QStringLiteral("app/projects/77'")));

    panel->advancedBox()->setChecked(true);
    panel->filterField()->setValue(QStringLiteral("*.png"));
    QTest::mouseClick(panel->advancedGroup()->saveButton(), Qt::LeftButton);
    // Reading the value back from the settings shows that the click saved it under the upload's
    // project id. The save also puts up one dialog, which the next line counts.
    EXPECT_EQ(settings->getSaved(77, QString()).filter(), "*.png");
    EXPECT_EQ(m_dialogs.boxes.size(), 1u);

    tab->list()->setCurrentRow(-1);
    EXPECT_EQ(panel->currentWidget(), panel->emptyWidget());
}

}  // namespace

namespace {

// A style whose progress bars ask for much room, as Windows' themes can: a bar's width comes
// from the theme's chunk width.
class WideChunkStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    // Changes the one metric and passes the others to the base style, so a difference in layout
    // comes from the chunk width.
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        return metric == PM_ProgressBarChunkWidth
                   ? 50
                   : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The file name takes what the row leaves: the status column and the bar keep their width.
TEST_F(UploadsTabTest, TheFileNameTakesTheRowsRoomWhateverTheStyle) {
    // The style is kept by name because setStyle() deletes the style it replaces. The guard
    // restores it even when the ASSERT below leaves the test early, so later tests don't inherit
    // the wide chunks.
    const QString styleName = QApplication::style()->objectName();
    const auto restore = qScopeGuard([&] { QApplication::setStyle(styleName); });
    // The plain style comes first, while it is still installed.
    for (const bool wideChunks : {false, true}) {
        SCOPED_TRACE(wideChunks);
        // The application takes ownership of the new style, and the proxy owns the base style
        // created for it.
        if (wideChunks)
            QApplication::setStyle(new WideChunkStyle(QStyleFactory::create(styleName)));
        // Made after the style is set, so that its widgets are built and laid out with that style.
        auto tab = makeTab();
        tab->uploadingProjectsUpdated(
            mapOf({upload("Forest_Flythrough_Camera_B", 1, UploadRecord::kUploaded, 3, 3)}));
        // The list lays its rows out later; QTRY_VERIFY's failure would not reach gtest.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->item(0)->width() > 400; }));
        const UploadItem& row = *tab->item(0);
        // Together these checks pin the layout: the name gets more than 200 pixels, the bar stays
        // narrower than the name, and the bar's right edge lies within the row.
        EXPECT_GT(row.fileNameLabel()->width(), 200);
        EXPECT_LT(row.progressBar()->width(), row.fileNameLabel()->width());
        EXPECT_LE(row.progressBar()->geometry().right(), row.width());
    }
}

}  // namespace
