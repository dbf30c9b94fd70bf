// Windows: the return addresses from RtlCaptureStackBackTrace, each with the module that holds
// it and, where DbgHelp can name it (from the module's exports, or its DWARF under wine), the
// function.
#include <windows.h>
// dbghelp.h needs the types of windows.h, which must come first.
#include <dbghelp.h>

#include <array>
#include <mutex>

#include "base/stacktrace.h"

namespace {

constexpr int kMaxFrames = 64;

QString moduleOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    std::array<wchar_t, 32768> path{};  // long paths included
    const DWORD length = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
    return QString::fromWCharArray(path.data(), int(length));
}

// DbgHelp is one per process and not thread-safe: every call goes through this one lock, and
// its symbol handler is set up on first use for the rest of the process.
class SymbolNames {
  public:
    QString nameOf(quintptr address) {
        const std::lock_guard lock(m_mutex);
        if (!m_initialised) {
            SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
            m_ready = SymInitialize(GetCurrentProcess(), nullptr, TRUE);
            m_initialised = true;
        }
        if (!m_ready)
            return {};
        alignas(SYMBOL_INFO) std::array<char, sizeof(SYMBOL_INFO) + MAX_SYM_NAME> buffer{};
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = MAX_SYM_NAME;
        DWORD64 displacement = 0;
        if (!SymFromAddr(GetCurrentProcess(), address, &displacement, symbol))
            return {};
        return demangle(symbol->Name);
    }

  private:
    std::mutex m_mutex;
    bool m_initialised = false;
    bool m_ready = false;
};

SymbolNames& symbolNames() {
    static SymbolNames names;  // DbgHelp's own state is process-wide
    return names;
}

}  // namespace

StackTrace StackTrace::capture(int skip) {
    StackTrace trace;
    std::array<void*, kMaxFrames> addresses{};
    // Frame 0 is this function.
    const USHORT count = RtlCaptureStackBackTrace(DWORD(1 + skip), DWORD(addresses.size()),
                                                  addresses.data(), nullptr);
    for (USHORT i = 0; i < count; ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<quintptr>(addresses[i]);
        frame.module = moduleOf(addresses[i]);
        frame.function = symbolNames().nameOf(frame.address);
        trace.m_frames.push_back(std::move(frame));
    }
    return trace;
}
