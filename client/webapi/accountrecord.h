#pragma once

#include <QJsonValue>
#include <QString>

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

#include "webapi/answerpart.h"

// The account part of a downloadable-projects answer lacks a member or holds a wrong one.
class AccountRecordError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The account's balance and the page where it is topped up.
struct AccountSafe {
    double amount = 0;
    QString refillUrl;

    // The amount may be a number or a text holding one; anything else throws
    // AccountRecordError, as does a missing "urls"."refill".
    static AccountSafe fromAnswer(const nlohmann::ordered_json& answer);
};

// The account that owns the key, as a successful poll names it.
struct AccountRecord {
    QString email;
    // The account's id as the answer gives it (any JSON value); null when it gives none.
    QJsonValue id;
    // Its balance, or why the answer's balance cannot be shown: the account stands without it.
    AnswerPart<AccountSafe> safe;

    // Throws AccountRecordError without "account"."email".
    static AccountRecord fromAnswer(const nlohmann::ordered_json& answer);
};
