#include "ui/processlauncher.h"

#include <QProcess>

#include <cstdio>
#include <cstdlib>

ProcessLauncher* ProcessLauncher::s_override = nullptr;

ProcessLauncher& ProcessLauncher::current() {
    static SystemProcessLauncher system;
    return s_override ? *s_override : system;
}

bool ProcessLauncher::startDetached(const QString& program, const QStringList& arguments,
                                    QString* error) {
    return current().start(program, arguments, error);
}

void ProcessLauncher::exitProcess(int code) {
    current().exit(code);
}

bool SystemProcessLauncher::start(const QString& program, const QStringList& arguments,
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

void SystemProcessLauncher::exit(int code) {
    std::fflush(nullptr);
    std::exit(code);
}
