#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "uploads/uploadrecord.h"

// The endpoint refused to create the upload: the error result answered to the plugin.
struct UploadRefusal {
    // The refusal's body as UTF-8 text without surrounding white space, or the failure's own
    // text when there is none.
    QString responseContent;
    std::optional<int> statusCode;
    qint64 submittedProjectId = 0;
    QString filename;

    // {error, details{status_code, response_content, submitted_project_id, filename}}.
    nlohmann::ordered_json toJson() const;
};

// What the start of an upload gave: the new record, or the endpoint's refusal.
class UploadStarted final {
  public:
    explicit UploadStarted(UploadRecord record) : m_outcome(std::move(record)) {}
    explicit UploadStarted(UploadRefusal refusal) : m_outcome(std::move(refusal)) {}

    // Null after a refusal.
    const UploadRecord* record() const { return std::get_if<UploadRecord>(&m_outcome); }
    // Null once the upload runs.
    const UploadRefusal* refusal() const { return std::get_if<UploadRefusal>(&m_outcome); }
    // The answer given to a plugin: the record, or the error result.
    nlohmann::ordered_json toJson() const;

  private:
    std::variant<UploadRecord, UploadRefusal> m_outcome;
};
