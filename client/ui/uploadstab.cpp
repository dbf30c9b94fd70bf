/*
 * Keeps a list of upload rows in step with the upload manager and shows the selected upload's
 * project in a detail panel. Each manager update brings the whole map, which is merged into the
 * existing rows so that widgets and selection survive. Selecting a row passes its project id and
 * file name to the panel.
 */
#include "ui/uploadstab.h"

#include <QHash>
#include <QListWidget>
#include <algorithm>
#include <vector>

#include "ui/downloaddetail.h"
#include "ui/listrow.h"
#include "ui/uploaditem.h"
#include "uploads/uploadingprojects.h"

const QString UploadsTab::kExplanatoryText = QStringLiteral(
    "<h3>Use TARVOchecker to upload your projects:</h3>\n"
    "            <p>When the TARVOchecker plugin is successfully installed in your favorite 3D "
    "software,\n"
    "             you can then prepare your scenes by clicking on the 'Create Archive' "
    "button.</p>\n"
    "            <p>When the .vu* archive file is created by TARVOchecker, you can upload your "
    "projects to the\n"
    "             farm, by clicking on the 'Upload TARVO' button.</p>\n"
    "            <p>TARVOSync communicates with TARVOchecker in order to download/upload the "
    "projects properly.</p>");

// Delegates so that the one new panel can be given both to the base class and to m_detail.
UploadsTab::UploadsTab(UploadingProjects& uploads, DownloadSettings& settings,
                       const ResourceLookup& context, CrashReporter& reporter,
                       const DesktopHandlers& handlers, QWidget* parent)
    : UploadsTab(new DownloadDetail(settings, kExplanatoryText, &context, reporter, handlers),
                 uploads, parent) {}

// The base class gets the selection callback before m_detail is set, so the callback must not run
// until construction is past that point.
UploadsTab::UploadsTab(DownloadDetail* detail, UploadingProjects& uploads, QWidget* parent)
    : DetailledListView(
          detail, [this](QWidget* widget) { onWidgetSelected(widget); }, parent),
      m_detail(detail) {
    listrow::installStyle(*list(), {});
    // The manager delivers on this object's thread (the GUI thread), each time with a copy of
    // its map taken when the update was emitted.
    uploads.connectUpdates(this, &UploadsTab::uploadingProjectsUpdated);
}

UploadItem* UploadsTab::item(int row) const {
    if (row < 0 || row >= listCount())
        return nullptr;
    return qobject_cast<UploadItem*>(listWidget(row));
}

// A null widget, as when nothing is selected, fails the cast too and empties the panel.
void UploadsTab::onWidgetSelected(QWidget* widget) {
    auto* row = qobject_cast<UploadItem*>(widget);
    if (!row) {
        m_detail->setProject(std::nullopt);
        return;
    }
    m_detail->setProject(DownloadDetail::Project{row->details().id, row->details().filename});
}

void UploadsTab::uploadingProjectsUpdated(const UploadMap& uploads) {
    // Registration order of every upload, which also breaks ties between equal start times.
    QHash<QString, int> order;
    order.reserve(uploads.size());
    // These point into the caller's map, so they are valid only during this call; each row copies
    // what it needs.
    std::vector<const UploadRecord*> records;
    records.reserve(static_cast<std::size_t>(uploads.size()));
    for (const UploadRecord& record : uploads) {
        order.insert(record.uuid, static_cast<int>(records.size()));
        records.push_back(&record);
    }

    std::vector<bool> shown(records.size(), false);
    // The loop header has no increment: after a removal the next row has moved into the same
    // index, and stepping on would skip it.
    for (int row = 0; row < listCount();) {
        UploadItem* upload = item(row);
        // A row that is not an UploadItem is treated like an upload that is gone.
        const auto found = upload ? order.constFind(upload->uuid()) : order.constEnd();
        if (found == order.constEnd()) {
            removeListWidget(row);
            continue;
        }
        upload->setDetails(*records[static_cast<std::size_t>(*found)]);
        shown[static_cast<std::size_t>(*found)] = true;
        ++row;
    }

    std::vector<const UploadRecord*> added;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!shown[i])
            added.push_back(records[i]);
    }
    // Ascending, because each record is then inserted at row 0 and the last one ends on top. With
    // a at 100 and b and c both at 200, the sort gives a, b, c and the list reads c, b, a. The
    // sort must be stable, or rows with equal times could land in any order.
    std::stable_sort(added.begin(), added.end(), [](const UploadRecord* a, const UploadRecord* b) {
        return a->createdAt < b->createdAt;
    });
    for (const UploadRecord* record : added)
        setListWidget(0, new UploadItem(*record, list()->viewport()));
}
