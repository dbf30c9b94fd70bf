// Uploads one file to a tus endpoint with the client's uploader and prints the time taken and
// the process's peak resident memory. Used by bench/upload.sh.
//   upload_bench ENDPOINT FILE [CHUNK_SIZE]   (default: the client's default chunk size)
// With UPLOAD_RATE (bytes per second) in the environment the bodies are paced as under a cap of
// the transfer controller (bench/transfer_caps.sh).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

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
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<tus::Uploader> uploader;
    try {
        uploader = std::make_unique<tus::Uploader>(
            QUrl(args[1]), args[2],
            nlohmann::ordered_json{{"project_id", "4821"}, {"filename", "bench.vu3"}}, chunkSize);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
    uploader->setRate(qEnvironmentVariableIntValue("UPLOAD_RATE"));
    QObject::connect(uploader.get(), &tus::Uploader::created, uploader.get(),
                     &tus::Uploader::upload);
    QObject::connect(uploader.get(), &tus::Uploader::failed, &app, [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(std::move(failure));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "upload_bench: %s\n", e.what());
        }
        QCoreApplication::exit(1);
    });
    QObject::connect(uploader.get(), &tus::Uploader::finished, &app, [&] {
        const double seconds = timer.nsecsElapsed() / 1e9;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("bytes %lld\nseconds %.3f\nMiB/s %.1f\npeak_rss_kib %ld\nchunk_size %lld\n",
                    static_cast<long long>(uploader->fileSize()), seconds,
                    uploader->fileSize() / 1048576.0 / seconds, usage.ru_maxrss,
                    static_cast<long long>(uploader->chunkSize()));
        QCoreApplication::exit(0);
    });
    uploader->create();
    return app.exec();
}
