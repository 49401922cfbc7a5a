#pragma once

// Plain rules about stems, shared by the window, the jobs and the
// command-line repair: walking a folder for stem files, classifying files
// into stem keys by name, and the order and text of preview items.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "session/drum_detail_kinds.h"
#include "session/stem_map.h"

namespace stemdesk {

// The path that a list item's data holds when it is text naming an existing
// file; no value for anything else.
std::optional<QString> existing_file_path(const QVariant& data);

// Keys shown first in the preview list, in this order; the rest follow by
// code point.
inline const QStringList PREVIEW_KEY_ORDER = {
    QStringLiteral("vocals"), QStringLiteral("drums"), QStringLiteral("bass"),
    QStringLiteral("melody"), QStringLiteral("guitar"), QStringLiteral("piano")};

// The start of the name of the folder a separation writes into until its
// stems are complete ("<output>/.stemdesk-part-<pid>-XXXXXX", see
// core/work_folder): folder scans never look inside one, and the next
// separation into the same output folder removes one that a killed run left.
inline const QString PARTIAL_FOLDER_PREFIX = QStringLiteral(".stemdesk-part-");

// Every stem file (STEM_FILE_EXTS: ".wav", ".flac", ".mp3") below
// `folder`, top-down: a folder's own files before those of its subfolders,
// the entries of each folder in name order (by code point). Links to folders and unfinished separations' folders
// are not followed; unreadable folders give nothing.
QStringList scan_stem_files(const QString& folder);

// What in `folder` itself looks like a stem but is none that can be read:
// a sound file of another format (".m4a", ".opus", …: AUDIO_EXTS beyond
// STEM_FILE_EXTS), and a stem's name on something that is not a regular
// file (a FIFO, a device, a link to nothing). One line each, naming the
// file and why, for a note.
QStringList unreadable_stem_files(const QString& folder);

// The role of the rest of the song that a separation into two stems
// writes beside the one it keeps: "no_vocals" for "no_vocals.mp3" (also
// within a longer name, after a character that is not a letter); no value
// for any other name.
std::optional<QString> accompaniment_role(const QString& file_name);

// The stem key a file name is classified to: the rest of the song of a
// two-stem separation ("no_vocals", ...), then "drums", "vocals", "bass",
// "melody", "other", "guitar", "piano", tested in that order by plain
// substring tests on the lower-cased name; no value when no rule matches.
std::optional<QString> classify_stem_name(const QString& file_name);

// Whether `path` is one of this program's own derived files: a repaired
// stem ("repaired/vocals_repaired.wav") or a drum detail written beside the
// drums ("drums_kick.wav", "_snare", "_hihat", "_percussion").
bool is_derived_stem_file(const QString& path);

// Classifies the files of one folder scan. Of several files of one key the
// best fitting wins, whatever order they came in: a file named exactly after
// the key ("drums.wav"), then any but a derived file, then one closer to the
// top of the folder, then the first by name. Keys are listed in the order
// of their files in `paths`. When there is no "melody" but an "other", the
// "other" entry becomes "melody".
StemMap classify_stem_files(const QStringList& paths);

// The rest of the song that a repair lifts when the stems are drums and
// no drums: "repaired/no_drums_repaired.wav".
inline const QString REPAIRED_ACCOMPANIMENT = QStringLiteral("no_drums");

// What a repair reads of `stems` (role -> file): "drums" and each of
// "vocals", "bass" and "melody" there; or, when none of these three is
// there, REPAIRED_ACCOMPANIMENT, which holds them all.
StemMap repair_stems_of(const StemMap& stems);

// The stems a repair reads from a folder scan: repair_stems_of() the
// files that classify_stem_files() picks among those that are not derived,
// so that a repair never feeds on its own output.
StemMap repair_source_stems(const QStringList& paths);

// The stem of a two-stem separation that `stems` hold ("vocals" beside
// "no_vocals"); empty when they hold no rest of a song.
QString two_stem_split(const StemMap& stems);
// Why the repair and the drum details have nothing to work from: `stems`
// are a two-stem separation that kept another stem than the drums. Empty
// in every other case (also when there are no stems at all).
QString no_drums_stem_text(const StemMap& stems);

// What a repair of the stem map `stems` reads: the map, except that an entry
// "drums", "vocals", "bass" or "melody" naming a derived file (a stem that
// an earlier repair wrote) is replaced by that key's entry in `originals`,
// or left out when `originals` has none.
StemMap repair_inputs(const StemMap& stems, const StemMap& originals);

// The keys of `map` in preview order (existence of files is not tested).
QStringList preview_key_order(const StemMap& map);

// "Vocals — vocals.wav": the key capitalised, an em dash, the file's name.
QString preview_item_text(const QString& key, const QString& path);

// --- the song's working list ---------------------------------------------

// One entry of the song's working list: a stem by its role, with the file
// that plays (the repaired one where a repair made one) and the original a
// repair read; or a file the user added, which has no role.
struct StemItem {
    QString role;      // "vocals", "drums", ..., "kick", ...; empty for a file added by hand
    QString path;      // the file that plays
    QString original;  // the file `path` was repaired from; empty when it is no repair

    bool repaired() const { return !original.isEmpty(); }
    friend bool operator==(const StemItem&, const StemItem&) = default;
};
using StemItems = QList<StemItem>;

// How a role is named in the list, the pads and the Mixer: "Vocals",
// "Hi-Hats" (a drum detail's label), "No vocals"; other roles capitalised.
QString role_label(const QString& role);

// The list's text of an item: "Vocals — vocals_repaired.wav" for a stem,
// the file's name for a file added by hand.
QString stem_item_text(const StemItem& item);

// The stems of a folder as the list shows them: each role once (classified
// as classify_stem_files() does, among the files that are not derived),
// with its repaired version where "repaired/<role>_repaired" lies beside it,
// then the drum details found beside the drums stem; in list order.
StemItems stem_items_of_folder(const QString& folder);
// The same for the files a separation wrote (no repairs or details yet).
StemItems stem_items_of_files(const QStringList& paths);

// List order: the stems by PREVIEW_KEY_ORDER, then other roles by code
// point, then the drum details in their order, then the files added by
// hand in the order they came. Stable.
void sort_stem_items(StemItems& items);

// Role -> the file that plays, for the items with a role, in list order.
StemMap stem_map_of(const StemItems& items);
// Role -> the original (the file itself where it is no repair).
StemMap originals_of(const StemItems& items);

// "vocals" -> "Vocals": first character upper case, the rest lower case.
QString capitalized(const QString& text);

}  // namespace stemdesk
