#pragma once

#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "ui/listrow.h"

class DownloadGraber;
class QFrame;
class QLabel;
class QPushButton;

// One project of the downloads list: its id, name, cost and rendering status, and the button
// that starts, pauses and resumes its downloader. The row owns the project's controller.
//
// A list may hold hundreds of projects of which a dozen show, so a row keeps what it shows as
// plain values and makes its widgets only when it is first painted (or asked for one of them).
class DownloadItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadItem)

  public:
    using Json = nlohmann::ordered_json;

    // The rules that a list of these rows carries for them (see listrow).
    static QString listRules();

    // The record must hold an integer "id"; setProject reads the rest.
    DownloadItem(Json project, std::unique_ptr<DownloadGraber> graber, QWidget* parent = nullptr);
    ~DownloadItem() override;

    // As narrow as the row can be: the list stretches rows to its width, and a wider hint
    // would give the list a horizontal scroll bar. Before the widgets exist: the hint given by
    // setUnbuiltSizeHint (every row is as tall as any other).
    QSize sizeHint() const override;
    void setUnbuiltSizeHint(QSize hint) { m_unbuiltHint = hint; }

    qint64 id() const { return m_id; }
    const Json& project() const { return m_project; }
    // Null once released.
    DownloadGraber* graber() const { return m_graber.get(); }
    bool isRunning() const { return m_running; }

    // Shows the record and hands it on to the controller, which decides with the latest one.
    void setProject(Json project);
    // Stops the downloader and lets the controller go: nothing of it reaches the row afterwards
    // and no child process is left behind.
    void releaseGraber();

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

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    DownloadItem* built() const;
    void showProject();
    void showButtonState();
    void onProgress(const Json& record);
    void onRunning(bool running);
    void onClicked();

    qint64 m_id;
    Json m_project;
    std::unique_ptr<DownloadGraber> m_graber;
    bool m_running = false;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_runningConnection;

    // What the button column shows, kept while there are no widgets.
    QString m_buttonText;
    QString m_status;
    listrow::Tone m_statusTone = listrow::Tone::Plain;
    bool m_greenBorder = false;
    QSize m_unbuiltHint;

    listrow::Heading m_heading{};  // id, rendering status, file name
    QLabel* m_cost = nullptr;
    QFrame* m_column = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_downloadStatus = nullptr;
};
