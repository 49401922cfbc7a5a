#include "core/places.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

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
