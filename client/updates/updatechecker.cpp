/*
 * Reads the web site's update document, compares its version with the running one and carries an
 * update through to starting the updater and quitting. Every read goes through getApi(), which
 * stores the document, refreshes the offer and then runs the caller's callback under guarded(), so
 * an exception thrown there goes to the crash reporter. A differing version leads to a question,
 * or to a log line without a questioner; a Yes may lead to startUpdate(), which reads the document
 * afresh. As replies come later, flags keep refreshes, questions and update starts from
 * overlapping, and a counter picks the latest version read.
 */
#include "updates/updatechecker.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/appsettings.h"
#include "base/logger.h"
#include "base/resources.h"
#include "base/webaddress.h"
#include "crashreport/crashreporter.h"
#include "crashreport/guardedslot.h"
#include "downloads/downloaders.h"
#include "updates/processlauncher.h"
#include "uploads/uploadingprojects.h"

namespace {

// The installer address goes to a program that downloads and runs what it points to: it must
// be a web address, and an https one whenever the web site itself is reached over https.
bool isInstallerAddress(const QString& address, const QString& swebUrl) {
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it, so the text
    // that is checked is the text that is handed on.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool siteIsSecure = QUrl(swebUrl).scheme().toLower() == QLatin1String("https");
    const bool allowed =
        scheme == QLatin1String("https") || (!siteIsSecure && scheme == QLatin1String("http"));
    return url.isValid() && !url.host().isEmpty() && allowed;
}

// Throws instead of returning a result, so the caller cannot go on by ignoring it. startUpdater()
// runs inside getApi()'s guarded callback, which is where the exception ends up.
void checkInstallerAddress(const QString& address, const QString& swebUrl) {
    if (!isInstallerAddress(address, swebUrl)) {
        const bool siteIsSecure = QUrl(swebUrl).scheme().toLower() == QLatin1String("https");
        throw std::runtime_error(
            "refusing to hand the updater an installer address that is not a " +
            std::string(siteIsSecure ? "https" : "web") + " address: " + address.toStdString());
    }
}

}  // namespace

UpdateChecker::UpdateChecker(const ResourceLookup& resources, Downloaders& downloaders,
                             UploadingProjects& uploads, ProcessLauncher& launcher,
                             CrashReporter& reporter, Options options, QObject* parent)
    : QObject(parent),
      m_resources(resources),
      m_downloaders(downloaders),
      m_uploads(uploads),
      m_launcher(launcher),
      m_reporter(reporter),
      m_platform(std::move(options.platform)),
      m_version(options.version.isEmpty() ? appsettings::version() : options.version),
      m_swebUrl(
          withTrailingSlash(options.swebUrl.isEmpty() ? appsettings::swebUrl() : options.swebUrl)),
      m_site(new SiteFetcher(options.requestTimeout, this)) {}

UpdateChecker::~UpdateChecker() = default;

UpdateQuestion UpdateChecker::updateQuestion() {
    return {QStringLiteral("New update available"),
            QStringLiteral("Do you want to install the last version of TarvoSync?\nThis is "
                           "highly recommended to use the last version available with bug "
                           "fixes and improvements"),
            true};
}

// The context is held through a QPointer, so once it is destroyed canAsk() turns false and later
// offers are logged instead of asked.
void UpdateChecker::setQuestioner(QObject* context, Questioner ask) {
    m_askContext = context;
    m_ask = std::move(ask);
}

QUrl UpdateChecker::documentUrl() const {
    return QUrl(m_swebUrl + m_platform.documentPath);
}

QString UpdateChecker::downloadPage() const {
    return m_swebUrl + QStringLiteral("en/download");
}

// The callback runs after a failed fetch too, then with no document. Callers rely on this to clear
// their flags, such as m_updateStarting.
void UpdateChecker::getApi(DocumentCallback then) {
    const QUrl url = documentUrl();
    m_site->fetchDocument(
        url, this, [this, url, then = std::move(then)](const SiteFetcher::DocumentResult& result) {
            // A failed fetch clears the stored document, while m_offer keeps what the last
            // readable document gave.
            m_data = result.document;
            if (!result.document) {
                const SiteFetcher::Failure& failure = result.failure;
                if (failure.connection) {
                    tarvolog::logger().error(
                        QStringLiteral("get_api() - %1 - impossible to reach TARVO_URL_UPDATE: "
                                       "%2 ; %3")
                            .arg(failure.kind, url.toString(), failure.text));
                    emit siteUnreachable();
                } else {
                    tarvolog::logger().error(
                        QStringLiteral("get_api() - impossible to reach TARVO_URL_UPDATE: %1 ; %2")
                            .arg(url.toString(), failure.text));
                }
            } else {
                // The offer is updated before the callback runs, so code reached from the callback
                // already sees the new offer().
                takeOffer(*result.document);
            }
            guarded(m_reporter, [&] { then(m_data); });
        });
}

