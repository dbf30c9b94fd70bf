#pragma once

#include <QString>

#include "autostart/autostart.h"

// The XDG autostart entry "tarvosync.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart
// by default). The entry counts as enabled while it is there and not hidden (Hidden=true is how
// a desktop's own session settings turn an entry off).
class XdgAutostart final : public Autostart {
  public:
    static constexpr const char* kFileName = "tarvosync.desktop";
    static constexpr const char* kStartInTrayOption = "--minimized";

    // folder: the autostart folder; empty: the user's.
    explicit XdgAutostart(QString program, QString folder = {});

    bool isEnabled() const override;
    bool setEnabled(bool enabled, QString* error) override;

    QString entryPath() const;
    // The entry's text: its Exec line starts the program in the tray.
    QString entry() const;

  private:
    QString m_program;
    QString m_folder;
};

// A program argument as a desktop entry's Exec key holds it: quoted when it needs to be, with
// the quoting rules of the key and then the escapes of a string value.
QString desktopExecArgument(const QString& argument);
