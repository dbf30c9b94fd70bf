#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TransferController;
struct TransferSettings;

// The "Network" page of the dashboard: the download and upload caps, the weekly schedule (with
// the "working hours" preset) and "Pause all transfers". It shows the controller's settings and
// state and hands the user's choices to it; what the controller refuses is shown in red and
// nothing changes.
class NetworkPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkPage)

  public:
    explicit NetworkPage(TransferController& controller, QWidget* parent = nullptr);

  private:
    void showSettings(const TransferSettings& settings);
    void showState();
    void apply();
    void useWorkingHours();

    TransferController& m_controller;
    QLineEdit* m_downloadCap = nullptr;
    QLineEdit* m_uploadCap = nullptr;
    QCheckBox* m_scheduleOn = nullptr;
    QPlainTextEdit* m_schedule = nullptr;
    QPushButton* m_workingHours = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_resume = nullptr;
};
