#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <vector>

#include "downloads/syncreport.h"
#include "webapi/projectrecord.h"

class Downloaders;
class DownloadSettings;

// One project that has arrived whole: every listed file checked on disk after its rendering
// finished.
struct CompletionNotice {
    qint64 projectId = 0;
    QString filename;
    QString folder;  // the local folder, which a click on the notice opens
    QString text;    // "forest_chase.vu3 is complete: 240 files verified (1.2 GiB) in D:\..."

    bool operator==(const CompletionNotice&) const = default;
};

// What the notice says of a complete project: the files and their size, or, when the farm never
// produced some frames of its image sequences, how many arrived and which are missing.
QString completionText(const QString& filename, const SyncReport& report, const QString& folder);

// Tells the user once per project and completion that a project is complete (not again at each
// restart of its downloader, nor of the client: the settings keep the last one told of);
// completions that come close together are announced as one group.
// The views turn a group into one notification, --headless into a log line.
class CompletionNotices final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompletionNotices)

  public:
    // Follows the downloaders' reports; settings: where each project's local folder is read and
    // its last announced completion kept.
    CompletionNotices(Downloaders& downloaders, DownloadSettings& settings,
                      std::chrono::milliseconds groupWithin = std::chrono::seconds(3),
                      QObject* parent = nullptr);
    // The same without downloaders, for reportArrived alone.
    CompletionNotices(DownloadSettings& settings, std::chrono::milliseconds groupWithin,
                      QObject* parent = nullptr);

    // A project's report, with the record current at that moment and its local folder. Only a
    // project with a setting of its own (each one whose downloader ran) is announced.
    void reportArrived(const ProjectRecord& project, const SyncReport& report,
                       const QString& folder);

  signals:
    void completed(const std::vector<CompletionNotice>& notices);

  private:
    void announce();

    DownloadSettings& m_settings;
    QTimer m_group;
    std::vector<CompletionNotice> m_pending;
};
