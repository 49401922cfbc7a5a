#pragma once

// Plain rules about stems, shared by the window, the jobs and the
// command-line repair: walking a folder for stem files, classifying files
// into stem keys by name, and the order and text of preview items.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "core/helpers.h"
#include "preview/stem_map.h"

namespace stemdesk {

// The path that a list item's data holds when it is text naming an existing
// file; no value for anything else.
std::optional<QString> existing_file_path(const QVariant& data);

// Keys shown first in the preview list, in this order; the rest follow by
// code point.
inline const QStringList PREVIEW_KEY_ORDER = {
    QStringLiteral("vocals"), QStringLiteral("drums"), QStringLiteral("bass"),
    QStringLiteral("melody"), QStringLiteral("guitar"), QStringLiteral("piano")};

// Every ".wav"/".flac" file below `folder`, top-down: a folder's own files
// before those of its subfolders, entries in the order the file system lists
// them. Links to folders are not followed; unreadable folders give nothing.
QStringList scan_stem_files(const QString& folder);

// The stem key a file name is classified to ("drums", "vocals", "bass",
// "melody", "other"), by plain substring tests on the lower-cased name;
// no value when no rule matches.
std::optional<QString> classify_stem_name(const QString& file_name);

// Classifies `paths` in order; a key keeps its first file. When there is no
// "melody" but an "other", the "other" entry becomes "melody".
StemMap classify_stem_files(const QStringList& paths);

// The keys of `map` in preview order (existence of files is not tested).
QStringList preview_key_order(const StemMap& map);

// "Vocals — vocals.wav": the key capitalised, an em dash, the file's name.
QString preview_item_text(const QString& key, const QString& path);

// "vocals" -> "Vocals": first character upper case, the rest lower case.
QString capitalized(const QString& text);

}  // namespace stemdesk
