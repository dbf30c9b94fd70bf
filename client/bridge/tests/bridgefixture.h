/*
 * Gives each test a running bridge with its own temporary folder, tus server, fake web API and
 * client, plus helpers to ask and to check. SetUp builds them in order of need: the web API takes
 * the tus endpoint, the client takes the web API's address, and the bridge takes the client.
 * Requests then travel over a real socket, and expectUploaded compares what the tus server stored
 * with the local file.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "bridgestack.h"
#include "webapi/swebclient.h"
#include "fakewebapi.h"
#include "pluginclient.h"
#include "tusserver.h"

namespace bridgetest {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

inline constexpr const char* kVersion = "1.2.3";
inline constexpr const char* kEmail = "artist@example.com";

// The whole bridge as the dashboard builds it, over a real socket, with a fake web API and the
// real tus server behind it.
class BridgeTest : public ::testing::Test, protected BridgeStack {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("tus"));
        tus = std::make_unique<TusServer>(dir.filePath(QStringLiteral("tus")), kTusMaxSize);
        ASSERT_TRUE(tus->start()) << "the tus test server did not start";
        web = std::make_unique<FakeWebApi>(tus->endpoint().toStdString());

        sweb = std::make_unique<SwebClient>(QStringLiteral("key"), web->baseUrl(), reporter);
        sweb->setDefaultEmail(QString::fromLatin1(kEmail));
        startBridge(*sweb, dir.filePath(QStringLiteral("settings.ini")),
                    dir.filePath(QStringLiteral("projects")), QString::fromLatin1(kVersion));
        settings->setDefaultFilter(QStringLiteral("*.exr"));
        settings->setDefaultRemoteSubfolder(QStringLiteral("beauty"));
    }
    // The bridge was given *sweb, and this class's members are destroyed before its BridgeStack
    // base, so the bridge is stopped here while sweb still exists.
    void TearDown() override { stopBridge(); }

    // A local archive of `size` bytes with a recognisable pattern.
    QString archive(const QString& name, qint64 size = 200000) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(static_cast<int>(size), '\0');
        // The pattern repeats only every 251 bytes, as 251 is prime. A chunk of 65536 bytes is 25
        // more than a multiple of 251, so chunks stored in the wrong order do not match.
        for (qint64 i = 0; i < size; ++i)
            bytes[static_cast<int>(i)] = static_cast<char>(i * 31 % 251);
        file.write(bytes);
        return path;
    }

    std::string rawAsk(const std::string& request) {
        return plugin::ask(server->serverPort(), request).answer;
    }
    ordered_json ask(const ordered_json& request) {
        const std::string answer = rawAsk(request.dump());
        EXPECT_FALSE(answer.empty()) << "no answer to " << request.dump();
        // An empty answer fails the test without ending it; null is returned because parsing empty
        // text would throw.
        return answer.empty() ? ordered_json() : ordered_json::parse(answer);
    }

    // Waits until the upload has arrived and checks that its bytes and metadata are intact.
    void expectUploaded(const ordered_json& record, const QString& localPath,
                        const std::string& filename) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitUploaded(record));
        const QString stored = tus->storedFile(record.at("id").get<qint64>());
        ASSERT_FALSE(stored.isEmpty());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files.
        EXPECT_TRUE(readFile(stored) == readFile(localPath));
        const ordered_json info =
            ordered_json::parse(readFile(stored + QStringLiteral(".json")).toStdString());
        EXPECT_EQ(info["metadata"]["uploader_name"], "tarvosync");
        EXPECT_EQ(info["metadata"]["uploader_version"], kVersion);
        EXPECT_EQ(info["metadata"]["filename"], filename);
    }

    static constexpr qint64 kTusMaxSize = 4 * 1024 * 1024;
    QTemporaryDir dir;
    std::unique_ptr<TusServer> tus;
    std::unique_ptr<FakeWebApi> web;
    std::unique_ptr<SwebClient> sweb;
};

}  // namespace bridgetest
