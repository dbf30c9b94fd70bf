#include "cmd/graber/sync_run.h"

#include <memory>
#include <string_view>

#include "cmd/graber/platform.h"
#include "glob/glob.h"
#include "graber/download.h"
#include "graber/http_client.h"
#include "sparsehash/sparsehash.h"

namespace cli {
namespace {

// The parts of a "/"-separated path; empty parts are skipped, so "/a//b/" is a, b.
std::vector<std::string_view> pathParts(std::string_view path) {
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

}  // namespace

int SyncRun::Run() {
    for (const std::string& remoteFolder : m_options.RemoteFolders) {
        if (!download(remoteFolder))
            return 1;
    }
    return 0;
}

graber::Worker SyncRun::worker() const {
    graber::Worker w;
    w.DownloadURL = m_options.DownloadURL;
    w.Authorization = m_options.Authorization;
    w.RemoveMismatch = !m_options.KeepMismatch;
    w.HashFile = [hasher = sparsehash::DefaultHasher()](const localfs::File& file,
                                                        std::int64_t size) {
        return hasher.SumFile(file, size);
    };
    w.HTTPClient = graber::NewHttpClient();
    w.Parallel = m_options.Parallel;
    return w;
}

bool SyncRun::download(const std::string& remoteFolder) {
    const graber::Worker w = worker();
    const auto [root, listingErr] = w.RemoteInode(remoteFolder);
    if (listingErr) {
        m_log.Println("could not get remote inode: " + listingErr.Text());
        return false;
    }
    if (root.CountFiles() == 0) {
        m_log.Println("empty remote folder");
        return true;
    }

    const filesystem::Inode* node = &root;
    std::string remotePath = remoteFolder;
    for (const std::string_view part : pathParts(m_options.RemoteSubfolder)) {
        const auto child = node->Children.find(std::string(part));
        if (child == node->Children.end()) {
            m_log.Println("non existing remote subfolder: " + m_options.RemoteSubfolder);
            return true;
        }
        node = &child->second;
        remotePath += "/";
        remotePath += part;
    }
    if (node->CountFiles() == 0) {
        m_log.Println("empty remote subfolder");
        return true;
    }

    std::string filter = m_options.Filter;
    if (!filter.empty() && filter.front() != '/')
        filter.insert(0, "/");
    const glob::Matcher matcher(filter);

    const auto [batch, startErr] =
        w.DownloadInode(*node, remotePath, m_options.LocalFolder, &matcher);
    if (startErr) {
        if (startErr.Is(graber::ErrUpToDate)) {
            m_writer.Write(graber::Stats{});
            m_log.Println("local folder is up to date");
            return true;
        }
        if (startErr.Is(graber::ErrUpToDateFiltered)) {
            m_writer.Write(graber::Stats{});
            m_log.Println("local (filtered) folder is up to date");
            return true;
        }
        m_log.Println("could not download:  " + startErr.Text());
        return false;
    }

    // The batch runs without the files the comparison could not judge or address; say which.
    if (const errors::Error prepareErr = batch->PrepareErr())
        m_log.Println(prepareErr.Text());
    m_answering.Attach([batch = batch] { return batch->Stats(); });
    batch->WaitAllDone();
    const graber::Stats stats = batch->Stats();
    // Failed files stay missing and are tried again by the next run; the user sees why.
    const errors::Error err = batch->Err();
    if (err)
        m_log.Println(err.Text());
    m_answering.Detach();
    if (err && stats.FilesCompleted == 0 && stats.FilesExpected > 0)
        return false;
    m_writer.Write(batch->Stats());
    return true;
}

int Main(const std::vector<std::string>& args) {
    PrepareStandardStreams();
    Log log(2);
    const CommandLine commandLine =
        ParseCommandLine(args, EnvironmentVariable(kAuthorizationVariable));
    if (!commandLine.options) {
        log.Raw(commandLine.diagnostic);
        return commandLine.exitStatus;
    }
    const auto writer = std::make_shared<ProgressWriter>(1);
    ProgressAnswering answering(0, writer);
    SyncRun run(*commandLine.options, log, *writer, answering);
    return run.Run();
}

}  // namespace cli
