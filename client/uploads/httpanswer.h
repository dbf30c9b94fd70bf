#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tus {

// What came back for one request: the status (none when no answer came), the body and the
// headers that the protocol reads, or the transport's own description of the failure.
struct HttpAnswer {
    std::optional<int> status;
    QByteArray body;
    QByteArray location;
    QByteArray uploadOffset;
    QString transportError;

    bool succeeded() const { return status && *status >= 200 && *status < 300; }
};

}  // namespace tus
