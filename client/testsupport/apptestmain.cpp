#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/appcontext.h"
#include "apptestcontext.h"
#include "failtesthandler.h"
#include "runtests.h"
#include "testsettings.h"

namespace {
AppContext* g_context = nullptr;
}

AppContext& testAppContext() {
    return *g_context;
}

// Window tests need the client's own application context (resources, exception handlers);
// widgets run offscreen and the settings store lives in a folder of the test's own. A failure
// that reaches the exception handlers fails the test.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AppContextConfig config;
    config.packaged = false;
    config.version = QStringLiteral("1.2.3");
    config.environment = QStringLiteral("test");
    config.resourceFolders = QStringList{QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/resources")};
    config.extraHandlers = {std::make_shared<FailTestHandler>()};
    AppContext context(argc, argv, config);
    g_context = &context;

    QTemporaryDir settingsDir;
    isolateSettings(settingsDir.path());

    ::testing::InitGoogleMock(&argc, argv);
    return tarvotest::runAllTests();
}
