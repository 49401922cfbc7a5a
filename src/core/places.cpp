#include "core/places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace stemdesk {

static QString temp_dir()
{
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const QString dir = qEnvironmentVariable(var);
        if (dir.isEmpty())
            continue;
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return QDir::tempPath();
}

QString temp_path(const QString& prefix, const QString& ext)
{
    QString path = QDir(temp_dir()).filePath(prefix);
    if (!ext.isEmpty())
        path += QLatin1Char('.') + ext;
    return path;
}

QString working_folder_template(const QString& purpose)
{
    return temp_path(QStringLiteral("%1%2-%3-XXXXXX")
                         .arg(WORKING_FOLDER_PREFIX)
                         .arg(QCoreApplication::applicationPid())
                         .arg(purpose));
}

namespace {

// Whether process `pid` has ended: it no longer exists (one of another
// user, or a zombie, still runs).
bool process_ended(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

}  // namespace

int remove_stale_working_folders()
{
    // "stemdesk-<pid>-": the process id is what tells a stale folder.
    static const QRegularExpression ours(
        QStringLiteral("\\A%1(\\d{1,10})-").arg(QRegularExpression::escape(WORKING_FOLDER_PREFIX)));
    const QDir temp(temp_dir());
    int removed = 0;
    const QFileInfoList entries = temp.entryInfoList({WORKING_FOLDER_PREFIX + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch m = ours.match(entry.fileName());
        if (!m.hasMatch() || entry.isSymLink() || !entry.isDir())
            continue;
#ifdef Q_OS_UNIX
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        const qint64 pid = m.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid() || !process_ended(pid))
            continue;
        // Links inside are removed as names, never followed.
        if (QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

QString get_recordings_dir()
{
    const QString path = QDir(QDir::homePath()).filePath(QStringLiteral("recordings"));
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    if (info.exists() || !QDir().mkpath(path))
        throw std::runtime_error(
            QStringLiteral("Cannot create the recordings folder %1").arg(path).toStdString());
    return path;
}

}  // namespace stemdesk
