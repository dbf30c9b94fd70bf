#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class TransferController;

// The menu entries of "Pause all transfers" (15 minutes, 1 hour, 4 hours, until resumed) and
// "Resume transfers", added to a menu (the tray's); only the one that applies is enabled.
void addTransferPauseEntries(QMenu& menu, TransferController& controller);

// "Transfers paused until 14:30" with a Resume action, shown only while transfers are paused.
class PausedBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PausedBanner)

  public:
    explicit PausedBanner(TransferController& controller, QWidget* parent = nullptr);

  private:
    void showState();

    TransferController& m_controller;
    QLabel* m_text = nullptr;
    QPushButton* m_resume = nullptr;
};

// The lines of the tray icon's tooltip under "TARVOSync" while an account is signed in: what the
// user's activity does to the caps when it does something ("Working in Blender: downloads at
// 10 MiB/s"), then the controller's summary ("↓ 12.4 MB/s of 20 MB/s · ↑ 2.1 MB/s · ...").
QString transferToolTipLines(const TransferController& controller);
