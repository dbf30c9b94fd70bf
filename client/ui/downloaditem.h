#pragma once

#include <QWidget>

#include "downloads/downloadfailure.h"
#include "downloads/downloadprogress.h"
#include "ui/listrow.h"
#include "webapi/projectrecord.h"

class QFrame;
class QLabel;
class QPushButton;

// One project of the downloads list: its id, name, cost and rendering status, and the button
// that starts, pauses and resumes its downloader. The row shows what the project's downloader
// reports and asks for starts and stops; the downloader itself belongs to the services.
//
// A list may hold hundreds of projects of which a dozen show, so a row keeps what it shows as
// plain values and makes its widgets only when it is first painted (or asked for one of them).
class DownloadItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadItem)

  public:
    // The rules that a list of these rows carries for them (see listrow).
    static QString listRules();

    explicit DownloadItem(ProjectRecord project, QWidget* parent = nullptr);

    // As narrow as the row can be: the list stretches rows to its width, and a wider hint
    // would give the list a horizontal scroll bar. Before the widgets exist: the hint given by
    // setUnbuiltSizeHint (every row is as tall as any other).
    QSize sizeHint() const override;
    void setUnbuiltSizeHint(QSize hint) { m_unbuiltHint = hint; }

    qint64 id() const { return m_id; }
    const ProjectRecord& project() const { return m_project; }
    bool isRunning() const { return m_running; }

    // Shows the latest record of the project.
    void setProject(ProjectRecord project);
    // What the project's downloader reported: its running state and its progress.
    void setRunning(bool running);
    void showProgress(const DownloadProgress& progress);
    // Why the downloader's last run failed, instead of "Paused"; none changes nothing (the
    // next run's state follows).
    void showFailure(const std::optional<DownloadFailure>& failure);

    // Makes the row's widgets, once.
    void build();
    bool isBuilt() const { return m_column != nullptr; }

    // The row's widgets, made first where they do not exist yet.
    QPushButton* button() const;
    QLabel* downloadStatusLabel() const;
    QLabel* renderingStatusLabel() const;
    QLabel* costLabel() const;
    QLabel* fileNameLabel() const;
    QLabel* idLabel() const;
    QFrame* buttonColumn() const;

  signals:
    // The button asks for the project's downloader to start or to stop.
    void startRequested(qint64 id);
    void stopRequested(qint64 id);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    DownloadItem* built() const;
    void showProject();
    void showButtonState();
    void onClicked();

    qint64 m_id;
    ProjectRecord m_project;
    bool m_running = false;

    // Where the download stands, as the status label says it.
    enum class Stage { Available, Transferring, Downloaded, Paused, Failed };

    // What the button column shows, kept while there are no widgets.
    QString m_buttonText;
    Stage m_stage = Stage::Available;
    QString m_status;
    QString m_statusTip;  // a failure's whole reason; empty otherwise
    listrow::Tone m_statusTone = listrow::Tone::Plain;
    bool m_greenBorder = false;
    QSize m_unbuiltHint;

    listrow::Heading m_heading{};  // id, rendering status, file name
    QLabel* m_cost = nullptr;
    QFrame* m_column = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_downloadStatus = nullptr;
};
