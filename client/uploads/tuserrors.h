#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tus {

// The endpoint refused a request, or it could not be reached. Carries the HTTP status (none when
// no answer came) and the answer's body (none when there was no answer).
class CommunicationError final : public std::runtime_error {
  public:
    CommunicationError(const QString& message, std::optional<int> statusCode,
                       std::optional<QByteArray> responseContent);

    const std::optional<int>& statusCode() const { return m_statusCode; }
    const std::optional<QByteArray>& responseContent() const { return m_responseContent; }

  private:
    std::optional<int> m_statusCode;
    std::optional<QByteArray> m_responseContent;
};

// The local file could not be read (missing, unreadable, shorter than announced).
class FileError final : public std::runtime_error {
  public:
    explicit FileError(const QString& message);
};

}  // namespace tus
