// Windows: the foreground window's process, the time of the last input (GetLastInputInfo) and
// the session's lock notifications, which reach a hidden window of the source's own.
#include <windows.h>
#include <wtsapi32.h>

#include <QFileInfo>

#include "activity/activitysource.h"

namespace {

constexpr wchar_t kWindowClass[] = L"TARVOSyncActivitySource";

// Two of the answers are fetched afresh in each sample(): the foreground process and the idle
// time. The lock is different: Windows reports its changes as messages to m_window, so m_locked
// holds the last one received. Those messages are handled on the thread that created the window,
// while it dispatches messages; create and sample the source on that thread.
class WindowsActivitySource final : public ActivitySource {
  public:
    WindowsActivitySource() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowsActivitySource::windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass);  // fails harmlessly when a second source registers it
        // A top-level window that is never shown: the session's notifications go to such windows.
        m_window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                   nullptr, windowClass.hInstance, nullptr);
        if (m_window) {
            // Lets the static window procedure find this object. Messages sent while
            // CreateWindowExW is still running come before this line and find a null pointer,
            // which the procedure checks for.
            SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            m_lockNotifications = WTSRegisterSessionNotification(m_window, NOTIFY_FOR_THIS_SESSION);
        }
    }

    ~WindowsActivitySource() override {
        if (m_window) {
            // The registration belongs to the window handle, so it is ended while the window still
            // exists.
            if (m_lockNotifications)
                WTSUnRegisterSessionNotification(m_window);
            DestroyWindow(m_window);
        }
    }

    // The window holds a pointer to this very object and the destructor destroys the window, so a
    // copy would share a handle that it must not own.
    WindowsActivitySource(const WindowsActivitySource&) = delete;
    WindowsActivitySource& operator=(const WindowsActivitySource&) = delete;

    ActivitySample sample() override {
        ActivitySample sample;
        sample.status = ActivitySample::Status::Ok;
        sample.activeProcess = foregroundProcess();
        LASTINPUTINFO input{};
        input.cbSize = sizeof input;
        // Both values are 32-bit millisecond tick counts, and the unsigned subtraction stays right
        // when the counter wraps after about 49.7 days: input at 4294967000 and a count of 704 now
        // give 1000 ms.
        if (GetLastInputInfo(&input))
            sample.sinceLastInput = std::chrono::milliseconds(GetTickCount() - input.dwTime);
        // Without the registration m_locked would stay false whatever happens, so the lock is left
        // unknown instead.
        if (m_lockNotifications)
            sample.locked = m_locked;
        return sample;
    }

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_WTSSESSION_CHANGE) {
            auto* source =
                reinterpret_cast<WindowsActivitySource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (source && wParam == WTS_SESSION_LOCK)
                source->m_locked = true;
            else if (source && wParam == WTS_SESSION_UNLOCK)
                source->m_locked = false;
            // Other session changes, such as a remote connect, end here too and leave m_locked as
            // it was.
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static QString foregroundProcess() {
        HWND window = GetForegroundWindow();
        if (!window)
            return {};
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (!pid)
            return {};
        // The limited right is enough for the image name and is granted for more processes than
        // full query access. If even this is refused, the name is empty, as for no window.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process)
            return {};
        wchar_t path[MAX_PATH * 2];
        // Counted in characters, not bytes: 520 going in. On success the call replaces it with the
        // length of the path without its terminating null, which fromWCharArray needs below.
        DWORD size = sizeof path / sizeof path[0];
        const BOOL named = QueryFullProcessImageNameW(process, 0, path, &size);
        CloseHandle(process);
        if (!named)
            return {};
        QString name = QFileInfo(QString::fromWCharArray(path, static_cast<int>(size))).fileName();
        if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            name.chop(4);
        return name;
    }

    HWND m_window = nullptr;
    bool m_lockNotifications = false;
    bool m_locked = false;
};

}  // namespace

std::unique_ptr<ActivitySource> createSystemActivitySource() {
    return std::make_unique<WindowsActivitySource>();
}
