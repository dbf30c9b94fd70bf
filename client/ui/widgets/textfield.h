#pragma once

#include <QFrame>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class ResourceLookup;

// A captioned single-line field, with a folder button when asked for one and a help text
// below it when one is given.
class TextField final : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kIconSize = 25;

    // Receives the address of a link activated in the help text (such as "#open").
    using HelpCallback = std::function<void(const QString& link)>;

    // `folder` only asks for the folder button; its text is never shown. `context` finds the
    // folder icon.
    explicit TextField(const QString& caption, const QString& value = {}, const QString& help = {},
                       const QString& folder = {}, const QString& placeholder = {},
                       HelpCallback helpCallback = {}, const ResourceLookup* context = nullptr,
                       QWidget* parent = nullptr);

    // A field that cannot be typed into shows a value too long for it shortened in the middle,
    // the whole value in its tool tip; value() is always the whole value.
    void enableTextInput(bool flag = false);
    QString value() const;
    void setValue(const QString& value);
    void onClick();

    QLineEdit* lineEdit() const { return m_edit; }
    QPushButton* folderButton() const { return m_folderButton; }
    QLabel* helpLabel() const { return m_help; }

  signals:
    void open_folder_signal();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showValue();

    QString m_value;
    QLineEdit* m_edit;
    QPushButton* m_folderButton = nullptr;
    QLabel* m_help = nullptr;
    HelpCallback m_helpCallback;
};

namespace textField {

inline constexpr const char* kLineEdit = R"(
QLineEdit { padding: 2px; border-radius: 4px; color: #fff; background: rgba(200, 200, 200, 50); border: none; border-bottom: 1px solid transparent; }
QLineEdit:hover { border-color: #2196f3; }
QLineEdit:focus { border-color: #fdb34c; }
)";

// The folder button.
inline constexpr const char* kButton = R"(
QPushButton:hover { background-color: #2196f3; border-color: #ffffff; border: 0px solid #dddddd; border-radius: 4px; }
)";

}  // namespace textField
