#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <stdexcept>

// Failures of the farm's web API calls. Each kind is a class of its own so that callers can
// tell a refused key from a low balance from a broken connection; none derives from another.

class InvalidKeyException final : public std::runtime_error {
  public:
    InvalidKeyException() : std::runtime_error("Your API Key is incorrect") {}
};

class EmptySafeException final : public std::runtime_error {
  public:
    explicit EmptySafeException(nlohmann::ordered_json data = {})
        : std::runtime_error("Your safe is too low"), m_data(std::move(data)) {}
    // Optional payload; empty (null) wherever the client raises it.
    const nlohmann::ordered_json& data() const { return m_data; }

  private:
    nlohmann::ordered_json m_data;
};

// Any other refusal from 400 to 599. Carries the response so that callers can read the body.
class HttpStatusError final : public std::runtime_error {
  public:
    HttpStatusError(int status, QByteArray body, const QString& message)
        : std::runtime_error(message.toStdString()), m_status(status), m_body(std::move(body)) {}
    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }

  private:
    int m_status;
    QByteArray m_body;
};

// A status that is neither 200 nor an error status, such as 204: "Unknown error (204)".
class UnknownStatusError final : public std::runtime_error {
  public:
    explicit UnknownStatusError(int status)
        : std::runtime_error("Unknown error (" + std::to_string(status) + ")"), m_status(status) {}
    int status() const { return m_status; }

  private:
    int m_status;
};

// No HTTP answer at all: connection refused, name not found, TLS failure, cancelled request.
class TransportError : public std::runtime_error {
  public:
    explicit TransportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The exchange did not end within the client's time limit.
class RequestTimeoutError final : public TransportError {
  public:
    using TransportError::TransportError;
};

// A 200 answer whose body is not the JSON the caller needs.
class JsonDecodeError final : public std::runtime_error {
  public:
    explicit JsonDecodeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The text of any failure, for log lines and messages.
inline QString failureMessage(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
