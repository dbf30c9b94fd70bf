/*
 * Starts a detached process through QProcess with its standard input on the null device, and ends
 * the application by making its event loop return the given code.
 */
#include "updates/processlauncher.h"

#include <QCoreApplication>
#include <QProcess>

bool SystemProcessLauncher::startDetached(const QString& program, const QStringList& arguments,
                                          QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

void SystemProcessLauncher::quit(int code) {
    QCoreApplication::exit(code);
}
