#pragma once
// Stand-in until the widget kit lands.
namespace style {
inline constexpr const char* BUTTON =
    "QPushButton { background-color: #34495e; border-radius: 0px; color: white; padding: 3px 20px; }";
inline constexpr const char* TAB_WIDGET = "";
}  // namespace style
