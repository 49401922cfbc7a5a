/*
 * Turns a song's mixer state into one JSON object and back. Reading starts from
 * default-constructed settings, refuses the whole file for its size, an open error or content that
 * is no JSON object, and then takes key after key through small helpers, so that one bad value
 * costs that value alone. Writing uses the same keys and units: percent for tempo and trainer,
 * seconds for loop and downbeat, dB for levels. A key added on one side needs its counterpart on
 * the other, with a default for files that lack it.
 */
#include "mixer/mix_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/safe_write.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// The file says which layout it has; one this version does not know is
// read as far as its keys match.
constexpr int FORMAT_VERSION = 1;
// A file larger than this is no settings file of ours.
constexpr qint64 MAX_FILE_BYTES = 1 << 20;
constexpr qsizetype MAX_ROWS = 64;

double number_in(const QJsonValue& v, double fallback, double lo, double hi)
{
    const double x = v.toDouble(fallback);
    return std::isfinite(x) ? std::clamp(x, lo, hi) : fallback;
}

// Negative times and values that are no number count as not set, so a caller can tell them from
// 0.0, the very start of the song.
std::optional<double> optional_seconds(const QJsonValue& v)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < 0.0)
        return std::nullopt;
    return v.toDouble();
}

// A level in dB; silence (−∞) is written as null.
QJsonValue level_value(double db)
{
    // JSON has no infinity, hence the null. −60 or NaN fails the comparison and is written as null
    // too; 8 is written as 6.
    return db > LEVEL_MIN_DB ? QJsonValue(std::min(db, LEVEL_MAX_DB)) : QJsonValue(QJsonValue::Null);
}

double level_from(const QJsonValue& v)
{
    // A null is silence, but a missing key is Undefined, not Null, and falls through to 0 dB.
    if (v.isNull())
        return -INFINITY;
    // Clamping comes first, so −75 becomes −60 and then −∞: the lower bound itself stands for
    // silence.
    const double db = number_in(v, 0.0, LEVEL_MIN_DB, LEVEL_MAX_DB);
    return db > LEVEL_MIN_DB ? db : -INFINITY;
}

QJsonObject click_object(bool on, double db)
{
    return {{QStringLiteral("on"), on}, {QStringLiteral("level_db"), db}};
}

}  // namespace

std::optional<StemControls> SongMixSettings::row(const QString& name) const
{
    const RowSettings* r = row_settings(name);
    return r ? std::optional<StemControls>(r->controls) : std::nullopt;
}

