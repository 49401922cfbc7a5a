/*
 * Checks the paths first, then streams the source into a self-deleting temporary file and makes
 * that file the target with one rename. Until the rename succeeds, an early return needs no
 * cleanup, because destroying the temporary file's object deletes it. The order at the end
 * matters: bytes flushed, then permissions and times, then close and rename.
 */
#include "core/file_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>

namespace stemdesk {

namespace fs = std::filesystem;

namespace {

// Writes all of `bytes`. A write that stops short (a disk that fills up
// midway) sets no error of its own; the next one fails with the reason.
bool write_all(QFileDevice& out, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as failure too; otherwise a device that accepts nothing would keep this loop
        // running.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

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
    // Compares file identity, not spelling, so a link to the source is caught as well.
    if (fs::exists(dst_path, ec) && fs::equivalent(src_path, dst_path, ec))
        return QStringLiteral("'%1' and '%2' are the same file").arg(source, target);
    if (QFileInfo(target).isDir())
        return QStringLiteral("'%1' is a folder").arg(target);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString());

    const QString folder = QFileInfo(target).absolutePath();
    // Sits in the target's own folder because a rename cannot cross file systems.
    QTemporaryFile out(QDir(folder).filePath(QStringLiteral(".stemdesk-copy-XXXXXX")));
    if (!out.open())
        return QStringLiteral("Cannot write into '%1': %2").arg(folder, out.errorString());

    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (!write_all(out, chunk))
            return QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString());
    }
    // An empty chunk ends the loop both at the end of the file and on a read error; this tells
    // them apart.
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString());
    if (!out.flush())
        return QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString());

    out.setPermissions(src.permissions());
    // Set after the flush, since a later write would change the modification time again.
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
