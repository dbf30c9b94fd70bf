#include "graber/exchange.h"

#include <charconv>

#include "graber/curl_loop.h"
#include "graber/http_client.h"
#include "graber/rate_limiter.h"
#include "graber/text.h"
#include "graber/url.h"

namespace graber {

// These two travel as the reason inside the failures built by expired(), so a timeout can be
// recognised without comparing message text.
const errors::Error ErrDeadlineExceeded = errors::Error::New("deadline exceeded");
const errors::Error ErrResponseHeaderTimeout =
    errors::Error::New("timeout awaiting response headers");

namespace {

constexpr int kMaxRedirects = 10;

// Other 3xx codes, such as 304, go to the handler as ordinary responses.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value must not carry control characters: they would end the header and start
// another one of the value's choosing.
std::optional<std::string> invalidHeader(const std::vector<std::string>& headers) {
    for (const std::string& header : headers) {
        for (const char c : header) {
            // Without the cast, a byte such as 0xC3 would be negative where char is signed and be
            // refused as a control character.
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f)
                return header.substr(0, header.find(':'));
        }
    }
    return std::nullopt;
}

}  // namespace

// Options set here last as long as the handle; launch sets those that change per hop. The private
// pointer is how CurlLoop::finishDone gets from a curl handle back to its exchange.
Exchange::Exchange(const HttpClient& client, CurlLoop& loop)
    : m_client(client), m_loop(loop), m_easy(client.newEasy()) {
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Exchange::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
}

// The handle must leave the multi handle before it is cleaned up, and the header list is freed
// last because curl keeps a pointer to it rather than a copy.
Exchange::~Exchange() {
    m_loop.remove(*this);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

void Exchange::Start(Request request, Handler& handler) {
    m_request = std::move(request);
    m_handler = &handler;
    ++m_generation;
    m_redirects = 0;
    m_authorizationDropped = false;
    m_firstHost = URLHost(m_request.url);
    m_url = m_request.url;
    m_running = true;
    if (auto name = invalidHeader(m_request.headers)) {
        // Ends like any failed exchange: from the loop, after the caller has returned.
        errors::Error err = failure("invalid header field value for \"" + *name + "\"");
        // By the time this task runs, the exchange may have been aborted or started again.
        // m_running catches the first case and the generation the second: a task from start 4 does
        // nothing once start 5 is under way.
        m_loop.Post([this, err, generation = m_generation] {
            if (m_running && m_generation == generation)
                end(err);
        });
        return;
    }
    launch(EscapeURL(m_request.url));
}

void Exchange::launch(const std::string& url) {
    m_url = url;
    m_response = Response{};
    m_headersDone = m_redirecting = m_redirectCut = m_discarding = m_stopped = m_paced = false;
    m_redirectBody = 0;
    m_sentAt.reset();
    m_errorBuffer[0] = '\0';

    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    for (const std::string& header : m_request.headers) {
        if (m_authorizationDropped && text::StartsWithFold(header, "authorization:"))
            continue;
        m_headerList = curl_slist_append(m_headerList, header.c_str());
    }
    m_headerList = curl_slist_append(m_headerList, "Accept:");  // no header of curl's own

    const std::string proxy = m_client.proxyFor(url);
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROXY,
                     proxy.c_str());  // "" also keeps curl off the environment
    if (m_request.method == Method::Head) {
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);
    curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, m_request.acceptEncoding ? "" : nullptr);
    // Over TLS, wait for the first connection to learn whether it multiplexes (HTTP/2).
    curl_easy_setopt(m_easy, CURLOPT_PIPEWAIT, text::StartsWithFold(url, "https:") ? 1L : 0L);
    m_loop.add(*this);
}

// Returning a count other than the one received makes curl fail the transfer, which is how a false
// from headerLine stops it.
std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    const std::size_t n = size * count;
    return static_cast<Exchange*>(self)->headerLine(std::string_view(data, n)) ? n : 0;
}

