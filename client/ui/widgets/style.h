#pragma once

// The stylesheets shared by every window of the client: dark semi-transparent panes, a blue
// accent (#2196f3), orange for money and focus, light grey text.
namespace style {

// Ordinary push buttons (login, save, contact, documentation, bug report, update).
inline constexpr const char* kButton = R"(
QPushButton { background-color: #34495e; border-radius: 0px; color: white; padding: 3px 20px; }
QPushButton:focus { background-color: #34495e; border: 0px solid #dddddd; color: white; padding: 3px 20px; }
QPushButton:hover { background-color: #2196f3; border-color: #ffffff; border: 0px solid #dddddd; }
QPushButton:pressed { background-color: #f50057; border: 0px solid #dddddd; color: white; }
)";

// The start and stop button of a download row.
inline constexpr const char* kBtnDownload = R"(
QPushButton { background-color: #175977; border-radius: 3px; color: white; padding: 5px; margin-top: 5px; font-size: 9pt; }
QPushButton:focus { background-color: #34495e; }
QPushButton:hover { background-color: #2196f3; }
QPushButton:pressed { background-color: #f50057; }
)";

// The progress bar of an upload in flight.
inline constexpr const char* kSmallProgressUpload = R"(
QProgressBar::chunk { background-color: #86EFAC; }
QProgressBar { color: #34495e; background-color: #b2bec3; }
)";

// The progress bar of a finished upload.
inline constexpr const char* kSmallProgressFinished = R"(
QProgressBar::chunk { background-color: transparent; }
QProgressBar { color: #86EFAC; background-color: transparent; }
)";

// Tsafelabel.
inline constexpr const char* kTlabel = R"(
QToolTip { font-size: 9pt; color: #175977; padding: 0px; background-color: #fdb34c; }
QLabel#tlabel { background-color: rgba(0, 0, 0, 0); }
)";

// Push buttons that look like underlined links.
inline constexpr const char* kLinkButton = R"(
QPushButton { background-color: rgba(0, 0, 0, 0); color: #dddddd; border: none; border-bottom: 1px solid #dddddd; }
QPushButton:hover, QPushButton:hover:focus { background-color: rgba(0, 0, 0, 0); color: #2196f3; border-bottom: 1px solid #2196f3; }
)";

// The dashboard's tab widget (the dashboard adds its spacer-tab rule in front).
inline constexpr const char* kTabWidget = R"(
QTabWidget::pane { border-top: 1px solid #2196f3; }
QTabBar::tab { background-color: rgba(0, 0, 0, 0); border-right: 1px solid #2196f3; min-width: 15ex; padding: 3px; margin-top: 0px; color: #dddddd; }
QTabBar::tab:selected { background-color: #2196f3; }
)";

// Every splitter of the kit.
inline constexpr const char* kSplitter = R"(
QSplitter::handle:horizontal { background-color: transparent; }
QSplitter::handle:vertical { background-color: transparent; }
QSplitter::handle:pressed { background-color: #2196f3; }
)";

// The list of DetailledListView.
inline constexpr const char* kListWidget = R"(
QListView { background: transparent; }
QListView::item { background: #0a3d62; }
QListView::item:selected { background: #135978; border-right: 3px solid #2196f3; }
QListView::item:hover { background: #135978; }
)";

// Modal message boxes keep Qt's light look: their text must stay black on the dark theme.
inline constexpr const char* kMessageBox = "QLabel{ color: black}";

}  // namespace style
