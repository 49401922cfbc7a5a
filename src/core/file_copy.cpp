#include "core/file_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>

namespace stemdesk {

namespace fs = std::filesystem;

QString copy_file_preserving(const QString& source, const QString& target)
{
    const QFileInfo src(source);
    if (!src.isFile())
        return QStringLiteral("No such file: '%1'").arg(source);
    if (target.isEmpty())
        return QStringLiteral("No target file given.");

    const fs::path src_path = source.toStdU16String();
    const fs::path dst_path = target.toStdU16String();
    std::error_code ec;
    if (fs::exists(dst_path, ec) && fs::equivalent(src_path, dst_path, ec))
        return QStringLiteral("'%1' and '%2' are the same file").arg(source, target);
    if (QFileInfo(target).isDir())
        return QStringLiteral("'%1' is a folder").arg(target);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString());

    const QString folder = QFileInfo(target).absolutePath();
    QTemporaryFile out(QDir(folder).filePath(QStringLiteral(".stemdesk-copy-XXXXXX")));
    if (!out.open())
        return QStringLiteral("Cannot write into '%1': %2").arg(folder, out.errorString());

    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString());
    }
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString());
    if (!out.flush())
        return QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString());

    out.setPermissions(src.permissions());
    out.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
    out.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
    const QString temp_name = out.fileName();
    out.close();

    fs::rename(fs::path(temp_name.toStdU16String()), dst_path, ec);
    if (ec)
        return QStringLiteral("Cannot write '%1': %2").arg(target, QString::fromLocal8Bit(ec.message().c_str()));
    out.setAutoRemove(false);
    return QString();
}

}  // namespace stemdesk
