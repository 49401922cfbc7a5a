/*
 * Runs Python's web server as a child process, reads the port it chose from the line it prints,
 * and builds URLs from that port. The constructor blocks until the port is known or the start has
 * failed, so ok() is settled once it returns, and url() is of use only when ok() is true.
 */
#include "support/http_server.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QUrl>

namespace stemdesk::test {

namespace {

// Applies to the start and to the wait for the port separately, so the constructor can block for
// about twice this long.
constexpr int START_LIMIT_MS = 15000;

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(const QString& root)
{
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.setStandardErrorFile(QProcess::nullDevice());  // its request log
    // -u: the line that names the port must not wait in a buffer.
    proc_.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                            QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                            QStringLiteral("--directory"), root, QStringLiteral("0")});
    if (!proc_.waitForStarted(START_LIMIT_MS)) {
        error_ = proc_.errorString();
        return;
    }
    static const QRegularExpression port_re(QStringLiteral("port (\\d+)"));
    QByteArray said;
    const QDeadlineTimer deadline(START_LIMIT_MS);
    // A child that exits early ends the wait before the deadline, and what it printed goes into
    // the error text.
    while (!deadline.hasExpired() && proc_.state() == QProcess::Running) {
        proc_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        said += proc_.readAllStandardOutput();
        const auto m = port_re.match(QString::fromUtf8(said));
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            return;
        }
    }
    error_ = QStringLiteral("http.server said: %1").arg(QString::fromUtf8(said));
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    if (proc_.state() == QProcess::NotRunning)
        return;
    proc_.terminate();
    // A child that does not react to terminate() within 5 s is killed, then waited for again so
    // that it has ended before proc_ is destroyed.
    if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

QString LoopbackHttpServer::url(const QString& relative_path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    url.setPath(QLatin1Char('/') + relative_path);
    return QString::fromUtf8(url.toEncoded());
}

}  // namespace stemdesk::test
