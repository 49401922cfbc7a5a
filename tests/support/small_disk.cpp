/*
 * Mounts a size-limited tmpfs over a temporary folder and can fill it up to a chosen remainder.
 * Outside Linux nothing is mounted and filling answers false.
 */
#include "support/small_disk.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

namespace stemdesk::test {

SmallDisk::SmallDisk(qint64 bytes)
{
#ifdef Q_OS_LINUX
    if (!dir_.isValid())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData()) == 0;
#else
    Q_UNUSED(bytes);
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Runs before dir_ is destroyed, so the folder is uncovered when it is removed. Detaching
    // works even while a file on the disk is still open.
    if (mounted_)
        ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
#endif
}

bool SmallDisk::fill_leaving(qint64 free_bytes)
{
#ifdef Q_OS_LINUX
    struct statvfs fs {};
    if (!mounted_ || ::statvfs(QFile::encodeName(dir_.path()).constData(), &fs) != 0)
        return false;
    // With 1048576 bytes available and 100000 to leave, the excess is 948576: fourteen blocks of
    // 65536 and a last one of 31072.
    qint64 excess = qint64(fs.f_bavail) * qint64(fs.f_frsize) - free_bytes;
    QFile filler(dir_.filePath(QStringLiteral(".filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(1 << 16, '\0');
    while (excess > 0) {
        const qint64 n = std::min<qint64>(excess, block.size());
        if (filler.write(block.constData(), n) != n)
            return false;
        excess -= n;
    }
    // QFile buffers writes, so a full disk may only show here.
    return filler.flush();
#else
    Q_UNUSED(free_bytes);
    return false;
#endif
}

}  // namespace stemdesk::test
