#pragma once

#include <QWidget>

class DownloadSettings;
class QCheckBox;
class QLabel;

// Row 0 of the downloads list: the switch for downloading new projects by themselves, and the
// way into the default settings.
class DownloadSettingsItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadSettingsItem)

  public:
    explicit DownloadSettingsItem(DownloadSettings& settings, QWidget* parent = nullptr);

    // As narrow as the row can be: the list stretches rows to its width, and a wider hint
    // would give the list a horizontal scroll bar.
    QSize sizeHint() const override;

    // Any ticked state switches automatic download on, the unticked state off.
    void autoDownloadChecked(int state);

    QCheckBox* autoDownloadBox() const { return m_autoDownload; }

  private:
    DownloadSettings& m_settings;
    QCheckBox* m_autoDownload;
    QLabel* m_adjust;
};
