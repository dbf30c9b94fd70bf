/*
 * Runs a program as a detached process through QProcess and ends this process through the C
 * library.
 */
#include "ui/processlauncher.h"

#include <QProcess>

#include <cstdio>
#include <cstdlib>

bool SystemProcessLauncher::startDetached(const QString& program, const QStringList& arguments,
                                          QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The child reads end of file at once instead of sharing this process's input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

void SystemProcessLauncher::exitProcess(int code) {
    std::fflush(nullptr);
    std::exit(code);
}
