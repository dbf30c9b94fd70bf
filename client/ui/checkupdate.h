#pragma once

#include <QVBoxLayout>

class QLabel;
class QPushButton;
class QWidget;

// The update panel of the dashboard's Help tab. It only shows what the dashboard sets and
// signals the UPDATE button; the dashboard fetches the version and starts the update.
class CheckUpdate final : public QVBoxLayout {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckUpdate)

  public:
    CheckUpdate();

    QLabel* lblCheckUpdate() const { return m_lblCheckUpdate; }
    // The version line.
    QLabel* lblVersion() const { return m_lblVersion; }
    // The change-log title, the change log and the button; shown only for a new version.
    QWidget* upToDateWidget() const { return m_upToDateWidget; }
    QLabel* lblChangeLog() const { return m_lblChangeLog; }
    // The change log, rich text allowed.
    QLabel* log() const { return m_log; }
    QPushButton* btnUpdate() const { return m_btnUpdate; }

    void onUpdate();

  signals:
    // Every click of UPDATE.
    void update_now();

  private:
    QLabel* m_lblCheckUpdate;
    QLabel* m_lblVersion;
    QWidget* m_upToDateWidget;
    QLabel* m_lblChangeLog;
    QLabel* m_log;
    QPushButton* m_btnUpdate;
};
