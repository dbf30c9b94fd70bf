#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include "updates/sitefetcher.h"
#include "updates/updateplatform.h"
#include "webapi/updatedocument.h"

class CrashReporter;
class Downloaders;
class ProcessLauncher;
class ResourceLookup;
class UploadingProjects;

// A question the update check puts to the user, answered Yes or No.
struct UpdateQuestion {
    QString title;
    QString text;
    bool yesIsDefault = false;
};

// The update check of one run: it reads the web site's update-information document, offers the
// published version when it differs from the running one, and starts an update: every
// downloader stopped, the updater started, the event loop left with 0.
//
// Whoever shows the client to a user (the dashboard) answers its questions through the
// questioner, shows the banner picture it fetches and opens the pages it asks for. Without a
// questioner (--headless) an offer is only logged, once per version, and nothing is installed.
//
// Nothing here waits on the network: the document and the pictures are fetched on the event
// loop, and their effects come in the order of a synchronous check (picture first, then the
// offer; one question at a time).
class UpdateChecker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateChecker)

  public:
    // The version information of the update-information document.
    using VersionInfo = UpdateDocument::Version;
    using Answered = std::function<void(bool yes)>;
    using Questioner = std::function<void(const UpdateQuestion& question, Answered answered)>;

    // Without a tray nobody clicks its icon (and --headless has no window at all): the document
    // is read this often.
    static constexpr std::chrono::milliseconds kPeriodicCheckInterval = std::chrono::hours(4);

    // What differs from the build's settings (tests).
    struct Options {
        UpdatePlatform platform = UpdatePlatform::current();
        QString version;  // empty: the build's
        QString swebUrl;  // empty: the build's (a trailing "/" is added)
        std::chrono::milliseconds requestTimeout = SiteFetcher::kDefaultTimeout;
    };

    // A banner picture as the site gives it; none: the built-in logo is shown.
    struct BannerPicture {
        std::optional<QByteArray> body;
    };

    // resources: where the updater is found; the downloaders stop before an update and the
    // running uploads are counted; launcher: starts the updater and ends the client; reporter:
    // where the failures this catches are handed on.
    UpdateChecker(const ResourceLookup& resources, Downloaders& downloaders,
                  UploadingProjects& uploads, ProcessLauncher& launcher, CrashReporter& reporter,
                  Options options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The question before an update; the one asked first when uploads are still running.
    static UpdateQuestion updateQuestion();
    static UpdateQuestion uploadsRunningQuestion();

    // Who answers the questions, as long as context lives.
    void setQuestioner(QObject* context, Questioner ask);

    // The update-information document's address.
    QUrl documentUrl() const;
    // The web site's download page, where a new version is installed from by hand.
    QString downloadPage() const;
    const QString& runningVersion() const { return m_version; }
    // The last document read, none after a failed fetch.
    const std::optional<UpdateDocument>& data() const { return m_data; }
    // The version the last document that could be read offers; none when it is ours.
    const std::optional<VersionInfo>& offer() const { return m_offer; }
    // What the Help tab or an update start read last.
    VersionInfo fetchedVersion() const { return m_fetched; }
    // The update question is open.
    bool questionOpen() const { return m_questionOpen; }
    // Network fetches still waiting.
    int pendingFetches() const { return m_site->pending(); }

    // Reads the document and offers the update when its version differs from ours.
    void check();
    // The banner's picture, then the check: a user came back to the client. One at a time.
    void refresh();
    // Starts the update from the published document (the update panel's UPDATE, a Yes on
    // Windows); where no updater ships, the download page opens instead.
    void startUpdate();
    // Reads the version information for the Help tab; done gets it, and whether it offers
    // another version than ours. Only the latest request is answered, while context lives.
    void readVersion(QObject* context,
                     std::function<void(const VersionInfo& version, bool offered)> done);

    // The version information of a document; three empty texts without one. Throws when the
    // document lacks a key.
    static VersionInfo getUrlVersion(const std::optional<UpdateDocument>& document);
    static bool isPictoActive(const std::optional<UpdateDocument>& document);
    static QString getPictoImageUrl(const std::optional<UpdateDocument>& document);

  signals:
    // The site could not be reached at all (the user is told so in the tray).
    void siteUnreachable();
    // The banner's picture has been fetched (or the logo is to be shown).
    void bannerPictureArrived(const UpdateChecker::BannerPicture& picture);
    // offer() has changed.
    void offerChanged();
    // The user is to install the new version from this page.
    void downloadPageRequested(const QString& address);
    // The updater has started and the client ends now: its window closes.
    void leaving();

  private:
    using DocumentCallback = std::function<void(const std::optional<UpdateDocument>&)>;

    // Fetches the document into data; a failure is logged (and, when the site cannot be
    // reached, signalled) and gives none.
    void getApi(DocumentCallback then);
    void takeOffer(const UpdateDocument& document);
    bool offers(const VersionInfo& version) const;
    // Fetches the banner's picture from the document, then runs next. A failure goes to the
    // exception handlers and ends the chain (next does not run, failed does).
    void setPictoFromWeb(const std::optional<UpdateDocument>& document, std::function<void()> next,
                         std::function<void()> failed);
    void checkUpdateWith(const std::optional<UpdateDocument>& document);
    bool canAsk() const { return m_ask && m_askContext; }
    void askForUpdate(const VersionInfo& version);
    void logOffer(const VersionInfo& version);
    void onUpdateAnswered(bool yes);
    void startUpdater(const QString& updater, const std::optional<UpdateDocument>& document);
    // Uploads whose transfer is still under way.
    int runningUploads() const;
    // Stops every downloader and waits for it, starts the updater and leaves the event loop.
    void leaveForUpdate(const QString& updater, const QString& installerUrl);

    const ResourceLookup& m_resources;
    Downloaders& m_downloaders;
    UploadingProjects& m_uploads;
    ProcessLauncher& m_launcher;
    CrashReporter& m_reporter;
    UpdatePlatform m_platform;
    QString m_version;
    QString m_swebUrl;
    SiteFetcher* m_site;

    Questioner m_ask;
    QPointer<QObject> m_askContext;

    std::optional<UpdateDocument> m_data;
    std::optional<VersionInfo> m_offer;
    VersionInfo m_fetched;
    QString m_loggedOffer;  // the version an offer was last logged for (without a questioner)
    bool m_questionOpen = false;
    bool m_refreshing = false;      // a refresh's picture and check are under way
    bool m_updateStarting = false;  // an update start waits for the document
    bool m_uploadsQuestionOpen = false;
    quint64 m_readGeneration = 0;  // only the latest Help-tab read is answered
};
