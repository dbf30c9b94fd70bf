/*
 * Feeds damaged input to a running bridge from two sides and checks each outcome the same way.
 * Well-formed requests and web API answers are varied member by member, and request texts are also
 * damaged at random from a fixed seed. Every variant goes through expectAnswerOrClose, which lets
 * the JSON parser decide whether an answer or a silent close is due. Each test ends with one
 * ordinary exchange, to show that the damage before it left the server working.
 */
#include <gtest/gtest.h>

#include <random>

#include "bridgefixture.h"

// Robustness of the whole request path: whatever a plugin sends and whatever the web API answers,
// the client neither crashes nor leaves a connection hanging; it answers JSON, or closes without
// a word when the request is not JSON.
namespace {

using namespace bridgetest;
using Pointer = ordered_json::json_pointer;

// Twelve values covering each JSON kind. A value may happen to suit the member it replaces, so
// callers cannot assume that the request fails. The large number is the highest unsigned 64-bit
// value, which no signed 64-bit integer holds.
std::vector<ordered_json> wrongKinds() {
    return {nullptr,
            true,
            0,
            -7,
            1.5,
            18446744073709551615ULL,
            "",
            "x\xc3\xa9\xf0\x9f\x8e\xac",
            ordered_json::array(),
            ordered_json::array({1}),
            ordered_json::object(),
            ordered_json{{"a", 1}}};
}

// Lists a member before its own nested members and does not look inside arrays. A value that is
// not an object adds nothing, which ends the recursion.
void collectMembers(const ordered_json& value, const Pointer& at, std::vector<Pointer>& out) {
    if (!value.is_object())
        return;
    for (const auto& [key, member] : value.items()) {
        out.push_back(at / key);
        collectMembers(member, at / key, out);
    }
}

// Every member, nested ones included, removed once and replaced by each wrong kind.
std::vector<ordered_json> mutations(const ordered_json& base) {
    std::vector<Pointer> members;
    collectMembers(base, Pointer(), members);
    std::vector<ordered_json> out;
    for (const Pointer& member : members) {
        ordered_json without = base;
        // For a top-level member the parent pointer is empty and names the whole document, so the
        // erase works there too.
        without[member.parent_pointer()].erase(member.back());
        out.push_back(without);
        for (const ordered_json& kind : wrongKinds()) {
            ordered_json changed = base;
            changed[member] = kind;
            out.push_back(changed);
        }
    }
    return out;
}

class BridgeFuzz : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        file = archive(QStringLiteral("shot.vu3"), 1000).toStdString();
    }

    // One valid request of each shape; the third has no method, which the server labels as legacy.
    // Together they have 11 + 6 + 5 + 2 = 24 members, nested ones included.
    std::vector<ordered_json> requests() const {
        return {
            {{"method", "create_and_upload"},
             {"sweb", {{"renderer_id", 3}, {"priority_id", 2}}},
             {"upload", {{"file_path", file}, {"filename", "Shot One.vu3"}}},
             {"download",
              {{"local_folder", "/renders"}, {"filter", "*.exr"}, {"remote_subfolder", "a"}}}},
            {{"method", "upload_existing_project"},
             {"sweb", {{"project_id", 4821}}},
             {"upload", {{"file_path", file}}},
             {"download", ordered_json::object()}},
            {{"renderer_id", 3},
             {"priority_id", 2},
             {"archive_path", file},
             {"job_name", "Shot.vu3"},
             {"start_sync", true}},
            {{"method", "sweb_get_json"}, {"url", "api/projects/downloadable?secure"}},
        };
    }

    // Sends the text and checks the outcome; gives the answer.
    std::string expectAnswerOrClose(const std::string& text) {
        const bool isJson = ordered_json::accept(text);
        plugin::Call call{{text}};
        call.halfClose = !isJson;  // no need to wait out the second for more
        // Counted before the call, because an unreadable request must add exactly one report. For
        // valid JSON the count is not checked: a request that fails while being handled is
        // answered and may be reported as well.
        const std::size_t reportedBefore = reporter.failures().size();
        const plugin::Reply reply = plugin::serve(server->serverPort(), {call}).front();
        EXPECT_TRUE(reply.connected);
        EXPECT_TRUE(reply.closedByServer) << text;
        if (!isJson) {
            EXPECT_EQ(reply.answer, "") << text;
            EXPECT_EQ(reporter.failures().size(), reportedBefore + 1) << text;
            return reply.answer;
        }
        EXPECT_TRUE(ordered_json::accept(reply.answer)) << text << " -> " << reply.answer;
        // The server escapes everything beyond ASCII, even text quoted from the request, so no
        // byte may have its high bit set.
        for (const char c : reply.answer) {
            EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << reply.answer;
        }
        return reply.answer;
    }

    // Compares the exact answer, so it takes a full round trip: a server still stuck on an earlier
    // connection would fail here.
    void expectStillServing() {
        EXPECT_EQ(rawAsk(R"({"method":"nothing"})"), R"({"error":"Unknown method 'nothing'"})");
    }

    std::string file;
};

