#pragma once

// A folder of one run's working files (a download, a local file's
// converted copy, the cut a separation reads) in the system temporary
// folder. Every run makes its own, so any number of windows and command
// lines work side by side without touching each other's audio; the folder
// and everything in it go when the last owner lets go of it.
//
// Its name starts with WORK_FOLDER_PREFIX and holds the process id
// ("stemdesk-fetch-4711-a1B2c3"), so that leftovers of a process that was
// killed can be told from the folders of one that runs:
// remove_stale_work_folders() removes those.

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "core/folder_lock.h"

namespace stemdesk {

inline const QString WORK_FOLDER_PREFIX = QStringLiteral("stemdesk-");

class WorkFolder {
public:
    // Makes "<temp>/stemdesk-<what>-<pid>-XXXXXX". Throws std::runtime_error
    // naming the temporary folder when it cannot be made (a full disk, no
    // permission).
    static std::shared_ptr<WorkFolder> make(const QString& what);

    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return path_; }
    // `name` inside the folder.
    QString file(const QString& name) const;

private:
    explicit WorkFolder(const QString& what);
    QTemporaryDir dir_;
    QString path_;
    // Held while the folder is in use: another process tells by it that its
    // owner runs (core/folder_lock).
    std::optional<FolderOwnerLock> owner_;
};

using WorkFolderPtr = std::shared_ptr<WorkFolder>;

// A QTemporaryDir template for a folder of this process's own in `parent`:
// "<parent>/<prefix><pid>-XXXXXX". `prefix` ends with "-" (e.g.
// "stemdesk-fetch-"). The process id tells a folder that a run which has
// ended left behind (one that was killed) from one of a run that goes on.
QString own_folder_template(const QString& parent, const QString& prefix);

// Removes the folders in `parent` that own_folder_template() names with a
// prefix that starts with `prefix` (any words and "-" may follow it), after
// an owner that runs no more: its lock (core/folder_lock) is free, or, for
// a folder without one, no process of its id runs. A folder whose owner's
// lock is held stays, whatever its id says (a process in another PID
// namespace has other ids). Only real folders of this user go, links inside
// are removed as names and never followed, and nothing else there is
// touched. Answers how many went. On systems other than Unix it removes
// nothing.
//
// A folder may name, in its MADE_FOLDERS_FILE, folders its run made for
// its output (one absolute path a line): those that are `parent` itself or
// directly in it go too when they are empty, so that a name a killed run
// took for its song is free again. A folder with anything in it stays.
int remove_stale_own_folders(const QString& parent, const QString& prefix);

inline const QString MADE_FOLDERS_FILE = QStringLiteral(".stemdesk-made");

// Writes MADE_FOLDERS_FILE into `folder` (a folder of this run's own):
// `made` are the folders the run made for its output, deepest first.
// Answers whether it was written.
bool record_made_folders(const QString& folder, const QStringList& made);

// remove_stale_own_folders() for the working folders in the system
// temporary folder. Called at every start of the window and of
// stemdesk-cli.
int remove_stale_work_folders();

}  // namespace stemdesk