// Versions are compared as plain text, without ordering: when 1.4.0 runs, a published 1.3.0 is
// offered, 1.4.0 is not, and neither is an empty version.
bool UpdateChecker::offers(const VersionInfo& version) const {
    return !version.version.isEmpty() && version.version != m_version;
}

void UpdateChecker::takeOffer(const UpdateDocument& document) {
    std::optional<VersionInfo> offer;
    try {
        if (offers(document.version()))
            offer = document.version();
    } catch (const UpdateDocumentError&) {
        // Leaving here keeps the previous offer and emits nothing.
        return;  // whoever reads the version next hands the failure on
    }
    const auto versionOf = [](const std::optional<VersionInfo>& o) {
        return o ? std::optional<QString>(o->version) : std::nullopt;
    };
    // Only the version texts are compared. A new address for the same version is stored below but
    // sends no signal.
    const bool changed = versionOf(offer) != versionOf(m_offer);
    // Stored before the signal, so that a slot calling offer() reads the new value.
    m_offer = std::move(offer);
    if (changed)
        emit offerChanged();
}

UpdateChecker::VersionInfo UpdateChecker::getUrlVersion(
    const std::optional<UpdateDocument>& document) {
    return document ? document->version() : VersionInfo{};
}

bool UpdateChecker::isPictoActive(const std::optional<UpdateDocument>& document) {
    return document ? document->pictoActive() : false;
}

QString UpdateChecker::getPictoImageUrl(const std::optional<UpdateDocument>& document) {
    return document ? document->pictoImageUrl() : QString();
}

// Exactly which callback runs depends on exceptions, not on the download: a picture that cannot be
// loaded still leads to next, with an empty picture announced, while an exception from a slot
// leads to failed. Reading the address may itself throw, before either callback is taken up;
// refresh() handles that case.
void UpdateChecker::setPictoFromWeb(const std::optional<UpdateDocument>& document,
                                    std::function<void()> next, std::function<void()> failed) {
    const QString address = getPictoImageUrl(document);
    if (address.isEmpty()) {
        emit bannerPictureArrived({});
        // Without an address there is nothing to wait for, so next runs before this method
        // returns.
        next();
        return;
    }
    m_site->fetchBody(
        QUrl(address), this,
        [this, next = std::move(next),
         failed = std::move(failed)](const SiteFetcher::BodyResult& result) {
            const bool ok = guarded(m_reporter, [&] {
                if (result.body) {
                    emit bannerPictureArrived({result.body});
                    return;
                }
                tarvolog::logger().warning(QStringLiteral("impossible to load distant image: ") +
                                           result.failure.text);
                emit bannerPictureArrived({});
            });
            // Called outside the guard above, so an exception from next is not taken for a picture
            // failure. The callback passed by refresh() guards its own work for this reason.
            ok ? next() : failed();
        });
}

void UpdateChecker::check() {
    getApi([this](const std::optional<UpdateDocument>& document) { checkUpdateWith(document); });
}

void UpdateChecker::checkUpdateWith(const std::optional<UpdateDocument>& document) {
    // Any difference is an update, an older published version too.
    if (!document)
        return;
    const VersionInfo published = getUrlVersion(document);
    if (published.version != m_version)
        askForUpdate(published);
}

void UpdateChecker::askForUpdate(const VersionInfo& version) {
    if (!canAsk()) {
        logOffer(version);
        return;
    }
    // An offer found while a question is open is dropped; a later check can raise it again.
    if (m_questionOpen)
        return;
    // Set before asking, because a questioner may answer at once. Set afterwards, the flag would
    // overwrite the reset in onUpdateAnswered() and block later questions.
    m_questionOpen = true;
    // The window, the bridge and the fetches go on while the question is open.
    m_ask(updateQuestion(), [self = QPointer<UpdateChecker>(this)](bool yes) {
        // The answer can arrive after the checker is gone; the QPointer is then null and the
        // answer is ignored.
        if (self)
            self->onUpdateAnswered(yes);
    });
}

// Repeated checks that find the same version log it once; a different version is logged again. The
// line names the installer address if it passes the same test as for the updater, otherwise the
// download page.
void UpdateChecker::logOffer(const VersionInfo& version) {
    if (version.version.isEmpty() || version.version == m_loggedOffer)
        return;
    m_loggedOffer = version.version;
    // Nothing is installed without a user: the line says where the new version is found.
    const QString address =
        isInstallerAddress(version.url, m_swebUrl) ? version.url : downloadPage();
    tarvolog::logger().info(
        QStringLiteral("UpdateChecker - TARVOSync version %1 is available (this is version %2): "
                       "download it from %3")
            .arg(version.version, m_version, address));
}

void UpdateChecker::onUpdateAnswered(bool yes) {
    // Cleared for either answer, so after a No the next check may ask again.
    m_questionOpen = false;
    if (!yes)
        return;
    if (m_platform.yesStartsUpdater)
        startUpdate();
    else
        emit downloadPageRequested(downloadPage());
}

