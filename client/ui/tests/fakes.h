#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "ui/processlauncher.h"
#include "ui/widgets/messagebox.h"
#include "ui/widgets/notifier.h"

// Records the programs that would have started and the exits that would have happened.
class RecordingLauncher final : public ProcessLauncher {
  public:
    struct Launch {
        QString program;
        QStringList arguments;
    };
    std::vector<Launch> launches;
    std::vector<int> exits;
    bool startSucceeds = true;

    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error = nullptr) override {
        launches.push_back({program, arguments});
        if (!startSucceeds && error)
            *error = QStringLiteral("no such program");
        return startSucceeds;
    }
    void exitProcess(int code) override { exits.push_back(code); }
};

// Keeps the messages instead of showing them: "title | text", and the picture of each.
class RecordingNotifier final : public Notifier {
  public:
    std::vector<QString> messages;
    QStringList iconFiles;

    void notify(const QString& title, const QString& text, const QString& iconFile) override {
        messages.push_back(title + QStringLiteral(" | ") + text);
        iconFiles.append(iconFile);
    }
};

// Takes the message boxes: records each, runs whileOpen (once) as if the user did something
// while the box is open, then answers.
class RecordingBoxes {
  public:
    struct Box {
        QWidget* parent;
        MessageBoxRequest request;
    };
    RecordingBoxes()
        : m_override([this](QWidget* parent, const MessageBoxRequest& request) {
              boxes.push_back({parent, request});
              if (whileOpen)
                  std::exchange(whileOpen, {})();
              return answer;
          }) {}

    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::function<void()> whileOpen;

  private:
    MessageBoxes::Override m_override;
};

// The shared log, written to a folder of the test's own.
class TestLog {
  public:
    TestLog() { tarvolog::initLogging(m_dir.path()); }
    QString text() const {
        QFile file(tarvolog::logFilePath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString& needle) const { return text().count(needle); }

  private:
    QTemporaryDir m_dir;
};
