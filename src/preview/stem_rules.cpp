/*
 * Finds stem files on disk, sorts them into stem keys and prepares them for display. A folder's
 * scan gives a list of paths, classification turns that into a map with one file per key, and the
 * ordering and text functions turn the map into preview items. The functions keep no state between
 * calls.
 */
#include "preview/stem_rules.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "core/helpers.h"

namespace stemdesk {

std::optional<QString> existing_file_path(const QVariant& data)
{
    // The type is tested first because toString() would also turn a number into text.
    if (data.typeId() != QMetaType::QString || !names_existing_file(data.toString()))
        return std::nullopt;
    return data.toString();
}

static void walk(const QString& folder, QStringList& out)
{
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Subfolders wait until the loop is done, which puts a folder's own files first. Leaving out
    // links keeps a link to a parent folder from making the walk endless.
    QList<QString> subfolders;
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (!entry.isSymLink())
                subfolders.append(entry.filePath());
        } else if (STEM_FILE_EXTS.contains(_ext_lower(entry.fileName()))) {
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

// The order of the tests decides when several words occur: "Drum_Bass.wav" is "drums", because
// "drum" is tested before "bass".
std::optional<QString> classify_stem_name(const QString& file_name)
{
    const QString name = file_name.toLower();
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
    return std::nullopt;
}

StemMap classify_stem_files(const QStringList& paths)
{
    StemMap found;
    for (const QString& path : paths) {
        const auto key = classify_stem_name(last_path_component(path));
        if (key && !found.contains(*key))
            found.insert(*key, path);
    }
    // take() removes "other" as it moves the file. With both keys present, both stay as they are.
    if (!found.contains(QStringLiteral("melody")) && found.contains(QStringLiteral("other")))
        found.insert(QStringLiteral("melody"), found.take(QStringLiteral("other")));
    return found;
}

QStringList preview_key_order(const StemMap& map)
{
    QStringList ordered;
    QStringList rest = map.keys();
    for (const QString& key : PREVIEW_KEY_ORDER) {
        // removeOne() both tests for the key and takes it out, so `rest` ends up with just the
        // keys that have no fixed place.
        if (rest.removeOne(key))
            ordered.append(key);
    }
    // Compared as code points because QString's own order goes by UTF-16 units, which puts
    // characters beyond U+FFFF before those from U+E000 on.
    std::sort(rest.begin(), rest.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return ordered + rest;
}

QString capitalized(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Split by code point so that a first character made of two UTF-16 units is not cut in half.
    const QList<uint> cps = text.toUcs4();
    QString first = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 1).toUpper();
    return first + QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()) + 1, cps.size() - 1).toLower();
}

QString preview_item_text(const QString& key, const QString& path)
{
    return capitalized(key) + QStringLiteral(" \u2014 ") + last_path_component(path);
}

}  // namespace stemdesk
