#pragma once

#include <QString>

#include <memory>

// "Start TARVOSync when I log in": the desktop's own way of starting a program with the user's
// session. Linux: an XDG autostart entry in the user's autostart folder that starts the client
// in the tray (--minimized); Windows: the value "TARVOSync" under the user's Run key, exactly as
// the installer writes it, so that the installer's choice and this option are one.
// One file per system; a fake in the tests.
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual bool isEnabled() const = 0;
    // Writes or removes the entry; false with *error filled when the system refused.
    virtual bool setEnabled(bool enabled, QString* error) = 0;
};

// program: the client's program file as the system should start it (absolute).
std::unique_ptr<Autostart> createSystemAutostart(const QString& program);
