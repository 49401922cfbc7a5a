#pragma once

// The folders this program works in: the system temporary folder for its
// working files and the recordings folder for its output.

#include <QString>

namespace stemdesk {

// A fixed path in the system temporary directory; the same prefix always
// gives the same path. Creates nothing.
QString temp_path(const QString& prefix, const QString& ext = QString());

// ~/recordings, created with its parents when missing.
// Throws std::runtime_error naming the folder when it cannot be created.
QString get_recordings_dir();

}  // namespace stemdesk
