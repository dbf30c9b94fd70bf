/*
 * Runs the whole program: Main sets up streams, options, output and the rate cap, then SyncRun
 * takes the remote folders in order. For each folder the listing is fetched, narrowed to the
 * subfolder and handed with the filter to a batch. While the batch runs, the answering object can
 * read its statistics. A folder that was up to date or fetched at least in part closes with a
 * progress line carrying a report; a nonzero status ends the run before the next folder.
 */
#include "cmd/graber/sync_run.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "cmd/graber/platform.h"
#include "cmd/graber/rate_file.h"
#include "glob/glob.h"
#include "graber/download.h"
#include "graber/http_client.h"
#include "graber/report.h"
#include "graber/space.h"
#include "graberprotocol.h"
#include "localfs/localfs.h"
#include "sparsehash/sparsehash.h"

namespace cli {
namespace {

// The parts of a "/"-separated path; empty parts are skipped, so "/a//b/" is a, b.
std::vector<std::string_view> pathParts(std::string_view path) {
    // The parts are views into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The listed files that the filter selects: their count, bytes and paths.
graber::Report listed(const filesystem::Inode& node, const std::string& remotePath,
                      const glob::Matcher& matcher, std::vector<std::string>& paths) {
    graber::Report report;
    report.Folder = remotePath;
    filesystem::Missing probe;
    filesystem::walkFiles(node, "", [&](const std::string& path, const filesystem::Inode& file) {
        // The matcher is given the form that RemotePath makes of the path, while the collected
        // paths keep the form of the walk.
        probe.path = path;
        if (!matcher(probe.RemotePath()))
            return;
        ++report.Files;
        report.Bytes += file.Size;
        paths.push_back(path);
    });
    return report;
}

// What the folder's run leaves: the listing less what the batch was to fetch, plus what it
// fetched and checked.
std::string reportOf(const filesystem::Inode& node, const std::string& remotePath,
                     const std::string& localFolder, const glob::Matcher& matcher,
                     const graber::Download* batch) {
    std::vector<std::string> paths;
    graber::Report report = listed(node, remotePath, matcher, paths);
    report.Sequences = graber::FindSequences(paths);
    // Everything counts as present at first. With a batch, its files are taken off and the
    // successful ones added back: 5 listed, 5 to fetch and 4 fetched gives 5 - 5 + 4 = 4. Without
    // a batch the whole listing stays verified.
    report.FilesVerified = report.Files;
    report.BytesVerified = report.Bytes;
    if (batch) {
        report.FilesVerified -= batch->Stats().FilesExpected;
        report.BytesVerified -= batch->Size;
        for (const auto& transfer : batch->Responses()) {
            const errors::Error err = transfer->Err();
            if (!err) {
                ++report.FilesVerified;
                report.BytesVerified += transfer->Order().Size;
            } else if (err.Is(graber::ErrHashMismatch)) {
                // Cuts the local folder off the destination: with "out", "out/Images/a.png"
                // becomes "/Images/a.png" and, after the loop below, "Images/a.png". The min keeps
                // substr from throwing when the destination is the shorter text. Other errors than
                // a hash mismatch are not named here; they show only as a lower verified count.
                std::string rel = transfer->Order().Destination.substr(
                    std::min(localFolder.size(), transfer->Order().Destination.size()));
                std::replace(rel.begin(), rel.end(), localfs::kSeparator, '/');
                while (rel.starts_with('/'))
                    rel.erase(0, 1);
                report.FailedCheck.push_back(std::move(rel));
            }
        }
    }
    return graber::ReportJSON(report);
}

}  // namespace

int SyncRun::Run() {
    for (const std::string& remoteFolder : m_options.RemoteFolders) {
        if (const int status = download(remoteFolder))
            return status;
    }
    return 0;
}

graber::Worker SyncRun::worker() const {
    graber::Worker w;
    w.DownloadURL = m_options.DownloadURL;
    w.Authorization = m_options.Authorization;
    w.RemoveMismatch = !m_options.KeepMismatch;
    // The lambda owns its hasher, so it stays usable after this method returns.
    w.HashFile = [hasher = sparsehash::DefaultHasher()](const localfs::File& file,
                                                        std::int64_t size) {
        return hasher.SumFile(file, size);
    };
    graber::HttpClient::Options transport;
    transport.Limiter = m_limiter;
    w.HTTPClient = graber::NewHttpClient(std::move(transport));
    w.Parallel = m_options.Parallel;
    return w;
}

int SyncRun::download(const std::string& remoteFolder) {
    const graber::Worker w = worker();
    const auto [root, listingErr] = w.RemoteInode(remoteFolder);
    if (listingErr) {
        m_log.Println("could not get remote inode: " + listingErr.Text());
        return 1;
    }
    if (root.CountFiles() == 0) {
        m_log.Println("empty remote folder");
        return 0;
    }

    // Points into root, which therefore has to live until the last report is made.
    const filesystem::Inode* node = &root;
    std::string remotePath = remoteFolder;
    // Descends one level per part and extends the remote path alongside: "render" with
    // "/Images//camera1/" ends as "render/Images/camera1".
    for (const std::string_view part : pathParts(m_options.RemoteSubfolder)) {
        const auto child = node->Children.find(std::string(part));
        if (child == node->Children.end()) {
            m_log.Println("non existing remote subfolder: " + m_options.RemoteSubfolder);
            return 0;
        }
        node = &child->second;
        remotePath += "/";
        remotePath += part;
    }
    if (node->CountFiles() == 0) {
        m_log.Println("empty remote subfolder");
        return 0;
    }

    std::string filter = m_options.Filter;
    if (!filter.empty() && filter.front() != '/')
        filter.insert(0, "/");
    const glob::Matcher matcher(filter);

    const auto [batch, startErr] =
        w.DownloadInode(*node, remotePath, m_options.LocalFolder, &matcher);
    if (startErr) {
        // The two up-to-date outcomes arrive as errors but are successes, so they are sorted out
        // before the general failure below. The reader still gets a closing line, with zero counts
        // and a report, and the run goes on with the next folder.
        if (startErr.Is(graber::ErrUpToDate)) {
            m_writer.Write(graber::Stats{},
                           reportOf(*node, remotePath, m_options.LocalFolder, matcher, nullptr));
            m_log.Println("local folder is up to date");
            return 0;
        }
        if (startErr.Is(graber::ErrUpToDateFiltered)) {
            m_writer.Write(graber::Stats{},
                           reportOf(*node, remotePath, m_options.LocalFolder, matcher, nullptr));
            m_log.Println("local (filtered) folder is up to date");
            return 0;
        }
        if (startErr.Is(graber::ErrNoSpace)) {
            m_log.Println(startErr.Text());
            return graberprotocol::kExitNotEnoughSpace;
        }
        m_log.Println("could not download:  " + startErr.Text());
        return 1;
    }

    // The batch runs without the files the comparison could not judge or address; say which.
    if (const errors::Error prepareErr = batch->PrepareErr())
        m_log.Println(prepareErr.Text());
    // The lambda keeps its own copy of the batch pointer, so the batch stays alive while it is
    // attached.
    m_answering.Attach([batch = batch] { return batch->Stats(); });
    batch->WaitAllDone();
    const graber::Stats stats = batch->Stats();
    // Failed files stay missing and are tried again by the next run; the user sees why.
    const errors::Error err = batch->Err();
    if (err)
        m_log.Println(err.Text());
    // Detached before the closing line is written, so the batch is no longer the source of answers
    // by then.
    m_answering.Detach();
    // A disk that filled up meanwhile ends the run as one too small from the start would have;
    // what was begun stays under its temporary name for the next run.
    if (batch->DiskFull()) {
        const auto [free, spaceErr] = localfs::FreeSpace(m_options.LocalFolder);
        // The space still needed is what was expected less what was completed; if the free space
        // cannot be read, 0 is reported.
        m_log.Println(graber::NoSpaceError(m_options.LocalFolder,
                                           stats.BytesExpected - stats.BytesCompleted,
                                           spaceErr ? 0 : free)
                          .Text());
        return graberprotocol::kExitNotEnoughSpace;
    }
    // Fatal only when nothing arrived: with 2 of 3 files fetched the folder counts as processed,
    // with 0 of 2 the run ends without a closing line.
    if (err && stats.FilesCompleted == 0 && stats.FilesExpected > 0)
        return 1;
    m_writer.Write(batch->Stats(),
                   reportOf(*node, remotePath, m_options.LocalFolder, matcher, batch.get()));
    return 0;
}

int Main(const std::vector<std::string>& args) {
    PrepareStandardStreams();
    FollowLowPriority();
    // Declared before the rate file, which logs from its own thread: locals are destroyed in
    // reverse order, so that thread is joined while the log still exists.
    Log log(2);
    const CommandLine commandLine =
        ParseCommandLine(args, EnvironmentVariable(kAuthorizationVariable));
    if (!commandLine.options) {
        log.Raw(commandLine.diagnostic);
        return commandLine.exitStatus;
    }
    // Shared with the answering object, so answers and closing lines pass through the same mutex.
    const auto writer = std::make_shared<ProgressWriter>(1);
    ProgressAnswering answering(0, writer);
    const Options& options = *commandLine.options;
    // Without either option the transfers run exactly as without a limiter.
    std::shared_ptr<graber::RateLimiter> limiter;
    std::unique_ptr<RateFile> rateFile;
    // A rate file needs a limiter even when the starting cap is 0, since the file may set a cap
    // later.
    if (options.MaxRate > 0 || !options.MaxRateFile.empty())
        limiter = std::make_shared<graber::RateLimiter>(options.MaxRate);
    if (!options.MaxRateFile.empty())
        rateFile = std::make_unique<RateFile>(options.MaxRateFile, limiter, log);
    SyncRun run(options, log, *writer, answering, limiter);
    return run.Run();
}

}  // namespace cli
