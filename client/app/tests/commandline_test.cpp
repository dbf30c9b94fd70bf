/*
 * Checks how argument lists are read and what is printed for those that end at once. A table
 * covers the accepted combinations and the mistakes, comparing the settings for commands that run,
 * and the exit code and output streams for the others. A second test looks into the help text. No
 * Qt application may exist around these tests, since parsing has to work without one and leave
 * none behind.
 */
#include "app/commandline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// Which fields count depends on endsAtOnce: exitCode is compared only when it is true, and mode,
// keyFile and minimized only when it is false.
struct Case {
    QStringList arguments;  // after the program's name
    bool endsAtOnce;
    int exitCode;  // when it ends at once
    CommandLine::Mode mode;
    const char* keyFile;
    bool minimized = false;
};

TEST(CommandLine, TellsTheModeOrWhyNothingRuns) {
    using Mode = CommandLine::Mode;
    // The two rows with a nameless key file take different paths: "--key-file" fails in Qt's
    // parser, "--key-file=" in the check for an empty value.
    const Case cases[] = {
        {{}, false, 0, Mode::Windows, ""},
        {{"--headless"}, false, 0, Mode::Headless, ""},
        {{"--headless", "--key-file", "/etc/tarvo/key"},
         false,
         0,
         Mode::Headless,
         "/etc/tarvo/key"},
        {{"--key-file=k", "--headless"}, false, 0, Mode::Headless, "k"},
        {{"--help"}, true, 0, Mode::Windows, ""},
        {{"-h", "--headless"}, true, 0, Mode::Windows, ""},
        {{"--version"}, true, 0, Mode::Windows, ""},
        {{"--key-file", "k"}, true, 2, Mode::Windows, ""},
        {{"--headless", "--key-file"}, true, 2, Mode::Windows, ""},
        {{"--headless", "--key-file="}, true, 2, Mode::Windows, ""},
        {{"--headles"}, true, 2, Mode::Windows, ""},
        {{"--headless", "stray"}, true, 2, Mode::Windows, ""},
        {{"--minimized"}, false, 0, Mode::Windows, "", true},
        {{"--minimized", "--headless"}, true, 2, Mode::Windows, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The program's name goes first because the parser skips the first element; without it,
        // the option under test would be skipped.
        const CommandLine command =
            CommandLine::parse(QStringList{QStringLiteral("TARVOSync")} + c.arguments);
        EXPECT_EQ(command.endsAtOnce(), c.endsAtOnce);
        if (c.endsAtOnce) {
            // Capturing starts right before the call, so that both streams hold only what
            // printAndExit() writes.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ(command.printAndExit(), c.exitCode);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            // Help and version on stdout; a mistake on stderr with the way to the help.
            EXPECT_EQ(out.empty(), c.exitCode != 0) << out;
            EXPECT_EQ(err.find("Try 'TARVOSync --help'.") != std::string::npos, c.exitCode != 0)
                << err;
        } else {
            EXPECT_EQ(command.mode(), c.mode);
            EXPECT_EQ(command.keyFile(), QString::fromUtf8(c.keyFile));
            EXPECT_EQ(command.startsMinimized(), c.minimized);
        }
    }
    // No Qt application was left behind: main makes the one the mode asks for.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(CommandLine, HelpListsTheModesAndOptions) {
    // With no application object, the name in the usage line has to come from the first element of
    // this list.
    const CommandLine command = CommandLine::parse(QStringList{"TARVOSync", "--help"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(command.printAndExit(), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    // Looks for fragments instead of the whole text, so Qt's wrapping and column widths do not
    // matter.
    for (const char* part :
         {"Usage: TARVOSync [options]", "Modes:", "TARVOSync --headless", "--key-file <file>",
          "chmod 600", "--minimized", "--version", "--help"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

}  // namespace
