#pragma once

#include <QLabel>

// The detail panel's page while nothing is selected: a text that explains the tab.
class NoProjectSelected final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoProjectSelected)

  public:
    explicit NoProjectSelected(const QString& text, QWidget* parent = nullptr);
};
