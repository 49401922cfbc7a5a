#pragma once

// Handing files to a media player and starting it, around two faults of
// Qt 6.4's FFmpeg back end that the pads, segments and the preview window
// would otherwise meet.

#include <QString>

class QMediaPlayer;

namespace stemdesk {

// Makes the local file `path` the source of `player`; source() then reads
// QUrl::fromLocalFile(path) as with setSource.
//
// The back end opens a local file by the percent-encoded text of its URL,
// so it cannot open names with characters outside ASCII (accents, em
// dashes, Japanese, emoji): "é.wav" becomes "%C3%A9.wav". Such files are
// handed to the player as an open QFile instead, which the player owns
// until the next source replaces it.
void set_local_source(QMediaPlayer* player, const QString& path);

// Starts `player` when the system has an audio output. With none at all
// the back end's audio thread writes to a device that does not exist and
// the process crashes; without an output nothing could be heard anyway, so
// the player stays as it was, as silent as a file it cannot decode.
void play_if_audible(QMediaPlayer* player);

}  // namespace stemdesk
