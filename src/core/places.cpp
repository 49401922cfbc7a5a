/*
 * Finds the temporary, home and recordings folders from the environment, with the system's answer
 * as fallback. The results are computed afresh at each call, and only get_recordings_dir() creates
 * anything or throws.
 */
#include "core/places.h"
#include "core/safe_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace stemdesk {

QString temp_dir()
{
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const QString dir = qEnvironmentVariable(var);
        if (dir.isEmpty())
            continue;
        // A variable naming a missing or read-only folder is passed over: with TMPDIR=/gone and a
        // writable TEMP=/var/tmp the result is /var/tmp.
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return QDir::tempPath();
}

QString temp_path(const QString& prefix, const QString& ext)
{
    QString path = QDir(temp_dir()).filePath(prefix);
    // The dot is added here, so "mix" and "wav" give "mix.wav".
    if (!ext.isEmpty())
        path += QLatin1Char('.') + ext;
    return path;
}

QString home_dir()
{
#ifdef Q_OS_UNIX
    // Qt's home path falls back to "/" when HOME is unset: a program started
    // from a service manager would then write below the root.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null. pw_dir points into
    // buffer, so it is decoded to a QString before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return QFile::decodeName(found->pw_dir);
    return QString();
#else
    return QDir::homePath();
#endif
}

QString get_recordings_dir()
{
    const QString home = home_dir();
    // An empty home would make the path below relative, putting recordings in the current folder.
    if (home.isEmpty())
        throw std::runtime_error("Cannot find your home folder for ~/recordings: HOME is not set and the account "
                                 "names no home folder.");
    const QString path = QDir(home).filePath(QStringLiteral("recordings"));
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    const QString why = info.exists() ? QStringLiteral("a file of that name is in the way") : make_folders(path);
    if (!why.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Cannot create the recordings folder %1: %2").arg(path, why).toStdString());
    return path;
}

}  // namespace stemdesk
