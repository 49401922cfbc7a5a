#include "core/work_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

#include "core/places.h"
#include "core/safe_write.h"

namespace stemdesk {

WorkFolder::WorkFolder(const QString& what)
    : dir_(own_folder_template(temp_dir(), WORK_FOLDER_PREFIX + what + QLatin1Char('-')))
{
    if (!dir_.isValid())
        throw std::runtime_error(QStringLiteral("Cannot make a working folder in %1: %2")
                                     .arg(QDir::toNativeSeparators(temp_dir()), dir_.errorString())
                                     .toStdString());
    path_ = dir_.path();
    owner_.emplace(path_);
}

std::shared_ptr<WorkFolder> WorkFolder::make(const QString& what)
{
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<WorkFolder>(new WorkFolder(what));
}

QString WorkFolder::file(const QString& name) const
{
    return QDir(path_).filePath(name);
}

namespace {

// Whether process `pid` has ended: it no longer exists (one of another
// user, or a zombie, still runs).
bool process_ended(qint64 pid)
{
#ifdef Q_OS_UNIX
    // Zero and negative ids would address process groups, and ten digits can exceed pid_t. Such an
    // id counts as running, so its folder stays.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
    // but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

// The folders a stale folder's run made, as its MADE_FOLDERS_FILE names
// them: only `parent` itself and folders directly in it, deepest first.
QStringList made_folders_of(const QString& stale, const QString& parent)
{
    QFile file(QDir(stale).filePath(MADE_FOLDERS_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList made;
    for (const QString& line : QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString folder = QDir::cleanPath(line);
        if (QDir::isAbsolutePath(folder) && (folder == parent || QFileInfo(folder).path() == parent))
            made.append(folder);
    }
    // Those inside `parent` before `parent` itself.
    std::stable_partition(made.begin(), made.end(), [&](const QString& f) { return f != parent; });
    return made;
}

}  // namespace

QString own_folder_template(const QString& parent, const QString& prefix)
{
    return QDir(parent).filePath(
        QStringLiteral("%1%2-XXXXXX").arg(prefix).arg(QCoreApplication::applicationPid()));
}

int remove_stale_own_folders(const QString& parent, const QString& prefix)
{
    // "<prefix>[<word>-...]<pid>-XXXXXX", as own_folder_template() names
    // them: the process id is what tells a stale folder.
    const QRegularExpression ours(QStringLiteral("\\A%1(?:[a-z]+-)*(\\d{1,10})-[A-Za-z0-9]{6}\\z")
                                      .arg(QRegularExpression::escape(prefix)));
    const QDir dir(parent);
    int removed = 0;
    const QFileInfoList entries = dir.entryInfoList({prefix + QLatin1Char('*')},
                                                    QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch m = ours.match(entry.fileName());
        if (!m.hasMatch() || entry.isSymLink() || !entry.isDir())
            continue;
#ifdef Q_OS_UNIX
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        const qint64 pid = m.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid())
            continue;
        // The owner's lock, where it has one, tells; else its process id.
        const FolderOwner owner = folder_owner(entry.filePath());
        if (owner == FolderOwner::alive || (owner == FolderOwner::unknown && !process_ended(pid)))
            continue;
        const QStringList made = made_folders_of(entry.filePath(), QDir::cleanPath(dir.absolutePath()));
        // Links inside are removed as names, never followed.
        if (QDir(entry.filePath()).removeRecursively()) {
            ++removed;
            for (const QString& folder : made) {
                if (!QDir().rmdir(folder))
                    break;  // not empty: a song's stems, or the user's files
            }
        }
    }
    return removed;
}

bool record_made_folders(const QString& folder, const QStringList& made)
{
    if (made.isEmpty())
        return true;
    return write_whole_file(QDir(folder).filePath(MADE_FOLDERS_FILE), made.join(QLatin1Char('\n')).toUtf8()).isEmpty();
}

int remove_stale_work_folders()
{
    return remove_stale_own_folders(temp_dir(), WORK_FOLDER_PREFIX);
}

}  // namespace stemdesk
