#pragma once

#include <QString>

#include <nlohmann/json.hpp>

class DownloadSettings;
class HttpStatusError;
class SwebClient;
class UploadingProjects;

// The request methods behind the plugin bridge: creates projects through the web API, validates
// and starts uploads, and records the download settings a plugin asks for. Keeps no state from
// one request to the next; a request's steps run in order and nothing is undone.
//
// Every failure that is not turned into an answer here is thrown, and the bridge answers it as
// an error; requests with missing members or members of the wrong kind fail with a message
// naming the member.
class JsonHandler final {
  public:
    using Json = nlohmann::ordered_json;

    // The collaborators must outlive the handler. version: the client's, sent with each upload.
    JsonHandler(SwebClient& sweb, UploadingProjects& uploads, DownloadSettings& settings,
                QString version);
    JsonHandler(const JsonHandler&) = delete;
    JsonHandler& operator=(const JsonHandler&) = delete;

    // Dispatches on the request's method; a request without one (or with an empty one) is of
    // the older form.
    Json handle(const Json& request);

    Json swebGetJson(const Json& request);
    Json createAndUpload(const Json& request);
    Json uploadExistingProject(const Json& request);
    Json legacyFileUpload(const Json& request);

  private:
    friend struct JsonHandlerInternals;  // the unit tests' view of the two pure helpers below

    // The name under which the upload block's file is validated: its stem shortened, its
    // extension kept.
    static QString resolveFilename(const Json& upload);
    // Validates and starts the upload for the project; records the download block, if any.
    Json uploadAndDownload(qint64 projectId, const Json& request);
    // The answer for a refusal of the web API: its message and errors, and the body as details.
    static Json handleHttpException(const HttpStatusError& error);

    SwebClient& m_sweb;
    UploadingProjects& m_uploads;
    DownloadSettings& m_settings;
    QString m_version;
};
