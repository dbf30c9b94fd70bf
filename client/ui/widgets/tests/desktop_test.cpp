#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "recordingdesktop.h"

namespace {

TEST(Desktop, OpenFolderCreatesItWhenAsked) {
    QTemporaryDir tmp;
    RecordingDesktop desktop;
    const QString missing = tmp.filePath(QStringLiteral("a/b"));

    EXPECT_TRUE(Desktop::openFolder(missing));
    EXPECT_FALSE(QDir(missing).exists());
    EXPECT_TRUE(Desktop::openFolder(missing, true));
    EXPECT_TRUE(QDir(missing).exists());
    EXPECT_EQ(desktop.folders,
              (QStringList{QDir::toNativeSeparators(missing), QDir::toNativeSeparators(missing)}));
    EXPECT_FALSE(Desktop::openFolder(QString()));
}

}  // namespace
