#pragma once

#include <QString>
#include <QStringList>

// Starts programs that outlive the client (the updater) and ends the client. Tests take the
// requests through an Override, so that nothing is started and the test process lives on.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;

    // Starts the program with its arguments as an independent process, never through a shell,
    // and never waits for it. On failure returns false and, when error is given, says why.
    static bool startDetached(const QString& program, const QStringList& arguments,
                              QString* error = nullptr);
    // Ends this process at once with the code.
    static void exitProcess(int code);

    class Override;

  protected:
    virtual bool start(const QString& program, const QStringList& arguments, QString* error) = 0;
    virtual void exit(int code) = 0;

  private:
    static ProcessLauncher& current();
    static ProcessLauncher* s_override;
};

class ProcessLauncher::Override final {
  public:
    explicit Override(ProcessLauncher& replacement) : m_previous(s_override) {
        s_override = &replacement;
    }
    ~Override() { s_override = m_previous; }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

  private:
    ProcessLauncher* m_previous;
};

// QProcess and the C library's exit.
class SystemProcessLauncher final : public ProcessLauncher {
  protected:
    bool start(const QString& program, const QStringList& arguments, QString* error) override;
    void exit(int code) override;
};
