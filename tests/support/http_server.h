#pragma once

#include <QProcess>
#include <QString>

namespace stemdesk::test {

// Python's http.server serving `root` on 127.0.0.1 at a port the system
// picks; ended when this object goes.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(const QString& root);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // False when the server did not come up (see error()).
    bool ok() const { return port_ > 0; }
    QString error() const { return error_; }
    // The URL of `relative_path` below the root, percent-encoded.
    QString url(const QString& relative_path) const;

private:
    QProcess proc_;
    int port_ = 0;
    QString error_;
};

}  // namespace stemdesk::test
