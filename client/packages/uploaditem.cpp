/*
 * Shows one upload as a row with id and status on the left, the file name in the middle and a
 * progress bar on the right. The constructor builds the widgets and leaves the content to
 * setDetails, which refreshes the texts, the colour and the progress from a record. m_uuid is set
 * only at construction, so a record given to setDetails must belong to the same upload.
 */
#include "packages/uploaditem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "packages/displaytext.h"
#include "packages/elidedlabel.h"
#include "tgui/style.h"

namespace {

// Every status other than uploaded and uploading gets red, an unknown one included.
QString statusColour(const QString& status) {
    if (status == UploadRecord::kUploaded)
        return QStringLiteral("#86EFAC");
    if (status == UploadRecord::kUploading)
        return QStringLiteral("#FDBA74");
    return QStringLiteral("#F87171");
}

QLabel* smallLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { font-size: 8pt; }"));
    return label;
}

}  // namespace

UploadItem::UploadItem(const UploadRecord& record, QWidget* parent)
    : QWidget(parent),
      m_uuid(record.uuid),
      m_idLabel(smallLabel(this)),
      m_status(smallLabel(this)),
      m_fileName(new ElidedLabel(this)),
      m_progress(new QProgressBar(this)) {
    // The rows show the list's own row colours through them.
    setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto* layout = new QHBoxLayout(this);

    auto* statusColumn = new QWidget(this);
    statusColumn->setFixedWidth(80);
    auto* statusLayout = new QVBoxLayout(statusColumn);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addWidget(m_idLabel);
    m_status->setToolTip(QStringLiteral("Rendering status"));
    statusLayout->addWidget(m_status);
    layout->addWidget(statusColumn);

    m_fileName->setStyleSheet(QStringLiteral("QLabel { font-size: 12pt; }"));
    layout->addWidget(m_fileName, 1);

    auto* progressColumn = new QVBoxLayout;
    progressColumn->setContentsMargins(0, 5, 8, 5);
    progressColumn->setSpacing(2);
    m_progress->setFixedHeight(16);
    // With this range the percentage from uploadPercent is the bar's value as it stands, and "%p%"
    // prints the same number: 42 shows as "42%".
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_progress->setStyleSheet(style::kSmallProgressUpload);
    progressColumn->addWidget(m_progress);
    layout->addLayout(progressColumn);

    // Comes last because it writes to all the widgets made above and may replace the bar's style
    // sheet.
    setDetails(record);
}

QSize UploadItem::sizeHint() const {
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

void UploadItem::setDetails(const UploadRecord& record) {
    // The whole record is copied first and the exception cleared in the copy only; the caller's
    // record keeps its own.
    m_details = record;
    m_details.exception = nullptr;  // the row never shows the cause; it need not keep it alive
    const bool uploaded = record.status == UploadRecord::kUploaded;
    m_idLabel->setText(QString::number(record.id));
    m_fileName->setText(record.filename);
    m_status->setText(displaytext::titleCase(record.status));
    const QString style =
        QStringLiteral("QLabel { font-size: 8pt; color: %1; }").arg(statusColour(record.status));
    // Repeated records mostly carry the same status, and setting an equal style sheet would
    // restyle the label for nothing.
    if (m_status->styleSheet() != style)
        m_status->setStyleSheet(style);
    m_progress->setValue(displaytext::uploadPercent(record.offset, record.fileSize, uploaded));
    // The flag lets the style be applied once, on the first uploaded record. A row built from an
    // upload that is already finished gets it during construction.
    if (uploaded && !m_finishedStyle) {
        m_finishedStyle = true;  // a finished upload keeps the finished look
        m_progress->setStyleSheet(style::kSmallProgressFinished);
    }
}
