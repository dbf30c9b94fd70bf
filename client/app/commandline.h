#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What TARVOSync is asked to do by its command line. It is read before any Qt application
// exists, since the mode decides which one to make: with windows, or without (--headless).
class CommandLine final {
  public:
    enum class Mode { Windows, Headless };

    // arguments: as the program received them, its own name first.
    static CommandLine parse(const QStringList& arguments);
    static CommandLine parse(int argc, char** argv);

    Mode mode() const { return m_mode; }
    // --key-file: where the headless client reads its API key; empty for the credential store.
    const QString& keyFile() const { return m_keyFile; }
    // --minimized: the window starts in the tray (at log-in); without a tray, minimised.
    bool startsMinimized() const { return m_minimized; }

    // --help, --version or a mistake: nothing runs, the program prints and ends.
    bool endsAtOnce() const { return m_exitCode.has_value(); }
    // Prints the help or the version on stdout, or the mistake on stderr; the exit code (0, or
    // 2 for a mistake).
    int printAndExit() const;

  private:
    Mode m_mode = Mode::Windows;
    QString m_keyFile;
    bool m_minimized = false;
    std::optional<int> m_exitCode;
    QString m_output;  // for stdout
    QString m_error;   // for stderr
};
