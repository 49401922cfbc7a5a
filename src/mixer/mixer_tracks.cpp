/*
 * Builds the mixer's rows from the song's working list and turns their controls into file gains.
 * rows_of() drops items without a file and repeats, and both public builders go through it, so
 * they give the same rows in the same order. MixerSong::gains() then pairs the controls with the
 * row kinds by position and leaves the arithmetic to file_gains().
 */
#include "mixer/mixer_tracks.h"

#include <QFileInfo>
#include <QSet>

#include "core/file_names.h"
#include "mixer/song_remainder.h"
#include "session/drum_detail_kinds.h"

namespace stemdesk {

namespace {

// The rows of `items`, each with the item it was made of.
QList<std::pair<MixerTrack, const StemItem*>> rows_of(const StemItems& items)
{
    QList<std::pair<MixerTrack, const StemItem*>> rows;
    QSet<QString> played;  // canonical paths of the files rows already play
    for (const StemItem& item : items) {
        if (!names_existing_file(item.path))
            continue;
        MixerTrack track;
        track.name = item.role.isEmpty() ? last_path_component(item.path) : role_label(item.role);
        // With its original gone, a repaired file becomes the row's single version, without an A/B
        // switch.
        if (item.repaired() && names_existing_file(item.original)) {
            track.original_path = item.original;
            track.repaired_path = item.path;
        } else {
            track.original_path = item.path;
        }
        // Canonical paths make links and differently spelled paths to one file compare equal.
        const QString canonical = QFileInfo(track.original_path).canonicalFilePath();
        if (played.contains(canonical))
            continue;
        played.insert(canonical);
        if (track.has_repaired())
            played.insert(QFileInfo(track.repaired_path).canonicalFilePath());
        rows.append({track, &item});
    }
    return rows;
}

}  // namespace

QList<MixerTrack> mixer_tracks_of(const StemItems& items)
{
    QList<MixerTrack> tracks;
    for (const auto& [track, item] : rows_of(items))
        tracks.append(track);
    return tracks;
}

std::vector<RowKind> MixerSong::row_kinds() const
{
    std::vector<RowKind> kinds;
    kinds.reserve(static_cast<std::size_t>(tracks.size()));
    for (qsizetype i = 0; i < tracks.size(); ++i)
        kinds.push_back({tracks[i].has_repaired(), i >= in_song.size() || in_song[i]});
    return kinds;
}

FileGains MixerSong::gains(std::span<const StemControls> controls) const
{
    const std::vector<RowKind> kinds = row_kinds();
    return file_gains(controls, kinds, has_song());
}

MixerSong mixer_song_of(const StemItems& items, const QString& stems_folder)
{
    MixerSong song;
    for (const auto& [track, item] : rows_of(items)) {
        song.tracks.append(track);
        // file_gains() subtracts rows marked true from the song, so a file outside its sum must be
        // false.
        song.in_song.append(!item->role.isEmpty() && !DRUM_DETAIL_ROLES.contains(item->role));
    }
    // Without rows the song is left out too, or the remainder would be a row on its own.
    if (!song.tracks.isEmpty())
        song.song_path = kept_song_path(stems_folder);
    return song;
}

}  // namespace stemdesk