std::size_t Exchange::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Exchange*>(self)->body(data, size * count);
}

bool Exchange::headerLine(std::string_view line) {
    if (m_headersDone)
        return true;  // trailers
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: interim (1xx) responses come before the final one.
        m_response = Response{};
        // For "HTTP/1.1 206 Partial Content" the space is at 8, so the three characters from 9
        // give 206.
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), m_response.Status);
        }
        return true;
    }
    const std::string_view content = text::Trim(line);
    if (content.empty()) {
        // The blank line after an interim response does not end the headers; the final status line
        // is still to come and starts m_response afresh.
        if (m_response.Status >= 100 && m_response.Status < 200)
            return true;
        return headersComplete();
    }
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos)
        return true;
    const std::string_view name = content.substr(0, colon);
    const std::string_view value = text::Trim(content.substr(colon + 1));
    // When a header is repeated, the first non-empty value wins.
    auto first = [&](std::string& field, std::string_view expected) {
        if (field.empty() && text::EqualFold(name, expected)) {
            field = std::string(value);
        }
    };
    if (text::EqualFold(name, "content-length") && m_response.ContentLength < 0) {
        std::int64_t length = -1;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be one non-negative number that fits. "12, 12" stops at the comma
        // and "-5" is below zero, so both leave the length negative, meaning unknown.
        if (ec == std::errc() && end == value.data() + value.size() && length >= 0) {
            m_response.ContentLength = length;
        }
    }
    first(m_response.AcceptRanges, "accept-ranges");
    first(m_response.LastModified, "last-modified");
    first(m_response.Location, "location");
    return true;
}

// Returns false to make curl stop the transfer. The flag set beforehand tells finished() why:
// m_redirectCut still leads to the next hop, while m_stopped ends the request without an error.
bool Exchange::headersComplete() {
    m_headersDone = true;
    if (isRedirect(m_response.Status) && !m_response.Location.empty()) {
        // Its body is dropped; the next request follows when it ends. A body announced as larger
        // than worth reading is not waited for at all.
        m_redirecting = true;
        m_redirectSince = std::chrono::steady_clock::now();
        if (m_response.ContentLength > static_cast<std::int64_t>(kRedirectBodyLimit)) {
            m_redirectCut = true;
            return false;
        }
        return true;
    }
    switch (m_handler->onResponse(*this)) {
        case Action::Continue:
            return true;
        case Action::Discard:
            m_discarding = true;
            return true;
        case Action::Abort:
            m_stopped = true;
            return false;
    }
    return true;
}

std::size_t Exchange::body(const char* data, std::size_t size) {
    if (!m_headersDone && !headersComplete())
        return 0;
    if (m_redirecting) {
        m_redirectBody += size;
        if (m_redirectBody > kRedirectBodyLimit) {
            m_redirectCut = true;
            return 0;
        }
        return size;
    }
    if (m_discarding)
        return size;
    if (RateLimiter* limiter = m_client.options().Limiter.get(); limiter && !limiter->Take(size)) {
        // curl keeps this piece and stops reading the connection until the loop resumes it.
        m_paced = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!m_handler->onBody(data, size)) {
        m_stopped = true;
        return 0;
    }
    return size;
}

// m_url is the current hop, so after a redirect the message names the address that failed rather
// than the first one.
errors::Error Exchange::failure(const std::string& cause) const {
    const char* op = m_request.method == Method::Head ? "Head" : "Get";
    return errors::Error::New(std::string(op) + " \"" + m_url + "\": " + cause);
}

errors::Error Exchange::failure(const std::string& cause, errors::Error reason) const {
    return errors::Error::Wrapped(failure(cause).Text(), std::move(reason));
}

