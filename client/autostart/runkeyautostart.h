#pragma once

#include <QString>

#include "autostart/autostart.h"

// Windows: HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, value "TARVOSync".
class RunKeyAutostart final : public Autostart {
  public:
    static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* kValueName = L"TARVOSync";

    explicit RunKeyAutostart(QString program);

    bool isEnabled() const override;
    bool setEnabled(bool enabled, QString* error) override;
    // What is written: the program's path in double quotes, as the installer writes it.
    QString value() const;

  private:
    QString m_program;
};
