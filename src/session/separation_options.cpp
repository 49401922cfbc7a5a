/*
 * Turns a song's separation options into the forms they travel in: text from the command line,
 * JSON for storage, and Demucs arguments. One table pairs each option with a reader and a taker,
 * and both JSON functions walk that table, so an option added there is stored and restored without
 * further code. Takers check only that a value has the right form; ranges and combinations are
 * checked by separation_options_problem(), which needs the model too. The argument list is built
 * without any checking, so that function has to be asked first.
 */
#include "session/separation_options.h"

#include <QJsonValue>

#include <QDir>

#include <algorithm>
#include <cmath>

namespace stemdesk {

namespace {

// What Demucs does without being told.
const SeparationOptions DEMUCS_DEFAULTS;

QString bitrate_list()
{
    QStringList texts;
    for (const int rate : MP3_BITRATES)
        texts.append(QString::number(rate));
    return texts.join(QStringLiteral(", "));
}

// The value whose word `word` is, in any case and with spaces around; an
// enumeration's values are numbered as `words` lists them.
template <typename Enum>
std::optional<Enum> enum_of_word(const QStringList& words, const QString& word)
{
    // The lookup is case-sensitive on the list's side, so the words in `words` must be lower-case
    // to be found. The index becomes the enumerator: the third word gives value 2. Reordering
    // either the words or the enumeration alone would silently map words to the wrong values.
    const qsizetype i = words.indexOf(word.trimmed().toLower());
    if (i < 0)
        return std::nullopt;
    return static_cast<Enum>(i);
}

QString text_of(const QVariant& value)
{
    // Takers go through text so that a command-line string and a JSON number are read alike: both
    // "2" and the number 2 arrive as "2".
    return value.toString().trimmed();
}

// `value` as a whole number into `field`, or the problem naming `flag`.
QString take_whole(int& field, const QVariant& value, const QString& flag)
{
    // `field` is written only after the whole text has parsed, so "2.5", "abc" or an empty text
    // leaves the earlier value standing. The sign is not looked at here: -5 is taken and left to
    // the range check.
    bool ok = false;
    const int number = text_of(value).toInt(&ok);
    if (!ok)
        return QStringLiteral("--%1 takes a whole number, not '%2'").arg(flag, text_of(value).left(100));
    field = number;
    return QString();
}

}  // namespace

// A taker returns an empty string when it has stored the value, else the problem in words with the
// option left as it was. The user's text is cut to 100 characters to keep messages short.
const QList<SeparationOptionField> SEPARATION_OPTION_FIELDS = {
    {QStringLiteral("two_stems"), QStringLiteral("two_stems"), QStringLiteral("two-stems"),
     [](const SeparationOptions& o) { return QVariant(o.two_stems); },
     [](SeparationOptions& o, const QVariant& v) {
         // Any text is taken, with its case kept; whether it names a stem that can be kept on its
         // own is decided in separation_options_problem().
         o.two_stems = text_of(v);
         return QString();
     }},
    {QStringLiteral("format"), QStringLiteral("format"), QStringLiteral("format"),
     [](const SeparationOptions& o) { return QVariant(format_word(o.format)); },
     [](SeparationOptions& o, const QVariant& v) {
         const auto format = format_from_word(text_of(v));
         if (!format)
             return QStringLiteral("--format takes %1, not '%2'")
                 .arg(FORMAT_WORDS.join(QStringLiteral(", ")), text_of(v).left(100));
         o.format = *format;
         return QString();
     }},
    {QStringLiteral("mp3_bitrate"), QStringLiteral("mp3_bitrate_kbps"), QStringLiteral("mp3-bitrate"),
     [](const SeparationOptions& o) { return QVariant(o.mp3_bitrate_kbps); },
     [](SeparationOptions& o, const QVariant& v) { return take_whole(o.mp3_bitrate_kbps, v, QStringLiteral("mp3-bitrate")); }},
    {QStringLiteral("device"), QStringLiteral("device"), QStringLiteral("device"),
     [](const SeparationOptions& o) { return QVariant(device_word(o.device)); },
     [](SeparationOptions& o, const QVariant& v) {
         const auto device = device_from_word(text_of(v));
         if (!device)
             return QStringLiteral("--device takes %1, not '%2'")
                 .arg(DEVICE_WORDS.join(QStringLiteral(", ")), text_of(v).left(100));
         o.device = *device;
         return QString();
     }},
    {QStringLiteral("shifts"), QStringLiteral("shifts"), QStringLiteral("shifts"),
     [](const SeparationOptions& o) { return QVariant(o.shifts); },
     [](SeparationOptions& o, const QVariant& v) { return take_whole(o.shifts, v, QStringLiteral("shifts")); }},
    {QStringLiteral("overlap"), QStringLiteral("overlap"), QStringLiteral("overlap"),
     [](const SeparationOptions& o) { return QVariant(o.overlap); },
     [](SeparationOptions& o, const QVariant& v) {
         bool ok = false;
         const double overlap = text_of(v).toDouble(&ok);
         if (!ok)
             return QStringLiteral("--overlap takes a number such as 0.5, not '%1'").arg(text_of(v).left(100));
         o.overlap = overlap;
         return QString();
     }},
    {QStringLiteral("segment"), QStringLiteral("segment_s"), QStringLiteral("segment"),
     [](const SeparationOptions& o) { return QVariant(o.segment_s); },
     [](SeparationOptions& o, const QVariant& v) { return take_whole(o.segment_s, v, QStringLiteral("segment")); }},
    {QStringLiteral("jobs"), QStringLiteral("jobs"), QStringLiteral("jobs"),
     [](const SeparationOptions& o) { return QVariant(o.jobs); },
     [](SeparationOptions& o, const QVariant& v) { return take_whole(o.jobs, v, QStringLiteral("jobs")); }},
    // A folder as given; whether it is there is for the one who reads it
    // to say (a queued song keeps its folder, a setting whose folder has
    // gone is not used).
    {QStringLiteral("models_dir"), QStringLiteral("models_dir"), QStringLiteral("repo"),
     [](const SeparationOptions& o) { return QVariant(o.models_dir); },
     [](SeparationOptions& o, const QVariant& v) {
         // Not trimmed, unlike the other texts, since a folder's name may begin or end with a
         // space.
         o.models_dir = v.toString();
         return QString();
     }},
};

QString two_stems_label(const QString& stem)
{
    if (stem.isEmpty())
        return QStringLiteral("All stems");
    // "vocals" becomes "Vocals / No vocals". Taking the first character needs the empty check
    // above.
    return QStringLiteral("%1 / No %2").arg(stem.at(0).toUpper() + stem.mid(1), stem);
}

QString format_word(StemFormat format)
{
    return FORMAT_WORDS.at(static_cast<qsizetype>(format));
}

std::optional<StemFormat> format_from_word(const QString& word)
{
    return enum_of_word<StemFormat>(FORMAT_WORDS, word);
}

QString device_word(SeparationDevice device)
{
    return DEVICE_WORDS.at(static_cast<qsizetype>(device));
}

std::optional<SeparationDevice> device_from_word(const QString& word)
{
    return enum_of_word<SeparationDevice>(DEVICE_WORDS, word);
}

QString stem_file_ext(StemFormat format)
{
    // No default case, so that a compiler can warn when a new format is not handled here. The
    // three WAV depths share one extension.
    switch (format) {
    case StemFormat::flac:
        return QStringLiteral(".flac");
    case StemFormat::mp3:
        return QStringLiteral(".mp3");
    case StemFormat::wav16:
    case StemFormat::wav24:
    case StemFormat::wav32f:
        break;
    }
    return QStringLiteral(".wav");
}

bool is_transformer_model(const QString& model)
{
    // "hf://namespace/htdemucs_ft" is one too: its name is the last part.
    return model.section(QLatin1Char('/'), -1).startsWith(QLatin1String("htdemucs"));
}

QString separation_options_problem(const SeparationOptions& options, const QString& model)
{
    // The first problem found is the one returned; an empty string means the options can be used
    // with `model`.
    if (!options.two_stems.isEmpty() && !TWO_STEM_CHOICES.contains(options.two_stems))
        return QStringLiteral("'%1' is not a stem to keep on its own: two stems are vocals, drums, bass or other "
                              "and the rest of the song.")
            .arg(options.two_stems.left(100));
    // The bitrate matters for MP3 only, so an odd one left beside another format does not stop a
    // separation.
    if (options.format == StemFormat::mp3 && !MP3_BITRATES.contains(options.mp3_bitrate_kbps))
        return QStringLiteral("%1 kbit/s is not an MP3 bitrate: use one of %2.")
            .arg(options.mp3_bitrate_kbps)
            .arg(bitrate_list());
    if (options.shifts < 0 || options.shifts > MAX_SHIFTS)
        return QStringLiteral("%1 shifts are out of range: 0 to %2.").arg(options.shifts).arg(MAX_SHIFTS);
    // NaN compares false with both bounds and would pass as in range without the isfinite() test.
    if (!std::isfinite(options.overlap) || options.overlap < 0.0 || options.overlap > MAX_OVERLAP)
        return QStringLiteral("An overlap of %1 is out of range: 0 to %2.")
            .arg(options.overlap)
            .arg(MAX_OVERLAP);
    // 0 passes: it stands for the model's own segment length, and no --segment is then sent.
    if (options.segment_s < 0 || options.segment_s > MAX_SEGMENT_S)
        return QStringLiteral("A segment of %1 seconds is out of range: 1 to %2 seconds, or none for the model's "
                              "own.")
            .arg(options.segment_s)
            .arg(MAX_SEGMENT_S);
    // A tighter limit on top of the general one, for htdemucs names only; a segment of 0 passes
    // here as well.
    if (is_transformer_model(model) && options.segment_s > TRANSFORMER_MAX_SEGMENT_S)
        return QStringLiteral("A segment of %1 seconds is longer than %2 was trained for: at most %3 seconds with "
                              "the htdemucs models.")
            .arg(options.segment_s)
            .arg(model.left(100))
            .arg(TRANSFORMER_MAX_SEGMENT_S);
    if (options.jobs < 0 || options.jobs > MAX_JOBS)
        return QStringLiteral("%1 jobs are out of range: 0 to %2.").arg(options.jobs).arg(MAX_JOBS);
    if (!options.models_dir.isEmpty()) {
        // It goes on the separator's command line and names a folder: a
        // whole, plain path only.
        const bool controls = std::any_of(options.models_dir.cbegin(), options.models_dir.cend(),
                                          [](QChar c) { return c.category() == QChar::Other_Control; });
        // "~/models" is refused too: nothing here expands the tilde, so it counts as a relative
        // path.
        if (controls || !QDir::isAbsolutePath(options.models_dir))
            return QStringLiteral("'%1' cannot be a models folder: give the whole path of a folder.")
                .arg(options.models_dir.left(300));
    }
    return QString();
}

bool gives_drums_stem(const SeparationOptions& options)
{
    // An empty two_stems means all stems are written. With "vocals", the drums are only part of
    // the rest of the song.
    return options.two_stems.isEmpty() || options.two_stems == QLatin1String("drums");
}

QStringList demucs_option_arguments(const SeparationOptions& options)
{
    // Flag and value are separate list entries, so a folder with spaces in its path stays one
    // argument.
    QStringList args;
    if (!options.two_stems.isEmpty())
        args << QStringLiteral("--two-stems") << options.two_stems;
    switch (options.format) {
    case StemFormat::wav16:
        break;
    case StemFormat::wav24:
        args << QStringLiteral("--int24");
        break;
    case StemFormat::wav32f:
        args << QStringLiteral("--float32");
        break;
    case StemFormat::flac:
        args << QStringLiteral("--flac");
        break;
    case StemFormat::mp3:
        // The bitrate always: the one the user chose, whatever Demucs's default.
        args << QStringLiteral("--mp3") << QStringLiteral("--mp3-bitrate") << QString::number(options.mp3_bitrate_kbps);
        break;
    }
    switch (options.device) {
    case SeparationDevice::automatic:
        break;  // Demucs takes CUDA when PyTorch finds it, else the CPU
    case SeparationDevice::cpu:
        args << QStringLiteral("-d") << QStringLiteral("cpu");
        break;
    case SeparationDevice::cuda:
        args << QStringLiteral("-d") << QStringLiteral("cuda");
        break;
    }
    // Left out when equal to the default-constructed options, so those defaults must match
    // Demucs's own; otherwise a run would use another value than the one shown.
    if (options.shifts != DEMUCS_DEFAULTS.shifts)
        args << QStringLiteral("--shifts") << QString::number(options.shifts);
    if (options.overlap != DEMUCS_DEFAULTS.overlap)
        args << QStringLiteral("--overlap") << QString::number(options.overlap);
    if (options.segment_s > 0)
        args << QStringLiteral("--segment") << QString::number(options.segment_s);
    if (options.jobs > 0)
        args << QStringLiteral("-j") << QString::number(options.jobs);
    // cleanPath() tidies the text only: "/a//b/../c" becomes "/a/c".
    if (!options.models_dir.isEmpty())
        args << QStringLiteral("--repo") << QDir::cleanPath(options.models_dir);
    return args;
}

QJsonObject separation_options_json(const SeparationOptions& options)
{
    QJsonObject json;
    // Format and device are stored as words, not numbers, so stored options do not depend on the
    // order of the enumerations.
    for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS)
        json[field.file_key] = QJsonValue::fromVariant(field.value(options));
    return json;
}

SeparationOptions separation_options_from_json(const QJsonObject& json)
{
    SeparationOptions o;
    for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS) {
        const QJsonValue value = json.value(field.file_key);
        // A missing key is neither text nor number and keeps its default, as does a value its
        // taker refuses, such as 2.5 for shifts. The problem text is dropped, and values out of
        // range still get through.
        if (value.isString() || value.isDouble())
            field.take(o, value.toVariant());  // a value not of this option's leaves its default
    }
    return o;
}

}  // namespace stemdesk
