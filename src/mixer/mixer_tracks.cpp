#include "mixer/mixer_tracks.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "core/file_names.h"
#include "jobs/drum_details.h"

namespace stemdesk {

namespace {

const QString REPAIRED_SUFFIX = QStringLiteral("_repaired");

struct RowKey {
    const char* key;
    const char* name;
};

// The stems proper, in row order.
constexpr RowKey STEM_ROWS[] = {{"vocals", "Vocals"}, {"drums", "Drums"},   {"bass", "Bass"},  {"melody", "Melody"},
                                {"other", "Other"},   {"guitar", "Guitar"}, {"piano", "Piano"}};

// The drum details by the suffix of their files, in row order.
constexpr RowKey DETAIL_ROWS[] = {
    {"kick", "Kick"}, {"snare", "Snare"}, {"hihat", "Hi-Hat"}, {"percussion", "Percussion"}};

QString existing(const QString& path)
{
    return names_existing_file(path) ? path : QString();
}

QString first_existing(const QStringList& paths)
{
    for (const QString& p : paths) {
        if (names_existing_file(p))
            return p;
    }
    return QString();
}

bool is_repaired_file(const QString& path)
{
    return base_name_without_ext(path).toLower().endsWith(REPAIRED_SUFFIX);
}

// The original of the repaired file `repaired` of key `key`, or empty.
QString original_of(const QString& key, const QString& repaired)
{
    QDir folder = QFileInfo(repaired).dir();
    if (folder.dirName().compare(QStringLiteral("repaired"), Qt::CaseInsensitive) == 0)
        folder.cdUp();
    QStringList names = {key};
    if (key == QLatin1String("melody"))
        names.append(QStringLiteral("other"));
    QStringList candidates;
    for (const QString& name : names) {
        candidates.append(folder.filePath(name + QStringLiteral(".wav")));
        candidates.append(folder.filePath(name + QStringLiteral(".flac")));
    }
    return first_existing(candidates);
}

// The repaired version of the original `original` of key `key`, or empty.
QString repaired_of(const QString& key, const QString& original, const StemMap& stems)
{
    const QDir folder = QFileInfo(original).dir();
    const QString name = key + REPAIRED_SUFFIX + QStringLiteral(".wav");
    return first_existing({stems.value(key + REPAIRED_SUFFIX), folder.filePath(QStringLiteral("repaired/") + name),
                           folder.filePath(name)});
}

MixerTrack track_for(const QString& key, const QString& name, const QString& path, const StemMap& stems,
                     const StemMap& originals)
{
    if (is_repaired_file(path)) {
        QString original = existing(originals.value(key));
        if (original.isEmpty() || QFileInfo(original).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
            original = original_of(key, path);
        if (original.isEmpty())
            return {name, path, QString()};
        return {name, original, path};
    }
    return {name, path, repaired_of(key, path, stems)};
}

QString detail_path(const QString& suffix, const StemMap& stems, const QString& drums)
{
    QStringList candidates = {stems.value(QStringLiteral("drums_") + suffix), stems.value(suffix)};
    if (!drums.isEmpty())
        candidates.append(drum_detail_output_path(drums, suffix, QString()));
    return first_existing(candidates);
}

}  // namespace

QList<MixerTrack> mixer_tracks_from_stem_map(const StemMap& stems, const StemMap& originals)
{
    QList<MixerTrack> rows;
    QSet<QString> played;  // canonical paths of the files rows already play
    const auto add = [&](const MixerTrack& track) {
        const QString canonical = QFileInfo(track.original_path).canonicalFilePath();
        if (played.contains(canonical))
            return;
        played.insert(canonical);
        if (track.has_repaired())
            played.insert(QFileInfo(track.repaired_path).canonicalFilePath());
        rows.append(track);
    };

    QString drums;
    for (const RowKey& row : STEM_ROWS) {
        const QString key = QString::fromLatin1(row.key);
        const QString path = existing(stems.value(key));
        if (path.isEmpty())
            continue;
        const MixerTrack track = track_for(key, QString::fromLatin1(row.name), path, stems, originals);
        if (key == QLatin1String("drums"))
            drums = track.original_path;
        add(track);
    }
    for (const RowKey& row : DETAIL_ROWS) {
        const QString path = detail_path(QString::fromLatin1(row.key), stems, drums);
        if (!path.isEmpty())
            add({QString::fromLatin1(row.name), path, QString()});
    }
    return rows;
}

}  // namespace stemdesk
