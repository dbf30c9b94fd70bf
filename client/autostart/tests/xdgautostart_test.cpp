/*
 * Checks the XDG autostart entry from both ends: the file that setEnabled writes must pass
 * desktop-file-validate, and its Exec line, decoded by a small launcher-like parser, must give
 * back the program's path and the tray option. The parser undoes the escaping in the reverse order
 * of desktopExecArgument, so a change to one side has to be matched in the other. Further tests
 * cover an entry hidden by the desktop, a folder that cannot be made and the choice of the default
 * folder.
 */
#include "autostart/xdgautostart.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {

// desktop-file-validate's verdict on an entry: empty when it has nothing to say.
std::string validate(const QString& path) {
    QProcess validator;
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    // Also false when the tool could not be started, so a machine without it fails the test.
    if (!validator.waitForFinished(10000))
        return "desktop-file-validate did not answer";
    const QByteArray said = validator.readAllStandardOutput() + validator.readAllStandardError();
    // Output counts as a failure even with exit code 0, so warnings are caught too.
    if (validator.exitCode() != 0 || !said.trimmed().isEmpty())
        return said.toStdString() + " (exit " + std::to_string(validator.exitCode()) + ")";
    return {};
}

// The arguments of an Exec value as a launcher reads them: the string escapes first, then the
// quoting rules, then "%%" as "%".
QStringList execArguments(const QString& line) {
    QString value;
    // Each pair of backslashes becomes one. Four in the file give two here, which the quoting pass
    // below reads as one. Other string escapes are left as they are.
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size() && line[i + 1] == QLatin1Char('\\'))
            ++i;
        value += line[i];
    }
    QStringList arguments;
    QString current;
    // any records that the current argument had quotes, so that "" gives an empty argument instead
    // of none.
    bool quoted = false, any = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Tested before the quote character, so that an escaped quote is kept as text and does not
        // end the quoting.
        if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += value[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            // Several spaces in a row add no empty arguments.
            if (any || !current.isEmpty())
                arguments << current;
            current.clear();
            any = false;
        } else if (c == QLatin1Char('%') && i + 1 < value.size() &&
                   value[i + 1] == QLatin1Char('%')) {
            // Keeps one sign and skips the other: 100%% is read as 100%.
            current += c;
            ++i;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty())
        arguments << current;
    return arguments;
}

// Gives what follows the first "Exec=", a prefix of 5 characters, or an empty string when the
// entry has no such line.
QString execLine(const QString& entry) {
    for (const QString& line : entry.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

// Points XDG_CONFIG_HOME into a temporary folder, so that entries go there and not among the
// user's own. The "config" folder is not created here: setEnabled has to make it, and one test
// puts a file in its place.
class XdgAutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QTemporaryDir m_dir;
};

TEST_F(XdgAutostartTest, TheEntryIsWrittenInTheUsersAutostartFolderAndRemoved) {
    XdgAutostart autostart(QStringLiteral("/usr/bin/TARVOSync"));
    const QString path = m_dir.filePath("config/autostart/tarvosync.desktop");
    EXPECT_EQ(autostart.entryPath(), path);
    EXPECT_FALSE(autostart.isEnabled());

    QString error;
    ASSERT_TRUE(autostart.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(validate(path), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(execArguments(execLine(QString::fromUtf8(file.readAll()))),
              (QStringList{QStringLiteral("/usr/bin/TARVOSync"), QStringLiteral("--minimized")}));

    ASSERT_TRUE(autostart.setEnabled(false, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_TRUE(autostart.setEnabled(false, &error));  // nothing to remove is no failure
}

TEST_F(XdgAutostartTest, ProgramPathsOfEveryKindStartTheSameProgram) {
    // Each path holds something that the escaping must carry through: a space, a dollar sign, a
    // percent sign, a quote, a backslash, backticks with shell signs, or a letter outside ASCII.
    const char* programs[] = {
        "/opt/TARVO Sync/bin/TARVOSync",
        "/home/ann/$HOME/TARVOSync",
        "/home/ann/100%/TARVOSync",
        "/home/ann/a\"b/TARVOSync",
        "/home/ann/back\\slash/TARVOSync",
        "/home/ann/`x`;&|/TARVOSync",
        "/home/zoë/TARVOSync",
    };
    for (const char* program : programs) {
        const QString dir = m_dir.filePath(QStringLiteral("auto%1").arg(&program - programs));
        XdgAutostart autostart(QString::fromUtf8(program), dir);
        QString error;
        ASSERT_TRUE(autostart.setEnabled(true, &error)) << error.toStdString();
        EXPECT_EQ(validate(autostart.entryPath()), "") << program;
        // The decoded path must equal the original character for character, and remain one
        // argument.
        EXPECT_EQ(execArguments(execLine(autostart.entry())),
                  (QStringList{QString::fromUtf8(program), QStringLiteral("--minimized")}))
            << program << "\n"
            << execLine(autostart.entry()).toStdString();
    }
}

TEST_F(XdgAutostartTest, AnEntryTheDesktopTurnedOffCountsAsOff) {
    XdgAutostart autostart(QStringLiteral("/usr/bin/TARVOSync"));
    ASSERT_TRUE(autostart.setEnabled(true, nullptr));
    QFile file(autostart.entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    // Closing flushes the buffered line to disk; isEnabled opens the file anew and would otherwise
    // miss it.
    file.close();
    EXPECT_FALSE(autostart.isEnabled());
    // Switching on replaces the whole file, so the appended Hidden line is gone afterwards.
    ASSERT_TRUE(autostart.setEnabled(true, nullptr));
    EXPECT_TRUE(autostart.isEnabled());
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeMadeIsAnError) {
    QFile blocker(m_dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    XdgAutostart autostart(QStringLiteral("/usr/bin/TARVOSync"));
    QString error;
    // No folder can be made below a plain file, so this stops at mkpath, before an entry is
    // written.
    EXPECT_FALSE(autostart.setEnabled(true, &error));
    EXPECT_NE(error.toStdString().find("could not be created"), std::string::npos)
        << error.toStdString();
    EXPECT_FALSE(autostart.isEnabled());
}

TEST_F(XdgAutostartTest, ARelativeConfigHomeIsIgnored) {
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgAutostart(QStringLiteral("/usr/bin/TARVOSync")).entryPath(),
              QDir::homePath() + QStringLiteral("/.config/autostart/tarvosync.desktop"));
}

}  // namespace
