#pragma once

// stemdesk-cli key: a song's key from its pitched stems (harmony/song_key),
// or of one sound file read alone. Runs on the calling thread and blocks.

#include <QStringList>

class QTextStream;

namespace stemdesk {

// Runs `arguments` (the program name, then "key" among the rest):
//   key FILE|FOLDER
// Prints the key ("E minor", "F♯ major"), or "key unclear" when the music
// does not say it clearly enough, on the first line, and
// "confidence 0.83" (0 to 1) on the second. A FOLDER's stems are found as
// `mix` finds them (mix_tracks_in_folder). Returns one of the exit codes
// of cli/cli.h: 0 with a key or an unclear one, 1 when the sound cannot be
// read, 2 for a usage error.
int run_key(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
