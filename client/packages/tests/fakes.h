/*
 * Gives tests in-memory replacements for the desktop and the message boxes, and a log kept in a
 * temporary folder. The fakes append each call to public vectors in call order for the test to
 * read, while startSucceeds and answer let it choose the outcome.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <vector>

#include "logger.h"
#include "packages/desktop.h"
#include "packages/messageboxes.h"

// Records what would have opened or started.
class FakeDesktop final : public Desktop {
  public:
    struct Launch {
        QString program;
        QStringList arguments;
    };
    void openUrl(const QUrl& url) override { urls.push_back(url); }
    void openLocalPath(const QString& path) override { localPaths.push_back(path); }
    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error) override {
        // Recorded before the outcome is decided, so a start that is set to fail still appears in
        // launches.
        launches.push_back({program, arguments});
        if (!startSucceeds && error)
            *error = QStringLiteral("no such program");
        return startSucceeds;
    }

    std::vector<QUrl> urls;
    std::vector<QString> localPaths;
    std::vector<Launch> launches;
    bool startSucceeds = true;
};

// Records the boxes; questions stay open until the test answers them.
class FakeMessageBoxes final : public MessageBoxes {
  public:
    struct Box {
        QWidget* parent;
        QString title;
        QString text;
    };
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        warnings.push_back({parent, title, text});
    }
    void ask(QWidget* parent, const QString& title, const QString& text,
             std::function<void(bool)> done) override {
        // Both vectors grow together, but only pending shrinks: after one of two questions is
        // answered, questions holds 2 and pending 1, so their indexes no longer match.
        questions.push_back({parent, title, text});
        pending.push_back(std::move(done));
    }
    // Closes the oldest open question with the answer.
    void answer(bool yes) {
        // A question must be open, as front() needs a non-empty vector. The callback is taken out
        // before it runs because it may ask again, which would append to pending during the call.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(yes);
    }

    std::vector<Box> warnings;
    std::vector<Box> questions;
    std::vector<std::function<void(bool)>> pending;
};

// The shared log, written to a folder of the test's own.
class TestLog {
  public:
    // m_dir is a member and so exists before this body runs; its folder is removed together with
    // this object.
    TestLog() { tarvolog::initLogging(m_dir.path()); }
    QString text() const {
        QFile file(tarvolog::logFilePath());
        // A file that cannot be opened reads as empty text, and count then gives 0.
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString& needle) const { return text().count(needle); }

  private:
    QTemporaryDir m_dir;
};
