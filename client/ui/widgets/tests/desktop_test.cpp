/*
 * Checks, through a desktop that records its requests, when openFolder creates a folder and when
 * it refuses.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "recordingdesktop.h"

namespace {

TEST(Desktop, OpenFolderCreatesItWhenAsked) {
    QTemporaryDir tmp;
    RecordingDesktop desktop;
    const QString missing = tmp.filePath(QStringLiteral("a/b"));

    // Without the flag the missing folder is requested but not made, so the record below holds it
    // twice.
    EXPECT_TRUE(desktop.openFolder(missing));
    EXPECT_FALSE(QDir(missing).exists());
    EXPECT_TRUE(desktop.openFolder(missing, true));
    EXPECT_TRUE(QDir(missing).exists());
    EXPECT_EQ(desktop.folders,
              (QStringList{QDir::toNativeSeparators(missing), QDir::toNativeSeparators(missing)}));
    EXPECT_FALSE(desktop.openFolder(QString()));
}

}  // namespace
