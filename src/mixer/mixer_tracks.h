#pragma once

// The rows of the mixer: which files of a stem map it plays, in which
// order, and which of them have a repaired version to compare with.

#include <QList>
#include <QString>

#include "session/stem_map.h"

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

// The mixer's rows for a stem map, in this order and each only when its
// file exists: Vocals, Drums, Bass, Melody, Other, Guitar, Piano, then the
// drum details Kick, Snare, Hi-Hat and Percussion. A row whose file an
// earlier row already plays is left out (folder loading enters other.wav
// under both "melody" and "other"). Keys outside this list are not rows.
//
// A drum detail comes from the map key "drums_<suffix>" or "<suffix>"
// ("kick", "snare", "hihat", "percussion"), else from the file that drum
// detail extraction writes beside the drums stem (drums_kick.wav, ...).
//
// A/B, for a row of key K whose map entry is P:
// - P is a repaired file when its name without extension ends in
//   "_repaired" (the repair writes "repaired/K_repaired.wav" and puts it
//   into the map in place of the original). B is P; A is the original:
//   `originals`' entry for K when it names an existing file (the stems a
//   repair was made from, as the session keeps them), else the file looked
//   up by name in the stems folder (the parent of a folder named
//   "repaired", else P's own folder): K.wav or K.flac, and for melody also
//   other.wav or other.flac. Without an original the row plays P, no A/B.
// - Otherwise A is P, and B the first existing file of: the map key
//   "K_repaired", "repaired/K_repaired.wav" beside P, "K_repaired.wav"
//   beside P.
QList<MixerTrack> mixer_tracks_from_stem_map(const StemMap& stems, const StemMap& originals = {});

}  // namespace stemdesk