// The order of the tests matters. A cut redirect and a stop asked for by the handler both reach
// this point as curl errors, so they are sorted out before the code is treated as a failure. The
// loop has already removed the exchange, so follow() can launch it again.
void Exchange::finished(CURLcode code) {
    if (m_redirecting && (code == CURLE_OK || m_redirectCut))
        return follow();
    if (m_stopped)
        return end({});
    if (code != CURLE_OK) {
        return end(failure(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code)));
    }
    if (!m_headersDone)
        return end(failure("malformed HTTP response"));
    end({});
}

void Exchange::follow() {
    // Ten redirects are followed; the eleventh arrives with m_redirects at 10 and fails.
    if (m_redirects >= kMaxRedirects)
        return end(failure("stopped after 10 redirects"));
    const std::string next = ResolveReference(m_url, m_response.Location);
    if (next.empty()) {
        return end(failure("failed to parse Location header \"" + m_response.Location + "\""));
    }
    ++m_redirects;
    // The comparison is with the first host, not the previous hop. Once dropped, the header stays
    // off for the rest of the request, even if a later hop returns to the first host.
    if (!IsDomainOrSubdomain(URLHost(next), m_firstHost))
        m_authorizationDropped = true;
    launch(EscapeURL(next));
}

// Until the handler has accepted a response it has no body to hold, so it is not asked.
std::optional<std::chrono::steady_clock::time_point> Exchange::heldUntil() const {
    if (!m_running || !m_headersDone || m_redirecting || m_discarding)
        return std::nullopt;
    return m_handler->heldUntil();
}

// A refusal ends the request without an error, just as a false from onBody does.
void Exchange::writeHeld() {
    if (m_running && !m_handler->writeHeld())
        Abort({});
}

std::optional<std::chrono::steady_clock::time_point> Exchange::pacedUntil(
    std::chrono::steady_clock::time_point now) {
    if (!m_paced || !m_running)
        return std::nullopt;
    if (auto until = m_client.options().Limiter->BlockedUntil(now))
        return until;
    return now;
}

void Exchange::resumePaced() {
    if (!m_paced || !m_running)
        return;
    m_paced = false;
    // curl may hand over the held piece from inside this call, which can pause it again.
    curl_easy_pause(m_easy, CURLPAUSE_CONT);
}

bool Exchange::redirectOverdue(std::chrono::steady_clock::time_point now) const {
    return m_redirecting && now - m_redirectSince >= kRedirectBodyTime;
}

// Curl reports no completion for a handle that has been removed, so follow() is called directly
// instead of through finished().
void Exchange::cutRedirect() {
    m_loop.remove(*this);
    m_redirectCut = true;
    follow();
}

void Exchange::Abort(errors::Error err) {
    if (!m_running)
        return;
    m_loop.remove(*this);
    end(std::move(err));
}

// m_running is cleared before onDone, and onDone comes last, because the handler may hand this
// exchange on or start its next request from there.
void Exchange::end(errors::Error err) {
    m_running = false;
    m_handler->onDone(*this, std::move(err));
}

std::optional<errors::Error> Exchange::expired(std::chrono::steady_clock::time_point now) {
    // The deadline covers all hops and the body as well.
    if (m_request.deadline && now >= *m_request.deadline) {
        return failure(ErrDeadlineExceeded.Text(), ErrDeadlineExceeded);
    }
    if (m_headersDone)
        return std::nullopt;
    if (!m_sentAt) {
        // curl records the "pre-transfer" time once the request has gone out.
        curl_off_t sent = 0;
        if (curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &sent) == CURLE_OK && sent > 0) {
            // The header wait runs from the first check that sees the request sent, so time spent
            // queuing for a connection does not count. With a limit of 30 s, a request first seen
            // sent at 4 s expires at the first check from 34 s on. launch() resets this for each
            // hop.
            m_sentAt = now;
        }
        return std::nullopt;
    }
    if (now - *m_sentAt >= m_client.options().ResponseHeaderTimeout) {
        return failure(ErrResponseHeaderTimeout.Text(), ErrResponseHeaderTimeout);
    }
    return std::nullopt;
}

}  // namespace graber
