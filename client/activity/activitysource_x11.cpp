// Linux: the X11 desktop's answers. The active window through the window manager's
// _NET_ACTIVE_WINDOW and that window's _NET_WM_PID, the process name from /proc; the time since
// the last input from the MIT-SCREEN-SAVER extension; the lock from the desktop's screensaver
// service on the session bus. On Wayland none of it is told to an ordinary program.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>

#include <array>
#include <cstdlib>
#include <cstring>

#include "activity/activitysource.h"

namespace {

// The desktops' screensaver services, asked in this order: freedesktop's (KDE, Xfce, Cinnamon,
// MATE) and GNOME's.
struct LockService {
    const char* service;
    const char* path;
    const char* interface;
};
constexpr std::array<LockService, 2> kLockServices{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
}};
// An answer older than this is not trusted any more: the lock is unknown.
constexpr qint64 kLockAnswerStaleMs = 5000;

// Whether the session is locked, asked of the screensaver service without waiting: each
// sample() starts one question when none is on its way and uses the last answer.
class LockWatch final : public QObject {
  public:
    std::optional<bool> locked() {
        if (!m_pending)
            ask();
        if (!m_answered.isValid() || m_answered.elapsed() > kLockAnswerStaleMs)
            return std::nullopt;
        return m_locked;
    }

  private:
    void ask() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        const LockService& service = kLockServices[m_service];
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(service.service), QLatin1String(service.path),
            QLatin1String(service.interface), QStringLiteral("GetActive"));
        m_pending = true;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    m_pending = false;
                    const QDBusPendingReply<bool> reply = *finished;
                    if (reply.isValid()) {
                        m_locked = reply.value();
                        m_answered.start();
                    } else {
                        // The next question goes to the next service.
                        m_service = (m_service + 1) % kLockServices.size();
                    }
                });
    }

    std::size_t m_service = 0;
    bool m_pending = false;
    bool m_locked = false;
    QElapsedTimer m_answered;
};

class X11ActivitySource final : public ActivitySource {
  public:
    X11ActivitySource() {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qgetenv("XDG_SESSION_TYPE") == "wayland") {
            m_reason = QStringLiteral("a Wayland session tells no program what the user is doing");
            return;
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            m_reason = QStringLiteral("no X display");
            return;
        }
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection)) {
            m_reason = QStringLiteral("the X display does not answer");
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            m_reason = QStringLiteral("the X display has no such screen");
            return;
        }
        m_root = screens.data->root;
        m_activeWindow = atom("_NET_ACTIVE_WINDOW");
        m_wmPid = atom("_NET_WM_PID");
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(m_connection, &xcb_screensaver_id);
        m_idleCounter = extension && extension->present;
    }

    ~X11ActivitySource() override {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    X11ActivitySource(const X11ActivitySource&) = delete;
    X11ActivitySource& operator=(const X11ActivitySource&) = delete;

    ActivitySample sample() override {
        ActivitySample sample;
        if (!m_reason.isEmpty()) {
            sample.reason = m_reason;
            return sample;
        }
        if (xcb_connection_has_error(m_connection)) {
            sample.status = ActivitySample::Status::Failed;
            sample.reason = QStringLiteral("the connection to the X display was lost");
            return sample;
        }
        const std::optional<xcb_window_t> active = activeWindow();
        if (!active && !m_idleCounter) {
            sample.reason =
                QStringLiteral("the desktop names no active window and counts no idle time");
            return sample;
        }
        sample.status = ActivitySample::Status::Ok;
        if (active && *active)
            sample.activeProcess = processName(*active);
        if (m_idleCounter)
            sample.sinceLastInput = idleTime();
        sample.locked = m_lock.locked();
        if (xcb_connection_has_error(m_connection)) {
            sample.status = ActivitySample::Status::Failed;
            sample.reason = QStringLiteral("the connection to the X display was lost");
        }
        return sample;
    }

  private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // A 32-bit property of a window, or nothing when it has none.
    std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        if (property == XCB_ATOM_NONE)
            return std::nullopt;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1), nullptr);
        std::optional<uint32_t> value;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    }

    // The active window (0 for none), or nothing when the window manager does not name it.
    std::optional<xcb_window_t> activeWindow() {
        return cardinal(m_root, m_activeWindow, XCB_ATOM_WINDOW);
    }

    QString processName(xcb_window_t window) {
        const std::optional<uint32_t> pid = cardinal(window, m_wmPid, XCB_ATOM_CARDINAL);
        if (!pid || *pid == 0)
            return {};
        QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
        if (!comm.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(comm.readAll()).trimmed();
    }

    std::optional<std::chrono::milliseconds> idleTime() {
        xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(
            m_connection, xcb_screensaver_query_info(m_connection, m_root), nullptr);
        std::optional<std::chrono::milliseconds> idle;
        if (reply)
            idle = std::chrono::milliseconds(reply->ms_since_user_input);
        std::free(reply);
        return idle;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    xcb_atom_t m_wmPid = XCB_ATOM_NONE;
    bool m_idleCounter = false;
    QString m_reason;  // why there is nothing to ask, empty when there is
    LockWatch m_lock;
};

}  // namespace

std::unique_ptr<ActivitySource> createSystemActivitySource() {
    return std::make_unique<X11ActivitySource>();
}
