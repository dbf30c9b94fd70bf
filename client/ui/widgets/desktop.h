#pragma once

#include <QString>
#include <QUrl>

// The desktop's handlers: the default web browser and the file manager. Every window goes
// through here, so that tests can watch what would be opened instead of starting programs.
class Desktop {
  public:
    virtual ~Desktop() = default;

    // Opens an address in a new tab of the default browser. Only http and https addresses
    // are handed on: an empty address, "#" or another scheme (an address comes from the web
    // API) opens nothing. Returns whether a browser was asked.
    static bool openWebPage(const QString& address);
    // Opens a folder in the file manager, creating it first when asked. Never waits.
    static bool openFolder(const QString& path, bool create = false);

    // Tests: another implementation takes the requests until the returned guard goes away.
    class Override;

  protected:
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool showFolder(const QString& path) = 0;

  private:
    static Desktop& current();
    static Desktop* s_override;
};

class Desktop::Override final {
  public:
    explicit Override(Desktop& replacement) : m_previous(s_override) { s_override = &replacement; }
    ~Override() { s_override = m_previous; }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

  private:
    Desktop* m_previous;
};

// The system's own handlers (the file-manager part is platform-specific).
class SystemDesktop final : public Desktop {
  protected:
    bool openUrl(const QUrl& url) override;
    bool showFolder(const QString& path) override;
};
