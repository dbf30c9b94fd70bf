#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "updates/processlauncher.h"

// Records the programs that would have started and the quits that were asked for. With
// leavesLoop, a quit also leaves the event loop as the client's own does.
class RecordingLauncher final : public ProcessLauncher {
  public:
    struct Launch {
        QString program;
        QStringList arguments;
    };
    std::vector<Launch> launches;
    std::vector<int> quits;
    bool startSucceeds = true;
    bool leavesLoop = false;
    std::function<void()> whileStarting;  // runs as each program would start

    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error = nullptr) override {
        if (whileStarting)
            whileStarting();
        launches.push_back({program, arguments});
        if (!startSucceeds && error)
            *error = QStringLiteral("no such program");
        return startSucceeds;
    }
    void quit(int code) override {
        quits.push_back(code);
        if (leavesLoop)
            QCoreApplication::exit(code);
    }
};
