#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace graber {

class CurlLoop;
class HttpClient;

// The time limits of an exchange, as causes that tests and callers can recognise.
extern const errors::Error ErrDeadlineExceeded;       // "deadline exceeded"
extern const errors::Error ErrResponseHeaderTimeout;  // "timeout awaiting response headers"

// One HTTP request and its response on a reusable curl handle, driven by a CurlLoop.
// Redirects (at most 10) are followed here rather than by curl, because "Authorization" may go
// only to the first request's host and its subdomains; once dropped it stays dropped.
class Exchange {
  public:
    enum class Method { Get, Head };
    enum class Action { Continue, Discard, Abort };

    struct Request {
        Method method = Method::Get;
        std::string url;
        std::vector<std::string> headers;  // "Name: value"
        bool acceptEncoding = false;       // let the server compress the body
        std::optional<std::chrono::steady_clock::time_point> deadline;  // over the whole exchange
    };

    // The parts of the final response that the downloader reads (first value of each header).
    struct Response {
        int Status = 0;
        std::int64_t ContentLength = -1;  // -1: not declared
        std::string AcceptRanges;
        std::string LastModified;
        std::string Location;
    };

    class Handler {
      public:
        virtual ~Handler() = default;
        // The final response's headers have arrived (never called for a redirect).
        virtual Action onResponse(Exchange& exchange) = 0;
        // The next piece of the body; false stops the exchange.
        virtual bool onBody(const char* data, std::size_t size) = 0;
        // The exchange has ended. err is the client's failure (connection, TLS, time limits,
        // broken body); empty when the response arrived or when the handler stopped it.
        virtual void onDone(Exchange& exchange, errors::Error err) = 0;
        // Body the handler keeps back to write it in larger pieces must go out by this time;
        // nullopt while it keeps none. The loop checks it between deliveries.
        virtual std::optional<std::chrono::steady_clock::time_point> heldUntil() const {
            return std::nullopt;
        }
        // That time has passed: write what is kept back. False stops the exchange (the handler
        // keeps its own error).
        virtual bool writeHeld() { return true; }
    };

    Exchange(const HttpClient& client, CurlLoop& loop);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // On the loop's thread. The handler must stay alive until onDone.
    void Start(Request request, Handler& handler);
    // Ends a running exchange at once with err (on the loop's thread, outside curl callbacks).
    void Abort(errors::Error err);

    // A redirect's body is read only to keep its connection: at most this much, for at most this
    // long; then the connection is dropped and the redirect followed.
    static constexpr std::size_t kRedirectBodyLimit = 16 * 1024;
    static constexpr std::chrono::milliseconds kRedirectBodyTime{1000};

    bool Running() const noexcept { return m_running; }
    const Response& response() const noexcept { return m_response; }
    const std::string& url() const noexcept { return m_url; }

  private:
    friend class CurlLoop;

    void launch(const std::string& url);
    bool headerLine(std::string_view line);
    bool headersComplete();
    std::size_t body(const char* data, std::size_t size);
    void finished(CURLcode code);  // called by the loop once curl is done
    void follow();
    std::optional<errors::Error> expired(std::chrono::steady_clock::time_point now);
    // When the handler's held-back body must be written (see Handler::heldUntil).
    std::optional<std::chrono::steady_clock::time_point> heldUntil() const;
    void writeHeld();
    // While the rate limiter holds the body back: when it may go on (now or earlier: resume it),
    // nullopt when not held back.
    std::optional<std::chrono::steady_clock::time_point> pacedUntil(
        std::chrono::steady_clock::time_point now);
    void resumePaced();
    // True when a redirect's body has taken too long: the loop then calls cutRedirect().
    bool redirectOverdue(std::chrono::steady_clock::time_point now) const;
    void cutRedirect();
    errors::Error failure(const std::string& cause) const;
    errors::Error failure(const std::string& cause, errors::Error reason) const;
    void end(errors::Error err);

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);

    const HttpClient& m_client;
    CurlLoop& m_loop;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    Request m_request;
    Handler* m_handler = nullptr;
    std::string m_url;
    std::string m_firstHost;
    bool m_authorizationDropped = false;
    int m_redirects = 0;
    Response m_response;
    bool m_running = false;
    std::uint64_t m_generation = 0;
    bool m_headersDone = false;
    bool m_redirecting = false;
    bool m_redirectCut = false;  // the redirect's body was cut off: follow anyway
    std::size_t m_redirectBody = 0;
    std::chrono::steady_clock::time_point m_redirectSince;
    bool m_discarding = false;
    bool m_stopped = false;
    bool m_paced = false;  // curl holds the body, paused by the rate limiter
    std::optional<std::chrono::steady_clock::time_point> m_sentAt;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace graber
