#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QListWidget;
class QScrollArea;
class QSplitter;

// A list of row widgets on the left and a scrollable detail pane on the right, with a
// splitter between them. The downloads and uploads tabs derive from it.
class DetailledListView : public QWidget {
    Q_OBJECT

  public:
    // Receives the widget of the current row after every change of selection, or nullptr
    // when no row is current.
    using SelectionCallback = std::function<void(QWidget* rowWidget)>;

    DetailledListView(QWidget* detailPane, SelectionCallback onSelection,
                      QWidget* parent = nullptr);

    int listCount() const;
    // The widget shown in `row`, nullptr for a row that does not exist.
    QWidget* listWidget(int row) const;
    // Inserts a new row at `row` showing `widget` (which the list takes over); later rows
    // move down by one. The row is as tall as the widget's size hint.
    void setListWidget(int row, QWidget* widget);
    // Takes `row` out of the list together with its widget. Removing the current row leaves
    // no row current or selected.
    void removeListWidget(int row);

    QListWidget* list() const { return m_list; }
    QScrollArea* detailArea() const { return m_scroll; }
    QSplitter* splitter() const { return m_splitter; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void selectionChanged();
    void rememberListShare();

    SelectionCallback m_onSelection;
    // The list's part of the splitter's width, as first laid out or as the user drew it: kept
    // when the view grows or shrinks, so that a larger window widens the list too.
    std::optional<double> m_listShare;
    QListWidget* m_list;
    QScrollArea* m_scroll;
    QSplitter* m_splitter;
};
