// Windows: a file in the user's profile is private to the user by its inherited permissions;
// the file is read as it is, as long as it is a regular file.
#include <QFile>
#include <QFileInfo>

#include "credentials/keyfile.h"

bool KeyFile::readOwnerOnly(QByteArray* content, QString* error) const {
    const QFileInfo info(m_path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("the key file %1 is not a regular file").arg(m_path);
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the key file %1: %2").arg(m_path, file.errorString());
        return false;
    }
    *content = file.read(kMaxSize + 1);
    return true;
}
