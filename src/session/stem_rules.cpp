/*
 * Turns a folder of audio files into stems with roles, and works out which of them to list or
 * repair and in what order to show them. A scan gives paths, classify_stem_files() picks one file
 * per role from the names alone, and stem_items_of_folder() then looks on disk for repaired
 * versions and drum details beside the files picked. Where items or repair sources are built from
 * paths, derived files are dropped before classification, so that a repair's result is not taken
 * for its source. No state is kept between calls.
 */
#include "session/stem_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "core/file_names.h"

namespace stemdesk {

std::optional<QString> existing_file_path(const QVariant& data)
{
    // The type must be exactly QString: a number or a byte array that could be converted to text
    // is refused too.
    if (data.typeId() != QMetaType::QString || !names_existing_file(data.toString()))
        return std::nullopt;
    return data.toString();
}

// Appends the stem files of `folder` to `out`, then those of its subfolders, depth first. A folder
// that is missing or unreadable adds nothing and does not end the scan.
static void walk(const QString& folder, QStringList& out)
{
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return;
    // In name order (code points), so that nothing depends on the order in
    // which a file system happens to list a folder.
    QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Comparing UCS-4 gives true code point order; QString's own "<" compares UTF-16 units and
    // would put surrogate pairs before U+E000 to U+FFFF.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toUcs4() < b.fileName().toUcs4();
    });
    QList<QString> subfolders;
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // Links to folders are not followed, so a link back to a parent cannot make the
            // recursion endless. Links to files are still taken below.
            if (!entry.isSymLink() && !entry.fileName().startsWith(PARTIAL_FOLDER_PREFIX))
                subfolders.append(entry.filePath());
        } else if (STEM_FILE_EXTS.contains(ext_lower(entry.fileName()))) {
            out.append(dir.filePath(entry.fileName()));
        }
    }
    for (const QString& sub : subfolders)
        walk(sub, out);
}

QStringList scan_stem_files(const QString& folder)
{
    QStringList out;
    if (!folder.isEmpty())
        walk(folder, out);
    return out;
}

// Looks at the folder's own entries only, not into subfolders as the scan does, and returns one
// sentence for each file that cannot serve as a stem.
QStringList unreadable_stem_files(const QString& folder)
{
    QStringList notes;
    if (folder.isEmpty())
        return notes;
    const QDir dir(folder);
    QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toUcs4() < b.fileName().toUcs4();
    });
    for (const QFileInfo& entry : entries) {
        const QString ext = ext_lower(entry.fileName());
        const QString name = QDir::toNativeSeparators(entry.filePath());
        // A stem extension on something that is neither a folder nor an existing file, such as a
        // link that leads nowhere, gets this note; an audio file of another format gets the next
        // one.
        if (STEM_FILE_EXTS.contains(ext) && !entry.isDir() && !names_existing_file(entry.filePath()))
            notes.append(QStringLiteral("%1 is not a regular file").arg(name));
        else if (AUDIO_EXTS.contains(ext) && !STEM_FILE_EXTS.contains(ext) && !entry.isDir())
            notes.append(QStringLiteral("%1 is not a stem stemdesk reads (WAV, FLAC or MP3)").arg(name));
    }
    return notes;
}

// The role keeps its "no_" prefix, e.g. "no_vocals". "casino_vocals.wav" does not match, since a
// letter stands before "no_", and neither does "no_basses.wav", where a letter follows.
std::optional<QString> accompaniment_role(const QString& file_name)
{
    // "no_vocals.wav", "Song - no_drums.flac": the separator's name for the
    // rest of the song, at the start of the name or after a non-letter.
    static const QRegularExpression rest(QStringLiteral("(?:^|[^a-z])no_(vocals|drums|bass|other|guitar|piano)(?![a-z])"));
    const QRegularExpressionMatch m = rest.match(base_name_without_ext(file_name).toLower());
    if (!m.hasMatch())
        return std::nullopt;
    return QStringLiteral("no_") + m.captured(1);
}

