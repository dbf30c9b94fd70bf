// Child processes on Windows: CreateProcessW with the standard streams on anonymous pipes.
// Kill(signal) ends the child at once with 128 + signal as its exit code, which is how the
// tests tell a killed run from one that ended.
#include <windows.h>

#include <stdexcept>

#include "localfs/wide_windows.h"
#include "subprocess.h"

namespace testsupport {
namespace {

// One argument quoted as the C runtime of the child splits its command line.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Length of the run of backslashes just copied. They are literal unless a quote follows, so
    // the run has to be known when one comes.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    out += L'"';
    return out;
}

// Both ends come out inheritable. The constructor then takes that back for the ends the test
// keeps.
void makePipe(HANDLE& read, HANDLE& write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &sa, 0))
        throw std::runtime_error("CreatePipe failed");
}

}  // namespace

Subprocess::Subprocess(Options options) {
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    makePipe(inRead, inWrite);
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);
    // The test's own ends stay out of the child.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    // Names of the environment are case-insensitive, and the block is sorted that way.
    struct NoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> env;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of null-terminated strings closed by an empty one.
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            const std::wstring entry = e;
            // Searching from index 1 keeps the entries for current directories of drives, whose
            // names begin with '=': "=C:=C:\dir" splits into "=C:" and "C:\dir".
            const auto eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Removals first: a variable set and another of the same name in another case removed
    // ("HTTP_PROXY" and "http_proxy") is one variable here, and it is set.
    for (const auto& [name, value] : options.env) {
        if (!value)
            env.erase(localfs::Widen(name));
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            env[localfs::Widen(name)] = localfs::Widen(*value);
    }
    std::wstring envBlock;
    for (const auto& [name, value] : env)
        envBlock += name + L"=" + value + L'\0';
    // Each entry brings its own null; this extra one ends the block.
    envBlock += L'\0';

    std::wstring commandLine;
    for (const std::string& arg : options.argv) {
        // quoted() never returns an empty string, so an empty command line means the first
        // argument.
        if (!commandLine.empty())
            commandLine += L' ';
        commandLine += quoted(localfs::Widen(arg));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = localfs::Widen(options.cwd);
    // The program comes from the first argument, as no application name is given. CreateProcessW
    // may write into the command line, hence data() of a non-const string. Handle inheritance has
    // to be on for the pipe ends to reach the child, and the flag tells that the environment block
    // is UTF-16.
    const BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
                                   cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // With these copies left open in the test, the drains would not see the pipes break when the
    // child ends.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        throw std::runtime_error("CreateProcess " + options.argv.front() +
                                 " failed: " + std::to_string(GetLastError()));
    }
    // Only the process handle is needed later, for waiting and for the exit code; the destructor
    // closes it.
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_stdin = inWrite;
    m_outThread = std::thread([this, outRead] { drain(outRead, m_stdout); });
    m_errThread = std::thread([this, errRead] { drain(errRead, m_stderr); });
}

// Ends a child that is still running, then joins the drains before the buffers they write to are
// destroyed.
Subprocess::~Subprocess() {
    if (!m_status) {
        Kill(9);
        Wait(30s);
    }
    CloseStdin();
    joinDrains();
    if (m_process)
        CloseHandle(m_process);
}

void Subprocess::drain(Handle pipe, std::string& into) {
    char buf[8192];
    DWORD n = 0;
    // ReadFile fails once the last write end is closed and the pipe is empty, which ends the loop.
    // The lock is taken after the read, so waiting for output blocks nobody.
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        const std::lock_guard lock(m_mutex);
        into.append(buf, n);
        m_changed.notify_all();
    }
    CloseHandle(pipe);
}

// Can be called repeatedly: a joined thread is no longer joinable. Wait(), TryWait() and the
// destructor rely on that.
void Subprocess::joinDrains() {
    if (m_outThread.joinable())
        m_outThread.join();
    if (m_errThread.joinable())
        m_errThread.join();
}

void Subprocess::WriteStdin(std::string_view data) {
    while (!data.empty() && m_stdin) {
        DWORD n = 0;
        if (!WriteFile(m_stdin, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) ||
            n == 0)
            return;
        // WriteFile may take fewer bytes than offered; the loop sends the rest.
        data.remove_prefix(n);
    }
}

void Subprocess::CloseStdin() {
    if (m_stdin)
        CloseHandle(m_stdin);
    // The null handle makes further calls of CloseStdin() and WriteStdin() do nothing.
    m_stdin = nullptr;
}

int Subprocess::Wait(std::chrono::milliseconds timeout) {
    if (m_status)
        return *m_status;
    bool timedOut = false;
    if (WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        TerminateProcess(m_process, 137);
        // TerminateProcess only starts the end of the process, so this waits until it is really
        // gone.
        WaitForSingleObject(m_process, INFINITE);
        timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    // After a timeout the result is -1, not the 137 given to the process, so a timeout differs
    // from Kill(9).
    m_status = timedOut ? -1 : static_cast<int>(code);
    joinDrains();
    return *m_status;
}

std::optional<int> Subprocess::TryWait() {
    if (!m_status) {
        // A zero timeout just polls. It must come before the exit code is read, since a running
        // process reports STILL_ACTIVE (259) there.
        if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        m_status = static_cast<int>(code);
        joinDrains();
    }
    return m_status;
}

void Subprocess::Kill(int signal) {
    // Kill(9) makes the exit code 137. m_status stays unset until Wait() or TryWait() collects it.
    if (!m_status)
        TerminateProcess(m_process, static_cast<UINT>(128 + signal));
}

}  // namespace testsupport
