/*
 * Switches autostart on and off by creating or deleting one desktop entry. Switching on makes the
 * folder, builds the text with the program's path escaped for the Exec key, and replaces the file
 * as a whole. The enabled state is not cached: each query reads the file again, so changes made by
 * the desktop are seen.
 */
#include "autostart/xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstring>

namespace {

QString userAutostartFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value would depend on the working directory, so it is treated like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

}  // namespace

QString desktopExecArgument(const QString& argument) {
    // The characters that need quoting in an Exec argument, and those escaped inside the quotes.
    static constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument has to be written as "", or it would vanish from the command line.
    bool quote = argument.isEmpty();
    QString inner;
    for (const QChar c : argument) {
        // strchr also finds the terminating null. toLatin1 gives 0 for characters outside Latin-1,
        // so without the first two tests these would match and force quotes.
        if (c.unicode() != 0 && c.unicode() < 128 && std::strchr(kReserved, c.toLatin1()))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            inner += QLatin1Char('%');  // a field code otherwise
        inner += c;
    }
    // The quoting must come before the doubling of backslashes: a$b becomes "a\$b" here and
    // "a\\$b" below, and one backslash in a path ends up as four.
    QString value = quote ? QLatin1Char('"') + inner + QLatin1Char('"') : inner;
    // Then the escapes of every string value of a desktop entry.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return value;
}

XdgAutostart::XdgAutostart(QString program, QString folder)
    : m_program(std::move(program)),
      m_folder(folder.isEmpty() ? userAutostartFolder() : std::move(folder)) {}

QString XdgAutostart::entryPath() const {
    return m_folder + QLatin1Char('/') + QLatin1String(kFileName);
}

QString XdgAutostart::entry() const {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=TARVOSync\n"
               "Comment=Starts TARVOSync in the system tray when you log in\n"
               "Exec=%1 %2\n"
               "Icon=tarvosync\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopExecArgument(m_program), QLatin1String(kStartInTrayOption));
}

bool XdgAutostart::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One such line anywhere turns the entry off. Only this exact spelling counts, apart from
    // blanks around the line.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool XdgAutostart::setEnabled(bool enabled, QString* error) {
    if (!enabled) {
        QFile file(entryPath());
        if (!file.exists() || file.remove())
            return true;
        if (error)
            *error =
                QStringLiteral("%1 could not be removed: %2").arg(entryPath(), file.errorString());
        return false;
    }
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("the folder %1 could not be created").arg(m_folder);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry on commit, so a failed write
    // leaves the old entry whole.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry().toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error =
                QStringLiteral("%1 could not be written: %2").arg(entryPath(), file.errorString());
        return false;
    }
    return true;
}

std::unique_ptr<Autostart> createSystemAutostart(const QString& program) {
    return std::make_unique<XdgAutostart>(program);
}
