/*
 * Turns the program's arguments into one CommandLine value, which either carries the settings of a
 * run or a finished answer to print. Parsing starts from a default object and returns at the first
 * thing that settles the matter: a parser error, help, version, then the checks on stray arguments
 * and option combinations. m_exitCode tells the two outcomes apart: it is set together with
 * m_output or m_error and stays empty when the program is to run. So endsAtOnce() has to be asked
 * before the mode, the key file or the minimised start mean anything.
 */
#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "base/appsettings.h"

namespace {

// The same number as HeadlessRun::kNeedsTheUser, so the exit code alone does not tell a mistyped
// option from a missing key.
constexpr int kUsageError = 2;

const char* const kDescription =
    "Keeps a local folder in step with the rendered frames of each project on the render farm,\n"
    "and sends scene archives to the farm when a 3D-application plugin asks for it.\n"
    "\n"
    "Modes:\n"
    "  TARVOSync             the windowed client, which lives in the system tray.\n"
    "  TARVOSync --headless  the same without a window, for a machine without a desktop:\n"
    "                        polls the farm, downloads every project that auto-download or a\n"
    "                        plugin asks for into the default download folders, serves the\n"
    "                        plugins, logs to ~/TarvoSync/tarvosync.log, and stops its\n"
    "                        downloads and ends on SIGTERM or Ctrl+C.";

// The usage line of the help names the program as Qt's application object knows it.
QString helpText(QCommandLineParser& parser, const QStringList& arguments) {
    // Qt allows one application object at a time, so an existing one is used as it is.
    if (QCoreApplication::instance())
        return parser.helpText();
    // Qt keeps references to argc and argv, so the name, the count and the array are locals
    // declared before the application, which makes them outlive it.
    QByteArray name = arguments.value(0, QStringLiteral("TARVOSync")).toLocal8Bit();
    int argc = 1;
    char* argv[] = {name.data(), nullptr};
    // Lives only until the help text is built; afterwards instance() is null again and the caller
    // is free to make its own application.
    const QCoreApplication app(argc, argv);
    return parser.helpText();
}

}  // namespace

CommandLine CommandLine::parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parse(arguments);
}

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // Not addHelpOption(): its --help-all would offer Qt's own options, which are not taken.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Runs without a window; needs no display. The API key is the one stored "
                       "by a login in the window (the system's credential store), or the one "
                       "in --key-file."));
    const QCommandLineOption keyFile(
        QStringLiteral("key-file"),
        QStringLiteral("With --headless: reads the API key from <file>, a file that only its "
                       "owner may read or write (chmod 600)."),
        QStringLiteral("file"));
    const QCommandLineOption minimized(
        QStringLiteral("minimized"),
        QStringLiteral("Starts in the system tray without showing the window, as the start at "
                       "log-in does; on a desktop without a tray, minimised."));
    parser.addOptions({help, version, headless, keyFile, minimized});

    CommandLine command;
    // Returns a copy of the command as it stands. The settings are assigned only at the end of
    // parse(), so a mistake leaves them at their defaults.
    const auto mistake = [&command](const QString& text) {
        command.m_error = text + QStringLiteral("\nTry 'TARVOSync --help'.");
        command.m_exitCode = kUsageError;
        return command;
    };
    // Fails on an unknown option, or on --key-file as the last word with no value. Unlike
    // process(), parse() leaves the printing and the exit to the caller.
    if (!parser.parse(arguments))
        return mistake(parser.errorText());
    // Tested before the combinations, so "-h --headless" or "--help stray" still prints the help.
    if (parser.isSet(help)) {
        command.m_output = helpText(parser, arguments);
        command.m_exitCode = 0;
        return command;
    }
    if (parser.isSet(version)) {
        command.m_output = QStringLiteral("TARVOSync %1\n").arg(appsettings::version());
        command.m_exitCode = 0;
        return command;
    }
    if (!parser.positionalArguments().isEmpty())
        return mistake(QStringLiteral("Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(keyFile) && !parser.isSet(headless))
        return mistake(QStringLiteral("--key-file is only read with --headless."));
    // "--key-file=" passes the parser with an empty value. Let through, it would read as no key
    // file at all and select the credential store.
    if (parser.isSet(keyFile) && parser.value(keyFile).isEmpty())
        return mistake(QStringLiteral("--key-file needs the name of a file."));
    if (parser.isSet(minimized) && parser.isSet(headless))
        return mistake(QStringLiteral("--minimized is for the window, not --headless."));
    command.m_mode = parser.isSet(headless) ? Mode::Headless : Mode::Windows;
    command.m_minimized = parser.isSet(minimized);
    command.m_keyFile = parser.value(keyFile);
    return command;
}

// Does not end the process itself: the caller has to return the code from main. For a command that
// is to run, it prints nothing and gives 0.
int CommandLine::printAndExit() const {
    if (!m_output.isEmpty()) {
        std::fputs(m_output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!m_error.isEmpty())
        std::fprintf(stderr, "TARVOSync: %s\n", m_error.toLocal8Bit().constData());
    return m_exitCode.value_or(0);
}
