#pragma once

#include <QString>
#include <QUrl>

// The desktop's handlers: the default web browser and the file manager. The client makes one
// per run (main) and hands it to the windows; tests hand them one that records the requests.
class Desktop {
  public:
    virtual ~Desktop() = default;

    // Opens an address in a new tab of the default browser. Only http and https addresses
    // are handed on: an empty address, "#" or another scheme (an address comes from the web
    // API) opens nothing. Returns whether a browser was asked.
    bool openWebPage(const QString& address);
    // Opens a folder in the file manager, creating it first when asked. Never waits.
    bool openFolder(const QString& path, bool create = false);

  protected:
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool showFolder(const QString& path) = 0;
};

// The system's own handlers (the file-manager part is platform-specific).
class SystemDesktop final : public Desktop {
  protected:
    bool openUrl(const QUrl& url) override;
    bool showFolder(const QString& path) override;
};
