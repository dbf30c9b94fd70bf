#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include "ui/widgets/desktop.h"

// A desktop that remembers the requests instead of starting a browser or a file manager.
class RecordingDesktop final : public Desktop {
  public:
    QList<QUrl> webPages;
    QStringList folders;
    // What the file manager answers.
    bool folderOpens = true;

  protected:
    bool openUrl(const QUrl& url) override {
        webPages.append(url);
        return true;
    }
    bool showFolder(const QString& path) override {
        folders.append(path);
        return folderOpens;
    }
};
