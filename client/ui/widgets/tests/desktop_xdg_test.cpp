// Linux only by nature: the file manager is reached through xdg-open. A stand-in xdg-open
// first on the PATH records what it is given.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ui/widgets/desktop.h"

namespace {

// The quote, spaces, accent, "$HOME" and ";" in the folder name would be split or changed if a
// shell parsed the path on its way.
TEST(DesktopXdg, AFolderReachesXdgOpenAsOneArgumentWhateverItsName) {
    QTemporaryDir tmp;
    const QString record = tmp.filePath(QStringLiteral("opened"));
    const QString standIn = tmp.filePath(QStringLiteral("bin/xdg-open"));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("bin"))));
    {
        // The block closes the script before it is started: Linux refuses to execute a file that
        // is still open for writing.
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Records the argument count, a bar and the first argument. Writing to a .tmp file and
        // renaming it keeps the polling below from reading a half-written record.
        script.write(QStringLiteral(
                         "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(record)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // The child inherits this PATH at launch, so the old one can return right after.
    qputenv("PATH", QFile::encodeName(tmp.filePath(QStringLiteral("bin"))) + ':' + path);
    const QString folder = tmp.filePath(QStringLiteral("Renée's frames/shot 010 $HOME;"));
    SystemDesktop desktop;
    const bool opened = desktop.openFolder(folder, true);
    qputenv("PATH", path);

    EXPECT_TRUE(opened);
    QFile recorded(record);
    for (int waited = 0; waited < 10000 && !recorded.exists(); waited += 50)
        QTest::qWait(50);  // xdg-open is started detached
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), QStringLiteral("1|") + folder);
}

}  // namespace