// The order of the tests decides when a name fits several: "drum_bass.wav" is drums,
// "other_guitar.wav" is other. The "no_" names must be tested first, because "no_vocals.wav" also
// contains "vocal" and would pass for the vocals.
std::optional<QString> classify_stem_name(const QString& file_name)
{
    const QString name = file_name.toLower();
    if (const auto rest = accompaniment_role(file_name))
        return rest;
    if (name.contains(QStringLiteral("drum")))
        return QStringLiteral("drums");
    if (name.contains(QStringLiteral("vocal")))
        return QStringLiteral("vocals");
    if (name.contains(QStringLiteral("bass")))
        return QStringLiteral("bass");
    if (name.contains(QStringLiteral("melody")))
        return QStringLiteral("melody");
    if (name.contains(QStringLiteral("other")) || name.contains(QStringLiteral("inst")) ||
        name.contains(QStringLiteral("accomp")))
        return QStringLiteral("other");
    if (name.contains(QStringLiteral("guitar")))
        return QStringLiteral("guitar");
    if (name.contains(QStringLiteral("piano")))
        return QStringLiteral("piano");
    return std::nullopt;
}

// Judges by the path alone. A repaired file needs both signs, the folder "repaired" and the ending
// "_repaired"; a drum detail needs only "_" and its role at the end of the name, in whatever
// folder it lies.
bool is_derived_stem_file(const QString& path)
{
    const QString base = base_name_without_ext(path).toLower();
    const QString name = last_path_component(path);
    const QString folder = last_path_component(path.left(path.size() - name.size() - 1)).toLower();
    if (folder == QLatin1String("repaired") && base.endsWith(QLatin1String("_repaired")))
        return true;
    return std::any_of(DRUM_DETAIL_ROLES.cbegin(), DRUM_DETAIL_ROLES.cend(),
                       [&](const QString& suffix) { return base.endsWith(QLatin1Char('_') + suffix); });
}

namespace {

// How well a file fits the key it was classified to; smaller is better.
struct StemRank {
    bool not_exact;    // "drums.wav" is the separator's own drums stem
    bool derived;      // the app's own repaired or drum detail files come last
    qsizetype depth;   // a folder's own files before its subfolders'
    QString path;      // then name order

    friend bool operator<(const StemRank& a, const StemRank& b)
    {
        // false sorts before true, so an exact name beats an inexact one at any depth, and the
        // path settles what is left.
        return std::tie(a.not_exact, a.derived, a.depth, a.path) < std::tie(b.not_exact, b.derived, b.depth, b.path);
    }
};

StemRank rank_of(const QString& key, const QString& path)
{
    // Depth is the number of slashes: "/s/drums.wav" has 2 and "/s/x/drums.wav" has 3, so the
    // first wins when both are in the running for drums.
    return {base_name_without_ext(path).toLower() != key, is_derived_stem_file(path),
            QDir::fromNativeSeparators(path).count(QLatin1Char('/')), path};
}

}  // namespace

