#pragma once

#include <QWidget>

class QPushButton;
class ResourceLookup;
class TextField;

// The advanced part of a settings page: the download pattern, the remote subfolder and the
// Save button, shown and hidden together.
class AdvancedSettingsGroup final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdvancedSettingsGroup)

  public:
    AdvancedSettingsGroup(const QString& filter, const QString& remoteSubfolder,
                          const ResourceLookup* context, QWidget* parent = nullptr);

    TextField* filterField() const { return m_filter; }
    TextField* remoteSubfolderField() const { return m_remoteSubfolder; }
    QPushButton* saveButton() const { return m_save; }

  private:
    TextField* m_filter;
    TextField* m_remoteSubfolder;
    QPushButton* m_save;
};
