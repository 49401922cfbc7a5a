#pragma once

// Where a song's beats are found: in its drums (the drums row's original,
// which a repair never changes), else, with no drums row, in the mix of all
// its rows; and which beat starts the bars, in those and in the pitched
// rows' notes and chords ("Bass"; "Other", "Melody", "Piano", "Guitar").
// Each file is read once, the rows at once on threads of their own (see
// core/task's parallel_for()). Shared by the Mixer and `stemdesk-cli tempo`
// and `mix`.

#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

#include "mixer/beat_grid.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

// The drums row's original file; empty when there is no drums row.
QString beat_source_file(const QList<MixerTrack>& tracks);

// The song's beat grid (see above), with how sure its bar 1 is
// (BeatGrid::downbeat_confidence); no value when it has no steady beat.
// Throws std::runtime_error when the file cannot be read, or "Cancelled"
// when a stop is requested.
std::optional<BeatGrid> detect_song_beats(const QList<MixerTrack>& tracks, std::stop_token stop = {});

// detect_song_beats() with the first downbeat the Mixer's user set for the
// song whose settings are in `folder` (its settings file), when there is one.
std::optional<BeatGrid> folder_song_beats(const QList<MixerTrack>& tracks, const QString& folder,
                                          std::stop_token stop = {});

}  // namespace stemdesk
