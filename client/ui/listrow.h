#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QWidget;

// What the rows of the downloads and uploads lists share: their look and their left part.
//
// A list may hold hundreds of rows of about a dozen widgets each. A style sheet of its own on
// each of them would be parsed, and the widget restyled, once per widget; so a row sets none:
// its list carries one sheet with the rules of every row (installStyle), and a row changes a
// colour through a property that those rules select on (setTone).
namespace listrow {

// The colours of a row's texts; Plain keeps the window's text colour.
enum class Tone { Plain, Green, Orange, Grey, Red };

// Adds the rows' common rules and `rowRules` (rules of one row class) to the list's sheet.
void installStyle(QWidget& list, const QString& rowRules);
// `sheet` with every selector of the widget type `type` narrowed to the descendants of `scope`:
// scoped("QPushButton { … }", "QPushButton", "DownloadItem") gives "DownloadItem QPushButton { …
// }".
QString scoped(const char* sheet, const char* type, const char* scope);

// A centred 8 pt label of plain text.
QLabel* smallLabel(QWidget* parent, const QString& toolTip = {});
// Shows the label's text in the colour of the tone; restyles the label only when it changes.
void setTone(QLabel& label, Tone tone);
// Sets a property that the list's rules select on, restyling the widget when it changes.
void setStyleProperty(QWidget& widget, const char* name, const QString& value);

// The left part of a row, added to its layout: an 80 px column with the project id above a
// status, then the file name (12 pt, cut with "…" where it does not fit) taking the free width.
struct Heading {
    QLabel* id;
    QLabel* status;
    QLabel* fileName;
};
Heading addHeading(QWidget& row, QHBoxLayout& layout, const QString& statusToolTip);

}  // namespace listrow
