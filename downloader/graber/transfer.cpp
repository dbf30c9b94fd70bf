#include "graber/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filesystem/partname.h"
#include "graber/http_date.h"
#include "graber/status_text.h"

namespace graber {

const errors::Error ErrBadLength = errors::Error::New("bad content length");
const errors::Error ErrCanceled = errors::Error::New("transfer cancelled");
const errors::Error ErrHashMismatch = errors::Error::New("hash mismatch after download");

namespace {
// The body of a refused response is read to its end when it is this small, so that the
// connection stays usable; a larger one is cut off.
constexpr std::int64_t kDrainLimit = 64 * 1024;

errors::Error serverError(int status) {
    return errors::Error::New("server returned " + std::to_string(status) + " " +
                              std::string(StatusText(status)));
}
}  // namespace

Transfer::Transfer(Request order) : m_order(std::move(order)) {}

void Transfer::Start(Host& host, Exchange& exchange) {
    m_host = &host;
    m_exchange = &exchange;
    if (m_order.Refused)
        return fail(m_order.Refused);
    check();
}

std::int64_t Transfer::limit() const noexcept {
    return m_order.ExactSize || m_order.Size >= 1 ? m_order.Size : -1;
}

// Decides from the destination on disk what to ask the server: nothing, a probe, a full GET, or
// the rest of a partial file. E is the size to compare with: the expected size, or when that is
// unknown, the length the probe declared.
void Transfer::check() {
    if (m_order.Landing)
        return checkLanding();
    localfile::Status status;
    auto [place, findErr] = m_host->folders().Find(m_order.Root, m_order.Destination, false);
    if (findErr && !errors::IsNotExist(findErr))
        return fail(findErr);
    if (!findErr) {
        m_place = std::move(place);
        auto [found, statErr] = localfile::Stat(m_place);
        if (statErr)
            return fail(statErr);
        status = found;
    }
    if (!status.Exists)
        return get(false, 0);
    // Nothing is ever written into a folder that stands where the file belongs.
    if (status.IsDir)
        return fail(errors::Error::FromErrno("open", m_order.Destination, EISDIR));
    const std::int64_t local = status.Size;
    const std::int64_t expected = (m_order.Size == 0 && m_probed) ? m_probeLength : m_order.Size;
    if (expected == 0)
        return m_probed ? get(false, 0) : probe();
    if (local == expected) {
        m_resumed.store(local, std::memory_order_relaxed);
        m_total.store(local, std::memory_order_relaxed);
        leaveNetwork();
        return end();
    }
    if (expected < local)
        return fail(ErrBadLength);
    if (m_probed && m_acceptRanges)
        return get(true, local);
    return m_probed ? get(false, 0) : probe();
}

// The same decision for a file that lands: the temporary file is what is resumed or checked;
// the final name only matters when it must not be replaced, or when an earlier version left a
// partial file there, which becomes the temporary file.
void Transfer::checkLanding() {
    const std::int64_t size = m_order.Size;
    if (!m_final.Parent) {
        auto [place, findErr] = m_host->folders().Find(m_order.Root, m_order.Destination, false);
        if (findErr) {
            if (errors::IsNotExist(findErr))
                return get(false, 0);  // its folders are made when the file is opened
            return fail(findErr);
        }
        m_final = std::move(place);
        m_place = {m_final.Parent, filesystem::PartName(m_final.Name)};
    }
    auto [final, finalErr] = localfile::Stat(m_final);
    if (finalErr)
        return fail(finalErr);
    if (final.IsDir)
        return fail(errors::Error::FromErrno("open", m_order.Destination, EISDIR));
    if (final.Exists && !m_order.Replace) {
        if (final.Size == size) {
            m_resumed.store(size, std::memory_order_relaxed);
            m_total.store(size, std::memory_order_relaxed);
            leaveNetwork();
            return end();
        }
        if (final.Size > size)
            return fail(ErrBadLength);
    }
    auto [part, partErr] = localfile::Stat(m_place);
    if (partErr)
        return fail(partErr);
    if (part.IsDir)
        return fail(errors::Error::FromErrno("open", m_place.Parent->Join(m_place.Name), EISDIR));
    if (!part.Exists && final.Exists && final.Size < size) {
        if (auto err = m_place.Parent->Rename(m_final.Name, m_place.Name))
            return fail(err);
        part = final;
    }
    if (!part.Exists)
        return get(false, 0);
    if (part.Size == size) {
        // Written in full by an earlier run (its check or its rename did not happen): checked
        // and landed now, without a request.
        m_resumed.store(size, std::memory_order_relaxed);
        m_total.store(size, std::memory_order_relaxed);
        leaveNetwork();
        if (!m_published) {
            m_published = true;
            m_host->prepared(*this);
        }
        return m_host->finish(*this);
    }
    if (part.Size > size)
        return get(false, 0);  // rewritten from the start
    if (m_probed && m_acceptRanges)
        return get(true, part.Size);
    return m_probed ? get(false, 0) : probe();
}

// Renames the checked file to its final name. A reader that holds the old file (Windows) makes
// the system refuse: the file then waits under its temporary name, where the next run finds it
// complete and lands it.
errors::Error Transfer::land() {
    errors::Error err = m_place.Parent->Rename(m_place.Name, m_final.Name);
    if (err && err.Is(localfs::ErrInUse)) {
        return errors::Error::Wrapped(m_order.Destination +
                                          " is in use by another program: the checked file waits "
                                          "as " +
                                          m_place.Name + " for the next run",
                                      err);
    }
    return err;
}

void Transfer::probe() {
    m_probed = true;
    m_phase = Phase::Probe;
    m_exchange->Start({Exchange::Method::Head, m_order.URL, m_order.Headers, false, std::nullopt},
                      *this);
}

void Transfer::get(bool resume, std::int64_t from) {
    m_phase = Phase::Get;
    m_resuming = resume;
    std::vector<std::string> headers = m_order.Headers;
    if (resume) {
        headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        m_resumed.store(from, std::memory_order_relaxed);
    }
    m_exchange->Start({Exchange::Method::Get, m_order.URL, std::move(headers), false, std::nullopt},
                      *this);
}

errors::Error Transfer::open() {
    if (!m_place.Parent) {
        auto [place, err] =
            m_host->folders().Find(m_order.Root, m_order.Destination, /*create=*/true);
        if (err)
            return errors::Error::Wrap("error creating destination directory", err);
        if (m_order.Landing) {
            m_final = std::move(place);
            m_place = {m_final.Parent, filesystem::PartName(m_final.Name)};
        } else {
            m_place = std::move(place);
        }
    }
    if (auto err = m_file.Open(m_place, m_resuming))
        return err;
    m_buffer = std::make_unique_for_overwrite<char[]>(kBlock);  // never read before written
    m_buffered = 0;
    return {};
}

Exchange::Action Transfer::refuse(errors::Error err, const Exchange::Response& response) {
    m_error = std::move(err);
    const bool small = response.ContentLength >= 0 && response.ContentLength <= kDrainLimit;
    return small ? Exchange::Action::Discard : Exchange::Action::Abort;
}

Exchange::Action Transfer::onResponse(Exchange& exchange) {
    if (m_phase != Phase::Get)
        return Exchange::Action::Continue;  // a probe is judged when it ends
    const Exchange::Response& response = exchange.response();
    if (response.Status < 200 || response.Status > 299) {
        return refuse(serverError(response.Status), response);
    }
    const std::int64_t declared = response.ContentLength;
    const std::int64_t present = m_resumed.load(std::memory_order_relaxed);
    const std::int64_t total = declared >= 0 ? declared + present : -1;
    // Also catches a server that ignores "Range" and sends the whole file: the partial file has
    // not been opened yet and stays as it was.
    if (declared >= 1 && m_order.Size >= 1 && total != m_order.Size) {
        return refuse(ErrBadLength, response);
    }
    if (declared >= 0 && limit() >= 0 && total > limit())
        return refuse(ErrBadLength, response);
    if (auto err = open())
        return refuse(err, response);
    m_lastModified = response.LastModified;
    m_total.store(total, std::memory_order_relaxed);
    m_published = true;
    m_host->prepared(*this);
    return Exchange::Action::Continue;
}

errors::Error Transfer::flush() {
    if (m_buffered == 0)
        return {};
    if (auto err = m_file.Write(m_buffer.get(), m_buffered)) {
        m_diskFailed = true;
        return err;
    }
    m_written.fetch_add(static_cast<std::int64_t>(m_buffered), std::memory_order_relaxed);
    m_buffered = 0;
    return {};
}

// A body longer than the file's known size (no length declared, or chunked) stops as soon as it
// passes that size: what fits stays, so that nothing beyond the size reaches the disk.
bool Transfer::onBody(const char* data, std::size_t size) {
    if (!m_file.IsOpen())
        return true;
    if (const std::int64_t max = limit(); max >= 0) {
        const std::int64_t have = m_resumed.load(std::memory_order_relaxed) +
                                  m_written.load(std::memory_order_relaxed) +
                                  static_cast<std::int64_t>(m_buffered);
        if (static_cast<std::int64_t>(size) > max - have) {
            if (!write(data, static_cast<std::size_t>(std::max<std::int64_t>(max - have, 0))))
                return false;
            m_error = ErrBadLength;
            return false;
        }
    }
    return write(data, size);
}

// Writes the body in whole blocks: as many as curl hands over in one call straight from there,
// smaller pieces (curl delivers 16 KiB at a time) gathered in the transfer's own block first, for
// at most kHoldLimit (see writeHeld).
bool Transfer::write(const char* data, std::size_t size) {
    while (size > 0) {
        if (m_buffered == 0 && size >= kBlock) {
            const std::size_t whole = size - size % kBlock;
            if (auto err = m_file.Write(data, whole)) {
                m_diskFailed = true;
                m_error = err;
                return false;
            }
            m_written.fetch_add(static_cast<std::int64_t>(whole), std::memory_order_relaxed);
            data += whole;
            size -= whole;
            continue;
        }
        if (m_buffered == 0)
            m_bufferedSince = std::chrono::steady_clock::now();
        const std::size_t take = std::min(size, kBlock - m_buffered);
        std::memcpy(m_buffer.get() + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered == kBlock) {
            if (auto err = flush()) {
                m_error = err;
                return false;
            }
        }
    }
    return true;
}

std::optional<std::chrono::steady_clock::time_point> Transfer::heldUntil() const {
    if (m_buffered == 0 || m_diskFailed)
        return std::nullopt;
    return m_bufferedSince + kHoldLimit;
}

bool Transfer::writeHeld() {
    if (auto err = flush()) {
        m_error = err;
        return false;
    }
    return true;
}

void Transfer::onDone(Exchange& exchange, errors::Error err) {
    if (m_phase == Phase::Probe) {
        if (err)
            return fail(err);
        const Exchange::Response& response = exchange.response();
        if (response.Status != 200)
            return get(false, 0);
        if (response.ContentLength >= 1 && m_order.Size >= 1 &&
            response.ContentLength != m_order.Size) {
            return fail(ErrBadLength);
        }
        m_acceptRanges = response.AcceptRanges == "bytes";
        m_probeLength = response.ContentLength;
        return check();
    }
    if (!m_error && err)
        m_error = err;
    if (!m_file.IsOpen())
        return fail(m_error ? m_error : errors::Error::New("no response"));
    // What arrived stays on disk, also when the transfer failed, so that a later run resumes it.
    if (!m_diskFailed) {
        if (auto flushErr = flush(); flushErr && !m_error)
            m_error = flushErr;
    }
    if (m_error)
        return fail(m_error);
    if (m_total.load(std::memory_order_relaxed) < 0) {
        // No length was declared: the file as written is what the after-copy check judges.
        m_total.store(
            m_resumed.load(std::memory_order_relaxed) + m_written.load(std::memory_order_relaxed),
            std::memory_order_relaxed);
    }
    m_buffer.reset();
    leaveNetwork();
    m_host->finish(*this);
}

void Transfer::FinishOnDisk() {
    if (auto err = m_file.Close()) {
        m_error = err;
        return end();
    }
    if (!m_lastModified.empty()) {
        if (auto modified = ParseHTTPDate(m_lastModified)) {
            if (auto err = localfile::SetTimes(m_place, *modified)) {
                m_error = err;
                return end();
            }
        }
    }
    if (m_order.AfterCopy)
        m_error = m_order.AfterCopy(*this);
    if (m_order.Landing) {
        const bool whole = m_total.load(std::memory_order_relaxed) == m_order.Size;
        if (!m_error && !whole) {
            m_error = ErrBadLength;  // stays under its temporary name, to be resumed
        } else if (whole && (!m_error || (!m_order.Replace && m_error.Is(ErrHashMismatch)))) {
            // -keep-mismatch keeps a file that fails its check, under its final name as ever.
            if (auto err = land())
                m_error = m_error ? errors::Append(m_error, err) : err;
        }
    }
    end();
}

void Transfer::Cancel(const errors::Error& err) {
    if (m_exchange && m_exchange->Running())
        m_exchange->Abort(err);
}

void Transfer::leaveNetwork() {
    if (!m_exchange)
        return;
    Exchange* exchange = m_exchange;
    m_exchange = nullptr;
    m_phase = Phase::Idle;
    m_host->release(*exchange);
}

void Transfer::fail(errors::Error err) {
    m_error = std::move(err);
    m_file.Close();  // keeps what was written
    m_buffer.reset();
    leaveNetwork();
    end();
}

void Transfer::end() {
    if (!m_published) {
        m_published = true;
        m_host->prepared(*this);
    }
    m_err = m_error;
    Host* host = m_host;
    m_done.Fire();
    host->ended(*this);
}

}  // namespace graber
