#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/terminationsignals.h"

namespace {

// A signal handler gets no context, so the write end of the wake-up pipe must be reachable
// without one: this is the one process-wide value the watcher needs.
int g_wakeFd = -1;

void onSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Only async-signal-safe calls here; a full pipe means a wake-up is already pending.
    [[maybe_unused]] const auto written = ::write(g_wakeFd, &byte, 1);
    errno = saved;
}

// SIGHUP: the terminal or the desktop session that started the client has gone.
constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

QString signalName(int number) {
    switch (number) {
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return QStringLiteral("SIGTERM");
    }
}

}  // namespace

class TerminationSignals::Watch {
  public:
    explicit Watch(TerminationSignals& owner) {
        if (g_wakeFd != -1)
            throw std::logic_error("only one TerminationSignals per process");
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds.data()) != 0)
            throw std::runtime_error("socketpair: " + std::generic_category().message(errno));
        g_wakeFd = m_fds[0];
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &owner, [this, &owner] {
            unsigned char byte = 0;
            while (::read(m_fds[1], &byte, 1) == 1)
                emit owner.terminationRequested(signalName(byte));
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
    }

    ~Watch() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        m_notifier.reset();
        g_wakeFd = -1;
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

  private:
    std::array<int, 2> m_fds{-1, -1};
    std::array<struct sigaction, kSignals.size()> m_previous{};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), m_watch(std::make_unique<Watch>(*this)) {}

TerminationSignals::~TerminationSignals() = default;
