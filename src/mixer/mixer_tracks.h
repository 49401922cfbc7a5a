#pragma once

// The rows of the mixer: which files of the song's list it plays, in which
// order, and which of them have a repaired version to compare with.

#include <QList>
#include <QString>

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

}  // namespace stemdesk
