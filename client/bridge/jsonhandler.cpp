#include "jsonhandler.h"

#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/boundedjson.h"
#include "base/logger.h"
#include "bridge/scenename.h"
#include "bridge/swebaddress.h"
#include "downloads/downloadsettings.h"
#include "uploads/regularfile.h"
#include "uploads/uploadingprojects.h"
#include "webapi/swebclient.h"

using Json = JsonHandler::Json;

namespace {

// Throws the exception used for input of the wrong shape. Being [[noreturn]], it can end a
// function such as requiredId() without a return value.
[[noreturn]] void badRequest(const std::string& message) {
    throw std::invalid_argument(message);
}

std::string quoted(std::string_view key) {
    return "'" + std::string(key) + "'";
}

// A member that must be there. `where` names the object in the message: "the request",
// "the upload block", "the web API's answer"...
const Json& required(const Json& object, std::string_view key, const std::string& where) {
    // Checked before find(), which on a list or a text would just find nothing and lead to the
    // message about a missing member.
    if (!object.is_object())
        badRequest(where + " must be a JSON object");
    const auto found = object.find(key);
    if (found == object.end())
        badRequest("Missing " + quoted(key) + " in " + where);
    // The result refers into `object` and is valid only as long as that is.
    return *found;
}

const Json& requiredObject(const Json& object, std::string_view key, const std::string& where) {
    const Json& value = required(object, key, where);
    if (!value.is_object())
        badRequest(quoted(key) + " in " + where + " must be an object");
    return value;
}

QString requiredText(const Json& object, std::string_view key, const std::string& where) {
    const Json& value = required(object, key, where);
    if (!value.is_string())
        badRequest(quoted(key) + " in " + where + " must be a text");
    return QString::fromStdString(value.get<std::string>());
}

// A project id: a JSON integer or a text of decimal digits.
qint64 requiredId(const Json& object, std::string_view key, const std::string& where) {
    const Json& value = required(object, key, where);
    // The parser stores integers from 0 upwards as unsigned. One above the qint64 maximum, such as
    // 9223372036854775808, has to be kept out here, since get() would turn it into a negative id.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
        return value.get<qint64>();
    }
    // is_number_integer() is true for unsigned numbers as well, so they are excluded again;
    // otherwise one refused above would be converted here.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const QString text = QString::fromStdString(value.get<std::string>());
        const qint64 id = text.toLongLong(&ok);
        // toLongLong() also accepts a sign or leading spaces. The look at the first character
        // refuses "-5", "+5" and " 5".
        if (ok && !text.isEmpty() && text.front().isDigit())
            return id;
    }
    badRequest(quoted(key) + " in " + where + " must be an integer");
}

// Only regular files are uploaded: a FIFO, a folder or a device is refused before the farm hears
// of the upload (its type is read without opening it, which a FIFO would hold).
void requireRegularFile(const QString& path) {
    if (const std::optional<QString> kind = nonRegularFileKind(path))
        throw std::invalid_argument(notRegularFileMessage(path, *kind).toStdString());
}

