#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/asyncresult.h"

class DownloadSetting;
class DownloadSettings;
class HttpStatusError;
class SwebClient;
class UploadingProjects;

// The request methods behind the plugin bridge: creates projects through the web API, validates
// and starts uploads, and records the download settings a plugin asks for. Keeps no state from
// one request to the next; a request's steps run in order and nothing is undone.
//
// Each method answers through its responder once the web API has answered: nothing waits.
// Every failure that is not turned into an answer here goes to the responder (or is thrown
// before the first call to the web API), and the bridge answers it as an error; requests with
// missing members or members of the wrong kind fail with a message naming the member.
class JsonHandler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JsonHandler)

  public:
    using Json = nlohmann::ordered_json;
    using Answer = AsyncResult<Json>;
    using Responder = std::function<void(Answer)>;

    // The collaborators must outlive the handler. version: the client's, sent with each upload.
    // Answers still owed when the handler goes are never given.
    JsonHandler(SwebClient& sweb, UploadingProjects& uploads, DownloadSettings& settings,
                QString version, QObject* parent = nullptr);

    // Dispatches on the request's method; a request without one (or with an empty one) is of
    // the older form.
    void handle(const Json& request, Responder respond);

    void swebGetJson(const Json& request, Responder respond);
    void createAndUpload(const Json& request, Responder respond);
    void uploadExistingProject(const Json& request, Responder respond);
    void legacyFileUpload(const Json& request, Responder respond);

  private:
    friend struct JsonHandlerInternals;  // the unit tests' view of the two pure helpers below

    // What a download block asks for, member by member: absent keeps the project's current
    // value, and a null filter or subfolder is an empty one.
    struct DownloadBlock {
        std::optional<QString> localFolder;
        std::optional<QString> filter;
        std::optional<QString> remoteSubfolder;

        // The setting asked for, over the project's current one.
        DownloadSetting over(const DownloadSetting& current) const;
    };
    // What an upload request asks for once its members have been checked, the once.
    struct UploadRequest {
        QString filePath;
        // The name under which the file is validated.
        QString filename;
        std::optional<DownloadBlock> download;
    };

    // The name under which the upload block's file is validated: its stem shortened, its
    // extension kept.
    static QString resolveFilename(const Json& upload);
    // The upload block and the download block of a request.
    static UploadRequest readUpload(const Json& request);
    static std::optional<DownloadBlock> readDownloadBlock(const Json& request);

    // Creates the project from the fields, then goes on as uploadAndDownload.
    void createAndUpload(Json fields, UploadRequest upload, Responder respond);
    // Validates and starts the upload for the project; records the download block, if any.
    void uploadAndDownload(qint64 projectId, UploadRequest upload, Responder respond);
    // The upload's start once the web API has validated it; answers once the tus endpoint has
    // created the upload (or refused it).
    void startUpload(const Json& validation, UploadRequest upload, Responder respond);
    // The answer for a refusal of the web API: its message and errors, and the body as details.
    static Json handleHttpException(const HttpStatusError& error);

    SwebClient& m_sweb;
    UploadingProjects& m_uploads;
    DownloadSettings& m_settings;
    QString m_version;
};
