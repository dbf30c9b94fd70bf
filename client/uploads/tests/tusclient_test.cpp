// The tus client against a fault-injecting endpoint, and its small pure parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>
#include <vector>

#include "faketusserver.h"
#include "releasedfifo.h"
#include "testsupport.h"
#include "uploads/filewindowdevice.h"
#include "uploads/tusmetadata.h"
#include "uploads/tusuploader.h"

namespace tus {
// Names the transport in the test's parameter line instead of its bytes.
void PrintTo(Uploader::PatchTransport transport, std::ostream* os) {
    *os << (transport == Uploader::PatchTransport::Direct ? "Direct" : "AccessManager");
}
}  // namespace tus

using namespace uploadtest;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Five retries after the first attempt, so the sixth failure in a row is final; the short delay
// keeps the failing cases fast.
const tus::RetryPolicy kQuickRetries{5, 10ms};

// Each TEST_P case runs once per PATCH transport, with a folder and an endpoint of its own, so
// recorded requests never mix between cases. The uploader is a local of the test body and is
// therefore gone before the server it talks to.
class TusClient : public ::testing::TestWithParam<tus::Uploader::PatchTransport> {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Writes the bytes and returns the path. The QFile is closed when the function returns, so the
    // content is on disk before an uploader opens it. A second call with the same name replaces
    // the first file.
    QString file(const QByteArray& bytes, const QString& name = "scene.vu3") {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
    // Bytes that show a chunk stored at the wrong place. i * 7 alone would repeat every 256 bytes;
    // the i / 251 term shifts it, so byte 0 is 0 but byte 256 is 1. A byte depends only on its
    // index, so pattern(400) is also the start of pattern(1000).
    static QByteArray pattern(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return bytes;
    }

    QTemporaryDir m_dir;
    FakeTusServer m_server;
    const Json m_metadata = {{"project_id", "4821"}, {"filename", "scene.vu3"}};
};

}  // namespace

// Values are encoded as their text, so the number 4821 gives the same result as the string "4821",
// and false becomes the encoding of "false". An empty string leaves the key and its space, while
// null leaves the bare key. Pairs come out in insertion order, which ordered_json keeps.
TEST(TusMetadata, EveryMemberIsBase64EncodedAsText) {
    const Json metadata = {{"filename", "Forest Flythrough.vu3"},
                           {"project_id", 4821},
                           {"name", "Übersicht ✓"},
                           {"empty", ""},
                           {"none", nullptr},
                           {"flag", false}};
    EXPECT_EQ(tus::encodeMetadata(metadata),
              "filename Rm9yZXN0IEZseXRocm91Z2gudnUz,project_id NDgyMQ==,"
              "name w5xiZXJzaWNodCDinJM=,empty ,none,flag ZmFsc2U=");
    EXPECT_EQ(tus::encodeMetadata(Json::object()), "");
}

// A space separates a key from its value and a comma separates pairs, so neither can be part of a
// key, and a line break would end the header line. Empty and non-ASCII keys are refused as well.
// An array has no keys at all.
TEST(TusMetadata, KeysThatCannotTravelInTheHeaderAreRefused) {
    for (const char* key : {"", "two words", "a,b", "line\r\nX-Injected: 1", "ключ"}) {
        EXPECT_THROW(tus::encodeMetadata(Json{{key, "v"}}), std::invalid_argument) << key;
    }
    EXPECT_THROW(tus::encodeMetadata(Json::array({1, 2})), std::invalid_argument);
}