// Chooses one file for each key by rank, then puts the keys back in the order of `paths`. Files
// whose names fit no key are left out.
StemMap classify_stem_files(const QStringList& paths)
{
    // Ranked first, so that the result does not depend on the order in which
    // the file system listed the folders.
    QList<std::pair<StemRank, QString>> ranked;  // (rank, key)
    for (const QString& path : paths) {
        if (const auto key = classify_stem_name(last_path_component(path)))
            ranked.append({rank_of(*key, path), *key});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    StemMap best;
    for (const auto& [rank, key] : ranked) {
        // The list is sorted best first, so the first file seen for a key is its best and later
        // ones must not replace it.
        if (!best.contains(key))
            best.insert(key, rank.path);
    }
    // Keys in the order of the files' first appearance, as the folder lists them.
    StemMap found;
    for (const QString& path : paths) {
        for (const auto& [key, chosen] : best) {
            if (chosen == path && !found.contains(key))
                found.insert(key, path);
        }
    }
    // Without a melody stem the "other" stem takes that role: drums and other become drums and
    // melody, with melody moved to the end. When both are there, both keep their keys.
    if (!found.contains(QStringLiteral("melody")) && found.contains(QStringLiteral("other")))
        found.insert(QStringLiteral("melody"), found.take(QStringLiteral("other")));
    return found;
}

StemMap repair_stems_of(const StemMap& stems)
{
    StemMap chosen;
    for (const char* key : {"drums", "vocals", "bass", "melody"}) {
        const QString path = stems.value(QLatin1String(key));
        if (!path.isEmpty())
            chosen.insert(QLatin1String(key), path);
    }
    // The rest of the song holds the vocals, the bass and the melody: it
    // is repaired only where they are not there on their own.
    const QString rest = stems.value(REPAIRED_ACCOMPANIMENT);
    // True when nothing but drums, or nothing at all, was chosen: with drums alone the size is 1
    // and must equal 1, while with drums and vocals it is 2 and the rest is left out.
    if (chosen.size() == (chosen.contains(QStringLiteral("drums")) ? 1 : 0) && !rest.isEmpty())
        chosen.insert(REPAIRED_ACCOMPANIMENT, rest);
    return chosen;
}

// Derived files go before the classification, not after it: one that won its key would otherwise
// take the original's place and leave the key empty.
StemMap repair_source_stems(const QStringList& paths)
{
    QStringList originals;
    std::copy_if(paths.cbegin(), paths.cend(), std::back_inserter(originals),
                 [](const QString& path) { return !is_derived_stem_file(path); });
    return repair_stems_of(classify_stem_files(originals));
}

// Gives the stem that was split off, e.g. "vocals" for a map with "no_vocals", or an empty text
// when no key starts with "no_". The first such key in the map's order counts.
QString two_stem_split(const StemMap& stems)
{
    for (const auto& [role, path] : stems) {
        if (role.startsWith(QLatin1String("no_")))
            return role.mid(3);
    }
    return QString();
}

QString no_drums_stem_text(const StemMap& stems)
{
    // Empty means there is nothing to tell: no two-stem split, a split on drums, or a drums stem
    // that is there anyway.
    const QString split = two_stem_split(stems);
    if (split.isEmpty() || split == QLatin1String("drums") || stems.contains(QStringLiteral("drums")))
        return QString();
    return QStringLiteral("These stems are %1 and no %1, without a drums stem. Separate with \"Stems\" set to all "
                          "stems or to drums / no drums.")
        .arg(split);
}

// Swaps derived files for their originals under the four keys tested here. Other keys pass through
// as they are, even with a derived path.
StemMap repair_inputs(const StemMap& stems, const StemMap& originals)
{
    StemMap inputs;
    for (const auto& [key, path] : stems) {
        const bool repaired_key = key == QLatin1String("drums") || key == QLatin1String("vocals") ||
                                  key == QLatin1String("bass") || key == QLatin1String("melody");
        if (!repaired_key || !is_derived_stem_file(path)) {
            // With no original, or one that is itself derived, neither branch runs and the key is
            // dropped, so that a repair is not run on repaired audio.
            inputs.insert(key, path);
        } else if (const QString original = originals.value(key); !original.isEmpty() &&
                                                                  !is_derived_stem_file(original)) {
            inputs.insert(key, original);
        }
    }
    return inputs;
}

QStringList preview_key_order(const StemMap& map)
{
    QStringList ordered;
    QStringList rest = map.keys();
    for (const QString& key : PREVIEW_KEY_ORDER) {
        // removeOne() both tests for the key and takes it out, so that it does not come again
        // among the rest, which follow in code point order.
        if (rest.removeOne(key))
            ordered.append(key);
    }
    std::sort(rest.begin(), rest.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return ordered + rest;
}

QString capitalized(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Split by code points, so that a first character outside the BMP is not cut in half. The rest
    // is lowered: "DRUMS" becomes "Drums".
    const QList<uint> cps = text.toUcs4();
    QString first = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 1).toUpper();
    return first + QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()) + 1, cps.size() - 1).toLower();
}

QString preview_item_text(const QString& key, const QString& path)
{
    return capitalized(key) + QStringLiteral(" \u2014 ") + last_path_component(path);
}

QString role_label(const QString& role)
{
    // Drum details come first because they have labels of their own. Otherwise "no_drums" becomes
    // "No drums" and "vocals" becomes "Vocals".
    if (const auto detail = drum_detail_kind(role))
        return detail->label;
    if (role.startsWith(QLatin1String("no_")))
        return QStringLiteral("No ") + role.mid(3).toLower();
    return capitalized(role);
}

QString stem_item_text(const StemItem& item)
{
    if (item.role.isEmpty())
        return last_path_component(item.path);
    return role_label(item.role) + QStringLiteral(" \u2014 ") + last_path_component(item.path);
}

