#pragma once

// The rows of the mixer: which files of the song's list it plays, in which
// order, and which of them have a repaired version to compare with.

#include <QList>
#include <QString>

#include <span>
#include <vector>

#include "mixer/mix_rules.h"
#include "session/stem_rules.h"

namespace stemdesk {

// One row of the mixer. A plain description: the mixer opens the files.
struct MixerTrack {
    QString name;           // shown on the row, e.g. "Vocals", "Kick"
    QString original_path;  // what the row plays when not switched to B
    QString repaired_path;  // the B of the row's A/B switch; empty: no switch

    bool has_repaired() const { return !repaired_path.isEmpty(); }
    // The file the row plays with its A/B switch on B (`repaired`) or A.
    const QString& path(bool repaired) const { return repaired && has_repaired() ? repaired_path : original_path; }
    friend bool operator==(const MixerTrack&, const MixerTrack&) = default;
};

// The mixer's rows for the song's working list: one row per item whose
// file exists, in the list's order, named by its role ("Vocals", "Hi-Hats")
// or, for a file added by hand, by the file's name. An item a repair made
// gets an A/B switch: A its original, B the repaired file. A row whose file
// an earlier row already plays is left out.
QList<MixerTrack> mixer_tracks_of(const StemItems& items);

// What a mix is made of: the rows, and the song the separation read when
// it was kept beside its stems (mixer/song_remainder: mix.flac), which the
// mix then starts from (see FileGains). Such a mix has one row more than
// `tracks`, the remainder's (what the separation left out of the stems),
// after them: its controls come last in a list of controls.
struct MixerSong {
    QList<MixerTrack> tracks;
    QString song_path;       // empty: none; the rows mix as their sum
    QList<bool> in_song;     // per track: a stem of the song (see RowKind); missing entries count as stems

    bool has_song() const { return !song_path.isEmpty(); }
    // The rows a list of controls holds: the tracks, and the remainder's.
    qsizetype row_count() const { return tracks.size() + (has_song() ? 1 : 0); }
    // The remainder's row; -1 without a song.
    int remainder_row() const { return has_song() ? static_cast<int>(tracks.size()) : -1; }
    std::vector<RowKind> row_kinds() const;
    // file_gains() of these rows.
    FileGains gains(std::span<const StemControls> controls) const;
    friend bool operator==(const MixerSong&, const MixerSong&) = default;
};

// The mixer's rows for `items` (mixer_tracks_of()) with the song kept in
// `stems_folder`, when there is one (kept_song_path()). The rows that are
// stems of the song are those with a role that is no drum detail; a drum
// detail or a file added by hand plays beside the song.
MixerSong mixer_song_of(const StemItems& items, const QString& stems_folder);

}  // namespace stemdesk
