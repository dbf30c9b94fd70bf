#include <windows.h>

#include <stdexcept>

#include "app/terminationsignals.h"

namespace {

// The console's handler runs on a thread of its own and gets no context: the watcher it
// reports to must be reachable without one.
TerminationSignals* g_watcher = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // the session's end reaches the windows as WM_ENDSESSION instead
    const QString name =
        event == CTRL_C_EVENT ? QStringLiteral("Ctrl+C") : QStringLiteral("Ctrl+Break");
    TerminationSignals* watcher = g_watcher;
    QMetaObject::invokeMethod(
        watcher, [watcher, name] { emit watcher->terminationRequested(name); },
        Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

class TerminationSignals::Watch {
  public:
    explicit Watch(TerminationSignals& owner) {
        if (g_watcher)
            throw std::logic_error("only one TerminationSignals per process");
        g_watcher = &owner;
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
    ~Watch() {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        g_watcher = nullptr;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), m_watch(std::make_unique<Watch>(*this)) {}

TerminationSignals::~TerminationSignals() = default;
