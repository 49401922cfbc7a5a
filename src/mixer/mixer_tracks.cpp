/*
 * Builds the mixer's rows in one pass over the song's items, with a set of canonical paths to spot
 * files that earlier rows already play.
 */
#include "mixer/mixer_tracks.h"

#include <QFileInfo>
#include <QSet>

#include "core/file_names.h"

namespace stemdesk {

QList<MixerTrack> mixer_tracks_of(const StemItems& items)
{
    QList<MixerTrack> rows;
    QSet<QString> played;  // canonical paths of the files rows already play
    for (const StemItem& item : items) {
        if (!names_existing_file(item.path))
            continue;
        MixerTrack track;
        track.name = item.role.isEmpty() ? last_path_component(item.path) : role_label(item.role);
        // If the original is gone, the repaired file becomes the row's only file and the row gets
        // no switch.
        if (item.repaired() && names_existing_file(item.original)) {
            track.original_path = item.original;
            track.repaired_path = item.path;
        } else {
            track.original_path = item.path;
        }
        const QString canonical = QFileInfo(track.original_path).canonicalFilePath();
        if (played.contains(canonical))
            continue;
        // Both files of a row count as played, so a later item listing the repaired file by itself
        // gets no row.
        played.insert(canonical);
        if (track.has_repaired())
            played.insert(QFileInfo(track.repaired_path).canonicalFilePath());
        rows.append(track);
    }
    return rows;
}

}  // namespace stemdesk
