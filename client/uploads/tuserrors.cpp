/*
 * Constructs the exceptions for endpoint and local file failures, converting QString messages to
 * UTF-8 for what() and keeping HTTP details optional.
 */
#include "tuserrors.h"

namespace tus {

CommunicationError::CommunicationError(const QString& message, std::optional<int> statusCode,
                                       std::optional<QByteArray> responseContent)
    : std::runtime_error(message.toStdString()),
      m_statusCode(statusCode),
      m_responseContent(std::move(responseContent)) {}

FileError::FileError(const QString& message) : std::runtime_error(message.toStdString()) {}

}  // namespace tus