namespace {

// The first existing "<folder>/<base>.<ext>" for the stem file extensions.
QString existing_with_stem_ext(const QString& folder, const QString& base)
{
    // The order decides when several exist: WAV before FLAC before MP3.
    for (const QString& ext : {QStringLiteral(".wav"), QStringLiteral(".flac"), QStringLiteral(".mp3")}) {
        const QString path = QDir(folder).filePath(base + ext);
        if (names_existing_file(path))
            return path;
    }
    return QString();
}

// Where a repair wrote the repaired version of the stem `path` of `role`.
QString repaired_version(const QString& role, const QString& path)
{
    // For "/s/vocals.wav" with the role vocals this looks for "/s/repaired/vocals_repaired.wav"
    // and its FLAC and MP3 forms. The name comes from the role, not from the stem's file name.
    const QString folder = QDir(QFileInfo(path).path()).filePath(QStringLiteral("repaired"));
    return existing_with_stem_ext(folder, role + QStringLiteral("_repaired"));
}

// Where the drum detail `role` of the drums stem `drums` lies.
QString drum_detail_beside(const QString& drums, const QString& role)
{
    // The detail's name is built on the drums file's own: beside "Song drums.wav" it must start
    // with "Song drums_".
    return existing_with_stem_ext(QFileInfo(drums).path(), base_name_without_ext(drums) + QLatin1Char('_') + role);
}

// The groups of the list from top to bottom: 0 the preview keys, 1 other roles, 2 drum details, 3
// files without a role.
int order_class(const StemItem& item)
{
    if (item.role.isEmpty())
        return 3;
    if (DRUM_DETAIL_ROLES.contains(item.role))
        return 2;
    return PREVIEW_KEY_ORDER.contains(item.role) ? 0 : 1;
}

}  // namespace

void sort_stem_items(StemItems& items)
{
    std::stable_sort(items.begin(), items.end(), [](const StemItem& a, const StemItem& b) {
        const int ca = order_class(a);
        const int cb = order_class(b);
        if (ca != cb)
            return ca < cb;
        switch (ca) {
        case 0:
            return PREVIEW_KEY_ORDER.indexOf(a.role) < PREVIEW_KEY_ORDER.indexOf(b.role);
        case 1:
            return a.role.toUcs4() < b.role.toUcs4();
        case 2:
            return DRUM_DETAIL_ROLES.indexOf(a.role) < DRUM_DETAIL_ROLES.indexOf(b.role);
        default:
            // Files without a role compare as equal, and the stable sort leaves them in the order
            // they came in.
            return false;
        }
    });
}

StemItems stem_items_of_files(const QStringList& paths)
{
    QStringList originals;
    std::copy_if(paths.cbegin(), paths.cend(), std::back_inserter(originals),
                 [](const QString& path) { return !is_derived_stem_file(path); });
    StemItems items;
    for (const auto& [role, path] : classify_stem_files(originals)) {
        // Classification went by name only, so a path that is no longer a file is dropped here.
        // The empty third field marks an item that is not a repaired version.
        if (names_existing_file(path))
            items.append({role, path, QString()});
    }
    sort_stem_items(items);
    return items;
}

StemItems stem_items_of_folder(const QString& folder)
{
    StemItems items = stem_items_of_files(scan_stem_files(folder));
    for (StemItem& item : items) {
        // Drums and other keep the file found. For the rest a repaired version becomes the item's
        // path, and the file it replaces is kept as the original.
        if (item.role != QLatin1String("drums") && item.role != QLatin1String("other")) {
            if (const QString repaired = repaired_version(item.role, item.path); !repaired.isEmpty())
                item = {item.role, repaired, item.path};
        }
    }
    const auto drums = std::find_if(items.cbegin(), items.cend(),
                                    [](const StemItem& item) { return item.role == QLatin1String("drums"); });
    if (drums != items.cend()) {
        // Copied before the loop, because append() may move the list's storage and leave `drums`
        // pointing nowhere.
        const QString drums_path = drums->path;
        for (const QString& role : DRUM_DETAIL_ROLES) {
            if (const QString detail = drum_detail_beside(drums_path, role); !detail.isEmpty())
                items.append({role, detail, QString()});
        }
    }
    // Sorted a second time, since the drum details were appended at the end and may belong before
    // files of a later group.
    sort_stem_items(items);
    return items;
}

// Holds the paths as listed, so the repaired version where there is one. Items without a role have
// no key and are left out.
StemMap stem_map_of(const StemItems& items)
{
    StemMap map;
    for (const StemItem& item : items) {
        if (!item.role.isEmpty())
            map.insert(item.role, item.path);
    }
    return map;
}

// The counterpart of stem_map_of(), with the file from before the repair for a repaired item. The
// two maps have the same keys, as repair_inputs() needs to look up an original by key.
StemMap originals_of(const StemItems& items)
{
    StemMap map;
    for (const StemItem& item : items) {
        if (!item.role.isEmpty())
            map.insert(item.role, item.repaired() ? item.original : item.path);
    }
    return map;
}

}  // namespace stemdesk
