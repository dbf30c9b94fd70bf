#pragma once

#include <QWidget>

#include "ui/listrow.h"
#include "uploads/uploadrecord.h"

class QLabel;
class QProgressBar;

// One upload of the uploads list: its project, file name, status and progress.
class UploadItem final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadItem)

  public:
    explicit UploadItem(const UploadRecord& record, QWidget* parent = nullptr);

    // As narrow as the row can be: the list stretches rows to its width, and a wider hint
    // would give the list a horizontal scroll bar.
    QSize sizeHint() const override;

    const QString& uuid() const { return m_uuid; }
    const UploadRecord& details() const { return m_details; }
    void setDetails(const UploadRecord& record);

    QLabel* idLabel() const { return m_heading.id; }
    QLabel* statusLabel() const { return m_heading.status; }
    QLabel* fileNameLabel() const { return m_heading.fileName; }
    QProgressBar* progressBar() const { return m_progress; }

  private:
    QString m_uuid;
    UploadRecord m_details;
    bool m_finishedStyle = false;
    QProgressBar* m_progress;
    listrow::Heading m_heading{};  // id, upload status, file name
};
