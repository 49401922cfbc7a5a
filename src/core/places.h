#pragma once

// The folders this program works in: the system temporary folder for its
// working files and the recordings folder for its output.

#include <QString>

namespace stemdesk {

// A fixed path in the system temporary directory; the same prefix always
// gives the same path. Creates nothing.
QString temp_path(const QString& prefix, const QString& ext = QString());

// Every working folder of this program in the temporary folder is named
// "stemdesk-<process id>-<purpose>-<random>": the id tells whether the run
// that made it still goes on.
inline const QString WORKING_FOLDER_PREFIX = QStringLiteral("stemdesk-");

// A QTemporaryDir template for a working folder of this process in the
// system temporary directory, e.g. ".../stemdesk-4242-fetch-XXXXXX".
// `purpose` is a plain word.
QString working_folder_template(const QString& purpose);

// Removes the working folders in the system temporary directory that a run
// which has ended left behind (one that was killed): those named as
// working_folder_template() names them after a process that runs no more.
// Only real folders of this user go, links are never followed, and
// nothing else there is touched. Answers how many went. Called at every
// start of the window and of stemdesk-cli. On systems other than Unix it
// removes nothing.
int remove_stale_working_folders();

// ~/recordings, created with its parents when missing.
// Throws std::runtime_error naming the folder when it cannot be created.
QString get_recordings_dir();

}  // namespace stemdesk
