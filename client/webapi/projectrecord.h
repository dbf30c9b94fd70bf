#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "webapi/answerpart.h"

// A record of the downloadable-projects answer lacks a member or holds one of the wrong type.
// The message names the member and, where it is known, the project.
class ProjectRecordError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One project of the downloadable-projects answer, read once into plain values.
//
// What the project list shows (id, file name, status, cost) must be there for the record to be
// read at all. What only a downloader's start needs (authorization, download folders) is read
// too, but a record that lacks it still shows: its start fails with startProblem.
struct ProjectRecord {
    qint64 id = 0;
    QString filename;
    // "inprogress", "finished", "removed" or any other text the web API sends.
    QString status;
    double safeAmount = 0;
    // The cost as the answer wrote it: 12.5 stays 12.5, 7 stays 7.
    QString safeAmountAsReceived;
    // Seconds since the rendering finished; none while null, absent or not a number.
    std::optional<double> renderedForSec;
    QString authorization;
    QStringList downloadFolders;
    // Why a downloader cannot start from this record; empty when it can.
    QString startProblem;

    bool operator==(const ProjectRecord&) const = default;

    // Throws ProjectRecordError when a member that the list shows is missing or mistyped.
    static ProjectRecord fromJson(const nlohmann::ordered_json& record);
};

// The projects of a downloadable-projects answer, read once: every project's id, and each
// record in full or the failure of reading it, which a merge meets where it reaches the record.
struct ProjectListing {
    // The ids in the order of the answer (a repeated id stands as often as it is listed).
    std::vector<qint64> ids;
    // The records, in the same order.
    std::vector<AnswerPart<ProjectRecord>> records;

    // Throws ProjectRecordError without a list of projects or when a project has no id.
    static ProjectListing fromAnswer(const nlohmann::ordered_json& answer);
    // The address template of a project's page ("urls"."project"); throws ProjectRecordError.
    static QString projectPageTemplate(const nlohmann::ordered_json& answer);
    // The download server's base address ("urls"."download"); throws ProjectRecordError.
    static QString downloadUrl(const nlohmann::ordered_json& answer);
};
