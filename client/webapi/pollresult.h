#pragma once

#include <QString>

#include <exception>
#include <nlohmann/json.hpp>

// One result of the downloadable-projects poll: the web API's answer, or an error record whose
// only member "error" holds the failure. A failed poll is told apart by the presence of "error"
// alone, so an answer that itself carries a top-level "error" counts as failed too.
class PollResult final {
  public:
    using Json = nlohmann::ordered_json;

    static PollResult fromAnswer(Json answer);
    // The record's "error" holds the failure's kind and message: {"type": ..., "message": ...}.
    static PollResult fromFailure(std::exception_ptr failure);

    bool hasError() const { return m_json.is_object() && m_json.contains("error"); }
    // The answer, or the error record.
    const Json& json() const { return m_json; }
    // The failure itself; null for an answer, also for one that carries its own "error".
    const std::exception_ptr& failure() const { return m_failure; }
    // The failure's message, the text of an answer's own "error", or empty for a success.
    QString errorMessage() const;
    // The web API refused the key: InvalidKeyException.
    bool isInvalidKey() const;

  private:
    PollResult(Json json, std::exception_ptr failure)
        : m_json(std::move(json)), m_failure(std::move(failure)) {}

    Json m_json;
    std::exception_ptr m_failure;
};
