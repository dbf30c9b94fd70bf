#pragma once

#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

class DownloadGraber;
class QFrame;
class QLabel;
class QPushButton;

// One project of the downloads list: its id, name, cost and rendering status, and the button
// that starts, pauses and resumes its downloader. The row owns the project's controller.
class DownloadItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadItem)

  public:
    using Json = nlohmann::ordered_json;

    // The record must hold an integer "id"; setProject reads the rest.
    DownloadItem(Json project, std::unique_ptr<DownloadGraber> graber, QWidget* parent = nullptr);
    ~DownloadItem() override;

    // As narrow as the row can be: the list stretches rows to its width, and a wider hint
    // would give the list a horizontal scroll bar.
    QSize sizeHint() const override;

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

    QPushButton* button() const { return m_button; }
    QLabel* downloadStatusLabel() const { return m_downloadStatus; }
    QLabel* renderingStatusLabel() const { return m_renderingStatus; }
    QLabel* costLabel() const { return m_cost; }
    QLabel* fileNameLabel() const { return m_fileName; }
    QLabel* idLabel() const { return m_idLabel; }
    QFrame* buttonColumn() const { return m_column; }

  private:
    QFrame* downloadButton(DownloadGraber& graber);
    void onProgress(const Json& record);
    void onRunning(bool running);
    void onClicked();
    void setStatus(const QString& text, const QString& colour);
    void setRightBorder(const char* value);

    qint64 m_id;
    Json m_project;
    std::unique_ptr<DownloadGraber> m_graber;
    bool m_running = false;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_runningConnection;

    QLabel* m_idLabel;
    QLabel* m_renderingStatus;
    QLabel* m_fileName;
    QLabel* m_cost;
    QFrame* m_column = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_downloadStatus = nullptr;
};
