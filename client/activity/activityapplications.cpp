/*
 * Matches a running process to one of the user's listed applications, and turns a listed name into
 * the text shown. Both compare names in the same folded form, so spelling differences in case,
 * blanks and punctuation don't count.
 */
#include "activity/activityapplications.h"

namespace {

struct KnownName {
    const char* folded;
    const char* display;
};

// The first column is compared with an already folded name, so an entry must hold only case-folded
// letters and digits: "3ds Max" is found as "3dsmax".
constexpr KnownName kKnownNames[] = {
    {"3dsmax", "3ds Max"},
    {"cinema4d", "Cinema 4D"},
    {"aftereffects", "After Effects"},
    {"afterfx", "After Effects"},
    {"davinciresolve", "DaVinci Resolve"},
    {"resolve", "DaVinci Resolve"},
};

QString folded(const QString& name) {
    QString out;
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            out += c.toCaseFolded();
    return out;
}

}  // namespace

namespace activityapplications {

std::optional<QString> match(const QStringList& applications, const QString& processName) {
    QString process = processName;
    // This has to come before folding, which drops the dot and would leave "exe" in the key:
    // "Nuke13.2.exe" becomes "nuke132".
    if (process.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        process.chop(4);
    const QString key = folded(process);
    if (key.isEmpty())
        return std::nullopt;
    for (const QString& application : applications) {
        const QString listed = folded(application);
        // Every string contains the empty one, so an entry such as "--", which folds to nothing,
        // would otherwise match any process. The first match in list order wins.
        if (!listed.isEmpty() && key.contains(listed))
            return application;
    }
    return std::nullopt;
}

QString displayName(const QString& listedName) {
    const QString key = folded(listedName);
    for (const KnownName& known : kKnownNames)
        if (key == QLatin1String(known.folded))
            return QString::fromUtf8(known.display);
    QString name = listedName.simplified();
    bool wordStart = true;
    for (QChar& c : name) {
        if (wordStart)
            c = c.toUpper();
        wordStart = c.isSpace();
    }
    return name;
}

}  // namespace activityapplications
