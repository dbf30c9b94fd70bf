#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "graber/event.h"
#include "graber/exchange.h"
#include "graber/local_file.h"

namespace graber {

class Transfer;

// A transfer order: fetch URL into the file Destination. A folder there is an error: the file is
// never written anywhere else.
struct Request {
    std::string Destination;
    // The local folder that Destination lies in: no link below it is followed. Empty: the
    // destination's own folder.
    std::string Root;
    std::string URL;
    std::vector<std::string> Headers;  // "Name: value", sent with every request of the transfer
    std::int64_t Size = 0;             // expected size; 0 when unknown, unless ExactSize
    // Size is the file's exact size, also when 0 (a listed file): a body that would make the file
    // larger fails with ErrBadLength and nothing beyond Size is written.
    bool ExactSize = false;
    // When set, the transfer ends with this error at once, without a request (a file that the
    // comparison could not clear out of the way, for instance).
    errors::Error Refused;
    // Runs once the file is written and closed; its error fails the transfer.
    std::function<errors::Error(const Transfer&)> AfterCopy;
    // The file is written under its temporary name (filesystem/partname.h), resumed from there,
    // and renamed to Destination only once AfterCopy passed, so that Destination only ever
    // holds nothing, its previous version or the checked new one. Needs ExactSize.
    bool Landing = false;
    // With Landing: an existing Destination is replaced. Without, a file of Size there ends the
    // transfer at once and a larger one fails it (-keep-mismatch keeps what is there), and a
    // mismatching download lands all the same.
    bool Replace = true;
};

extern const errors::Error ErrBadLength;  // "bad content length"
extern const errors::Error ErrCanceled;   // "transfer cancelled"
// The cause of "hash mismatch after download: %s".
extern const errors::Error ErrHashMismatch;

// One file's transfer: its order, its curl exchange while it talks to the server, its file, its
// live counters and its end. Preparation and copying run on the batch's loop thread; closing the
// file and the after-copy check run wherever the batch's Host puts them.
//
// The handle side (Order, counters, Err, Wait) may be read from any thread once the batch has
// published the handle: the counters are atomic, and Err is written before the done signal fires.
class Transfer final : public std::enable_shared_from_this<Transfer>, private Exchange::Handler {
  public:
    // What a transfer needs from the batch that runs it.
    class Host {
      public:
        virtual ~Host() = default;
        // Preparation has finished (or the transfer ended before it could): collect the handle.
        virtual void prepared(Transfer& transfer) = 0;
        // The transfer no longer needs its exchange.
        virtual void release(Exchange& exchange) = 0;
        // The body is written: call FinishOnDisk(), ideally off the loop thread.
        virtual void finish(Transfer& transfer) = 0;
        // The transfer has ended (called from the thread that ended it).
        virtual void ended(Transfer& transfer) = 0;
        // The batch's open destination folders.
        virtual localfile::Folders& folders() = 0;
    };

    explicit Transfer(Request order);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const Request& Order() const noexcept { return m_order; }
    bool IsComplete() const noexcept { return m_done.Fired(); }
    void Wait() const { m_done.Wait(); }
    // The error the transfer ended with; call once IsComplete() or Wait() has returned.
    errors::Error Err() const { return m_err; }
    std::int64_t BytesWritten() const noexcept { return m_written.load(std::memory_order_relaxed); }
    // Bytes already on disk when the transfer resumed or found its file complete.
    std::int64_t BytesResumed() const noexcept { return m_resumed.load(std::memory_order_relaxed); }
    // Declared length plus the bytes already present; -1 while unknown.
    std::int64_t Size() const noexcept { return m_total.load(std::memory_order_relaxed); }
    // Where the file is written (its temporary name when landing); set once it has been
    // opened, for the after-copy check.
    const localfile::Place& Target() const noexcept { return m_place; }

    // Driven by the batch, on its loop thread.
    void Start(Host& host, Exchange& exchange);
    void Cancel(const errors::Error& err);
    // Closes the file, applies "Last-Modified", runs the after-copy check and ends the transfer.
    void FinishOnDisk();

  private:
    enum class Phase { Idle, Probe, Get };

    // The size the file may not exceed, -1 when unknown.
    std::int64_t limit() const noexcept;
    void check();
    void checkLanding();
    errors::Error land();
    void probe();
    void get(bool resume, std::int64_t from);
    errors::Error open();
    errors::Error flush();
    Exchange::Action refuse(errors::Error err, const Exchange::Response& response);
    void leaveNetwork();
    void fail(errors::Error err);
    void end();

    Exchange::Action onResponse(Exchange& exchange) override;
    bool onBody(const char* data, std::size_t size) override;
    bool write(const char* data, std::size_t size);
    void onDone(Exchange& exchange, errors::Error err) override;
    std::optional<std::chrono::steady_clock::time_point> heldUntil() const override;
    bool writeHeld() override;

    // 128 KiB: a 96 KiB frame is one write, a 4 MiB one 32.
    static constexpr std::size_t kBlock = 131072;
    // How long received bytes may wait in a partial block for more to fill it. A fast link fills
    // a block long before; from a slow or stalled server the bytes still reach the disk (and the
    // progress) almost at once, so a run killed meanwhile keeps them.
    static constexpr std::chrono::milliseconds kHoldLimit{50};

    const Request m_order;
    Host* m_host = nullptr;
    Exchange* m_exchange = nullptr;
    Phase m_phase = Phase::Idle;
    bool m_probed = false;
    bool m_acceptRanges = false;
    std::int64_t m_probeLength = -1;
    bool m_resuming = false;
    bool m_published = false;
    bool m_diskFailed = false;
    std::string m_lastModified;
    localfile::Place m_place;
    localfile::Place m_final;  // when landing: Destination itself
    localfile::File m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_buffered = 0;
    std::chrono::steady_clock::time_point m_bufferedSince;  // of the block's first byte
    errors::Error m_error;  // the failure so far, on the working thread

    std::atomic<std::int64_t> m_written{0};
    std::atomic<std::int64_t> m_resumed{0};
    std::atomic<std::int64_t> m_total{-1};
    errors::Error m_err;  // published by m_done
    Event m_done;
};

}  // namespace graber
