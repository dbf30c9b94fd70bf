#pragma once

#include <QStringList>
#include <QUrl>

#include "ui/widgets/desktop.h"

// Takes the desktop's requests for as long as it lives and remembers them instead of
// starting a browser or a file manager.
class RecordingDesktop final : public Desktop {
  public:
    RecordingDesktop() : m_override(*this) {}

    QList<QUrl> webPages;
    QStringList folders;

  protected:
    bool openUrl(const QUrl& url) override {
        webPages.append(url);
        return true;
    }
    bool showFolder(const QString& path) override {
        folders.append(path);
        return true;
    }

  private:
    Override m_override;
};