// The plain course of an upload: 25000 bytes in chunks of 10000 travel as 10000, 10000 and 5000.
// The constructor has already created the upload, so its address, size and offset can be checked
// before upload() sends anything.
TEST_P(TusClient, CreationAndChunksFollowTheProtocol) {
    const QByteArray bytes = pattern(25000);
    QList<qint64> progress;
    WaitingUploader uploader(m_server.endpoint(), file(bytes), m_metadata, 10000, kQuickRetries,
                             [&](qint64 offset) { progress.append(offset); });
    uploader.setPatchTransport(GetParam());

    // A relative Location names a place on the endpoint's server.
    EXPECT_EQ(uploader.url(),
              QUrl(QStringLiteral("http://127.0.0.1:%1/files/4821-a1b2c3").arg(m_server.port())));
    EXPECT_EQ(uploader.fileSize(), 25000);
    EXPECT_EQ(uploader.offset(), 0);
    uploader.upload();

    // Progress comes once per accepted chunk with the new total; creation reports none.
    EXPECT_EQ(progress, (QList<qint64>{10000, 20000, 25000}));
    EXPECT_EQ(uploader.offset(), 25000);
    EXPECT_EQ(m_server.data(), bytes.toStdString());
    const auto requests = m_server.requests();
    // An ASSERT, because the checks below index the requests: 0 is the POST, 1 the HEAD and 2 to 4
    // the PATCHes. A missing request would otherwise be read past the end.
    ASSERT_EQ(m_server.methods(), "POST HEAD PATCH PATCH PATCH");
    EXPECT_EQ(requests[0].uploadLength, "25000");
    EXPECT_EQ(requests[0].uploadMetadata, "project_id NDgyMQ==,filename c2NlbmUudnUz");
    EXPECT_EQ(requests[0].bodySize, 0u);
    for (const auto& r : requests)
        EXPECT_EQ(r.tusResumable, "1.0.0") << r.method;
    const char* offsets[] = {"0", "10000", "20000"};
    const size_t sizes[] = {10000, 10000, 5000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[2 + i].path, "/files/4821-a1b2c3");
        EXPECT_EQ(requests[2 + i].uploadOffset, offsets[i]);
        EXPECT_EQ(requests[2 + i].contentType, "application/offset+octet-stream");
        EXPECT_EQ(requests[2 + i].bodySize, sizes[i]);
    }
}

TEST_P(TusClient, AbsoluteLocationIsTakenAsItIs) {
    // Configured before the uploader is built, since its constructor sends the POST that is
    // answered with this address.
    m_server.configure(
        [&](auto& b) { b.location = m_server.endpoint().toString().toStdString() + "/77-abc"; });
    WaitingUploader uploader(m_server.endpoint(), file("x"), m_metadata, 10);
    uploader.setPatchTransport(GetParam());
    EXPECT_EQ(uploader.url().path(), "/files/77-abc");
}

// One attempt and five retries make six PATCHes, all refused, and the last refusal is what
// upload() throws. The body must arrive unchanged, with its trailing newline. The endpoint keeps
// nothing of a failed chunk here, so the offset stays 0.
TEST_P(TusClient, SixFailedPatchesFailAfterFiveRetriesWithStatusAndBody) {
    m_server.configure([&](auto& b) {
        b.failPatches = 6;
        b.failStatus = 500;
        b.failBody = "disk full\n";
    });
    WaitingUploader uploader(m_server.endpoint(), file(pattern(100)), m_metadata, 50,
                             kQuickRetries);
    uploader.setPatchTransport(GetParam());
    try {
        uploader.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_EQ(e.responseContent(), QByteArray("disk full\n"));
        EXPECT_NE(std::string(e.what()).find("500"), std::string::npos) << e.what();
    }
    // Each retry first asks the endpoint for its offset.
    EXPECT_EQ(m_server.methods(),
              "POST HEAD PATCH HEAD PATCH HEAD PATCH HEAD PATCH HEAD PATCH HEAD PATCH");
    EXPECT_EQ(uploader.offset(), 0);
}

