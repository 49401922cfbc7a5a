/*
 * Holds the current song's state and changes it through operations that write the related fields
 * first and emit their signals afterwards, so that a slot reading the session back sees the list
 * and the folder already in step. Stems arrive from a separation, a folder load or an opened song,
 * and all three routes go through replace_stems() and set_stems_dir(), which report changes and
 * leave the signalling to the caller. Work done elsewhere is matched against the present state
 * before it is taken in: separations by the source counter, repairs by the original they read,
 * drum details by the drums file.
 */
#include "session/stem_session.h"

#include <algorithm>

#include "core/file_names.h"
#include "session/song_record.h"

namespace stemdesk {

StemSession::StemSession(QString recordings_dir, QObject* parent)
    : QObject(parent), recordings_dir_(std::move(recordings_dir))
{
    register_stem_map_metatype();
}

bool StemSession::has_source() const
{
    return names_existing_file(source_.path);
}

// The subfolder fields are written directly here, not through propose_output_subfolder(), which
// would signal before source_changed. The change flags are gathered along the way because the old
// values are gone by the time the signals go out.
void StemSession::set_source(SongSource source)
{
    // Every new source makes a running separation's result stale, whatever
    // kind of source it is.
    ++source_nonce_;
    source_ = std::move(source);
    const bool list_changed = !items_.isEmpty();
    items_.clear();
    const bool folder_changed = set_stems_dir(QString());
    const QString proposal = proposed_output_subfolder(recordings_dir_, source_.name);
    const bool subfolder_changed = proposal != output_subfolder_;
    output_subfolder_ = proposal;
    subfolder_proposed_ = true;
    Q_EMIT source_changed();
    if (list_changed)
        Q_EMIT stems_changed();
    if (folder_changed)
        Q_EMIT stems_dir_changed();
    if (subfolder_changed)
        Q_EMIT output_subfolder_changed();
}

// Start time and silent roles belong to the folder, so they change together with it, and an empty
// folder resets them to 0 and none. The record is read only when the folder differs from the
// current one. Callers must emit stems_dir_changed themselves when this returns true.
bool StemSession::set_stems_dir(const QString& folder)
{
    if (folder == stems_dir_)
        return false;
    stems_dir_ = folder;
    // What the song's record says of these stems: where they start in the
    // song, which came out silent.
    const std::optional<SongRecord> record = folder.isEmpty() ? std::nullopt : read_song_record(folder);
    stems_song_start_s_ = record ? record->start_s : 0.0;
    silent_roles_ = record ? record->silent : QStringList();
    return true;
}

bool StemSession::replace_stems(const StemItems& stems)
{
    // A hand-added file whose path is among the new stems is dropped, so it is listed once, under
    // its role. Sorting comes before the comparison, so stems that merely arrive in another order
    // do not count as a change.
    StemItems next = stems;
    for (const StemItem& item : items_) {
        if (item.role.isEmpty() && std::none_of(next.cbegin(), next.cend(),
                                                [&](const StemItem& other) { return other.path == item.path; }))
            next.append(item);
    }
    sort_stem_items(next);
    if (next == items_)
        return false;
    items_ = next;
    return true;
}

bool StemSession::accept_separation(const QStringList& files, const QString& stems_dir, int source_nonce,
                                     double song_start_s)
{
    if (source_nonce != source_nonce_)
        return false;  // separated from an earlier source
    const StemItems stems = auto_load_ && !stems_dir.isEmpty() ? stem_items_of_folder(stems_dir)
                                                               : stem_items_of_files(files);
    const bool list_changed = replace_stems(stems);
    const bool folder_changed = set_stems_dir(stems_dir);
    // Must follow set_stems_dir(), which has just set the start from the folder's record on a
    // change of folder; the value passed in takes precedence. Without a folder the start stays 0.
    if (!stems_dir.isEmpty())
        stems_song_start_s_ = song_start_s;
    if (list_changed)
        Q_EMIT stems_changed();
    if (folder_changed)
        Q_EMIT stems_dir_changed();
    // The subfolder this separation took is the song's now: the next one
    // gets a subfolder of its own, proposed as for a new song, unless the
    // user chose where it goes.
    if (subfolder_proposed_)
        propose_output_subfolder(source_.name);
    return true;
}

void StemSession::load_folder(const QString& folder)
{
    const bool list_changed = replace_stems(stem_items_of_folder(folder));
    const bool folder_changed = set_stems_dir(folder);
    if (list_changed)
        Q_EMIT stems_changed();
    if (folder_changed)
        Q_EMIT stems_dir_changed();
}

void StemSession::refresh_folder()
{
    if (!stems_dir_.isEmpty())
        load_folder(stems_dir_);
}

// The order matters: set_source() empties the list and the folder, so load_folder() has to come
// after it. It also raises the source counter, so a separation still running for the previous song
// is refused when it ends.
void StemSession::open_song(const QString& folder, const QString& name)
{
    SongSource song;
    song.name = name;
    song.shown_name = name;
    set_source(song);
    // No audio a range could cut: the times typed for the song before go
    // with it (the switch is a habit, and stays).
    RangeChoice range;
    range.use = range_.use;
    set_range(range);
    load_folder(folder);
    Q_EMIT song_opened();
}

void StemSession::add_files(const QStringList& paths)
{
    bool changed = false;
    for (const QString& path : paths) {
        if (!names_existing_file(path) ||
            std::any_of(items_.cbegin(), items_.cend(), [&](const StemItem& item) { return item.path == path; }))
            continue;
        items_.append({QString(), path, QString()});
        changed = true;
    }
    if (changed)
        Q_EMIT stems_changed();
}

void StemSession::remove_items(QList<int> rows)
{
    // Rows are removed from the highest down, so that a removal does not shift those still to go.
    // Duplicates go first, or a row named twice would take its neighbour too: {1, 3, 3} removes
    // row 3, then row 1. Rows out of range are ignored.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    bool changed = false;
    for (const int row : rows) {
        if (row >= 0 && row < items_.size()) {
            items_.removeAt(row);
            changed = true;
        }
    }
    if (changed)
        Q_EMIT stems_changed();
}

void StemSession::clear_items()
{
    if (items_.isEmpty())
        return;
    items_.clear();
    Q_EMIT stems_changed();
}

bool StemSession::merge_repair_result(const StemMap& repaired, const StemMap& inputs)
{
    bool matched = false;
    bool changed = false;
    for (const auto& [role, path] : repaired) {
        const QString read = inputs.value(role);
        for (StemItem& item : items_) {
            // Comparing originals lets a second repair replace the first: an item playing
            // vocals_repaired.wav with original vocals.wav still matches an input of vocals.wav. A
            // role missing from `inputs` gives an empty `read` and matches nothing.
            const QString original = item.repaired() ? item.original : item.path;
            if (item.role != role || original != read || read.isEmpty())
                continue;
            // Set before the unchanged case is skipped, so the result can be true without any
            // signal.
            matched = true;
            if (path == original)
                continue;  // a stem the repair does not change (the drums)
            const StemItem merged{role, path, original};
            changed = changed || !(item == merged);
            item = merged;
        }
    }
    if (changed)
        Q_EMIT stems_changed();
    return matched;
}

bool StemSession::add_drum_detail(const QString& role, const QString& path, const QString& drums)
{
    // The comparison is with the drums file that plays, not its original, so a detail is refused
    // once a repair has replaced the drums it was made from.
    if (stems().value(QStringLiteral("drums")) != drums || drums.isEmpty() || !names_existing_file(path))
        return false;
    const auto same_role = std::find_if(items_.begin(), items_.end(),
                                        [&](const StemItem& item) { return item.role == role; });
    if (same_role != items_.end()) {
        if (same_role->path == path)
            return true;
        *same_role = {role, path, QString()};
    } else {
        // Only a new role needs sorting; a replaced detail keeps its place, since its role is the
        // same.
        items_.append({role, path, QString()});
        sort_stem_items(items_);
    }
    Q_EMIT stems_changed();
    return true;
}

StemMap StemSession::repair_inputs() const
{
    // Starting from the originals keeps a repeated repair from reading the output of the one
    // before.
    return repair_stems_of(originals());
}

std::optional<QString> StemSession::first_existing_stem() const
{
    const StemMap map = stems();
    for (const char* key : {"vocals", "drums", "bass", "melody"}) {
        const QString path = map.value(QLatin1String(key));
        if (names_existing_file(path))
            return path;
    }
    return std::nullopt;
}

// Setting the text already held changes nothing, so a proposal stays a proposal until a different
// name comes in.
void StemSession::set_output_subfolder(const QString& subfolder)
{
    if (subfolder == output_subfolder_)
        return;
    output_subfolder_ = subfolder;
    subfolder_proposed_ = false;
    Q_EMIT output_subfolder_changed();
}

void StemSession::propose_output_subfolder(const QString& song_name)
{
    set_output_subfolder(proposed_output_subfolder(recordings_dir_, song_name));
    // Has to come after the setter, which marks any new name as the user's choice.
    subfolder_proposed_ = true;
}

void StemSession::set_model(const QString& model)
{
    // The equality test here and in the setters below lets a view write back the value it was just
    // shown without setting off another round of signals.
    if (model == model_)
        return;
    model_ = model;
    Q_EMIT options_changed();
}

void StemSession::set_range(const RangeChoice& range)
{
    if (range == range_)
        return;
    range_ = range;
    Q_EMIT options_changed();
}

void StemSession::set_auto_load(bool on)
{
    if (on == auto_load_)
        return;
    auto_load_ = on;
    Q_EMIT options_changed();
}

void StemSession::set_separation_options(const SeparationOptions& options)
{
    if (options == separation_options_)
        return;
    separation_options_ = options;
    Q_EMIT options_changed();
}

}  // namespace stemdesk
