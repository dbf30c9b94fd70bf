// Uploads one file to a tus endpoint with the client's uploader and prints the time taken and
// the process's peak resident memory. Used by bench/upload.sh.
//   upload_bench ENDPOINT FILE [CHUNK_SIZE]   (default: the client's default chunk size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>
#include <exception>

#include "uploads/tusuploader.h"
#include "uploads/uploadthread.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: upload_bench ENDPOINT FILE [CHUNK_SIZE]\n");
        return 2;
    }
    const qint64 chunkSize = args.size() > 3 ? args[3].toLongLong() : UploadThread::kMaxChunkSize;
    try {
        QElapsedTimer timer;
        timer.start();
        tus::Uploader uploader(QUrl(args[1]), args[2],
                               {{"project_id", "4821"}, {"filename", "bench.vu3"}}, chunkSize);
        uploader.upload();
        const double seconds = timer.nsecsElapsed() / 1e9;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("bytes %lld\nseconds %.3f\nMiB/s %.1f\npeak_rss_kib %ld\nchunk_size %lld\n",
                    static_cast<long long>(uploader.fileSize()), seconds,
                    uploader.fileSize() / 1048576.0 / seconds, usage.ru_maxrss,
                    static_cast<long long>(uploader.chunkSize()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
