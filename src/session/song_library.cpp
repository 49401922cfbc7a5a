#include "session/song_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <vector>

#include "audio/sound_file.h"
#include "core/file_names.h"
#include "core/task.h"
#include "mixer/song_remainder.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// A song folder is <subfolder>/<model>/<song>: three folders deep at least.
constexpr int SONG_DEPTH = 3;
// How many folders are read at once.
constexpr std::size_t SCAN_THREADS = 8;
// A length beyond a day is a header's lie, not a song's.
constexpr double LONGEST_BELIEVED_S = 24.0 * 3600.0;

// No value means that the length is not known: the file cannot be read, or its header gives a rate
// or length that makes no sense. An unreadable file must not end the scan, so the reader's
// exception stops here. 10584000 frames at 44100 Hz give 240 seconds.
std::optional<double> length_of(const QString& path)
{
    try {
        const SoundFileReader reader(path);
        if (reader.sample_rate() <= 0)
            return std::nullopt;
        const double seconds = static_cast<double>(reader.frames()) / reader.sample_rate();
        if (seconds <= 0.0 || seconds > LONGEST_BELIEVED_S)
            return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool holds_every_stem(const QStringList& roles)
{
    const bool four = roles.contains(QStringLiteral("drums")) && roles.contains(QStringLiteral("bass")) &&
                      roles.contains(QStringLiteral("vocals")) && roles.contains(QStringLiteral("melody"));
    // A pair is a role together with its "no_" counterpart, such as "drums" and "no_drums". Roles
    // that start with "no_" are passed over as the first half, so that "no_drums" does not go
    // looking for "no_no_drums".
    const bool pair = std::any_of(roles.cbegin(), roles.cend(), [&](const QString& role) {
        return !role.startsWith(QLatin1String("no_")) && roles.contains(QStringLiteral("no_") + role);
    });
    return four || pair;
}

LibrarySong song_of(const QString& folder, const QStringList& path_parts, const StemItems& items)
{
    LibrarySong song;
    song.folder = folder;
    song.name = path_parts.last();
    song.model = path_parts[path_parts.size() - 2];
    song.subfolder = path_parts.mid(0, path_parts.size() - 2).join(QLatin1Char('/'));
    for (const StemItem& item : items) {
        song.roles.append(item.role);
        song.repaired = song.repaired || item.repaired();
        song.details = song.details || DRUM_DETAIL_ROLES.contains(item.role);
        const QDateTime written = QFileInfo(item.path).lastModified();
        if (!song.date.isValid() || written > song.date)
            song.date = written;
    }
    song.length_s = length_of(items.first().repaired() ? items.first().original : items.first().path);
    song.complete = holds_every_stem(song.roles);
    song.song_kept = !kept_song_path(folder).isEmpty();
    song.remainder_db = read_remainder_level(folder);
    return song;
}

struct Found {
    QList<LibrarySong> songs;
    QStringList unlisted;
};

// The names of the real folders in `folder` (links left out), listed as
// the system has them: a name that is not UTF-8 text cannot be named again
// once made a QString, so it goes into `unlisted` instead (its path, the
// bytes shown as U+FFFD).
QStringList subfolders(const QString& folder, QStringList& unlisted)
{
    QStringList names;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind) || !it->is_directory(kind))
            continue;
        const QByteArray bytes = QByteArray::fromStdString(it->path().filename().string());
        const QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) != bytes)
            unlisted.append(QDir(folder).filePath(name));
        else
            names.append(name);
    }
    names.sort();
    return names;
}

void walk(const QString& folder, const QStringList& path_parts, Found& found, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return;
    const QDir dir(folder);
    if (path_parts.size() >= SONG_DEPTH) {
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks);
        const bool holds_stems = std::any_of(files.cbegin(), files.cend(), [](const QFileInfo& file) {
            return STEM_FILE_EXTS.contains(ext_lower(file.fileName())) && !is_derived_stem_file(file.filePath());
        });
        if (holds_stems) {
            if (const StemItems items = stem_items_of_folder(folder); !items.isEmpty())
                found.songs.append(song_of(folder, path_parts, items));
            return;  // a song's own folders (its repair) are no songs
        }
    }
    for (const QString& name : subfolders(folder, found.unlisted)) {
        if (name.startsWith(PARTIAL_FOLDER_PREFIX))
            continue;  // a separation that has not finished
        walk(dir.filePath(name), path_parts + QStringList{name}, found, stop);
    }
}

}  // namespace

QJsonObject LibrarySong::to_json() const
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("subfolder"), subfolder);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("folder"), folder);
    object.insert(QStringLiteral("date"), date.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("length_s"), length_s ? QJsonValue(*length_s) : QJsonValue());
    object.insert(QStringLiteral("stems"), QJsonArray::fromStringList(roles));
    object.insert(QStringLiteral("repaired"), repaired);
    object.insert(QStringLiteral("drum_details"), details);
    object.insert(QStringLiteral("complete"), complete);
    object.insert(QStringLiteral("song_kept"), song_kept);
    object.insert(QStringLiteral("remainder_db"), remainder_json(remainder_db));
    return object;
}

QList<LibrarySong> scan_library(const QString& recordings_dir, std::stop_token stop, QStringList* unlisted)
{
    QList<LibrarySong> songs;
    if (recordings_dir.isEmpty() || !QFileInfo(recordings_dir).isDir())
        return songs;
    // The subfolders are walked side by side: on a cold disk the walk waits
    // for the disk far more than it computes, and the waits overlap.
    const QDir root(QDir::cleanPath(recordings_dir));
    QStringList top_unlisted;
    const QStringList tops = subfolders(root.path(), top_unlisted);
    std::vector<Found> found(static_cast<std::size_t>(tops.size()));
    parallel_for(
        static_cast<std::size_t>(tops.size()),
        [&](std::size_t i, std::size_t) {
            const QString& top = tops[static_cast<qsizetype>(i)];
            if (!top.startsWith(PARTIAL_FOLDER_PREFIX))
                walk(root.filePath(top), {top}, found[i], stop);
        },
        SCAN_THREADS);
    if (unlisted)
        unlisted->append(top_unlisted);
    for (const Found& part : found) {
        songs.append(part.songs);
        if (unlisted)
            unlisted->append(part.unlisted);
    }
    // Newest first; songs of one moment by their folder, so that the order
    // is the same on every run.
    std::stable_sort(songs.begin(), songs.end(), [](const LibrarySong& a, const LibrarySong& b) {
        if (a.date != b.date)
            return a.date > b.date;
        return a.folder < b.folder;
    });
    return songs;
}

QList<LibrarySong> filter_library(const QList<LibrarySong>& songs, const QString& filter)
{
    const QString needle = filter.trimmed();
    // A blank filter keeps every song. Otherwise the kept songs stay in the order they came in.
    if (needle.isEmpty())
        return songs;
    QList<LibrarySong> kept;
    std::copy_if(songs.cbegin(), songs.cend(), std::back_inserter(kept), [&](const LibrarySong& song) {
        return song.name.contains(needle, Qt::CaseInsensitive) || song.subfolder.contains(needle, Qt::CaseInsensitive) ||
               song.model.contains(needle, Qt::CaseInsensitive);
    });
    return kept;
}

}  // namespace stemdesk
