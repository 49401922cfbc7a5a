/*
 * Tells whether a folder's owner still runs by trying the kernel lock on a file inside it. The
 * owner keeps the descriptor open in a FileLock; folder_owner() tries the same lock through a
 * descriptor of its own and drops it at once.
 */
#include "core/folder_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace stemdesk {

namespace {

// Opens the lock file and takes its lock without waiting; -1 when either
// fails.
int take_lock(const QString& path, bool create)
{
#ifdef Q_OS_UNIX
    // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
    // lock after the owner ended.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    Q_UNUSED(path);
    Q_UNUSED(create);
    return -1;
#endif
}

}  // namespace

FileLock::FileLock(const QString& path) : fd_(take_lock(path, true)) {}

FileLock::~FileLock()
{
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

FolderOwnerLock::FolderOwnerLock(const QString& folder) : FileLock(QDir(folder).filePath(OWNER_LOCK_FILE)) {}

FolderOwner folder_owner(const QString& folder)
{
    const QString path = QDir(folder).filePath(OWNER_LOCK_FILE);
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink())
        return FolderOwner::unknown;
#ifdef Q_OS_UNIX
    const int fd = take_lock(path, false);
    // Any failure to open or lock counts as alive, so only a lock really obtained reports gone.
    if (fd < 0)
        return FolderOwner::alive;
    ::close(fd);
    return FolderOwner::gone;
#else
    return FolderOwner::unknown;
#endif
}

}  // namespace stemdesk
