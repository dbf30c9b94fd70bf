/*
 * Builds the JSON answer for a plugin that asked for an upload: the record of a started upload, or
 * an error text with its details.
 */
#include "uploads/uploadstarted.h"

nlohmann::ordered_json UploadRefusal::toJson() const {
    const std::string text = responseContent.toStdString();
    return {
        {"error", "Could not start upload: " + text},
        {"details",
         {
             {"status_code",
              statusCode ? nlohmann::ordered_json(*statusCode) : nlohmann::ordered_json(nullptr)},
             {"response_content", text},
             {"submitted_project_id", submittedProjectId},
             {"filename", filename.toStdString()},
         }},
    };
}

nlohmann::ordered_json UploadStarted::toJson() const {
    // Without a record the variant holds the refusal, so refusal() is not null below.
    if (const UploadRecord* started = record())
        return started->toJson();
    return refusal()->toJson();
}
