#pragma once

#include <QString>
#include <QTemporaryDir>

namespace stemdesk::test {

// A small disk of its own for the tests of a full disk: a tmpfs of `bytes`
// mounted on a fresh temporary folder while this object lives, so that
// writes beyond it fail with ENOSPC ("No space left on device") as on a
// real full disk. Mounting needs root (as in CI); elsewhere active() is
// false and the test skips. The mount is detached when the object goes.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool active() const { return mounted_; }
    QString path() const { return dir_.path(); }
    QString file_path(const QString& name) const { return dir_.filePath(name); }

    // Fills the disk with a file ".filler" until at most `free_bytes` are
    // left; false when that failed.
    bool fill_leaving(qint64 free_bytes);

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

}  // namespace stemdesk::test
