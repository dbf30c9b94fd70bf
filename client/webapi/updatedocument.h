#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <variant>

// The update-information document lacks what is read of it, or is not JSON at all.
class UpdateDocumentError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The web site's update-information document, read once into plain values: the published
// version and the header banner. A document that lacks a part still reads; asking for that
// part fails with UpdateDocumentError.
class UpdateDocument final {
  public:
    // The "tarvochecker" part.
    struct Version {
        QString version;
        QString url;
        QString changeLog;
    };

    // Throws UpdateDocumentError when the body is not JSON.
    static UpdateDocument parse(const QByteArray& body);

    const Version& version() const;
    // Whether the marketing banner is on ("marketing"."active").
    bool pictoActive() const;
    // The banner picture's address: the marketing one when it is on, else the dashboard's.
    const QString& pictoImageUrl() const;

  private:
    // Why a part could not be read.
    struct Problem {
        QString text;
    };
    template <typename T>
    using Read = std::variant<T, Problem>;

    template <typename T, typename Reader>
    static Read<T> readPart(Reader&& reader);
    template <typename T>
    static const T& valueOf(const Read<T>& read);

    Read<Version> m_version;
    Read<bool> m_pictoActive;
    Read<QString> m_pictoImageUrl;
};
