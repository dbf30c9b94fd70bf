// Windows: the current user's Credential Manager, a generic credential "TARVOSync/api_key"
// kept on this machine only (never roaming with the profile).
#include <windows.h>
// wincred.h needs the types of windows.h, which must come first.
#include <wincred.h>

#include <QByteArray>

#include "credentials/credentialstore.h"

namespace {

// The caller passes the code it took right after the failure, because a later system call may
// replace the last error.
QString lastErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into text, hence
    // the cast of a pointer to a pointer. A length of 0 means that no message was found, and the
    // bare number is shown instead.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    // text is still null when no message was made, which LocalFree accepts.
    LocalFree(text);
    return message;
}

// The Credential Manager answers at once, without prompts: each call is made right away and
// only its outcome waits for the event loop, like any other store's.
class WindowsCredentialStore final : public CredentialStore {
  public:
    void read(QObject* context, ReadCallback done) override {
        // readNow() runs while the lambda is being built, so the entry is read before this method
        // returns; the lambda carries a finished result. write() and remove() work the same way.
        deliverLater(context, [done = std::move(done), result = readNow()] { done(result); });
    }
    void write(const QString& secret, QObject* context, WriteCallback done) override {
        deliverLater(context,
                     [done = std::move(done), result = writeNow(secret)] { done(result); });
    }
    void remove(QObject* context, WriteCallback done) override {
        deliverLater(context, [done = std::move(done), result = removeNow()] { done(result); });
    }

  private:
    static ReadResult readNow() {
        ReadResult result;
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target(), CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD code = GetLastError();
            // A missing entry is an ordinary answer without an error text. Any other failure
            // counts as unavailable and says why.
            result.status = code == ERROR_NOT_FOUND ? Status::NotFound : Status::Unavailable;
            if (result.status == Status::Unavailable)
                result.error = lastErrorText(code);
            return result;
        }
        result.status = Status::Ok;
        // The blob has no terminating zero, so its size must be passed. Its bytes are the UTF-8
        // that writeNow() stored.
        result.secret = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                          int(credential->CredentialBlobSize));
        // Wipes the system's copy of the secret before the memory is released; after CredFree the
        // pointer is no longer valid.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return result;
    }

    static WriteResult writeNow(const QString& secret) {
        // A local copy that can be wiped after the call, and whose writable data fits the
        // non-const blob pointer.
        QByteArray blob = secret.toUtf8();
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        // The structure asks for non-const strings, but CredWriteW only reads them.
        credential.TargetName = const_cast<wchar_t*>(target());
        credential.UserName = const_cast<wchar_t*>(L"api_key");
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.CredentialBlobSize = DWORD(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        const bool written = CredWriteW(&credential, 0);
        // Taken before any other call can replace it. It means something only if the write failed.
        const DWORD code = GetLastError();
        SecureZeroMemory(blob.data(), size_t(blob.size()));
        if (written)
            return {Status::Ok, {}};
        return {Status::Unavailable, lastErrorText(code)};
    }

    static WriteResult removeNow() {
        if (CredDeleteW(target(), CRED_TYPE_GENERIC, 0))
            return {Status::Ok, {}};
        const DWORD code = GetLastError();
        // An entry that does not exist counts as removed, so remove() can be repeated.
        if (code == ERROR_NOT_FOUND)
            return {Status::Ok, {}};
        return {Status::Unavailable, lastErrorText(code)};
    }

    // Reading, writing and removing must use the same name, or one would miss the entry of
    // another.
    static const wchar_t* target() { return L"TARVOSync/api_key"; }
};

}  // namespace

std::unique_ptr<CredentialStore> createSystemCredentialStore() {
    return std::make_unique<WindowsCredentialStore>();
}

QString systemCredentialStoreName() {
    return QStringLiteral("the Windows Credential Manager");
}
