/*
 * Gives a poll's answer and its failure one common shape, so that listeners can read either as
 * JSON. A failure is kept twice: as an "error" record for reading and as the exception itself,
 * which isInvalidKey() and errorMessage() consult first. The type of a stored exception can be
 * learned only by rethrowing it, hence the local try blocks.
 */
#include "webapi/pollresult.h"

#include "webapi/swebexceptions.h"

namespace {

// The kind of a failure as listeners and crash reports name it.
const char* failureKind(const std::exception_ptr& failure) {
    // The first matching clause wins, so a type derived from another one listed must stand above
    // it.
    try {
        std::rethrow_exception(failure);
    } catch (const InvalidKeyException&) {
        return "InvalidKeyException";
    } catch (const EmptySafeException&) {
        return "EmptySafeException";
    } catch (const HttpStatusError&) {
        return "HttpStatusError";
    } catch (const UnknownStatusError&) {
        return "UnknownStatusError";
    } catch (const RequestTimeoutError&) {
        return "RequestTimeoutError";
    } catch (const TransportError&) {
        return "TransportError";
    } catch (const JsonDecodeError&) {
        return "JsonDecodeError";
    } catch (...) {
        return "Exception";
    }
}

QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

}  // namespace

PollResult PollResult::fromAnswer(Json answer) {
    return PollResult(std::move(answer), nullptr);
}

PollResult PollResult::fromFailure(std::exception_ptr failure) {
    Json record = Json::object();
    record["error"] = {{"type", failureKind(failure)},
                       {"message", messageOf(failure).toStdString()}};
    return PollResult(std::move(record), std::move(failure));
}

QString PollResult::errorMessage() const {
    if (m_failure)
        return messageOf(m_failure);
    // Also protects the lookup below: operator[] on a const JSON object requires the key to exist.
    if (!hasError())
        return {};
    const Json& error = m_json["error"];
    // A text is returned without quotes; anything else as its JSON, so {"code":7} becomes
    // {"code":7}.
    return QString::fromStdString(error.is_string() ? error.get<std::string>() : error.dump());
}

bool PollResult::isInvalidKey() const {
    // Rethrowing a null exception_ptr is undefined, so answers must leave here.
    if (!m_failure)
        return false;
    try {
        std::rethrow_exception(m_failure);
    } catch (const InvalidKeyException&) {
        return true;
    } catch (...) {
        return false;
    }
}
