// The Windows source through the system's own calls (under wine in the Windows pass): a window
// of the test's own in front names the test's program, the last input has a time, and the
// session's lock notifications reach the source's hidden window.
#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFileInfo>

#include "activity/activitysource.h"

namespace {

HWND showWindowInFront() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ActivitySourceTestWindow";
    RegisterClassExW(&windowClass);
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, L"in front", WS_OVERLAPPEDWINDOW, 10, 10, 300,
                        200, nullptr, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    return window;
}

TEST(WindowsActivitySourceTest, TheForegroundWindowNamesItsProgram) {
    const auto source = createSystemActivitySource();
    HWND window = showWindowInFront();
    ASSERT_NE(window, nullptr);
    const ActivitySample sample = source->sample();
    EXPECT_EQ(sample.status, ActivitySample::Status::Ok);
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_EQ(sample.activeProcess.toStdString(),
              QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
    ASSERT_TRUE(sample.sinceLastInput.has_value());
    EXPECT_GE(sample.sinceLastInput->count(), 0);
    DestroyWindow(window);
}

TEST(WindowsActivitySourceTest, TheSessionsLockNotificationsAreFollowed) {
    const auto source = createSystemActivitySource();
    HWND hidden = FindWindowW(L"TARVOSyncActivitySource", nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_EQ(source->sample().locked, std::optional<bool>(false));
    SendMessageW(hidden, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1);
    EXPECT_EQ(source->sample().locked, std::optional<bool>(true));
    SendMessageW(hidden, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1);
    EXPECT_EQ(source->sample().locked, std::optional<bool>(false));
}

}  // namespace
