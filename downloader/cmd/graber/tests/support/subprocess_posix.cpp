// Child processes on POSIX systems: posix_spawn, pipes, waitpid.
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

Subprocess::Subprocess(Options options) {
    // Close-on-exec keeps the original descriptors out of the child, which gets just the
    // duplicates on 0, 1 and 2. If it inherited the write end of its own input, it would never see
    // that input end.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    // Starts from the environment of the test and applies the changes by name, so a variable can
    // be replaced or dropped without appearing twice.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // These arrays point into envStrings and options.argv. Both must be complete before the
    // pointers are taken, as growth would move the strings.
    std::vector<char*> envp, argv;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& s : options.argv)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent closes its copies of the child's ends; while it held a write end open, the drains
    // would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawnp returns its error instead of setting errno, hence strerror(rc). The
        // destructor does not run after a throw here, so the remaining ends are closed by hand
        // above.
        throw std::runtime_error("spawn " + options.argv.front() + ": " + std::strerror(rc));
    }
    m_stdin = in[1];
    m_outThread = std::thread([this, fd = out[0]] { drain(fd, m_stdout); });
    m_errThread = std::thread([this, fd = err[0]] { drain(fd, m_stderr); });
}

// A child still running is killed and reaped. The joins matter when Wait() returned before its
// own, since destroying a joinable thread ends the program.
Subprocess::~Subprocess() {
    if (!m_status) {
        Kill(SIGKILL);
        Wait(30s);
    }
    CloseStdin();
    if (m_outThread.joinable())
        m_outThread.join();
    if (m_errThread.joinable())
        m_errThread.join();
}

// Owns fd and closes it at the end. The read happens outside the lock, so a silent child does not
// block readers of the output.
void Subprocess::drain(int fd, std::string& into) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::lock_guard lock(m_mutex);
        into.append(buf, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    ::close(fd);
}

void Subprocess::WriteStdin(std::string_view data) {
    while (!data.empty() && m_stdin >= 0) {
        const ssize_t n = ::write(m_stdin, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A pipe may take just part of the data; the rest goes round again.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Subprocess::CloseStdin() {
    if (m_stdin >= 0)
        ::close(m_stdin);
    // Makes a second call harmless: the number may by then belong to another open file.
    m_stdin = -1;
}

int Subprocess::Wait(std::chrono::milliseconds timeout) {
    if (m_status)
        return *m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    bool timedOut = false;
    for (;;) {
        // waitpid has no timeout, so the child is polled every 5 ms.
        const pid_t r = ::waitpid(m_pid, &raw, WNOHANG);
        if (r == m_pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        // Kills once, then keeps polling until the child is reaped.
        if (!timedOut && std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            timedOut = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Exit code 3 gives 3 and SIGKILL (9) gives 137. The result is stored, so later calls return
    // it at once.
    m_status = timedOut ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The child's end of the pipes is closed: the drains finish (unless it left a grandchild).
    if (m_outThread.joinable())
        m_outThread.join();
    if (m_errThread.joinable())
        m_errThread.join();
    return *m_status;
}

std::optional<int> Subprocess::TryWait() {
    if (!m_status) {
        int raw = 0;
        // Not ended yet, or waitpid failed.
        if (::waitpid(m_pid, &raw, WNOHANG) != m_pid)
            return std::nullopt;
        m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        if (m_outThread.joinable())
            m_outThread.join();
        if (m_errThread.joinable())
            m_errThread.join();
    }
    return m_status;
}

void Subprocess::Kill(int signal) {
    // Once reaped, the pid may be given to another process, so no signal is sent then.
    if (!m_status)
        ::kill(m_pid, signal);
}

}  // namespace testsupport
