/*
 * Turns a parsed JSON answer into an account record. The helpers throw AccountRecordError, with a
 * text naming what is wrong, at the first missing or wrongly typed member. The email is required
 * and the id optional, while the balance is read as a part of its own whose failure is kept in the
 * record instead of thrown.
 */
#include "webapi/accountrecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) {
    throw AccountRecordError(message);
}

// The result refers into the given object, so it must not outlive the answer.
const Json& member(const Json& object, const char* name, const char* where) {
    if (!object.is_object())
        fail(std::string(where) + " is not an object");
    const auto found = object.find(name);
    if (found == object.end())
        fail(std::string(where) + " has no member \"" + name + "\"");
    return *found;
}

QString textMember(const Json& object, const char* name, const char* where) {
    const Json& value = member(object, name, where);
    if (!value.is_string())
        fail(std::string("the member \"") + name + "\" of " + where + " is not a text");
    return QString::fromStdString(value.get<std::string>());
}

// A JSON value as Qt's JSON (for the crash-report user).
QJsonValue toQJson(const Json& value) {
    // Wrapped in an array because a Qt JSON document holds an array or an object at its top: 7
    // travels as [7] and is taken out again.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump()));
    return doc.array().at(0);
}

double amountOf(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    bool ok = false;
    const double amount =
        value.is_string() ? QString::fromStdString(value.get<std::string>()).toDouble(&ok) : 0;
    if (!ok || !std::isfinite(amount))
        fail("the safe amount is not a number: " + value.dump());
    return amount;
}

}  // namespace

AccountRecord AccountRecord::fromAnswer(const Json& answer) {
    const Json& account = member(answer, "account", "the answer");
    AccountRecord record;
    record.email = textMember(account, "email", "the account");
    const auto id = account.find("id");
    if (id != account.end())
        record.id = toQJson(*id);
    // read() calls the lambda at once, so capturing the answer by reference is sound.
    record.safe =
        AnswerPart<AccountSafe>::read([&answer] { return AccountSafe::fromAnswer(answer); });
    return record;
}

AccountSafe AccountSafe::fromAnswer(const Json& answer) {
    const Json& account = member(answer, "account", "the answer");
    AccountSafe safe;
    safe.amount = amountOf(member(account, "safe", "the account"));
    // "urls" stands beside "account" in the answer, not inside it.
    safe.refillUrl = textMember(member(answer, "urls", "the answer"), "refill", "the urls");
    return safe;
}
