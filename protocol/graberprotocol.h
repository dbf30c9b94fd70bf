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

// The downloader's exit status when the local folder's file system cannot hold what is still to
// download (checked before a batch, or met during one): the files already there stay, the
// temporary files of those begun are kept for the next run.
inline constexpr int kExitNotEnoughSpace = 3;

}  // namespace graberprotocol
