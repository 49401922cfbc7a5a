#include "core/safe_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace stemdesk {

QString link_in_the_way(const QString& path)
{
    const QFileInfo info(path);
    // Asked first because exists() and isFile() follow links: a link to a regular file would pass,
    // and a dangling one would look missing.
    if (info.isSymLink())
        return QStringLiteral("it is a symbolic link; stemdesk does not write through links");
    if (info.exists() && !info.isFile())
        return QStringLiteral("it is not a regular file");
    return QString();
}

namespace {

QString cannot_use(const QString& folder, const QString& reason)
{
    return QStringLiteral("Cannot use the folder '%1': %2").arg(QDir::toNativeSeparators(folder), reason);
}

}  // namespace

QString folder_in_the_way(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return cannot_use(folder, QStringLiteral("it is a symbolic link; stemdesk does not write through links"));
    if (info.exists() && !info.isDir())
        return cannot_use(folder, QStringLiteral("it is not a folder"));
    return QString();
}

QString make_folders(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return QString();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec)
        return QString::fromLocal8Bit(ec.message().c_str());
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("a file of that name is in the way");
    return QString();
}

QString make_own_folder(const QString& folder)
{
    if (const QString problem = folder_in_the_way(folder); !problem.isEmpty())
        return problem;
    if (QFileInfo::exists(folder))
        return QString();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    // Only `ec` tells of failure; the return value is also false when the folder already exists.
    if (ec)
        return cannot_use(folder, QString::fromLocal8Bit(ec.message().c_str()));
    return QString();
}

QString make_fresh_file(const QString& path)
{
    const QFileInfo info(path);
    // A link is removed as a name, never followed; a folder stays and
    // makes the exclusive creation below fail.
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    QFile file(path);
    // NewOnly fails if the name still exists, so a removal that failed above is reported here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("Cannot create '%1': %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return QString();
}

QString write_whole_file(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes where a link leads: the name itself is checked first.
    if (const QString link = link_in_the_way(path); !link.isEmpty())
        return link;
    QSaveFile file(path);
    // Unbuffered, and a short write is written on: Qt's buffer reports a
    // write cut short by a full disk as done, and would commit a cut file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return why;
        }
        done += n;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

}  // namespace stemdesk
