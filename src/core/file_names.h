#pragma once

// What a path's name says: its last component, its extension, whether it
// names an audio, video or stem file, and whether it names an existing
// regular file right now. Stateless; safe on any thread.

#include <QSet>
#include <QString>

namespace stemdesk {

// Extensions are lower case with their leading dot; test them against ext_lower().
extern const QSet<QString> AUDIO_EXTS;
extern const QSet<QString> VIDEO_EXTS;
// Stem files: what the separator writes (".wav", ".flac", ".mp3") and
// what folder scans list.
extern const QSet<QString> STEM_FILE_EXTS;
// A file of these dropped onto the window joins the list as a stem; any
// other file (an MP3 among them: most songs come as one) is taken in as
// the song.
extern const QSet<QString> DROPPED_STEM_EXTS;

// True when `path` is not empty and names an existing regular file (tested
// now, at each use: files come and go while the window is open).
bool names_existing_file(const QString& path);

// Last extension of the last path component, lower case with its dot;
// "" when there is none (".wav" alone has none, "name." gives ".").
QString ext_lower(const QString& path);

// The file name of `path` without its last extension (same rule as ext_lower).
QString base_name_without_ext(const QString& path);

// The last component of `path` (after the platform's separators).
QString last_path_component(const QString& path);

}  // namespace stemdesk
