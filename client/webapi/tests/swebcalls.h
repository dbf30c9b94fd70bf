/*
 * Lets a test call the web API client as if it were synchronous. Each wrapper gives await a lambda
 * that starts one call with the context and callback it is handed; await then returns the answer's
 * JSON or throws the failure held in the Result.
 */
#pragma once

#include "awaitresult.h"
#include "webapi/swebclient.h"

// Tests only: the web API client's calls, each run to its answer (rethrowing its failure).
namespace swebcalls {

using Json = SwebClient::Json;

template <class Call>
Json await(Call call) {
    return awaitAnswer<SwebClient::Result>(call).take();
}

inline Json getJson(SwebClient& client, const QString& path) {
    return await([&](QObject* c, SwebClient::Callback done) { client.getJson(path, c, done); });
}
inline Json postJson(SwebClient& client, const QString& path, const Json& body) {
    return await(
        [&](QObject* c, SwebClient::Callback done) { client.postJson(path, body, c, done); });
}
// fields is passed on by reference, so the email that the client adds is visible in the test's own
// object.
inline Json createProject(SwebClient& client, Json& fields) {
    return await(
        [&](QObject* c, SwebClient::Callback done) { client.createProject(fields, c, done); });
}
inline Json validateUpload(SwebClient& client, qint64 id, const QString& name) {
    return await(
        [&](QObject* c, SwebClient::Callback done) { client.validateUpload(id, name, c, done); });
}
inline Json getDownloadableProjects(SwebClient& client) {
    return await(
        [&](QObject* c, SwebClient::Callback done) { client.getDownloadableProjects(c, done); });
}

}  // namespace swebcalls
