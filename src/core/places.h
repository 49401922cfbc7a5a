#pragma once

// The folders this program works in: the system temporary folder for its
// working files and the recordings folder, below the user's home, for its
// output.

#include <QString>

namespace stemdesk {

// The system temporary folder: TMPDIR, TEMP or TMP when it names a
// writable folder, else Qt's temporary path.
QString temp_dir();

// A fixed path in the system temporary directory; the same prefix always
// gives the same path. Creates nothing.
QString temp_path(const QString& prefix, const QString& ext = QString());

// The user's home folder: HOME when it is set and not empty, else the
// account's home from the password database. Empty when neither names one:
// never the root of the file system by default.
QString home_dir();

// ~/recordings, created with its parents when missing. Throws
// std::runtime_error naming the folder when it cannot be created, and
// saying so when there is no home folder to put it in.
QString get_recordings_dir();

}  // namespace stemdesk
