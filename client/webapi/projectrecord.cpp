/*
 * Reads the parsed answer into project records, checking the presence and type of the members it
 * needs before taking their values. The helpers throw ProjectRecordError with a text that names
 * the member and its owner. Strictness falls in three steps: a missing project list or id fails
 * the whole listing, a missing member that the list shows fails one record, and a missing start
 * member only fills startProblem.
 */
#include "webapi/projectrecord.h"

#include <QLocale>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

QString jsonText(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Names the record in messages: "project 42", or "a project" before its id is known.
QString owner(const std::optional<qint64>& id) {
    return id ? QStringLiteral("project %1").arg(*id) : QStringLiteral("a project");
}

[[noreturn]] void fail(const QString& message) {
    throw ProjectRecordError(message.toStdString());
}

// The result refers into object, which must outlive it. A member that holds null counts as present
// here; the caller's type check is what refuses it.
const Json& member(const Json& object, const char* name, const QString& where) {
    if (!object.is_object())
        fail(QStringLiteral("%1 is not an object").arg(where));
    const auto found = object.find(name);
    if (found == object.end())
        fail(QStringLiteral("%1 has no member \"%2\"").arg(where, QLatin1String(name)));
    return *found;
}

QString textMember(const Json& object, const char* name, const QString& where) {
    const Json& value = member(object, name, where);
    if (!value.is_string())
        fail(QStringLiteral("the member \"%1\" of %2 is not a text")
                 .arg(QLatin1String(name), where));
    return jsonText(value);
}

qint64 idOf(const Json& record) {
    const Json& id = member(record, "id", owner(std::nullopt));
    if (!id.is_number())
        fail(QStringLiteral("the member \"id\" of a project is not a number"));
    return id.get<qint64>();
}

// A number as the record holds it: 12.5 stays 12.5, 12 stays 12.
QString numberAsReceived(const Json& value) {
    // Floats take the fewest digits that read back as the same double, so 0.1 gives "0.1".
    // Integers bypass double, which would round some of those beyond 2^53.
    if (value.is_number_float())
        return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    return QString::fromStdString(value.dump());
}

// The members that only a downloader's start reads; a problem is kept for that start.
void readStartMembers(const Json& record, const QString& where, ProjectRecord& into) {
    try {
        into.authorization = textMember(record, "authorization", where);
        const Json& folders = member(record, "download_folders", where);
        if (!folders.is_array())
            fail(QStringLiteral("the member \"download_folders\" of %1 is not a list").arg(where));
        for (const Json& folder : folders)
            into.downloadFolders << textMember(folder, "name",
                                               QStringLiteral("a download folder of ") + where);
    } catch (const ProjectRecordError& e) {
        // Drops what was stored before the failure: when the second of two folders has no "name",
        // the authorization and the first folder are already in the record.
        into.authorization.clear();
        into.downloadFolders.clear();
        into.startProblem = QString::fromUtf8(e.what());
    }
}

}  // namespace

ProjectRecord ProjectRecord::fromJson(const Json& record) {
    ProjectRecord project;
    // The id is read first so that the messages of later failures can say "project 42".
    project.id = idOf(record);
    const QString where = owner(project.id);
    project.filename = textMember(record, "filename", where);
    const Json& amount = member(record, "safe_amount", where);
    if (!amount.is_number())
        fail(QStringLiteral("the member \"safe_amount\" of %1 is not a number").arg(where));
    project.safeAmount = amount.get<double>();
    project.safeAmountAsReceived = numberAsReceived(amount);
    project.status = textMember(record, "status", where);
    // Looked up without member(), which would throw when it is absent. The record is known to be
    // an object, since idOf() has passed.
    const auto renderedFor = record.find("rendered_for_sec");
    if (renderedFor != record.end() && renderedFor->is_number())
        project.renderedForSec = renderedFor->get<double>();
    readStartMembers(record, where, project);
    return project;
}

ProjectListing ProjectListing::fromAnswer(const Json& answer) {
    const Json& projects = member(answer, "projects", QStringLiteral("the answer"));
    if (!projects.is_array())
        fail(QStringLiteral("the member \"projects\" of the answer is not a list"));
    ProjectListing listing;
    listing.ids.reserve(projects.size());
    // The ids get a pass of their own, outside AnswerPart, so [{"id": 1}, {}] throws here for the
    // whole listing. With [{"id": 1}] alone, ids holds 1 and the record's part keeps the failure:
    // project 1 has no member "filename".
    for (const Json& project : projects)
        listing.ids.push_back(idOf(project));
    listing.records.reserve(projects.size());
    for (const Json& project : projects)
        listing.records.push_back(AnswerPart<ProjectRecord>::read(
            [&project] { return ProjectRecord::fromJson(project); }));
    return listing;
}

QString ProjectListing::projectPageTemplate(const Json& answer) {
    return textMember(member(answer, "urls", QStringLiteral("the answer")), "project",
                      QStringLiteral("the answer's \"urls\""));
}

// Independent of projectPageTemplate(): "urls" without "download" throws here, while a "project"
// text beside it can still be read.
QString ProjectListing::downloadUrl(const Json& answer) {
    return textMember(member(answer, "urls", QStringLiteral("the answer")), "download",
                      QStringLiteral("the answer's \"urls\""));
}