// The last component of a local path, Windows forms included: what follows the last "\\" or
// "/", or a drive's ":" ("D:scene.vu3"). Any other ":" belongs to the name.
QString lastComponent(const QString& path) {
    // Only an ASCII letter makes a drive: "D:scene.vu3" is cut after index 1, while "ab:c.vu3"
    // stays whole.
    const bool drive = path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() &&
                       path[0].unicode() < 0x80;
    const int cut = std::max(
        {path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')), drive ? 1 : -1});
    // Without a separator the cut is -1 and the whole path is the name. A path that ends in a
    // separator gives an empty name.
    return path.mid(cut + 1);
}

// A web API callback that runs `step` on the result and hands whatever it throws to the
// responder: the request's failure, answered as an error.
template <class Step>
SwebClient::Callback answering(JsonHandler::Responder respond, Step step) {
    // The step gets the responder by reference while the callback keeps it, so it can still be
    // called in the catch block after the step has thrown.
    return [respond = std::move(respond), step = std::move(step)](SwebClient::Result result) {
        try {
            step(std::move(result), respond);
        } catch (...) {
            respond(JsonHandler::Answer::currentFailure());
        }
    };
}

}  // namespace

JsonHandler::JsonHandler(SwebClient& sweb, UploadingProjects& uploads, DownloadSettings& settings,
                         QString version, QObject* parent)
    : QObject(parent),
      m_sweb(sweb),
      m_uploads(uploads),
      m_settings(settings),
      m_version(std::move(version)) {}

void JsonHandler::handle(const Json& request, Responder respond) {
    using Method = void (JsonHandler::*)(const Json&, Responder);
    // Names outside this table are refused, so a new method needs a line here. The flat upload
    // form has none, since it is recognised by an absent or empty "method".
    static const std::map<std::string, Method, std::less<>> methods = {
        {"sweb_get_json", &JsonHandler::swebGetJson},
        {"create_and_upload", &JsonHandler::createAndUpload},
        {"upload_existing_project", &JsonHandler::uploadExistingProject},
    };
    if (!request.is_object())
        badRequest("The request must be a JSON object");
    const auto method = request.find("method");
    if (method == request.end())
        return legacyFileUpload(request, std::move(respond));
    // Only an absent or empty method selects the flat form; a null one is refused here like a
    // number.
    if (!method->is_string())
        badRequest("'method' in the request must be a text");
    const std::string& name = method->get_ref<const std::string&>();
    if (name.empty())
        return legacyFileUpload(request, std::move(respond));
    const auto found = methods.find(name);
    if (found == methods.end())
        throw std::invalid_argument("Unknown method '" + name + "'");
    (this->*found->second)(request, std::move(respond));
}

void JsonHandler::swebGetJson(const Json& request, Responder respond) {
    const QString url = requiredText(request, "url", "the request");
    // The requester chooses this address, so it is held to the web API's base address before any
    // call is made.
    if (!staysBelowBaseUrl(m_sweb.baseUrl(), url)) {
        badRequest("The address '" + url.toStdString() + "' is not part of the web API");
    }
    // The responder itself is the callback, so an HTTP refusal does not pass through
    // handleHttpException() as it does in the upload methods.
    m_sweb.getJson(url, this, std::move(respond));
}

void JsonHandler::legacyFileUpload(const Json& request, Responder respond) {
    const std::string where = "the request";
    Json fields = {{"renderer_id", required(request, "renderer_id", where)},
                   {"priority_id", required(request, "priority_id", where)},
                   {"disclaimer", true}};
    const QString archivePath = requiredText(request, "archive_path", where);
    const QString jobName = requiredText(request, "job_name", where);
    UploadRequest upload{archivePath,
                         resolveFilename({{"file_path", archivePath.toStdString()},
                                          {"filename", jobName.toStdString()}}),
                         std::nullopt};
    const auto startSync = request.find("start_sync");
    if (startSync != request.end() && !startSync->is_null()) {
        if (!startSync->is_boolean())
            badRequest("'start_sync' in the request must be true or false");
        if (startSync->get<bool>())
            upload.download = DownloadBlock{};
    }
    createAndUpload(std::move(fields), std::move(upload), std::move(respond));
}

void JsonHandler::createAndUpload(const Json& request, Responder respond) {
    Json fields = requiredObject(request, "sweb", "the request");
    // Everything the upload needs is checked first: a malformed request creates no project.
    UploadRequest upload = readUpload(request);
    upload.download = readDownloadBlock(request);
    createAndUpload(std::move(fields), std::move(upload), std::move(respond));
}

void JsonHandler::createAndUpload(Json fields, UploadRequest upload, Responder respond) {
    requireRegularFile(upload.filePath);
    m_sweb.createProject(
        fields, this,
        answering(std::move(respond), [this, upload = std::move(upload)](SwebClient::Result result,
                                                                         const Responder& respond) {
            Json created;
            try {
                created = result.take();
            } catch (const HttpStatusError& error) {
                tarvolog::logger().error(QStringLiteral("JsonHandler.create_and_upload() - ") +
                                         QString::fromUtf8(error.what()));
                respond(Answer::success(handleHttpException(error)));
                return;
            }
            const Json& metadata = requiredObject(created, "metadata", "the created project");
            uploadAndDownload(requiredId(metadata, "project_id", "the created project's metadata"),
                              upload, respond);
        }));
}

void JsonHandler::uploadExistingProject(const Json& request, Responder respond) {
    const Json& sweb = requiredObject(request, "sweb", "the request");
    const qint64 projectId = requiredId(sweb, "project_id", "the sweb block");
    std::optional<DownloadBlock> download = readDownloadBlock(request);
    UploadRequest upload = readUpload(request);
    upload.download = std::move(download);
    uploadAndDownload(projectId, std::move(upload), std::move(respond));
}

QString JsonHandler::resolveFilename(const Json& upload) {
    const std::string where = "the upload block";
    const QString filePath = requiredText(upload, "file_path", where);
    // The name from the path is only the fallback: a "filename" text replaces it, while a null one
    // counts as absent.
    QString name = lastComponent(filePath);
    if (const auto filename = upload.find("filename");
        filename != upload.end() && !filename->is_null()) {
        if (!filename->is_string())
            badRequest("'filename' in the upload block must be a text");
        name = QString::fromStdString(filename->get<std::string>());
    }

    // The extension starts at the last "." of the last component, unless only dots precede it
    // there (".vu3" and "..vu3" have none).
    const int componentStart =
        std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    bool hasExtension = false;
    // Looks for a character other than "." between the start of the component and its last dot.
    // "a.vu3" has one at index 0; in "..vu3" only a dot stands before index 1. For "a.b/c" the
    // last dot lies before the component, so the loop does not run, nor does it when there is no
    // dot.
    for (int i = componentStart; i < dot && !hasExtension; ++i) {
        hasExtension = name[i] != QLatin1Char('.');
    }
    if (!hasExtension)
        return shortenSceneName(name);
    // Only the part before the extension is shortened, so the extension survives: for
    // "my.scene.vu3", "my.scene" is shortened and ".vu3" is put back.
    return shortenSceneName(name.left(dot)) + name.mid(dot);
}

JsonHandler::UploadRequest JsonHandler::readUpload(const Json& request) {
    const Json& upload = requiredObject(request, "upload", "the request");
    const QString filename = resolveFilename(upload);
    return {requiredText(upload, "file_path", "the upload block"), filename, std::nullopt};
}

// The download block, or none when the request has none (an absent block and a null one alike).
// Read before anything is created, so a malformed block costs nothing on the farm.
std::optional<JsonHandler::DownloadBlock> JsonHandler::readDownloadBlock(const Json& request) {
    const auto found = request.find("download");
    if (found == request.end() || found->is_null())
        return std::nullopt;
    if (!found->is_object())
        badRequest("'download' in the request must be an object");
    const auto given = [&block = *found](const char* key) -> std::optional<QString> {
        const auto member = block.find(key);
        if (member == block.end())
            return std::nullopt;
        if (!member->is_string() && !member->is_null())
            badRequest(quoted(key) + " in the download block must be a text");
        return member->is_string() ? QString::fromStdString(member->get<std::string>()) : QString();
    };
    DownloadBlock block;
    block.localFolder = given("local_folder");
    block.filter = given("filter");
    block.remoteSubfolder = given("remote_subfolder");
    return block;
}

DownloadSetting JsonHandler::DownloadBlock::over(const DownloadSetting& current) const {
    // An empty folder means the current one; an empty filter or subfolder means none.
    return DownloadSetting(
        localFolder && !localFolder->isEmpty() ? *localFolder : current.localFolder(),
        filter.value_or(current.filter()), remoteSubfolder.value_or(current.remoteSubfolder()));
}

void JsonHandler::uploadAndDownload(qint64 projectId, UploadRequest upload, Responder respond) {
    requireRegularFile(upload.filePath);
    const QString filename = upload.filename;
    m_sweb.validateUpload(
        projectId, filename, this,
        answering(std::move(respond), [this, upload = std::move(upload)](SwebClient::Result result,
                                                                         const Responder& respond) {
            Json validation;
            try {
                validation = result.take();
            } catch (const HttpStatusError& error) {
                tarvolog::logger().error(QStringLiteral("JsonHandler._upload_and_download() - ") +
                                         QString::fromUtf8(error.what()));
                respond(Answer::success(handleHttpException(error)));
                return;
            }
            startUpload(validation, upload, respond);
        }));
}

void JsonHandler::startUpload(const Json& validation, UploadRequest upload, Responder respond) {
    const std::string where = "the upload validation";
    const Json& tuspload = requiredObject(validation, "tuspload", where);
    const QString endpoint = requiredText(tuspload, "endpoint", "the upload validation's tuspload");
    std::optional<qint64> chunkSize;
    if (const auto chunk = tuspload.find("chunkSize");
        chunk != tuspload.end() && !chunk->is_null()) {
        if (chunk->is_number_unsigned()) {
            // Anything this large is capped by the uploader anyway.
            chunkSize = static_cast<qint64>(std::min<std::uint64_t>(
                chunk->get<std::uint64_t>(), std::numeric_limits<qint64>::max()));
        } else if (chunk->is_number_integer()) {
            chunkSize = chunk->get<qint64>();
        } else {
            badRequest("'chunkSize' in the upload validation's tuspload must be an integer");
        }
    }
    Json metadata = requiredObject(validation, "metadata", where);
    metadata["uploader_name"] = "tarvosync";
    metadata["uploader_version"] = m_version.toStdString();

    m_uploads.newUpload(
        endpoint, chunkSize, upload.filePath, metadata, this,
        [this, download = std::move(upload.download),
         respond = std::move(respond)](UploadStart start) {
            try {
                const UploadStarted started = start.take();
                if (const UploadRecord* record = started.record(); record && download) {
                    // Keyed by the project that the upload address names: the one that will be
                    // listed.
                    m_settings.set(record->id, download->over(m_settings.getOrDefault(
                                                   record->id, record->filename)));
                }
                respond(Answer::success(started.toJson()));
            } catch (...) {
                respond(Answer::currentFailure());
            }
        });
}

Json JsonHandler::handleHttpException(const HttpStatusError& error) {
    // Starts from the exception's own text and replaces it as far as the body allows. Each early
    // return below gives the best answer reached so far.
    Json answer = {{"error", error.what()}};
    Json body;
    try {
        body = parseBoundedJson(error.body());
    } catch (const Json::parse_error&) {
        return answer;  // not UTF-8 JSON: the refusal's own text
    } catch (const JsonTooDeepError&) {
        return answer;
    }
    // The whole body is passed on, even when it is no object or has no usable message.
    answer["details"] = body;

    const auto message = body.is_object() ? body.find("message") : body.end();
    if (!body.is_object() || message == body.end() || !message->is_string())
        return answer;
    std::string text = message->get<std::string>();
    // This general sentence is dropped in favour of the field messages: with {"name": ["Too
    // short.", "Taken."]} the error becomes "Too short.: Taken.". With any other message, they are
    // appended to it.
    if (text == "The given data was invalid.")
        text.clear();
    answer["error"] = text;

    // The field messages in the body's own order, as far as they have the expected shape.
    const auto errors = body.find("errors");
    if (errors == body.end() || !errors->is_object())
        return answer;
    for (const auto& [field, messages] : errors->items()) {
        // A field of another shape ends the loop, and what was collected before it stays in the
        // answer.
        if (!messages.is_array())
            break;
        for (const Json& line : messages) {
            if (!line.is_string())
                return answer;
            if (!text.empty())
                text += ": ";
            text += line.get<std::string>();
            // Stored after every line, so that the return above, at a line that is no text, keeps
            // the lines before it.
            answer["error"] = text;
        }
    }
    return answer;
}