TEST_F(BridgeFuzz, WrongKindsForEveryMemberOfEveryRequest) {
    int answered = 0;
    for (const ordered_json& base : requests()) {
        for (const ordered_json& request : mutations(base)) {
            const std::string answer = expectAnswerOrClose(request.dump());
            if (!answer.empty())
                ++answered;
        }
    }
    // Each of the 24 members gives 1 removal and 12 replacements, 312 requests in all. The bound
    // catches a generator that has quietly stopped producing most of them.
    EXPECT_GT(answered, 200);
    expectStillServing();
}

TEST_F(BridgeFuzz, WebApiAnswersOfWrongKinds) {
    const ordered_json validation = {
        {"tuspload", {{"endpoint", tus->endpoint().toStdString()}, {"chunkSize", 65536}}},
        {"metadata", {{"project_id", "4821"}, {"filename", "Shot.vu3"}}}};
    const ordered_json creation = {{"metadata", {{"project_id", 4821}}}};
    std::vector<ordered_json> validations = mutations(validation);
    std::vector<ordered_json> creations = mutations(creation);
    // Whole answers of a wrong kind join the damaged ones: 6 members give 78 + 12 = 90
    // validations, 2 members give 26 + 12 = 38 creations.
    for (const ordered_json& kind : wrongKinds()) {
        validations.push_back(kind);
        creations.push_back(kind);
    }
    const ordered_json request = requests()[0];
    for (const ordered_json& answer : validations) {
        web->onValidate([answer](const FakeWebApi::Seen&) {
            return FakeWebApi::Answer{200, answer.dump()};
        });
        expectAnswerOrClose(request.dump());
    }
    // The last scripted validation must not carry over into the next loop, which varies the
    // creation answer alone.
    web->onValidate({});
    for (const ordered_json& answer : creations) {
        web->onCreate([answer](const FakeWebApi::Seen&) {
            return FakeWebApi::Answer{200, answer.dump()};
        });
        expectAnswerOrClose(request.dump());
    }
    expectStillServing();
}

TEST_F(BridgeFuzz, SeededRandomAndTruncatedJson) {
    // The fixed seed makes a failure repeatable, but only with the same standard library: the
    // engine's sequence is standardised, the distribution's mapping is not.
    std::mt19937 rng(20241215);
    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest size_t.
    const auto below = [&rng](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    std::vector<std::string> texts;
    for (const ordered_json& request : requests())
        texts.push_back(request.dump());
    for (int round = 0; round < 150; ++round) {
        // A fresh copy each round, so damage does not pile up.
        std::string text = texts[below(texts.size())];
        switch (below(5)) {
            case 0:  // cut short
                // The new length is below the old one, so at least one byte goes.
                text.resize(below(text.size()));
                break;
            case 1:  // one byte changed
                text[below(text.size())] = static_cast<char>(below(256));
                break;
            case 2:  // a span removed
                // Removes 0 to 11 bytes, fewer when the text ends first; a round may thus leave
                // the text whole, and it must then be answered.
                text.erase(below(text.size()), below(12));
                break;
            case 3:  // structural characters thrown in
                // The literal holds eight characters once its escapes are read, which is why the
                // index is below 8.
                for (int i = 0; i < 3; ++i)
                    text.insert(below(text.size()), 1, "{}[]\",:\\"[below(8)]);
                break;
            default:  // cut short, then closed properly: may be valid JSON of another shape
                text = text.substr(0, below(text.size())) + "}";
                break;
        }
        SCOPED_TRACE(text);
        expectAnswerOrClose(text);
    }
    expectStillServing();
}

}  // namespace
