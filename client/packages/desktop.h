#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "packages/dashboardplatform.h"

// What the windows ask of the desktop. Tests replace it to see what would have opened.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Opens a web address in the default browser; whether one opens is up to the system.
    virtual void openUrl(const QUrl& url) = 0;
    // Hands a local file or folder to the system's open action (the shell's, on Windows).
    virtual void openLocalPath(const QString& path) = 0;
    // Starts a program that outlives the client and is never waited for. On failure returns
    // false and, when error is given, says why.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               QString* error = nullptr) = 0;
};

// The real desktop: QDesktopServices and QProcess.
class SystemDesktop final : public Desktop {
  public:
    void openUrl(const QUrl& url) override;
    void openLocalPath(const QString& path) override;
    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error = nullptr) override;

    // The one instance the windows use unless they are given another.
    static SystemDesktop& instance();
};

// Opens a folder in the system's file manager without waiting: the shell's open action on
// Windows, "open -- <folder>" on macOS, "xdg-open <folder>" elsewhere. With create, the folder
// (and its parents) is made first. Returns false, with a warning in the log, when it could not
// be opened.
bool openFolder(Desktop& desktop, const QString& folder, bool create = false,
                Platform platform = dashboardplatform::current());