void UpdateChecker::startUpdate() {
    if (m_platform.updaterResource.isEmpty()) {
        // No updater ships here: the new version is installed from the download page.
        emit downloadPageRequested(downloadPage());
        return;
    }
    if (m_updateStarting)
        return;
    QString updater;
    // A missing updater fails here, before anything is fetched.
    if (!guarded(m_reporter,
                 [&] { updater = m_resources.getResource(m_platform.updaterResource); }))
        return;
    // Set only once the updater has been found. Set earlier, a missing updater would leave the
    // flag on and later starts would return without doing anything.
    m_updateStarting = true;
    getApi([this, updater](const std::optional<UpdateDocument>& document) {
        // Cleared before startUpdater(), which can throw; the exception would otherwise skip the
        // reset and block further attempts.
        m_updateStarting = false;
        startUpdater(updater, document);
    });
}

void UpdateChecker::startUpdater(const QString& updater,
                                 const std::optional<UpdateDocument>& document) {
    m_fetched = getUrlVersion(document);
    // The document was read anew, so the published version may have changed since the offer. A
    // failed fetch gives an empty version and also stops here.
    if (m_fetched.version.isEmpty() || m_fetched.version == m_version)
        return;
    // Checked before any downloader is stopped, so a refused address leaves the running work
    // untouched.
    checkInstallerAddress(m_fetched.url, m_swebUrl);
    // Running uploads are journaled: the next start continues them, so nobody is asked.
    leaveForUpdate(updater, m_fetched.url);
}

int UpdateChecker::runningUploads() const {
    const UploadMap uploads = m_uploads.uploads();
    return static_cast<int>(std::count_if(uploads.begin(), uploads.end(), [](const auto& record) {
        return record.status == UploadRecord::kUploading;
    }));
}

void UpdateChecker::leaveForUpdate(const QString& updater, const QString& installerUrl) {
    auto& log = tarvolog::logger();
    // The updater replaces the downloader's program too: every downloader ends first.
    std::vector<qint64> running;
    // Noted before stopAll(), since afterwards the running downloaders could no longer be told
    // from those already stopped. With 1 and 3 running and 2 stopped, a failed launch restarts 1
    // and 3 only.
    for (const qint64 id : m_downloaders.projectIds())
        if (m_downloaders.isRunning(id))
            running.push_back(id);
    log.info(QStringLiteral("DashboardWindow.on_start_update() - update to version %1: stopping "
                            "%2 downloader(s)")
                 .arg(m_fetched.version)
                 .arg(running.size()));
    m_downloaders.stopAll();
    // The updater gets two arguments in this order: the folder of the running program, with the
    // platform's own separators, and then the installer address.
    const QString installFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    QString error;
    if (!m_launcher.startDetached(updater, {installFolder, installerUrl}, &error)) {
        // The client stays as it was.
        for (const qint64 id : running)
            m_downloaders.start(id);
        // Thrown after the downloaders have been restarted, and handed to the crash reporter by
        // the guard in getApi().
        throw std::runtime_error("the updater could not be started: " + error.toStdString());
    }
    log.info(QStringLiteral("DashboardWindow.on_start_update() - the updater started: quitting "
                            "(%1 upload(s) stop, to resume at the next start)")
                 .arg(runningUploads()));
    // Emitted before quit(), so connected windows can close before the event loop is told to end.
    emit leaving();
    m_launcher.quit(0);
}

void UpdateChecker::readVersion(
    QObject* context, std::function<void(const VersionInfo& version, bool offered)> done) {
    // Each request takes a new number. If requests 1 and 2 are both waiting, the reply to 1 finds
    // the counter at 2 and is dropped, whichever reply comes first.
    const quint64 generation = ++m_readGeneration;
    getApi([this, generation, context = QPointer<QObject>(context),
            done = std::move(done)](const std::optional<UpdateDocument>& document) {
        if (generation != m_readGeneration)
            return;  // a later request is answered instead
        // Kept even if the context has gone; only the call to done depends on it. A document that
        // lacks a key throws here, and done is not called.
        m_fetched = getUrlVersion(document);
        if (context)
            done(m_fetched, offers(m_fetched));
    });
}

void UpdateChecker::refresh() {
    // One refresh at a time: requests while one waits for the site are covered by it.
    if (m_refreshing)
        return;
    m_refreshing = true;
    getApi([this](const std::optional<UpdateDocument>& document) {
        const auto end = [this] { m_refreshing = false; };
        const bool started = guarded(m_reporter, [&] {
            // The callback holds its own copy of the document, because another fetch may replace
            // m_data while the picture is loading.
            setPictoFromWeb(
                document,
                [this, document, end] {
                    // The refresh counts as finished before the check runs, so an exception in the
                    // check cannot leave the flag set.
                    end();
                    guarded(m_reporter, [&] { checkUpdateWith(document); });
                },
                end);
        });
        // Covers an exception thrown before the picture fetch began, for example by a document
        // without the picture key. Neither callback would run then, and later refreshes would be
        // ignored.
        if (!started)
            end();
    });
}
