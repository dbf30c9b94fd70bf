#include "ui/uploaditem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/displaytext.h"
#include "ui/listrow.h"
#include "ui/widgets/style.h"

using listrow::Tone;

namespace {

// Red is the fallback: an error and any status text not known here both end up with it.
Tone statusTone(const QString& status) {
    if (status == UploadRecord::kUploaded)
        return Tone::Green;
    if (status == UploadRecord::kUploading)
        return Tone::Orange;
    return Tone::Red;
}

}  // namespace

UploadItem::UploadItem(const UploadRecord& record, QWidget* parent)
    : QWidget(parent), m_uuid(record.uuid), m_progress(new QProgressBar(this)) {
    auto* layout = new QHBoxLayout(this);
    m_heading = listrow::addHeading(*this, *layout, QStringLiteral("Rendering status"));

    auto* progressColumn = new QVBoxLayout;
    progressColumn->setContentsMargins(0, 5, 8, 5);
    progressColumn->setSpacing(2);
    // A width of its own: Qt sizes a bar by its style's chunk width, which some Windows
    // themes make wide enough to push the file name out of the row.
    m_progress->setFixedSize(100, 16);
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_progress->setStyleSheet(style::kSmallProgressUpload);
    progressColumn->addWidget(m_progress);
    layout->addLayout(progressColumn);

    setDetails(record);
}

QSize UploadItem::sizeHint() const {
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

void UploadItem::setDetails(const UploadRecord& record) {
    m_details = record;
    m_details.exception = nullptr;  // the row never shows the cause; it need not keep it alive
    const bool uploaded = record.status == UploadRecord::kUploaded;
    m_heading.id->setText(QString::number(record.id));
    m_heading.fileName->setText(record.filename);
    m_heading.fileName->setToolTip(record.filename);
    m_heading.status->setText(displaytext::titleCase(record.status));
    listrow::setTone(*m_heading.status, statusTone(record.status));
    m_progress->setValue(displaytext::uploadPercent(record.offset, record.fileSize, uploaded));
    if (uploaded && !m_finishedStyle) {
        m_finishedStyle = true;  // a finished upload keeps the finished look
        m_progress->setStyleSheet(style::kSmallProgressFinished);
    }
}
