/*
 * Sets up a word-wrapped label in a translucent box; the given text is read as rich text, so
 * markup takes effect.
 */
#include "ui/noprojectselected.h"

NoProjectSelected::NoProjectSelected(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setText(text);
    setWordWrap(true);
    setAlignment(Qt::AlignTop);
    setStyleSheet(QStringLiteral("QLabel {font-size:10pt; padding:10px; background-color: "
                                 "rgba(0, 0, 20, 80);border-radius: 5px;}"));
}