// The other side of the limit: five refusals use up the five retries and the sixth PATCH, the last
// one allowed, stores the file.
TEST_P(TusClient, FivePatchFailuresAreOvercome) {
    m_server.configure([&](auto& b) { b.failPatches = 5; });
    const QByteArray bytes = pattern(100);
    WaitingUploader uploader(m_server.endpoint(), file(bytes), m_metadata, 100, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    uploader.upload();
    EXPECT_EQ(m_server.data(), bytes.toStdString());
}

TEST_P(TusClient, RetryResumesFromTheOffsetTheServerHolds) {
    // The first chunk is refused after the server kept 1234 of its bytes.
    m_server.configure([&](auto& b) {
        b.failPatches = 1;
        b.keepOfFailed = 1234;
    });
    const QByteArray bytes = pattern(30000);
    WaitingUploader uploader(m_server.endpoint(), file(bytes), m_metadata, 10000, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    uploader.upload();

    EXPECT_EQ(m_server.data(), bytes.toStdString());
    const auto requests = m_server.requests();
    // The HEAD after the refusal answers 1234, and the upload goes on from there with full chunks
    // instead of completing the first one: 1234 to 11234, to 21234, and then the last 30000 -
    // 21234 = 8766 bytes.
    ASSERT_EQ(m_server.methods(), "POST HEAD PATCH HEAD PATCH PATCH PATCH");
    EXPECT_EQ(requests[4].uploadOffset, "1234");
    EXPECT_EQ(requests[4].bodySize, 10000u);
    EXPECT_EQ(requests[6].uploadOffset, "21234");
    EXPECT_EQ(requests[6].bodySize, 8766u);
}

// An endpoint may accept a PATCH and hold only part of its body: the next chunk starts at the
// offset it answered, and the upload ends only once it holds every byte.
TEST_P(TusClient, AcceptedChunkStoredInPartGoesOnFromTheServersOffset) {
    struct Case {
        int size;
        qint64 chunkSize;
        int shortPatches;
        size_t keep;
        QList<qint64> progress;
        std::vector<const char*> patchOffsets;
    };
    // In the second case two PATCHes of 10000 bytes are stored only up to 4000 each, giving 4000
    // and 8000. The next is stored whole, giving 18000, and the last carries the remaining 7000
    // bytes.
    const Case cases[] = {
        // One chunk for the whole file, of which the endpoint holds 6 of 10 bytes.
        {10, 10, 1, 6, {6, 10}, {"0", "6"}},
        {25000, 10000, 2, 4000, {4000, 8000, 18000, 25000}, {"0", "4000", "8000", "18000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A server for each case, because creation clears the stored bytes but the list of
        // requests keeps growing.
        FakeTusServer server;
        server.configure([&](auto& b) {
            b.shortPatches = c.shortPatches;
            b.keepOfShort = c.keep;
        });
        const QByteArray bytes = pattern(c.size);
        QList<qint64> progress;
        WaitingUploader uploader(server.endpoint(), file(bytes), m_metadata, c.chunkSize,
                                 kQuickRetries, [&](qint64 offset) { progress.append(offset); });
        uploader.setPatchTransport(GetParam());
        uploader.upload();

        EXPECT_EQ(server.data(), bytes.toStdString());
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(uploader.offset(), c.size);
        // No retry was needed: no request failed.
        std::string methods = "POST HEAD";
        // One PATCH per expected offset and no further HEAD: the offset in the PATCH answer is
        // enough to go on from.
        for (size_t i = 0; i < c.patchOffsets.size(); ++i)
            methods += " PATCH";
        ASSERT_EQ(server.methods(), methods);
        const auto requests = server.requests();
        for (size_t i = 0; i < c.patchOffsets.size(); ++i)
            EXPECT_EQ(requests[2 + i].uploadOffset, c.patchOffsets[i]) << i;
    }
}

// Two chunks of 100 bytes, each refused four times before it is stored. That makes eight failures,
// more than the five retries allowed, so the upload ends well only if an accepted chunk resets the
// count.
TEST_P(TusClient, RetryCountStartsAfreshOnceBytesAreAccepted) {
    // Four failures, progress, four more: never five in a row.
    m_server.configure([&](auto& b) { b.failPatches = 4; });
    const QByteArray bytes = pattern(200);
    int chunks = 0;
    WaitingUploader uploader(m_server.endpoint(), file(bytes), m_metadata, 100, kQuickRetries,
                             [&](qint64) {
                                 // The first progress report comes after the first chunk is
                                 // stored, when the first four failures are used up; configure
                                 // then sets up four more for the second chunk.
                                 if (++chunks == 1)
                                     m_server.configure([&](auto& b) { b.failPatches = 4; });
                                 uploader.setPatchTransport(GetParam());
                             });
    uploader.upload();
    EXPECT_EQ(m_server.data(), bytes.toStdString());
}

TEST_P(TusClient, FailingOffsetRequestsUseUpTheRetriesToo) {
    WaitingUploader uploader(m_server.endpoint(), file(pattern(10)), m_metadata, 10, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    // Must come after the uploader is built: the HEAD that follows the POST belongs to creation
    // and would otherwise use up one of the five failures. The upload then sees a refused PATCH,
    // and each of its five retries ends at a refused HEAD, so the error thrown is the HEAD's 503
    // and not the PATCH's 500.
    m_server.configure([&](auto& b) {
        b.failPatches = 1;
        b.failHeads = 5;
    });
    try {
        uploader.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 503);
    }
    EXPECT_EQ(m_server.methods(), "POST HEAD PATCH HEAD HEAD HEAD HEAD HEAD");
}

// The endpoint stores the whole chunk but answers with an offset that is no number. The uploader
// asks by HEAD, learns that all 10 bytes are held, and finishes without sending them again.
TEST_P(TusClient, InvalidOffsetInAPatchAnswerIsCheckedWithTheServer) {
    m_server.configure([&](auto& b) { b.patchAnswerOffset = "abc"; });
    const QByteArray bytes = pattern(10);
    WaitingUploader uploader(m_server.endpoint(), file(bytes), m_metadata, 10, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    uploader.upload();
    EXPECT_EQ(m_server.methods(), "POST HEAD PATCH HEAD");
    EXPECT_EQ(uploader.offset(), 10);
    EXPECT_EQ(m_server.data(), bytes.toStdString());
}

// The constructor throws the creation's failure. The spaces and the newline around the body check
// that it is handed on untrimmed.
TEST_P(TusClient, RefusedCreationCarriesStatusAndBody) {
    m_server.configure([&](auto& b) {
        b.createStatus = 413;
        b.createBody = "  too large \n";
    });
    try {
        WaitingUploader uploader(m_server.endpoint(), file("x"), m_metadata, 10);
        uploader.setPatchTransport(GetParam());
        FAIL() << "the creation succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 413);
        EXPECT_EQ(e.responseContent(), QByteArray("  too large \n"));
    }
}

TEST_P(TusClient, UnreachableEndpointIsAFailureWithoutStatus) {
    // The inner scope starts a server to obtain a port, and its end stops the server, so
    // connecting to that port is refused.
    QUrl deadEndpoint;  // a port that nothing listens on any more
    {
        FakeTusServer other;
        deadEndpoint = other.endpoint();
    }
    try {
        WaitingUploader uploader(deadEndpoint, file("x"), m_metadata, 10);
        uploader.setPatchTransport(GetParam());
        FAIL() << "the creation succeeded";
    } catch (const tus::CommunicationError& e) {
        // No answer arrived, so there is neither a status nor a body, as opposed to an answer
        // whose body is empty.
        EXPECT_FALSE(e.statusCode());
        EXPECT_FALSE(e.responseContent());
    }
}

TEST_P(TusClient, CreationWithoutLocationIsAFailure) {
    // The endpoint still answers 201, but with an empty Location value, which leaves the upload
    // without an address.
    m_server.configure([&](auto& b) { b.location = ""; });
    EXPECT_THROW(WaitingUploader(m_server.endpoint(), file("x"), m_metadata, 10),
                 tus::CommunicationError);
}

TEST_P(TusClient, MissingFileFailsBeforeAnyRequest) {
    EXPECT_THROW(
        WaitingUploader(m_server.endpoint(), m_dir.filePath("missing.vu3"), m_metadata, 10),
        tus::FileError);
    // An empty list shows that the file is checked before the POST, so no upload is left behind on
    // the server.
    EXPECT_EQ(m_server.methods(), "");
}

// Only regular files are read: a FIFO would hold the upload's thread in open() until a writer
// came, and a device or a folder is no archive. Each fails at once, before any request.
TEST_P(TusClient, FilesThatAreNotRegularFailBeforeAnyRequest) {
    struct Case {
        QString path;
        const char* kind;
    };
    std::vector<Case> cases;
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.vu3"));
    cases.push_back({m_dir.filePath("folder.vu3"), "a folder"});
#ifdef Q_OS_UNIX
    const ReleasedFifo fifo(m_dir.filePath("fifo.vu3"));
    ASSERT_TRUE(fifo.created());
    cases.push_back({m_dir.filePath("fifo.vu3"), "a FIFO"});
    // Unlike a missing file, /dev/null opens without trouble, so only a look at the kind of file
    // can refuse it.
    cases.push_back({QStringLiteral("/dev/null"), "a device"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            WaitingUploader uploader(m_server.endpoint(), c.path, m_metadata, 10);
            FAIL() << "the upload was created, of " << uploader.fileSize() << " bytes";
        } catch (const tus::FileError& e) {
            // The message names the path and the kind, for example "<path> is a folder, not a
            // regular file".
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.path.toStdString() + " is " + c.kind +
                                                       ", not a regular file"));
        }
    }
    EXPECT_EQ(m_server.methods(), "");
}

#ifdef Q_OS_UNIX
// Each chunk opens the file anew: a FIFO put in its place between two chunks is not read either.
TEST_P(TusClient, AFifoSwappedInDuringTheUploadIsNotRead) {
    const QString path = file(pattern(1000));
    WaitingUploader uploader(m_server.endpoint(), path, m_metadata, 400, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    // The swap comes after creation, which needs the regular file, and before the first chunk, so
    // the endpoint ends up holding no bytes.
    ASSERT_TRUE(QFile::remove(path));
    const ReleasedFifo fifo(path);
    ASSERT_TRUE(fifo.created());
    try {
        uploader.upload();
        FAIL() << "the upload ended";
    } catch (const tus::FileError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("is a FIFO, not a regular file"));
    }
    EXPECT_EQ(m_server.data(), "");
}
#endif

TEST_P(TusClient, FileThatShrankDuringTheUploadFailsWithoutRetries) {
    const QString path = file(pattern(1000));
    WaitingUploader uploader(m_server.endpoint(), path, m_metadata, 400, kQuickRetries);
    uploader.setPatchTransport(GetParam());
    // With chunks of 400 the first one still fits into the 600 bytes left. The second would cover
    // 400 to 800 and meets the end of the file at 600, so the endpoint keeps only the first 400
    // bytes.
    QFile::resize(path, 600);
    EXPECT_THROW(uploader.upload(), tus::FileError);
    EXPECT_EQ(m_server.data(), pattern(400).toStdString());
}

// With nothing to send there is no PATCH, yet progress is still reported once, with 0, and
// upload() returns normally.
TEST_P(TusClient, EmptyFileIsReportedUploadedAtOnce) {
    QList<qint64> progress;
    WaitingUploader uploader(m_server.endpoint(), file(""), m_metadata, 10, kQuickRetries,
                             [&](qint64 offset) { progress.append(offset); });
    uploader.setPatchTransport(GetParam());
    uploader.upload();
    EXPECT_EQ(progress, QList<qint64>{0});
    EXPECT_EQ(m_server.methods(), "POST HEAD");
    EXPECT_EQ(m_server.requests()[0].uploadLength, "0");
}

TEST_P(TusClient, NonPositiveChunkSizeIsRefused) {
    EXPECT_THROW(WaitingUploader(m_server.endpoint(), file("x"), m_metadata, 0),
                 std::invalid_argument);
}

TEST(FileWindowDevice, ReadsOnlyItsWindowAndSeeksWithinIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef");
    f.close();

    // The window covers bytes 4 to 11 of the file, "456789ab". Positions count from the window's
    // start, so seek(2) leads to file byte 6, and read(100) stops at the window's end after six
    // bytes.
    tus::FileWindowDevice window(path, 4, 8);
    ASSERT_TRUE(window.open(QIODevice::ReadOnly));
    EXPECT_FALSE(window.isSequential());
    EXPECT_EQ(window.size(), 8);
    EXPECT_EQ(window.read(3), "456");
    EXPECT_EQ(window.readAll(), "789ab");
    EXPECT_TRUE(window.atEnd());
    ASSERT_TRUE(window.seek(2));
    EXPECT_EQ(window.read(100), "6789ab");
    // Position 9 lies beyond the window's 8 bytes. A refused seek or a read cut at the window's
    // end does not count as a failure.
    EXPECT_FALSE(window.seek(9));
    EXPECT_FALSE(window.failed());
}

TEST(FileWindowDevice, FileShorterThanTheWindowIsAReadFailure) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
    f.close();

    // The window asks for bytes 6 to 15 but the file ends after byte 9, so four bytes can be read.
    // The next read gives -1 and not 0, so that a shortened file is not taken for the end of the
    // window.
    tus::FileWindowDevice window(path, 6, 10);
    ASSERT_TRUE(window.open(QIODevice::ReadOnly));
    EXPECT_EQ(window.read(4), "6789");
    char c;
    EXPECT_EQ(window.read(&c, 1), -1);
    EXPECT_TRUE(window.failed());
    EXPECT_FALSE(window.errorString().isEmpty());

    // A missing file is noticed when the window is opened, and a mode that includes writing is
    // refused even for a file that exists.
    tus::FileWindowDevice missing(dir.filePath("none"), 0, 1);
    EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
    EXPECT_FALSE(tus::FileWindowDevice(path, 0, 1).open(QIODevice::ReadWrite));
}

// Without this the TEST_P cases would not run at all. The lambda supplies the suffix of each
// test's name, as in Transports/TusClient.EmptyFileIsReportedUploadedAtOnce/Direct; suffixes must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transports, TusClient,
                         ::testing::Values(tus::Uploader::PatchTransport::Direct,
                                           tus::Uploader::PatchTransport::AccessManager),
                         [](const auto& info) {
                             return info.param == tus::Uploader::PatchTransport::Direct
                                        ? "Direct"
                                        : "AccessManager";
                         });
