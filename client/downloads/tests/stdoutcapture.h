#pragma once

#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>

// Catches what the process writes on its standard output (the controller's "[downloader ...]"
// lines) until read() or destruction puts the real standard output back. The file is opened a
// second time through the C library ("wb": no line-end translation on Windows), whose
// descriptor then stands in for standard output's.
class StdoutCapture final {
  public:
    StdoutCapture() {
        m_file.open();
        m_capture = std::fopen(QFile::encodeName(m_file.fileName()).constData(), "wb");
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(fileno(m_capture), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far; standard output is the real one again afterwards.
    QByteArray read() {
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

  private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        std::fclose(m_capture);
    }

    QTemporaryFile m_file;
    std::FILE* m_capture = nullptr;
    int m_saved = -1;
};
