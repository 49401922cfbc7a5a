/*
 * Turns a SongRecord into the JSON file kept in a song's stems folder, back again, and into one
 * line for a person. Reading gives no record when the file cannot be opened, is too large or holds
 * no JSON object; below that, a missing or mistyped field falls back to a default and the rest is
 * kept. A later step is noted by reading the record, appending to it and writing the whole file
 * again, so a field has to be known to both the reader and the writer or the next note drops it.
 */
#include "session/song_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

#include "core/safe_write.h"
#include "core/time_text.h"

namespace stemdesk {

namespace {

// The file says which layout it has; one this version does not know is
// read for what it shares with this one.
constexpr int FORMAT_VERSION = 1;
// A record is a few hundred bytes; a larger file is no record of ours.
constexpr qint64 MAX_BYTES = 64 * 1024;

// Only a JSON number counts: the text "12" gives none, as do negative values and anything from 1e7
// seconds (about 115 days) up. The bound keeps later sums and time texts within reason, whatever
// the file holds.
std::optional<double> seconds_in(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double s = v.toDouble();
    return std::isfinite(s) && s >= 0.0 && s < 1e7 ? std::optional<double>(s) : std::nullopt;
}

}  // namespace

QString song_record_path(const QString& folder)
{
    return QDir(folder).filePath(SONG_RECORD_FILE);
}

// The lookups need no checks of their own: in Qt a missing key or a wrong type gives an empty
// object, array or text, and reading on from that gives empty values again.
std::optional<SongRecord> read_song_record(const QString& folder)
{
    QFile file(song_record_path(folder));
    // The size is checked before anything is read, so a huge file is not loaded; exactly 64 KiB
    // still passes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_BYTES)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(MAX_BYTES));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    SongRecord r;
    const QJsonObject source = root.value(QStringLiteral("source")).toObject();
    r.source_name = source.value(QStringLiteral("name")).toString();
    r.source_link = source.value(QStringLiteral("link")).toString();
    r.source_path = source.value(QStringLiteral("path")).toString();
    const QJsonObject part = root.value(QStringLiteral("part")).toObject();
    // A missing start means the song's beginning, while a missing length stays none, which
    // song_record_text shows as "end".
    r.start_s = seconds_in(part.value(QStringLiteral("start_s"))).value_or(0.0);
    r.length_s = seconds_in(part.value(QStringLiteral("length_s")));
    // The file stores the opposite of `part`. Without a usable "whole", the stems count as the
    // whole song.
    r.part = !part.value(QStringLiteral("whole")).toBool(true);
    const QJsonObject separation = root.value(QStringLiteral("separation")).toObject();
    r.separator = separation.value(QStringLiteral("separator")).toString();
    r.model = separation.value(QStringLiteral("model")).toString();
    r.options = separation_options_from_json(separation.value(QStringLiteral("options")).toObject());
    r.made = QDateTime::fromString(root.value(QStringLiteral("made")).toString(), Qt::ISODate);
    r.made_by = root.value(QStringLiteral("made_by")).toString();
    // The list is outside text, so it is bounded: at most 100 entries of 64 UTF-16 units each, and
    // entries that are not text are skipped.
    for (const QJsonValue& v : root.value(QStringLiteral("silent")).toArray()) {
        if (v.isString() && r.silent.size() < 100)
            r.silent.append(v.toString().left(64));
    }
    for (const QJsonValue& v : root.value(QStringLiteral("after")).toArray()) {
        const QJsonObject step = v.toObject();
        const QString what = step.value(QStringLiteral("what")).toString();
        // An entry that is no object has become an empty one here, so it has no "what" and is
        // dropped too.
        if (!what.isEmpty() && r.after.size() < 100)
            r.after.append({what, QDateTime::fromString(step.value(QStringLiteral("done")).toString(), Qt::ISODate),
                            step.value(QStringLiteral("done_by")).toString()});
    }
    return r;
}

QString write_song_record(const QString& folder, const SongRecord& r)
{
    // An unknown length is left out rather than written as 0, which would read back as a real
    // length of no seconds.
    QJsonObject part{{QStringLiteral("start_s"), r.start_s}, {QStringLiteral("whole"), !r.part}};
    if (r.length_s)
        part.insert(QStringLiteral("length_s"), *r.length_s);
    QJsonObject source{{QStringLiteral("name"), r.source_name}};
    if (!r.source_link.isEmpty())
        source.insert(QStringLiteral("link"), r.source_link);
    if (!r.source_path.isEmpty())
        source.insert(QStringLiteral("path"), r.source_path);
    QJsonArray after;
    for (const StepAfter& step : r.after)
        after.append(QJsonObject{{QStringLiteral("what"), step.what},
                                 {QStringLiteral("done"), step.done.toUTC().toString(Qt::ISODate)},
                                 {QStringLiteral("done_by"), step.done_by}});
    // Times are written in UTC to whole seconds (Qt::ISODate has no milliseconds), so a record
    // just made and the same one read back can differ in `made` and `done`.
    const QJsonObject root{
        {QStringLiteral("version"), FORMAT_VERSION},
        {QStringLiteral("source"), source},
        {QStringLiteral("part"), part},
        {QStringLiteral("separation"), QJsonObject{{QStringLiteral("separator"), r.separator},
                                                  {QStringLiteral("model"), r.model},
                                                  {QStringLiteral("options"), separation_options_json(r.options)}}},
        {QStringLiteral("made"), r.made.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("made_by"), r.made_by},
        {QStringLiteral("after"), after},
        {QStringLiteral("silent"), QJsonArray::fromStringList(r.silent)},
    };
    const QString path = song_record_path(folder);
    // Both texts go in with one arg() call, so a "%2" within the path is not taken for the second
    // place.
    if (const QString why = write_whole_file(path, QJsonDocument(root).toJson(QJsonDocument::Indented)); !why.isEmpty())
        return QStringLiteral("Cannot save the song's record '%1': %2").arg(QDir::toNativeSeparators(path), why);
    return QString();
}

// An empty answer means written or nothing to do. A file that cannot be read as a record is left
// as it is, not replaced by a new one.
QString note_in_song_record(const QString& folder, const QString& what)
{
    std::optional<SongRecord> record = read_song_record(folder);
    if (!record)
        return QString();
    record->after.append({what, QDateTime::currentDateTimeUtc(), stemdesk_made_by()});
    return write_song_record(folder, *record);
}

QString song_record_text(const SongRecord& r)
{
    QStringList parts;
    QString from = r.source_link.isEmpty() ? r.source_name : r.source_link;
    if (!r.source_link.isEmpty() && !r.source_name.isEmpty())
        from += QStringLiteral(" (%1)").arg(r.source_name);
    // The end is floored after the sum, not from the length alone: a start of 10.4 s and a length
    // of 40 s end at 50.4 s and read "0:10–0:50".
    if (r.part)
        from += QStringLiteral(", %1–%2")
                    .arg(fmt_hms_from_seconds(std::floor(r.start_s)),
                         r.length_s ? fmt_hms_from_seconds(std::floor(r.start_s + *r.length_s)) : QStringLiteral("end"));
    parts.append(QStringLiteral("From ") + from);
    QString how = (r.separator + QLatin1Char(' ') + r.model).trimmed();
    if (!r.options.two_stems.isEmpty())
        how += QStringLiteral(", two stems (%1)").arg(r.options.two_stems);
    if (r.options.shifts > 1)
        how += QStringLiteral(", %1 shifts").arg(r.options.shifts);
    parts.append(how);
    // The C locale keeps the month's name English whatever the user's locale is; only the clock
    // time is made local.
    parts.append(QLocale::c().toString(r.made.toLocalTime(), QStringLiteral("d MMM yyyy HH:mm")) +
                 (r.made_by.isEmpty() ? QString() : QStringLiteral(", ") + r.made_by));
    if (!r.after.isEmpty()) {
        QStringList steps;
        for (const StepAfter& step : r.after)
            steps.append(step.what);
        parts.append(QStringLiteral("then ") + steps.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QString stemdesk_made_by()
{
    return QStringLiteral("stemdesk ") + QStringLiteral(STEMDESK_VERSION);
}

}  // namespace stemdesk
