/*
 * Starts the fake downloader through the process class and asks the operating system which
 * priority the child got, and whether the client's own is untouched. The fixture hands the child
 * its script through the environment, which has to be set before the start because a child
 * inherits it at that moment. Windows is asked for the priority class, other systems through /proc
 * and the ionice tool.
 */
#include "downloads/downloaderprocess.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

// A downloader stand-in that waits for one byte on its input, so that it is there to be looked at.
class DownloaderProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QFile script(m_dir.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("read 1\n");
        // Closing flushes the script to disk before the child can open it.
        script.close();
        qputenv("FAKE_GRABER_SCRIPT", script.fileName().toUtf8());
        qunsetenv("FAKE_GRABER_RECORD");
        m_process.start(QStringLiteral(FAKE_GRABER_PATH), QStringList());
        ASSERT_TRUE(m_process.waitForStarted(10000)) << m_process.errorString().toStdString();
    }

    void TearDown() override {
        // The byte satisfies the script's "read 1", so the child can end by itself; it is killed
        // only if that takes over ten seconds.
        m_process.write("x");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    QTemporaryDir m_dir;
    DownloaderProcess m_process;
};

#ifdef _WIN32

// Returns 0 when the process cannot be opened; no priority class has that value, so the comparison
// fails.
DWORD priorityClassOf(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return 0;
    const DWORD priorityClass = GetPriorityClass(process);
    CloseHandle(process);
    return priorityClass;
}

TEST_F(DownloaderProcessTest, RunsBelowNormalWhileTheClientStaysNormal) {
    EXPECT_EQ(priorityClassOf(m_process.processId()),
              static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

#else

// The nice value of a process from /proc/PID/stat (its 19th field; the name, in parentheses,
// may hold spaces).
int niceOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -100;
    // The text after the last ")" and its space begins with field 3, so field 19 is at index 19 -
    // 3 = 16. The fallback of -100 lies outside the nice range of -20 to 19.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields from the 3rd on: the nice value is the 19th.
    return fields.size() > 16 ? fields.at(16).toInt() : -100;
}

std::string ioniceOf(qint64 pid) {
    QProcess ionice;
    ionice.start(QStringLiteral("ionice"), {QStringLiteral("-p"), QString::number(pid)});
    if (!ionice.waitForFinished(10000))
        return "ionice did not answer";
    return ionice.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(DownloaderProcessTest, RunsAtNiceTenAndTheLowestBestEffortDiskLevel) {
    EXPECT_EQ(niceOf(m_process.processId()), DownloaderProcess::kNiceValue);
    EXPECT_EQ(ioniceOf(m_process.processId()), "best-effort: prio 7");
}

// Does without the fixture, whose SetUp would already have started a child before the first
// readings are taken.
TEST(DownloaderProcessClientTest, TheClientKeepsItsOwnPriority) {
    const qint64 self = QCoreApplication::applicationPid();
    const int niceBefore = niceOf(self);
    const std::string ioBefore = ioniceOf(self);
    DownloaderProcess process;
    process.start(QStringLiteral(FAKE_GRABER_PATH), QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    EXPECT_EQ(niceOf(self), niceBefore);
    EXPECT_EQ(ioniceOf(self), ioBefore);
    process.kill();
    process.waitForFinished(10000);
}

#endif

}  // namespace
