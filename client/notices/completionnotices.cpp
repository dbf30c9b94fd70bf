#include "notices/completionnotices.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"

QString completionText(const QString& filename, const SyncReport& report, const QString& folder) {
    qint64 frames = 0;
    qint64 missing = 0;
    QStringList gaps;
    for (const auto& [name, f] : report.folders) {
        for (const SyncReport::Sequence& s : f.sequences) {
            if (s.missingFrames == 0)
                continue;
            frames += s.frames;
            missing += s.missingFrames;
            // A sequence and its previews lack the same frames: said once.
            if (!gaps.contains(s.missing))
                gaps << s.missing;
        }
    }
    if (missing > 0) {
        return QStringLiteral("%1 is complete: %2 of %3 frames, %4 missing on the farm")
            .arg(filename)
            .arg(frames)
            .arg(frames + missing)
            .arg(gaps.join(QStringLiteral("; ")));
    }
    return QStringLiteral("%1 is complete: %2 files verified (%3) in %4")
        .arg(filename)
        .arg(report.filesVerified())
        .arg(QLocale::c().formattedDataSize(report.bytesVerified(), 1, QLocale::DataSizeIecFormat),
             QDir::toNativeSeparators(folder));
}

CompletionNotices::CompletionNotices(std::chrono::milliseconds groupWithin, QObject* parent)
    : QObject(parent), m_group(this) {
    m_group.setSingleShot(true);
    m_group.setInterval(groupWithin);
    connect(&m_group, &QTimer::timeout, this, &CompletionNotices::announce);
}

CompletionNotices::CompletionNotices(Downloaders& downloaders, DownloadSettings& settings,
                                     std::chrono::milliseconds groupWithin, QObject* parent)
    : CompletionNotices(groupWithin, parent) {
    connect(&downloaders, &Downloaders::reportChanged, this,
            [this, &downloaders, &settings](qint64 id, const SyncReport& report) {
                const ProjectRecord* project = downloaders.project(id);
                if (!project || !settings.hasSaved(id))
                    return;
                reportArrived(*project, report,
                              settings.getSaved(id, project->filename).localFolder());
            });
}

void CompletionNotices::reportArrived(const ProjectRecord& project, const SyncReport& report,
                                      const QString& folder) {
    // Only a finished rendering can be complete; a report of some of the folders waits for
    // the others (a project's folders all report within one run, one entry each).
    if (project.status != QLatin1String("finished") || !report.complete() ||
        report.folders.size() < static_cast<std::size_t>(project.downloadFolders.size()))
        return;
    const auto key = std::make_tuple(project.id, report.files(), report.bytes());
    if (!m_announced.insert(key).second)
        return;
    m_pending.push_back(
        {project.id, project.filename, folder, completionText(project.filename, report, folder)});
    if (!m_group.isActive())
        m_group.start();
}

void CompletionNotices::announce() {
    std::vector<CompletionNotice> notices;
    notices.swap(m_pending);
    if (!notices.empty())
        emit completed(notices);
}
