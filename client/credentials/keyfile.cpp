/*
 * Turns the bytes that readOwnerOnly() lets through into a trimmed, single-line key, or into an
 * error that names the file.
 */
#include "credentials/keyfile.h"

KeyFile::Result KeyFile::read() const {
    QByteArray content;
    QString error;
    if (!readOwnerOnly(&content, &error))
        return {{}, error};
    // Up to 4097 bytes are read, so a size of 4097 means too long while 4096 still passes.
    if (content.size() > kMaxSize)
        return {{},
                QStringLiteral("the key file %1 is larger than %2 bytes: it holds no API key")
                    .arg(m_path)
                    .arg(kMaxSize)};
    const QString key = QString::fromUtf8(content).trimmed();
    if (key.isEmpty())
        return {{}, QStringLiteral("the key file %1 is empty").arg(m_path)};
    // trimmed() has already dropped a final newline, so one found here lies inside the text.
    if (key.contains(QLatin1Char('\n')) || key.contains(QLatin1Char('\r')))
        return {{},
                QStringLiteral("the key file %1 holds more than one line: it should hold "
                               "the API key alone")
                    .arg(m_path)};
    return {key, {}};
}
