/*
 * Turns the outcome of one poll into a PollResult, either from the JSON answer or from a stored
 * exception. fromAnswer looks for a top-level "error" first and, without one, has
 * DownloadableAnswer read the parts one by one. The failure's kind, its message and the
 * refused-key test are worked out on demand by rethrowing the stored exception.
 */
#include "webapi/pollresult.h"

#include "webapi/swebexceptions.h"

namespace {

// The kind of a failure as listeners and crash reports name it.
const char* failureKind(const std::exception_ptr& failure) {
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
        // RequestTimeoutError derives from TransportError, so its handler must stay ahead of that
        // one; the other way round a timeout would be named "TransportError".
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

DownloadableAnswer DownloadableAnswer::read(const nlohmann::ordered_json& answer) {
    DownloadableAnswer read;
    // Each read is passed as a lambda so that a throw arises inside AnswerPart::read, not here,
    // where it would end the reading of the later parts.
    read.account =
        AnswerPart<AccountRecord>::read([&] { return AccountRecord::fromAnswer(answer); });
    read.projectPageTemplate =
        AnswerPart<QString>::read([&] { return ProjectListing::projectPageTemplate(answer); });
    read.downloadUrl =
        AnswerPart<QString>::read([&] { return ProjectListing::downloadUrl(answer); });
    read.projects =
        AnswerPart<ProjectListing>::read([&] { return ProjectListing::fromAnswer(answer); });
    return read;
}

PollResult PollResult::fromAnswer(const Json& answer) {
    PollResult result;
    if (answer.is_object()) {
        if (const auto error = answer.find("error"); error != answer.end()) {
            // A text is taken without its JSON quotes, anything else is dumped: {"error": null}
            // still fails the poll, with the message "null".
            result.m_answerError = QString::fromStdString(
                error->is_string() ? error->get<std::string>() : error->dump());
            return result;
        }
    }
    result.m_answer = std::make_shared<const DownloadableAnswer>(DownloadableAnswer::read(answer));
    return result;
}

PollResult PollResult::fromFailure(std::exception_ptr failure) {
    PollResult result;
    result.m_failure = std::move(failure);
    return result;
}

QString PollResult::failureKind() const {
    // The "::" is needed because inside this member its own name hides the free function.
    return m_failure ? QString::fromLatin1(::failureKind(m_failure)) : QString();
}

QString PollResult::errorMessage() const {
    if (m_failure)
        return messageOf(m_failure);
    // An empty message does not prove success: {"error": ""} gives one while hasError() is true.
    return m_answerError.value_or(QString());
}

bool PollResult::isInvalidKey() const {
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
