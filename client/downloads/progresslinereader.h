#pragma once

#include <QByteArray>
#include <optional>

// Joins the downloader's standard output into lines across reads. Output can arrive cut
// anywhere, so an unfinished line is kept and completed by the next chunk; only the newest
// complete line matters to the caller, older ones of the same chunk are dropped.
class ProgressLineReader final {
  public:
    // A progress line is about 150 bytes; a longer unfinished line is not one of ours and is
    // handed back as it is (so it gets reported) instead of growing without end.
    static constexpr qsizetype kMaxPending = 64 * 1024;

    // Adds a chunk; returns the last line that it completes, without its line break.
    std::optional<QByteArray> feed(const QByteArray& chunk);
    // Forgets an unfinished line (a new process starts with a clean slate).
    void clear() { m_pending.clear(); }
    bool hasPending() const { return !m_pending.isEmpty(); }

  private:
    QByteArray m_pending;
};
