// TARVOSync: the mode from the command line and the log, then the windowed run, or with
// --headless the same services without a window.
#include <QString>
#include <cstdio>

#include "app/commandline.h"
#include "app/headlessrun.h"
#include "app/windowedrun.h"
#include "base/logger.h"

int main(int argc, char** argv) {
    const CommandLine command = CommandLine::parse(argc, argv);
    if (command.endsAtOnce())  // --help, --version or a mistake
        return command.printAndExit();
    QString error;
    if (!tarvolog::initLogging(&error)) {
        std::fprintf(stderr, "TARVOSync: cannot open the log: %s\n", qPrintable(error));
        return 1;
    }
    if (command.mode() == CommandLine::Mode::Headless)
        return runHeadless(argc, argv, command);
    return runWindowed(argc, argv, command);
}
