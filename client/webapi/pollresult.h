#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "webapi/accountrecord.h"
#include "webapi/answerpart.h"
#include "webapi/projectrecord.h"

// A downloadable-projects answer, read once into typed parts. A part that cannot be read keeps
// its failure for whoever needs it: the rest of the answer is still used.
struct DownloadableAnswer {
    // The account that owns the key, with its balance.
    AnswerPart<AccountRecord> account;
    // The address template of a project's page ("urls"."project", ":id" for the id).
    AnswerPart<QString> projectPageTemplate;
    // The download server's base address ("urls"."download").
    AnswerPart<QString> downloadUrl;
    AnswerPart<ProjectListing> projects;

    static DownloadableAnswer read(const nlohmann::ordered_json& answer);
};

// One result of the downloadable-projects poll: the web API's answer, read once, or the
// failure. A failed poll is told apart by hasError() alone, so an answer that itself carries a
// top-level "error" counts as failed too.
class PollResult final {
  public:
    using Json = nlohmann::ordered_json;

    static PollResult fromAnswer(const Json& answer);
    static PollResult fromFailure(std::exception_ptr failure);

    bool hasError() const { return m_failure || m_answerError; }
    // The answer of a successful poll; null for a failed one.
    const DownloadableAnswer* answer() const { return hasError() ? nullptr : m_answer.get(); }
    // The failure itself; null for an answer, also for one that carries its own "error".
    const std::exception_ptr& failure() const { return m_failure; }
    // The failure's kind as listeners and crash reports name it ("InvalidKeyException",
    // "TransportError"...); empty for a success or an answer's own "error".
    QString failureKind() const;
    // The failure's message, the text of an answer's own "error", or empty for a success.
    QString errorMessage() const;
    // The web API refused the key: InvalidKeyException.
    bool isInvalidKey() const;

  private:
    PollResult() = default;

    // Shared by the copies a listener keeps.
    std::shared_ptr<const DownloadableAnswer> m_answer;
    std::optional<QString> m_answerError;
    std::exception_ptr m_failure;
};
