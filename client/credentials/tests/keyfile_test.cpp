/*
 * Runs KeyFile::read() on real files in temporary directories, varying their content, mode, type
 * and owner, then puts an ApiKeyStore on top of a key read that way. Ordinary files come from
 * writeFile(), and a refusal is recognised by a fragment of its message. The last test follows the
 * store through load, store and clear, then reads the file back to see that its bytes are
 * unchanged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "awaitresult.h"
#include "credentials/apikeystore.h"
#include "credentials/keyfile.h"
#include "credentials/keyfilecredentialstore.h"

namespace {

// The table test also searches refusal messages for this text, so it must not occur in them or in
// a temporary path by chance.
constexpr char kSecret[] = "k3y-0f-the-farm";

// The mode is set by chmod after the content is written, because the process umask has a say in
// the mode of a newly created file. A failed step is recorded by EXPECT and the path is still
// returned; ASSERT cannot be used in a function that returns a value.
QString writeFile(const QTemporaryDir& dir, const QByteArray& content, mode_t mode) {
    const QString path = dir.filePath(QStringLiteral("api.key"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

// One row of the table. Exactly one of key and error is set, and the loop picks its branch by key
// alone.
struct Case {
    const char* name;
    QByteArray content;
    mode_t mode;
    const char* key;    // nullptr: refused
    const char* error;  // a part of the message of a refusal
};

TEST(KeyFile, OnlyTheOwnersOwnFileIsRead) {
    const QByteArray secret(kSecret);
    // One byte over the limit is the smallest size that must be refused.
    const QByteArray large(KeyFile::kMaxSize + 1, 'k');
    const Case cases[] = {
        {"owner only", secret + "\n", 0600, kSecret, nullptr},
        {"owner read only", secret, 0400, kSecret, nullptr},
        {"blanks around the key", "  \t" + secret + " \r\n\n", 0600, kSecret, nullptr},
        {"group may read", secret, 0640, nullptr, "open to other users (permissions 0640)"},
        {"others may read", secret, 0604, nullptr, "open to other users (permissions 0604)"},
        {"group may write", secret, 0620, nullptr, "open to other users (permissions 0620)"},
        {"others may only run it", secret, 0601, nullptr, "chmod 600"},
        {"empty", "", 0600, nullptr, "is empty"},
        {"blanks only", " \n\t\n", 0600, nullptr, "is empty"},
        {"two lines", secret + "\nsecond\n", 0600, nullptr, "more than one line"},
        {"too large", large, 0600, nullptr, "larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per row: writeFile() always uses the same file name, and a 0400 file
        // left by an earlier row could not be reopened for writing by an ordinary user.
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.content, c.mode);
        const KeyFile::Result result = KeyFile(path).read();
        if (c.key) {
            EXPECT_TRUE(result.ok()) << result.error.toStdString();
            EXPECT_EQ(result.key, QString::fromUtf8(c.key));
        } else {
            EXPECT_FALSE(result.ok());
            EXPECT_TRUE(result.key.isEmpty());
            EXPECT_TRUE(result.error.contains(path)) << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.error)))
                << result.error.toStdString();
            // A refusal must not quote what it found in the file. This has force for the rows
            // whose content holds the secret, such as the permission rows and "two lines".
            EXPECT_FALSE(result.error.contains(QString::fromUtf8(kSecret)));
        }
    }
}

// Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
// blocking open would hang the test instead of failing it.
TEST(KeyFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Owner-only bits, so that the refusal can only come from the file type and not from the
    // permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);

    for (const QString& path : {pipe, folder}) {
        SCOPED_TRACE(path.toStdString());
        const KeyFile::Result result = KeyFile(path).read();
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.error.contains(QStringLiteral("is not a regular file")))
            << result.error.toStdString();
    }
    const KeyFile::Result missing = KeyFile(dir.filePath(QStringLiteral("none"))).read();
    EXPECT_TRUE(missing.error.startsWith(QStringLiteral("cannot open the key file")))
        << missing.error.toStdString();
}

TEST(KeyFile, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner takes root";
    QTemporaryDir dir;
    // The mode stays acceptable, which leaves the owner as the only ground for refusal.
    const QString path = writeFile(dir, kSecret, 0600);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const KeyFile::Result result = KeyFile(path).read();
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.contains(QStringLiteral("belongs to another user")))
        << result.error.toStdString();
}

TEST(KeyFileCredentialStore, GivesTheKeyAndNeverTouchesTheFile) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, kSecret, 0600);
    QSettings settings(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    // The credential store is given the key text and not the path, and the settings file lies in
    // the temporary directory, away from the user's own settings.
    ApiKeyStore keys(std::make_unique<KeyFileCredentialStore>(KeyFile(path).read().key), settings);

    // Spins the event loop until the store is idle, or gives false after 5000 ms. It must follow
    // each store() and clear(), or the checks would look at an unfinished operation.
    const auto settle = [&keys] { return QTest::qWaitFor([&] { return !keys.isBusy(); }, 5000); };
    EXPECT_EQ(awaitAnswer<QString>([&](QObject* context, std::function<void(QString)> done) {
                  keys.load(context, [done](const QString& key) { done(key); });
              }),
              QString::fromUtf8(kSecret));
    keys.store(QStringLiteral("typed"));  // refused by the store: for this run only
    ASSERT_TRUE(settle());
    EXPECT_FALSE(keys.remembersKey());
    keys.clear();  // as after a refused key
    ASSERT_TRUE(settle());
    EXPECT_TRUE(keys.remembersKey()) << "forgetting is done, for this run";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(kSecret));
}

}  // namespace
