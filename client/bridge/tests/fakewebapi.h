/*
 * Runs a real HTTP server on the loopback that records what its GET and POST handlers receive and
 * answers through replaceable functions. One handler serves both methods: it stores the request,
 * picks the script for its kind, runs it and copies the result into the response. One mutex guards
 * the record and the script slots, because the server's threads use them while the test's thread
 * reads and replaces them. Set an answer before sending the request it is meant for, since the
 * choice is made when the request arrives.
 */
#pragma once

#include <httplib.h>

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// The farm's web API as the bridge tests need it, on 127.0.0.1 below "/sweb/", served from a
// thread of its own. By default it creates projects 4821, 4822, ... and validates every upload
// for the tus endpoint it is given; a test replaces any answer with its own.
class FakeWebApi {
  public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    struct Seen {
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
    };
    using Json = nlohmann::ordered_json;
    using Script = std::function<Answer(const Seen&)>;

    explicit FakeWebApi(std::string tusEndpoint) : m_tusEndpoint(std::move(tusEndpoint)) {
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            const Seen seen{req.method, req.target, req.body};
            Script script;
            {
                // The script is copied out and runs after the lock is released. A script may
                // therefore call seen() or replace an answer itself, which would deadlock on this
                // non-recursive mutex otherwise.
                std::lock_guard lock(m_mutex);
                m_seen.push_back(seen);
                script = scriptFor(req);
            }
            const Answer answer = script(seen);
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers)
                res.set_header(name, value);
            res.set_content(answer.body, answer.contentType.c_str());
        };
        m_server.Get(".*", serve);
        m_server.Post(".*", serve);
        // Bound before the thread starts, so the port the system picked is already in m_port when
        // baseUrl() is first called.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing to a server whose accept loop has not begun yet.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeWebApi() {
        // listen_after_bind() returns only once the server is stopped, so joining first would wait
        // forever.
        m_server.stop();
        m_thread.join();
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/sweb/").arg(m_port); }

    void onCreate(Script script) { set(m_create, std::move(script)); }
    void onValidate(Script script) { set(m_validate, std::move(script)); }
    void onGet(Script script) { set(m_get, std::move(script)); }
    // Every request answered alike.
    void answerAll(Answer answer) {
        const Script same = [answer](const Seen&) { return answer; };
        onCreate(same);
        onValidate(same);
        onGet(same);
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<Json> createdProjects() const {
        std::vector<Json> bodies;
        for (const Seen& s : seen()) {
            // Compares the whole target, so a creation sent with a query would not be counted.
            // Other POSTs, such as those to a tus endpoint played by this server, are left out as
            // well.
            if (s.method == "POST" && s.target == "/sweb/api/projects") {
                bodies.push_back(Json::parse(s.body));
            }
        }
        return bodies;
    }
    std::vector<std::string> validations() const {
        std::vector<std::string> targets;
        for (const Seen& s : seen()) {
            if (s.target.find("/validate-upload?") != std::string::npos)
                targets.push_back(s.target);
        }
        return targets;
    }

    // The default answers.
    Answer created(const Seen&) {
        // Scripts run without m_mutex, possibly on several server threads at once, so the counter
        // has a lock of its own to keep ids distinct.
        std::lock_guard lock(m_idMutex);
        return {200, Json{{"metadata", {{"project_id", m_nextId++}}}}.dump()};
    }
    Answer validated(const Seen& seen) const {
        // ".../projects/<id>/validate-upload?filename=<name>"
        const auto idEnd = seen.target.find("/validate-upload");
        // For "/sweb/api/projects/4900/validate-upload?filename=a.vu3" idEnd is 23 and the slash
        // before the id is at 18, so idStart is 19 and the id "4900". It goes back as a JSON
        // string, not a number.
        const auto idStart = seen.target.rfind('/', idEnd - 1) + 1;
        const std::string id = seen.target.substr(idStart, idEnd - idStart);
        httplib::Params params;
        httplib::detail::parse_query_text(seen.target.substr(seen.target.find('?') + 1), params);
        const std::string filename =
            params.count("filename") ? params.find("filename")->second : "";
        return {200, Json{{"tuspload", {{"endpoint", m_tusEndpoint}, {"chunkSize", 65536}}},
                          {"metadata", {{"project_id", id}, {"filename", filename}}}}
                         .dump()};
    }
    static Answer downloadable(const Seen&) {
        return {200, R"({"account":{"email":"artist@example.com","safe":12.5},)"
                     R"("urls":{"download":"https://dl.example.com/:folder"},"projects":[]})"};
    }

  private:
    void set(Script& slot, Script script) {
        std::lock_guard lock(m_mutex);
        slot = std::move(script);
    }
    Script scriptFor(const httplib::Request& req) {
        // The path is not looked at here: every POST gets the creation answer. Validation is told
        // from other GETs by its path.
        if (req.method == "POST") {
            return m_create ? m_create : [this](const Seen& s) { return created(s); };
        }
        if (req.path.find("/validate-upload") != std::string::npos) {
            return m_validate ? m_validate : [this](const Seen& s) { return validated(s); };
        }
        return m_get ? m_get : Script(&FakeWebApi::downloadable);
    }

    const std::string m_tusEndpoint;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    // An empty slot means the default answer.
    Script m_create, m_validate, m_get;
    std::mutex m_idMutex;
    qint64 m_nextId = 4821;
};
