#include "notices/completionnotices.h"

#include <algorithm>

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

namespace {

// Whether each of the project's remote folders has reported (under its own name, or a
// subfolder's when the download is limited to one): the first folder of a run is not the
// whole project.
bool reportsEveryFolder(const ProjectRecord& project, const SyncReport& report) {
    return std::all_of(
        project.downloadFolders.begin(), project.downloadFolders.end(), [&](const QString& f) {
            const QString below = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
            return std::any_of(report.folders.begin(), report.folders.end(), [&](const auto& r) {
                return r.first == f || r.first.startsWith(below);
            });
        });
}

}  // namespace

CompletionNotices::CompletionNotices(DownloadSettings& settings,
                                     std::chrono::milliseconds groupWithin, QObject* parent)
    : QObject(parent), m_settings(settings), m_group(this) {
    m_group.setSingleShot(true);
    m_group.setInterval(groupWithin);
    connect(&m_group, &QTimer::timeout, this, &CompletionNotices::announce);
}

CompletionNotices::CompletionNotices(Downloaders& downloaders, DownloadSettings& settings,
                                     std::chrono::milliseconds groupWithin, QObject* parent)
    : CompletionNotices(settings, groupWithin, parent) {
    connect(&downloaders, &Downloaders::reportChanged, this,
            [this, &downloaders](qint64 id, const SyncReport& report) {
                const ProjectRecord* project = downloaders.project(id);
                if (!project || !m_settings.hasSaved(id))
                    return;
                reportArrived(*project, report,
                              m_settings.getSaved(id, project->filename).localFolder());
            });
}

void CompletionNotices::reportArrived(const ProjectRecord& project, const SyncReport& report,
                                      const QString& folder) {
    // Only a finished rendering can be complete; a report of some of the folders waits for
    // the others (a project's folders all report within one run).
    if (project.status != QLatin1String("finished") || !report.complete() ||
        !reportsEveryFolder(project, report) || !m_settings.hasSaved(project.id))
        return;
    // The downloader's next runs, and the client's, find the same completion again.
    const DownloadSettings::Completion completion{report.files(), report.bytes()};
    if (m_settings.announcedCompletion(project.id) == completion)
        return;
    m_settings.setAnnouncedCompletion(project.id, completion);
    CompletionNotice notice{project.id, project.filename, folder,
                            completionText(project.filename, report, folder)};
    // A project completed again within the same group is told of once, as it is now.
    const auto same =
        std::find_if(m_pending.begin(), m_pending.end(),
                     [&](const CompletionNotice& n) { return n.projectId == project.id; });
    if (same != m_pending.end())
        *same = std::move(notice);
    else
        m_pending.push_back(std::move(notice));
    if (!m_group.isActive())
        m_group.start();
}

void CompletionNotices::announce() {
    std::vector<CompletionNotice> notices;
    notices.swap(m_pending);
    if (!notices.empty())
        emit completed(notices);
}
