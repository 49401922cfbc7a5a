#pragma once

// The rules of the quick-play pads, apart from any window: which pads are
// usable for a stem map and a preview list, and which file a pad plays.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "session/stem_map.h"

namespace stemdesk {

// The keys of the eight pads, in the order in which the enable rule treats
// them: "Drums", "Bass", "Vocals", "Melody", then "Kick", "Snare",
// "Hi-Hats", "Percussion".
inline const QStringList QUICK_PAD_KEYS = {
    QStringLiteral("drums"), QStringLiteral("bass"),  QStringLiteral("vocals"), QStringLiteral("melody"),
    QStringLiteral("kick"),  QStringLiteral("snare"), QStringLiteral("hihat"),  QStringLiteral("perc")};

// The first pads are the stems' (drums, bass, vocals, melody).
inline constexpr qsizetype STEM_PAD_COUNT = 4;

// One row of the preview list as the pads see it: the item's text and its
// user-role data (a path as text, or anything else the list may hold).
struct ListedItem {
    QString text;
    QVariant data;
};

// Any of these tokens makes the pad of `key` usable.
QStringList pad_enable_tokens(const QString& key);

// The pad of `key` plays the first list item whose text contains any of
// these: "vocal" for "vocals", "hihat" and "hi-hat" for "hihat", the key
// itself, lower-cased, for the others.
QStringList pad_search_tokens(const QString& key);

// Yes when `stems` holds the lower-cased token as a key whose path names an
// existing file, else when the lower-cased text of any list item contains
// it, other than as the rest of a song without it ("no_vocals", "No
// vocals"). The files of list items are not looked at here.
bool stem_available(const QString& token, const StemMap& stems, const QStringList& item_texts);

// Whether the pad of `key` is usable: any of its enable tokens is available.
bool pad_enabled(const QString& key, const StemMap& stems, const QStringList& item_texts);

// The file the pad of `key` plays: the map's path for the key when it names
// an existing file, else the path of the first item, from the top, whose
// lower-cased text contains a search token and whose data is a text naming
// an existing file. No value when neither gives one.
std::optional<QString> pad_stem_file(const QString& key, const StemMap& stems, const QList<ListedItem>& items);

// The roles the stem pads play, in the order of QUICK_PAD_KEYS' first
// STEM_PAD_COUNT: their own keys, except that the rest of the song of a
// two-stem separation ("no_vocals" beside "vocals"), when its file exists,
// takes the last of them that is not enabled by a stem of its own; the pad
// is then named after it ("No vocals").
QStringList stem_pad_roles(const StemMap& stems, const QStringList& item_texts);

// Whether a position report at `position_ms` ends the segment being
// played: when a segment is watched, its end is known and has been reached.
bool segment_reached_end(bool active, std::optional<qint64> end_ms, qint64 position_ms);

}  // namespace stemdesk
