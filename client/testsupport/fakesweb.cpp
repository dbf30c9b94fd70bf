// A stand-in for the farm's web API for pictures and benchmarks of the whole client:
//   fakesweb [--port N] [--key KEY] [--safe AMOUNT] [--log-requests]
// Serves below "/sweb/" on 127.0.0.1 and prints its base address on the first line. The key
// KEY (default "demo-key") is accepted, any other is refused with 401. --log-requests: one
// line per answered request on stderr ("fakesweb: GET /sweb/api/projects/downloadable 200").
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Builds one entry of the project list. A rendered time of 0 becomes JSON null, any other value a
// number: the first sample project below passes 0 and gets null, the second passes 1800.
// Json::array makes the folder list an explicit array, because a plain brace list of string-first
// pairs would be read as an object.
Json project(int id, const char* filename, const char* status, double rendered, double cost) {
    return Json{{"id", id},
                {"filename", filename},
                {"status", status},
                {"rendered_for_sec", rendered == 0 ? Json(nullptr) : Json(rendered)},
                {"safe_amount", cost},
                {"authorization", "demo-authorization"},
                {"download_folders", Json::array({Json{{"name", "frames"}}})}};
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string key = "demo-key";
    double safe = 42.5;
    bool logRequests = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value counts only when another argument follows, so a trailing
        // "--port" is skipped like an unknown word. Taking the value also advances i: with "--port
        // 8080 --log-requests", 8080 is consumed and the loop goes on at "--log-requests".
        const bool hasValue = i + 1 < argc;
        if (option == "--log-requests")
            logRequests = true;
        else if (option == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (option == "--key" && hasValue)
            key = argv[++i];
        else if (option == "--safe" && hasValue)
            safe = std::atof(argv[++i]);
    }

    httplib::Server server;
    if (logRequests) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "fakesweb: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                         res.status);
        });
    }
    // Both handlers hold this string by reference and read it per request. It can be filled only
    // after binding, when the port is known, and must be filled before listening starts.
    std::string base;
    server.Get("/sweb/api/projects/downloadable", [&](const httplib::Request& req,
                                                      httplib::Response& res) {
        // A request without the header yields an empty string here, so it is refused like one with
        // a wrong key, unless the key itself was set empty.
        if (req.get_header_value("x-auth-token") != key) {
            res.status = 401;
            res.set_content(R"({"message":"Unauthorized"})", "application/json");
            // Without this return the project list below would replace the refusal's body.
            return;
        }
        const Json answer = {
            {"account", {{"email", "artist@example.com"}, {"id", 1042}, {"safe", safe}}},
            {"urls",
             {{"refill", base + "app/refill"},
              {"project", base + "app/projects/:id"},
              {"download", "http://127.0.0.1:9/"}}},
            {"projects", Json::array({project(4821, "Harbour_night.blend", "inprogress", 0, 12.4),
                                      project(4822, "Kitchen_v3.c4d", "finished", 1800, 31.9)})}};
        res.set_content(answer.dump(), "application/json");
    });
    // The pattern must match the whole path, so a system other than these three gets the server's
    // 404. This answer does not depend on the key.
    server.Get(R"(/sweb/api/tarvotools/tarvosync/(win|mac|linux)/-\.json)",
               [&](const httplib::Request&, httplib::Response& res) {
                   const Json document = {{"tarvochecker",
                                           {{"last_version", "0.1.0"},
                                            {"url", base + "download/tarvosync.deb"},
                                            {"last_changelog", "<ul><li>First release</li></ul>"}}},
                                          {"marketing", {{"active", false}, {"img", ""}}},
                                          {"dashboard", {{"img", ""}}}};
                   res.set_content(document.dump(), "application/json");
               });

    // Port 0, which is also what atoi gives for text that is no number, lets the system choose a
    // free port. Both ways of binding end with -1 on failure, so one check serves them.
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port < 0) {
        std::fprintf(stderr, "fakesweb: cannot listen\n");
        return 1;
    }
    base = "http://127.0.0.1:" + std::to_string(port) + "/sweb/";
    std::printf("%s\n", base.c_str());
    // The next call blocks while the server runs. When stdout is a pipe the address would
    // otherwise stay in the buffer, and a parent waiting for it would not get it.
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
