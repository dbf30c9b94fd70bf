#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "webapi/projectrecord.h"

namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// A complete record, built anew by each call, so a test can break its copy without affecting
// another case.
Json record() {
    return {{"id", 4821},
            {"filename", "Forest.vu3"},
            {"status", "finished"},
            {"rendered_for_sec", 1800},
            {"safe_amount", 12.5},
            {"authorization", "Bearer x"},
            {"download_folders", Json::array({{{"name", "Images"}}, {{"name", "Passes"}}})}};
}

TEST(ProjectRecordTest, ReadsEveryMemberTheClientUses) {
    const ProjectRecord project = ProjectRecord::fromJson(record());
    EXPECT_EQ(project.id, 4821);
    EXPECT_EQ(project.filename, "Forest.vu3");
    EXPECT_EQ(project.status, "finished");
    EXPECT_EQ(project.renderedForSec, 1800.0);
    EXPECT_EQ(project.safeAmount, 12.5);
    EXPECT_EQ(project.safeAmountAsReceived, "12.5");
    EXPECT_EQ(project.authorization, "Bearer x");
    EXPECT_EQ(project.downloadFolders, (QStringList{"Images", "Passes"}));
    EXPECT_TRUE(project.startProblem.isEmpty());

    Json whole = record();
    // An integer must keep its own spelling: 7 is kept as "7", not as "7.0".
    whole["safe_amount"] = 7;
    EXPECT_EQ(ProjectRecord::fromJson(whole).safeAmountAsReceived, "7");
}

// A null, a text, an object and an absent member all give an empty optional instead of an
// exception, unlike the members tested below.
TEST(ProjectRecordTest, RenderedForIsNoneUnlessANumber) {
    for (const Json& value : {Json(nullptr), Json("soon"), Json::object()}) {
        Json r = record();
        r["rendered_for_sec"] = value;
        EXPECT_FALSE(ProjectRecord::fromJson(r).renderedForSec) << value.dump();
    }
    Json absent = record();
    absent.erase("rendered_for_sec");
    EXPECT_FALSE(ProjectRecord::fromJson(absent).renderedForSec);
}

TEST(ProjectRecordTest, AShownMemberMissingOrMistypedIsAClearError) {
    struct Case {
        const char* member;
        Json value;  // null: the member is left out
        const char* message;
    };
    // The id has to be read first, because the later messages name the project by it. When the id
    // itself is missing or is the text "4821", the message speaks of "a project" without a number.
    const Case cases[] = {
        {"id", nullptr, "a project has no member \"id\""},
        {"id", "4821", "the member \"id\" of a project is not a number"},
        {"filename", nullptr, "project 4821 has no member \"filename\""},
        {"filename", 5, "the member \"filename\" of project 4821 is not a text"},
        {"status", nullptr, "project 4821 has no member \"status\""},
        {"status", 5, "the member \"status\" of project 4821 is not a text"},
        {"safe_amount", nullptr, "project 4821 has no member \"safe_amount\""},
        {"safe_amount", "12", "the member \"safe_amount\" of project 4821 is not a number"},
    };
    for (const Case& c : cases) {
        Json r = record();
        // Null marks removal in this table, so a member that is present but null is not covered by
        // these cases.
        if (c.value.is_null())
            r.erase(c.member);
        else
            r[c.member] = c.value;
        try {
            ProjectRecord::fromJson(r);
            ADD_FAILURE() << "read " << r.dump();
        } catch (const ProjectRecordError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(ProjectRecord::fromJson(Json::array()), ProjectRecordError);
}

// These defects must not stop the record from being read. The filename stays usable, while
// authorization and downloadFolders are both empty even if just one of them was at fault.
TEST(ProjectRecordTest, WhatOnlyAStartNeedsIsKeptAsTheStartsProblem) {
    const std::vector<std::pair<std::function<void(Json&)>, const char*>> cases = {
        {[](Json& r) { r.erase("authorization"); }, "project 4821 has no member \"authorization\""},
        {[](Json& r) { r["download_folders"] = "Images"; },
         "the member \"download_folders\" of project 4821 is not a list"},
        {[](Json& r) { r["download_folders"][0].erase("name"); },
         "a download folder of project 4821 has no member \"name\""},
    };
    for (const auto& [breakage, message] : cases) {
        Json r = record();
        breakage(r);
        const ProjectRecord project = ProjectRecord::fromJson(r);
        EXPECT_EQ(project.filename, "Forest.vu3");
        EXPECT_EQ(project.startProblem, message);
        EXPECT_TRUE(project.authorization.isEmpty());
        EXPECT_TRUE(project.downloadFolders.isEmpty());
    }
}

TEST(ProjectListTest, ReadsTheIdsOrFailsAndKeepsEachRecordsFailureForItsReader) {
    Json broken = record();
    broken.erase("filename");
    const Json answer = {{"projects", Json::array({record(), broken})},
                         {"urls", {{"project", "https://farm/app/projects/:id"}}}};
    const ProjectListing list = ProjectListing::fromAnswer(answer);
    EXPECT_EQ(list.ids, (std::vector<qint64>{4821, 4821}));
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.records[0].value().filename, "Forest.vu3");
    EXPECT_THROW(list.records[1].value(), ProjectRecordError);
    EXPECT_EQ(ProjectListing::projectPageTemplate(answer), "https://farm/app/projects/:id");
    try {
        ProjectListing::downloadUrl(answer);
        ADD_FAILURE();
    } catch (const ProjectRecordError& e) {
        EXPECT_THAT(e.what(), HasSubstr("has no member \"download\""));
    }

    EXPECT_THROW(ProjectListing::fromAnswer(Json::object()), ProjectRecordError);
    EXPECT_THROW(ProjectListing::fromAnswer(Json{{"projects", "none"}}), ProjectRecordError);
    EXPECT_THROW(ProjectListing::fromAnswer(Json{{"projects", Json::array({{{"filename", "a"}}})}}),
                 ProjectRecordError);
}

}  // namespace
