#pragma once

// The conversation between the client and the tarvosync-graber processes it starts: the
// names both sides must spell alike. Included by both programs; depends on nothing.
namespace graberprotocol {

// The environment variable that carries the download authorization to the downloader: unlike
// a command line, a process's environment is not visible to every local user.
inline constexpr const char* kAuthorizationVariable = "TARVOSYNC_AUTHORIZATION";

// The members of a progress line (one JSON object a line on the downloader's standard output,
// one line for each byte on its standard input), in the order they are written.
inline constexpr const char* kBytesExpected = "BytesExpected";
inline constexpr const char* kBytesCompleted = "BytesCompleted";
inline constexpr const char* kFilesExpected = "FilesExpected";
inline constexpr const char* kFilesCompleted = "FilesCompleted";
inline constexpr const char* kBytesPerSecondSinceStart = "BytesPerSecondSinceStart";
// Only on a remote folder's last line (after its batch, or when it was up to date): what the
// local folder holds of the listing. An object with "Folder" (the remote folder and subfolder),
// "Files" and "FilesVerified" (listed files the filter selects, and those checked on disk),
// "Bytes" and "BytesVerified", "FailedCheck" (local paths below the local folder, with "/", of
// files that failed their check and will be fetched again) and "Sequences" (each image sequence
// of the listing: "Name" with "#" for the frame number's digits, "First", "Last", "Frames"
// listed, "MissingFrames" and "Missing", the absent numbers as ranges such as "101–103, 120").
inline constexpr const char* kReport = "Report";
inline constexpr const char* kReportFolder = "Folder";
inline constexpr const char* kReportFiles = "Files";
inline constexpr const char* kReportFilesVerified = "FilesVerified";
inline constexpr const char* kReportBytes = "Bytes";
inline constexpr const char* kReportBytesVerified = "BytesVerified";
inline constexpr const char* kReportFailedCheck = "FailedCheck";
inline constexpr const char* kReportSequences = "Sequences";

// The downloader's exit status when the local folder's file system cannot hold what is still to
// download (checked before a batch, or met during one): the files already there stay, the
// temporary files of those begun are kept for the next run.
inline constexpr int kExitNotEnoughSpace = 3;

}  // namespace graberprotocol
