/*
 * Feeds literal JSON through two static JsonHandler functions and compares what comes back: the
 * upload name that resolveFilename derives, and the error answer that handleHttpException builds
 * from a failed request. Each function has a table of cases run by one parameterised test, so a
 * new rule needs only a new row. The tables hold JSON as text and the tests parse it with
 * ordered_json, which keeps the members in the order they are written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "webapi/swebexceptions.h"
#include "bridge/jsonhandler.h"

using nlohmann::ordered_json;

// Both calls are static, so the tests need no JsonHandler object; they go through this struct
// rather than naming JsonHandler themselves.
struct JsonHandlerInternals {
    static QString resolveFilename(const ordered_json& upload) {
        return JsonHandler::resolveFilename(upload);
    }
    static ordered_json handleHttpException(const HttpStatusError& error) {
        return JsonHandler::handleHttpException(error);
    }
};

namespace {

struct NameCase {
    const char* upload;  // the upload block
    const char* resolved;
};

class ResolveFilename : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResolveFilename, ShortensTheStemAndKeepsTheExtension) {
    const NameCase& c = GetParam();
    // The rows are raw literals, so a doubled backslash in them is a JSON escape; parse turns it
    // into the single one of a Windows path.
    EXPECT_EQ(JsonHandlerInternals::resolveFilename(ordered_json::parse(c.upload)).toStdString(),
              c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveFilename,
    ::testing::Values(
        NameCase{R"({"file_path":"C:\\jobs\\Warehouse_Lights_Pass_002.vu3"})",
                 "Wareh_Light_Pass_002.vu3"},
        NameCase{R"({"file_path":"/home/a/Forest Flythrough Camera B.vu3"})",
                 "Forest_Flyth_Camer_B.vu3"},
        NameCase{R"({"file_path":"D:scene.vu3"})", "scene.vu3"},
        // Only a drive's ":" ends a component; elsewhere it is part of the name.
        NameCase{R"({"file_path":"/Users/a/Shot:v2.vu3"})", "Shot_v2.vu3"},
        NameCase{R"({"file_path":"C:\\jobs\\Shot:v2.vu3"})", "Shot_v2.vu3"},
        NameCase{R"({"file_path":"Shot:v2.vu3"})", "Shot_v2.vu3"},
        NameCase{R"({"file_path":"1:scene.vu3"})", "1_scene.vu3"},
        NameCase{R"({"file_path":"x","filename":"Forest Flythrough Camera B.vu3"})",
                 "Forest_Flyth_Camer_B.vu3"},
        NameCase{R"({"file_path":"C:\\a\\ignored.vu3","filename":null})", "ignored.vu3"},
        NameCase{R"({"file_path":"x","filename":".vu3"})", "_vu3"},
        NameCase{R"({"file_path":"x","filename":"..vu3"})", "__vu3"},
        NameCase{R"({"file_path":"x","filename":"a.b.c"})", "a_b.c"},
        NameCase{R"({"file_path":"x","filename":"noextension"})", "noextension"},
        // A dot before the last separator does not start an extension.
        NameCase{R"({"file_path":"x","filename":"shots.v2/final"})", "shots_v2_final"},
        NameCase{R"({"file_path":"x","filename":"shots/final.vu3"})", "shots_final.vu3"},
        NameCase{R"({"file_path":"x","filename":"shot."})", "shot."},
        NameCase{R"({"file_path":"C:\\jobs\\"})", ""}));

struct HttpCase {
    const char* body;
    const char* error;  // the expected error text; "OWN" for the refusal's own text
    bool hasDetails;
};

class HandleHttpException : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HandleHttpException, BuildsTheAnswer) {
    const HttpCase& c = GetParam();
    const HttpStatusError error(422, QByteArray(c.body), QStringLiteral("HTTP 422 for POST x"));
    const ordered_json answer = JsonHandlerInternals::handleHttpException(error);
    const std::string expected = std::string(c.error) == "OWN" ? "HTTP 422 for POST x" : c.error;
    EXPECT_EQ(answer.at("error"), expected);
    EXPECT_EQ(answer.contains("details"), c.hasDetails);
    if (c.hasDetails) {
        // Parsed only in this branch: the bodies without details are not valid JSON, and parse
        // would throw on them.
        EXPECT_EQ(answer["details"], ordered_json::parse(c.body));
    }
    // ordered_json iterates in insertion order, so this requires "error" to be put in before
    // "details".
    EXPECT_EQ(answer.begin().key(), "error");
}

// The message comes first unless it is the generic sentence, then the texts of errors, all joined
// by a colon and a space. Without a text as message the refusal's own text is used, even if errors
// is filled. Gathering stops at the first misfit: of "A", 3, "B" only A is kept. Details depend
// only on the body being valid JSON, so [1,2] is attached too, while HTML is not.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HandleHttpException,
    ::testing::Values(
        HttpCase{R"({"message":"The given data was invalid.","errors":{"f":["A"],"g":["B","C"]}})",
                 "A: B: C", true},
        HttpCase{R"({"message":"M","errors":{"f":["A"],"g":["B","C"]}})", "M: A: B: C", true},
        // The body's own member order, not sorted.
        HttpCase{
            R"({"message":"The given data was invalid.","errors":{"zeta":["Z"],"alpha":["A"]}})",
            "Z: A", true},
        HttpCase{R"({"message":"M"})", "M", true},
        HttpCase{R"({"message":"The given data was invalid."})", "", true},
        HttpCase{R"({"message":"The given data was invalid.","errors":{"f":[]}})", "", true},
        HttpCase{R"({"errors":{"f":["A"]}})", "OWN", true},
        HttpCase{R"({"message":7})", "OWN", true}, HttpCase{R"([1,2])", "OWN", true},
        HttpCase{R"("text")", "OWN", true},
        // Not an object of arrays of texts: what was gathered so far stays.
        HttpCase{R"({"message":"M","errors":["A"]})", "M", true},
        HttpCase{R"({"message":"M","errors":{"f":["A"],"g":"B"}})", "M: A", true},
        HttpCase{R"({"message":"M","errors":{"f":["A",3,"B"]}})", "M: A", true},
        HttpCase{"<html>Bad gateway</html>", "OWN", false}, HttpCase{"", "OWN", false},
        HttpCase{"{\"message\":\"\xff\"}", "OWN", false}));

}  // namespace
