#pragma once

#include <httplib.h>

#include <QList>
#include <QString>
#include <QTcpServer>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The farm's web site as the dashboard's tests need it: files by path on 127.0.0.1, served
// from a thread of its own. Paths without a file get 404.
class SiteTestServer {
  public:
    SiteTestServer();
    ~SiteTestServer();
    SiteTestServer(const SiteTestServer&) = delete;
    SiteTestServer& operator=(const SiteTestServer&) = delete;

    // Ends in "/".
    QString baseUrl() const;
    QString url(const std::string& path) const { return baseUrl() + QString::fromStdString(path); }

    void serve(const std::string& path, std::string body,
               std::string contentType = "application/json", int status = 200);
    void remove(const std::string& path);
    // Requests seen for the path ("/" + path as requested), and in all.
    int hits(const std::string& path) const;
    int requests() const;

  private:
    struct File {
        int status;
        std::string body;
        std::string contentType;
    };
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    std::vector<std::string> m_seen;
};

// A web site that accepts connections and never answers.
class SilentServer {
  public:
    SilentServer();
    QString baseUrl() const;
    // Connections taken so far (needs the event loop to run).
    int connections();

  private:
    QTcpServer m_listener;
    int m_connections = 0;
};

// A small PNG of the given size and colour.
std::string pngBytes(int width, int height, Qt::GlobalColor color);
