#pragma once

#include <QWidget>

struct Caps;
class ActivityMonitor;
class ActivitySettings;
class Autostart;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// What the activity does to the caps in force, in words for the tray's tooltip and the dashboard
// ("Working in Blender: downloads at 10 MiB/s"); empty while it does nothing.
QString activityStateText(const Caps& caps);

// The settings of "Quiet while I work" and of the start at log-in: the off switch, the caps
// "While I work" and "While away", the list of applications, and "Start TARVOSync when I log in".
// It shows the services' state and hands the user's choices to them; the caps are in MiB/s here
// and in bytes per second in the store.
class ActivityPanel final : public QWidget {
    Q_OBJECT

  public:
    ActivityPanel(ActivitySettings& settings, ActivityMonitor& monitor, Autostart& autostart,
                  QWidget* parent = nullptr);

  private:
    void showOptions();
    void showAvailability();
    void save();
    void startAtLogIn(bool enabled);

    ActivitySettings& m_settings;
    ActivityMonitor& m_monitor;
    Autostart& m_autostart;
    QCheckBox* m_enabled;
    QLabel* m_unavailable;
    QSpinBox* m_workDownload;
    QSpinBox* m_workUpload;
    QSpinBox* m_awayDownload;
    QSpinBox* m_awayUpload;
    QPlainTextEdit* m_applications;
    QPushButton* m_save;
    QCheckBox* m_logIn;
    QLabel* m_logInError;
};
