#include "graber/worker.h"

#include <algorithm>

#include "filesystem/http/response.h"
#include "graber/curl_loop.h"
#include "graber/download.h"
#include "graber/exchange.h"
#include "graber/http_client.h"
#include "graber/requests.h"
#include "graber/space.h"
#include "graber/url.h"

namespace graber {

const errors::Error ErrUpToDate = errors::Error::New("local folder is up to date");
const errors::Error ErrUpToDateFiltered =
    errors::Error::New("local folder is up to date with filters");

namespace {

// Reads a listing response into its tree as the body arrives. Another status than 200 is the
// error whatever the body says, so that body is not read at all.
class ListingReader final : public Exchange::Handler {
  public:
    explicit ListingReader(std::int64_t maxBytes) : m_decoder(maxBytes) {}

    Exchange::Action onResponse(Exchange& exchange) override {
        // Stays 0 when no response arrives, which RemoteInode also treats as an unexpected status.
        m_status = exchange.response().Status;
        return m_status == 200 ? Exchange::Action::Continue : Exchange::Action::Abort;
    }
    bool onBody(const char* data, std::size_t size) override {
        return m_decoder.Feed(std::string_view(data, size));
    }
    void onDone(Exchange& exchange, errors::Error err) override {
        m_err = std::move(err);
        m_url = exchange.url();
        // Ends the loop in RemoteInode, whose predicate keeps running until this is set.
        m_done = true;
    }

    bool done() const { return m_done; }
    int status() const { return m_status; }
    const std::string& url() const { return m_url; }
    const errors::Error& err() const { return m_err; }
    errors::Error finish(filesystem::http::Response& out) { return m_decoder.Finish(out); }

  private:
    bool m_done = false;
    int m_status = 0;
    std::string m_url;
    errors::Error m_err;
    filesystem::http::Decoder m_decoder;
};

}  // namespace

std::string Worker::remoteURL(const std::string& remotePath) const {
    std::string url = DownloadURL;
    // Replaces the first ":folder" only, 7 characters long, and inserts remotePath as given.
    // "/dl/:folder" with "a/b" becomes "/dl/a/b"; a template without the mark is returned
    // unchanged.
    if (const std::size_t at = url.find(":folder"); at != std::string::npos) {
        url.replace(at, 7, remotePath);
    }
    return url;
}

std::pair<filesystem::Inode, errors::Error> Worker::RemoteInode(const std::string& folder) const {
    std::string url = DownloadURL;
    static constexpr std::string_view kFilesPath = "/dl/:folder";
    if (const std::size_t at = url.find(kFilesPath); at != std::string::npos) {
        // The listing has its own path on the same server: with folder "a/b", "/dl/:folder"
        // becomes "/go/hash/a/b.json". A template without that path is requested as it stands.
        url.replace(at, kFilesPath.size(), "/go/hash/" + folder + ".json");
    }
    if (errors::Error err = ValidateURL(url))
        return {{}, err};

    const std::shared_ptr<HttpClient> client = HTTPClient ? HTTPClient : NewHttpClient();
    ListingReader reader(MaxListingBytes);
    // A fixed point in time rather than a duration, so that the exchange and the decoding after it
    // share one allowance.
    const auto deadline = std::chrono::steady_clock::now() + ListingTimeout;
    {
        // The order of declaration matters: the exchange is destroyed before the loop it runs on,
        // and both before the reader that receives its calls.
        CurlLoop loop(*client);
        Exchange exchange(*client, loop);
        Exchange::Request request;
        request.url = url;
        if (!Authorization.empty())
            request.headers.push_back("Authorization: " + Authorization);
        request.acceptEncoding = true;
        request.deadline = deadline;
        exchange.Start(std::move(request), reader);
        loop.Run([&reader] { return !reader.done(); });
    }
    // A failed exchange is reported ahead of its status, and the decoder is asked for its tree
    // only after a 200.
    if (reader.err())
        return {{}, reader.err()};
    if (reader.status() != 200)
        return {{},
                errors::Error::New("unexpected HTTP status: " + std::to_string(reader.status()))};

    filesystem::http::Response listing;
    errors::Error readErr = reader.finish(listing);
    // The deadline covers the reading of the listing too, not only its transfer.
    if (std::chrono::steady_clock::now() >= deadline) {
        return {
            {},
            errors::Error::Wrapped("Get \"" + reader.url() + "\": " + ErrDeadlineExceeded.Text(),
                                   ErrDeadlineExceeded)};
    }
    // A decoding error travels together with whatever Finish left in the listing, so the caller
    // must look at the error before using the tree.
    return {std::move(listing.Content), readErr};
}

std::pair<std::shared_ptr<Download>, errors::Error> Worker::DownloadInode(
    const filesystem::Inode& node, const std::string& remotePath, const std::string& localFolder,
    const glob::Matcher* matcher) const {
    // Nothing is removed by the comparison: a file that differs stays until its checked
    // replacement is renamed over it (requests.cpp), so a reader never finds its name empty
    // because of us, and a file outside the filter is never lost.
    auto [missing, compareErr] = node.MissingFrom(localFolder, HashFile, /*removeMismatch=*/false);
    if (missing.empty())
        return {nullptr, compareErr ? compareErr : ErrUpToDate};
    if (matcher) {
        std::erase_if(missing, [matcher](const filesystem::Missing& file) {
            return !(*matcher)(file.RemotePath());
        });
    }
    if (missing.empty())
        return {nullptr, compareErr ? compareErr : ErrUpToDateFiltered};

    // One look at the free space for the whole batch: what does not fit is never started, so
    // a full disk leaves no half-written batch behind.
    std::int64_t toWrite = 0;
    for (const filesystem::Missing& file : missing)
        toWrite += std::max<std::int64_t>(file.Size - file.Present, 0);
    auto [free, spaceErr] = FreeSpace ? FreeSpace(localFolder) : localfs::FreeSpace(localFolder);
    if (!spaceErr && toWrite + SpaceMargin(static_cast<std::int64_t>(missing.size())) > free) {
        return {nullptr, NoSpaceError(localFolder, toWrite, free)};
    }

    auto [orders, buildErr] =
        makeRequests(missing, remoteURL(remotePath), Authorization, RemoveMismatch);
    std::int64_t size = 0;
    for (const Request& order : orders)
        size += order.Size;
    auto download = std::make_shared<Download>(size, orders.size());
    download->SetPrepareErr(errors::Append(compareErr, buildErr));
    const std::shared_ptr<HttpClient> client = HTTPClient ? HTTPClient : NewHttpClient();
    download->DoBatch(client, Parallel, std::move(orders));
    return {download, {}};
}

}  // namespace graber
