#include "progresslinereader.h"

std::optional<QByteArray> ProgressLineReader::feed(const QByteArray& chunk) {
    m_pending += chunk;
    const qsizetype end = m_pending.lastIndexOf('\n');
    if (end < 0) {
        if (m_pending.size() <= kMaxPending)
            return std::nullopt;
        QByteArray overlong;
        overlong.swap(m_pending);
        return overlong;
    }
    // lastIndexOf treats a negative start as "from the end", so a line break at 0 is special.
    const qsizetype begin = end == 0 ? 0 : m_pending.lastIndexOf('\n', end - 1) + 1;
    QByteArray line = m_pending.mid(begin, end - begin);
    if (line.endsWith('\r'))
        line.chop(1);
    m_pending.remove(0, end + 1);
    return line;
}