const RowSettings* SongMixSettings::row_settings(const QString& name) const
{
    for (const RowSettings& r : rows) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

QString mix_settings_path(const QString& folder)
{
    return QDir(folder).filePath(MIX_SETTINGS_FILE);
}

std::optional<SongMixSettings> read_mix_settings(const QString& path, QString* problem)
{
    // Cleared before anything can return, so a message from an earlier call is not taken for this
    // one's.
    if (problem)
        problem->clear();
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    SongMixSettings s;
    // Returns a copy of `s` as it stands, which is the defaults as long as it is called before the
    // first field below is filled.
    const auto refuse = [&](const QString& why) {
        if (problem)
            *problem = QStringLiteral("The mix settings '%1' were not used: %2").arg(QDir::toNativeSeparators(path), why);
        return s;
    };
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    if (file.size() > MAX_FILE_BYTES)
        return refuse(QStringLiteral("the file is too large"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("it is not a settings file (%1)").arg(error.errorString()));
    const QJsonObject root = doc.object();

    s.tempo_percent = number_in(root.value(QStringLiteral("tempo_percent")), 100.0, 50.0, 150.0);
    // The clamp runs before the rounding, so the cast to int cannot overflow. 2.5 becomes 3 and
    // −2.5 becomes −3.
    s.semitones = static_cast<int>(std::lround(number_in(root.value(QStringLiteral("semitones")), 0.0, -12.0, 12.0)));
    s.cents = static_cast<int>(std::lround(number_in(root.value(QStringLiteral("cents")), 0.0, -50.0, 50.0)));
    // toObject() of a missing or mistyped value is an empty object, and the lookups in it give
    // their defaults; click, count_in and trainer rely on this too.
    const QJsonObject loop = root.value(QStringLiteral("loop")).toObject();
    s.loop_start_s = optional_seconds(loop.value(QStringLiteral("start_s")));
    s.loop_end_s = optional_seconds(loop.value(QStringLiteral("end_s")));
    // A loop is both ends or neither, with the end after the start: 12 to 12, or a start alone, is
    // dropped whole.
    if (!s.loop_start_s || !s.loop_end_s || *s.loop_end_s <= *s.loop_start_s)
        s.loop_start_s = s.loop_end_s = std::nullopt;
    s.downbeat_s = optional_seconds(root.value(QStringLiteral("downbeat_s")));
    s.snap_to_beats = root.value(QStringLiteral("snap_to_beats")).toBool(true);
    const QJsonObject click = root.value(QStringLiteral("click")).toObject();
    s.click.click = click.value(QStringLiteral("on")).toBool(false);
    s.click.click_db = number_in(click.value(QStringLiteral("level_db")), CLICK_DEFAULT_DB, CLICK_MIN_DB, CLICK_MAX_DB);
    const QJsonObject count_in = root.value(QStringLiteral("count_in")).toObject();
    s.click.count_in = count_in.value(QStringLiteral("on")).toBool(false);
    s.click.count_in_db =
        number_in(count_in.value(QStringLiteral("level_db")), CLICK_DEFAULT_DB, CLICK_MIN_DB, CLICK_MAX_DB);
    const QJsonObject trainer = root.value(QStringLiteral("trainer")).toObject();
    const SpeedTrainer plain;
    // The file holds percent, the trainer fractions: 80 is read as 0.8, and the trainer's own
    // defaults are scaled up to serve as fallbacks.
    s.trainer.start_tempo = number_in(trainer.value(QStringLiteral("start_percent")), plain.start_tempo * 100, 50, 150) / 100;
    s.trainer.step = number_in(trainer.value(QStringLiteral("step_percent")), plain.step * 100, 1, 50) / 100;
    s.trainer.target_tempo =
        number_in(trainer.value(QStringLiteral("target_percent")), plain.target_tempo * 100, 50, 150) / 100;
    s.trainer.passes_per_step =
        static_cast<int>(number_in(trainer.value(QStringLiteral("passes_per_step")), plain.passes_per_step, 1, 100));
    s.trainer = s.trainer.clamped();
    for (const QJsonValue& v : root.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject r = v.toObject();
        QString name = r.value(QStringLiteral("name")).toString();
        // Rows were named "Hi-Hat" before the hi-hats got one name
        // everywhere: such a row keeps its controls.
        if (name == QLatin1String("Hi-Hat"))
            name = role_label(QStringLiteral("hihat"));
        // Tested after the renaming, so an old and a new hi-hat row in one file count as the same
        // name; the first one wins. An entry that is no object has an empty name and is skipped as
        // well.
        if (name.isEmpty() || s.row(name) || s.rows.size() >= MAX_ROWS)
            continue;
        StemControls c;
        c.level_db = level_from(r.value(QStringLiteral("level_db")));
        c.mute = r.value(QStringLiteral("mute")).toBool(false);
        c.solo = r.value(QStringLiteral("solo")).toBool(false);
        c.repaired = r.value(QStringLiteral("version")).toString() == QLatin1String("B");
        // Files written before the choice was told apart say "A" for a row
        // nobody switched: only a "B" there was chosen.
        const bool chosen = r.value(QStringLiteral("version_chosen")).toBool(false) || c.repaired;
        s.rows.append({name, c, chosen});
    }
    return s;
}

void write_mix_settings(const QString& path, const SongMixSettings& s)
{
    QJsonObject root{{QStringLiteral("version"), FORMAT_VERSION},
                     {QStringLiteral("tempo_percent"), s.tempo_percent},
                     {QStringLiteral("semitones"), s.semitones},
                     {QStringLiteral("cents"), s.cents},
                     {QStringLiteral("snap_to_beats"), s.snap_to_beats},
                     {QStringLiteral("click"), click_object(s.click.click, s.click.click_db)},
                     {QStringLiteral("count_in"), click_object(s.click.count_in, s.click.count_in_db)},
                     {QStringLiteral("trainer"), QJsonObject{{QStringLiteral("start_percent"), s.trainer.start_tempo * 100},
                                                             {QStringLiteral("step_percent"), s.trainer.step * 100},
                                                             {QStringLiteral("target_percent"), s.trainer.target_tempo * 100},
                                                             {QStringLiteral("passes_per_step"), s.trainer.passes_per_step}}}};
    // Half a loop is left out, as the reader would drop it.
    if (s.loop_start_s && s.loop_end_s)
        root.insert(QStringLiteral("loop"),
                    QJsonObject{{QStringLiteral("start_s"), *s.loop_start_s}, {QStringLiteral("end_s"), *s.loop_end_s}});
    if (s.downbeat_s)
        root.insert(QStringLiteral("downbeat_s"), *s.downbeat_s);
    QJsonArray rows;
    for (const RowSettings& r : s.rows) {
        QJsonObject row{{QStringLiteral("name"), r.name},
                        {QStringLiteral("level_db"), level_value(r.controls.level_db)},
                        {QStringLiteral("mute"), r.controls.mute},
                        {QStringLiteral("solo"), r.controls.solo},
                        {QStringLiteral("version"), r.controls.repaired ? QStringLiteral("B") : QStringLiteral("A")}};
        // Written when true only; the reader takes a missing key as false unless the version is B.
        if (r.version_chosen)
            row.insert(QStringLiteral("version_chosen"), true);
        rows.append(row);
    }
    root.insert(QStringLiteral("rows"), rows);

    // Written like every other file of ours: whole, and never through a
    // link put in its place.
    if (const QString why = write_whole_file(path, QJsonDocument(root).toJson(QJsonDocument::Indented)); !why.isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot save the mix settings '%1': %2")
                                     .arg(QDir::toNativeSeparators(path), why)
                                     .toStdString());
}

}  // namespace stemdesk
