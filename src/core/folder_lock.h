#pragma once

// Who owns a folder of this program's own (a working folder, a staging
// folder, an environment being set up): the process that made it holds a
// lock on a file inside for as long as it uses it. Another process can then
// tell a folder whose owner has ended (killed, crashed) from one whose
// owner runs, also where process ids say nothing of it (a start in another
// PID namespace sees other ids). The lock is the kernel's (flock): it ends
// with the owner, however the owner ends.

#include <QString>

namespace stemdesk {

// The lock file's name inside the folder (hidden; scans for sound files
// never list it).
inline const QString OWNER_LOCK_FILE = QStringLiteral(".stemdesk-owner.lock");

// Holds the lock of the file at `path` (made when missing, never through
// a link) for its lifetime, when no other holds it. Not copyable; one
// thread at a time.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether the lock was taken (false where the file could not be made,
    // or another holds it).
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Holds the owner's lock of `folder` (which exists) for its lifetime.
class FolderOwnerLock : public FileLock {
public:
    explicit FolderOwnerLock(const QString& folder);
};

enum class FolderOwner {
    alive,    // its lock is held
    gone,     // its lock file is there and free: the owner has ended
    unknown,  // no lock file (made by an older stemdesk, or not yet)
};

// The owner of `folder` as its lock tells it.
FolderOwner folder_owner(const QString& folder);

}  // namespace stemdesk
