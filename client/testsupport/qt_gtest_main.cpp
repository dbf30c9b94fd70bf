#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "testsettings.h"

#include "failtesthandler.h"
#include "runtests.h"

// Qt modules' tests need an application object and its event loop; widgets run offscreen. A
// failure that reaches the application's exception handlers fails the test.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    isolateSettings(settingsDir.path());
    StderrExceptionHandler log;
    FailTestHandler failTest;
    installExceptionHandlers({&log, &failTest});
    ::testing::InitGoogleMock(&argc, argv);
    return tarvotest::runAllTests();
}
