#include "ui/help.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "base/appsettings.h"
#include "base/logger.h"
#include "base/webaddress.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/style.h"

namespace {

QString description() {
    return QStringLiteral(
        "\n\n"
        "TARVOSync is a tool that helps you to upload your\n"
        "jobs and download your images easily.\n"
        "Our TARVOchecker plugins prepare your scenes and automatically\n"
        "upload your jobs in our render farm with TARVOSync.\n"
        "You can also track the progress of your downloads,\n"
        "stop or run them depending on your choice."
        "\n\n");
}

// A button of the given width, or wider where the system's font needs more room for its text.
QPushButton* button(const QString& text, int width) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(QString::fromLatin1(style::kButton));
    b->setMinimumWidth(width);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// The box of a frame: the labels bring their own padding, so the frame adds none around them
// and the panel holds at the window's smallest size.
QVBoxLayout* frameBox(QFrame* frame) {
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 4);
    box->setSpacing(4);
    return box;
}

// A row that holds the buttons side by side, centred.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons)
        row->addWidget(b);
    row->addStretch();
    return row;
}

QLabel* richLabel(const QString& html, int padding) {
    auto* label = new QLabel(html);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(
        QStringLiteral("background-color: transparent; padding: %1px;").arg(padding));
    return label;
}

QString joined(const QString& base, const QString& path) {
    return withTrailingSlash(base) + path;
}

}  // namespace

Help::Targets Help::Targets::fromSettings() {
    Targets targets;
    targets.supportPage = joined(appsettings::swebUrl(), QStringLiteral("support/help-center"));
    targets.documentation = joined(appsettings::docUrl(), QStringLiteral("start"));
    targets.logFolder = tarvolog::userdirTarvosyncPath();
    return targets;
}

Help::Help(Targets targets, Desktop& desktop)
    : m_targets(std::move(targets)),
      m_desktop(desktop),
      m_btnContact(button(QStringLiteral("Contact"), 120)),
      m_btnDoc(button(QStringLiteral("Documentation"), 130)),
      m_btnBugReport(button(QStringLiteral("Bug report"), 130)) {
    setContentsMargins(6, 6, 6, 6);
    // The parts scroll together where the pane is lower than they need (the window at its
    // smallest size with a large system font), instead of being squeezed over each other.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("help_content"));
    content->setStyleSheet(
        QStringLiteral("QWidget#help_content { background-color: transparent; }"));
    auto* parts = new QVBoxLayout(content);
    parts->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    parts->setContentsMargins(0, 0, 0, 0);

    auto* about = new QLabel(description());
    about->setTextFormat(Qt::PlainText);
    about->setAlignment(Qt::AlignHCenter);
    about->setStyleSheet(QStringLiteral("background-color: transparent;"));
    // Fixed at the height of its whole text, whatever font the style sheet gives it.
    about->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    parts->addWidget(about);

    // No style of its own: the pane's translucent background shows through.
    auto* contact = new QFrame;
    auto* contactBox = frameBox(contact);
    contactBox->addWidget(
        richLabel(QStringLiteral("<h3>Contact / Support</h3><br>We are available from Monday to "
                                 "Friday from 09:00 to 19:00,</br><br>Paris (France) time "
                                 "(CET/CEST) to answer your questions by email / telephone.</br>"),
                  10));
    contactBox->addLayout(buttonRow({m_btnContact}));
    parts->addWidget(contact);

    auto* doc = new QFrame;
    doc->setObjectName(QStringLiteral("doc_frame"));
    doc->setStyleSheet(QStringLiteral("QFrame#doc_frame { background-color: transparent; }"));
    auto* docBox = frameBox(doc);
    docBox->addWidget(richLabel(
        QStringLiteral("<br> Our online documentation is available 24/7.</br><br>You "
                       "will find the answers to most questions you may have in it.</br>"),
        5));
    docBox->addLayout(buttonRow({m_btnDoc, m_btnBugReport}));
    parts->addWidget(doc);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("help_scroll"));
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#help_scroll, QWidget#qt_scrollarea_viewport "
                       "{ background-color: transparent; }"));
    addWidget(scroll);

    connect(m_btnContact, &QPushButton::clicked, this, &Help::onContact);
    connect(m_btnDoc, &QPushButton::clicked, this, &Help::onDoc);
    connect(m_btnBugReport, &QPushButton::clicked, this, &Help::onBugReport);
}

void Help::onContact() {
    m_desktop.openWebPage(m_targets.supportPage);
}

void Help::onDoc() {
    m_desktop.openWebPage(m_targets.documentation);
}

void Help::onBugReport() {
    if (!QDir(m_targets.logFolder).exists()) {
        tarvolog::logger().warning(QStringLiteral("TarvoSync folder not found"));
        return;
    }
    m_desktop.openFolder(m_targets.logFolder);
}
