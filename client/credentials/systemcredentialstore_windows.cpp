// Windows: the current user's Credential Manager, a generic credential "TARVOSync/api_key"
// kept on this machine only (never roaming with the profile).
#include <windows.h>
#include <wincred.h>

#include <QByteArray>

#include "credentials/credentialstore.h"

namespace {

QString lastErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

class WindowsCredentialStore final : public CredentialStore {
  public:
    ReadResult read() override {
        ReadResult result;
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target(), CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD code = GetLastError();
            result.status = code == ERROR_NOT_FOUND ? Status::NotFound : Status::Unavailable;
            if (result.status == Status::Unavailable)
                result.error = lastErrorText(code);
            return result;
        }
        result.status = Status::Ok;
        result.secret = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                          int(credential->CredentialBlobSize));
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return result;
    }

    Status write(const QString& secret, QString* error) override {
        QByteArray blob = secret.toUtf8();
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target());
        credential.UserName = const_cast<wchar_t*>(L"api_key");
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.CredentialBlobSize = DWORD(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        const bool written = CredWriteW(&credential, 0);
        const DWORD code = GetLastError();
        SecureZeroMemory(blob.data(), size_t(blob.size()));
        if (written)
            return Status::Ok;
        if (error)
            *error = lastErrorText(code);
        return Status::Unavailable;
    }

    Status remove(QString* error) override {
        if (CredDeleteW(target(), CRED_TYPE_GENERIC, 0))
            return Status::Ok;
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return Status::Ok;
        if (error)
            *error = lastErrorText(code);
        return Status::Unavailable;
    }

  private:
    static const wchar_t* target() { return L"TARVOSync/api_key"; }
};

}  // namespace

std::unique_ptr<CredentialStore> createSystemCredentialStore() {
    return std::make_unique<WindowsCredentialStore>();
}

QString systemCredentialStoreName() {
    return QStringLiteral("the Windows Credential Manager");
}
