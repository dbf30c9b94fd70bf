#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "webapi/accountrecord.h"

namespace {

using Json = nlohmann::ordered_json;

Json answer(const Json& account, const Json& urls = {{"refill", "https://farm/refill"}}) {
    return {{"account", account}, {"urls", urls}};
}

TEST(AccountRecordTest, ReadsTheEmailAndTheIdAsGiven) {
    const AccountRecord account =
        AccountRecord::fromAnswer(answer({{"email", "a@example.com"}, {"id", 77}, {"safe", 1}}));
    EXPECT_EQ(account.email, "a@example.com");
    EXPECT_EQ(account.id, QJsonValue(77));
    EXPECT_EQ(account.safe.value().amount, 1);
    // An account whose safe cannot be read stands; the safe's failure waits for its reader.
    const AccountRecord withoutSafe = AccountRecord::fromAnswer(answer({{"email", "a@b"}}));
    EXPECT_EQ(withoutSafe.email, "a@b");
    EXPECT_THROW(withoutSafe.safe.value(), AccountRecordError);
    EXPECT_TRUE(AccountRecord::fromAnswer(answer({{"email", "a@b"}})).id.isNull());
    EXPECT_EQ(AccountRecord::fromAnswer(answer({{"email", "a@b"}, {"id", "u-1"}})).id,
              QJsonValue("u-1"));
    EXPECT_THROW(AccountRecord::fromAnswer(answer({{"id", 77}})), AccountRecordError);
    EXPECT_THROW(AccountRecord::fromAnswer(answer({{"email", 5}})), AccountRecordError);
}

TEST(AccountRecordTest, TheSafeIsANumberOrATextHoldingOne) {
    struct Case {
        Json safe;
        double amount;
    };
    for (const Case& c : {Case{12.5, 12.5}, Case{10, 10}, Case{"25.5", 25.5}, Case{-3.2, -3.2}}) {
        const AccountSafe safe =
            AccountSafe::fromAnswer(answer({{"email", "a@b"}, {"safe", c.safe}}));
        EXPECT_EQ(safe.amount, c.amount) << c.safe.dump();
        EXPECT_EQ(safe.refillUrl, "https://farm/refill");
    }
    // "inf" stands for texts that common conversions such as strtod accept although they give no
    // finite amount.
    for (const Json& bad : {Json("lots"), Json(nullptr), Json::array(), Json("inf")}) {
        try {
            AccountSafe::fromAnswer(answer({{"email", "a@b"}, {"safe", bad}}));
            ADD_FAILURE() << bad.dump();
        } catch (const AccountRecordError& e) {
            EXPECT_EQ(std::string(e.what()), "the safe amount is not a number: " + bad.dump());
        }
    }
    // A valid amount is not enough: without urls.refill the safe is refused.
    EXPECT_THROW(AccountSafe::fromAnswer(answer({{"email", "a@b"}, {"safe", 1}}, Json::object())),
                 AccountRecordError);
}

}  // namespace
