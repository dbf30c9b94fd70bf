/*
 * Turns the end of a downloader run into a failure kind, and that failure into the words the user
 * reads. fromExit() sorts the run by crash flag, exit code and error output, testing the narrow
 * causes before the wide one. It leaves retryIn empty; DownloadGraber::failedRun() sets it
 * afterwards for every kind but Refused, so a text can name a delay only from then on.
 */
#include "downloads/downloadfailure.h"

#include <QRegularExpression>

#include "graberprotocol.h"

namespace {

QString delayText(std::chrono::milliseconds delay) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    // Rounds to the nearest minute: 89 s gives (89 + 30) / 60 = 1, 90 s gives 2.
    return QStringLiteral("%1 min").arg((seconds + 30) / 60);
}

}  // namespace

QString DownloadFailure::text() const {
    const QString again =
        retryIn ? QStringLiteral(", trying again in ") + delayText(*retryIn) : QString();
    switch (kind) {
        case Kind::Unreachable:
            return QStringLiteral("Cannot reach the download server") + again;
        // The controller sets a retry delay for this kind too, but neither text shows it.
        case Kind::NotEnoughSpace:
            return QStringLiteral("Not enough disk space: %1 to download, %2 free")
                .arg(toDownload, free);
        case Kind::Refused:
            return QStringLiteral("The farm refused the download (%1)").arg(status);
        case Kind::Failed:
            break;
    }
    return QStringLiteral("The download stopped") + again;
}

QString DownloadFailure::shortText() const {
    const QString again = retryIn ? QStringLiteral(", ") + delayText(*retryIn) : QString();
    switch (kind) {
        case Kind::Unreachable:
            return QStringLiteral("Unreachable") + again;
        case Kind::NotEnoughSpace:
            return QStringLiteral("Disk full");
        case Kind::Refused:
            return QStringLiteral("Refused (%1)").arg(status);
        case Kind::Failed:
            break;
    }
    return QStringLiteral("Stopped") + again;
}

DownloadFailure DownloadFailure::fromExit(int exitCode, bool crashed, const QString& stderrText) {
    DownloadFailure failure;
    if (!crashed && exitCode == graberprotocol::kExitNotEnoughSpace) {
        failure.kind = Kind::NotEnoughSpace;
        static const QRegularExpression space(
            QStringLiteral("not enough space on .*: (.+) to download, (.+) free"));
        const QRegularExpressionMatch m = space.match(stderrText);
        // Without a match the kind still stands and both figures stay empty.
        if (m.hasMatch()) {
            failure.toDownload = m.captured(1);
            failure.free = m.captured(2);
        }
        return failure;
    }
    // A crash stays Failed whatever the output says, so a network message logged earlier is not
    // taken for its cause.
    if (crashed)
        return failure;
    // The listing's refusal, or every file's.
    static const QRegularExpression refused(
        QStringLiteral("(?:unexpected HTTP status: |server returned )(401|403)\\b"));
    // Tested before the network patterns: output holding both a 403 and a timeout becomes Refused,
    // which makes the controller wait for a different authorization instead of backing off.
    if (const QRegularExpressionMatch m = refused.match(stderrText); m.hasMatch()) {
        failure.kind = Kind::Refused;
        failure.status = m.captured(1).toInt();
        return failure;
    }
    // A listing that could not be fetched, or transfers that failed on the way: the farm or the
    // network, which come back by themselves.
    static const QRegularExpression unreachable(QStringLiteral(
        "could not get remote inode|Couldn't connect|Connection refused|Timeout|timed out|"
        "Could not resolve|Recv failure|Send failure|server returned 5\\d\\d|unexpected HTTP "
        "status: 5\\d\\d|transfer closed|Empty reply"));
    if (unreachable.match(stderrText).hasMatch())
        failure.kind = Kind::Unreachable;
    return failure;
}
