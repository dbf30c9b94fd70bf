// Windows: a folder goes to the shell's open action (Explorer) as a file address. Qt hands
// file addresses to a handler registered for "file" before the shell, which lets the test
// watch what the shell would be given.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include "ui/widgets/desktop.h"

namespace {

class ShellStandIn : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST(DesktopShell, AFolderReachesTheShellWhateverItsName) {
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("Renée's frames/shot 010 é"));
    ShellStandIn shell;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &shell, "open");
    SystemDesktop desktop;
    const bool opened = desktop.openFolder(folder, true);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    EXPECT_TRUE(opened);
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_TRUE(shell.opened[0].isLocalFile()) << qPrintable(shell.opened[0].toString());
    EXPECT_EQ(QDir::toNativeSeparators(shell.opened[0].toLocalFile()),
              QDir::toNativeSeparators(folder));
}

}  // namespace

#include "desktop_shell_windows_test.moc"
