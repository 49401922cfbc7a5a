/*
 * Turns loosely typed text into checked values and back: times, numbers, paths, folder names and
 * URLs. Number reading goes through parse_decimal(), which parse_time_to_ms() and to_number()
 * share, so they accept the same spellings. Path helpers build on last_path_component() and
 * extension_dot(), and temp_path() on temp_dir(). Failures come back as no value, a fallback or a
 * message, except in get_recordings_dir(), which throws. The regular expressions are
 * function-local statics, built once at first use and then shared.
 */
#include "core/helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace stemdesk {

const QSet<QString> AUDIO_EXTS = {
    QStringLiteral(".aac"), QStringLiteral(".aif"), QStringLiteral(".aiff"),
    QStringLiteral(".flac"), QStringLiteral(".m4a"), QStringLiteral(".mp3"),
    QStringLiteral(".ogg"), QStringLiteral(".opus"), QStringLiteral(".wav"),
    QStringLiteral(".wma")};

const QSet<QString> VIDEO_EXTS = {
    QStringLiteral(".avi"), QStringLiteral(".m4v"), QStringLiteral(".mkv"),
    QStringLiteral(".mov"), QStringLiteral(".mp4"), QStringLiteral(".mpeg"),
    QStringLiteral(".mpg"), QStringLiteral(".webm")};

const QSet<QString> STEM_FILE_EXTS = {QStringLiteral(".wav"), QStringLiteral(".flac")};

const QRegularExpression& yt_regex()
{
    static const QRegularExpression re(
        QStringLiteral("\\A(?:https?://)?(?:www\\.)?"
                       "(?:youtube\\.com|youtu\\.be|youtube-nocookie\\.com)/[^\\r\\n]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& ansi_re()
{
    static const QRegularExpression re(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]"));
    return re;
}

std::optional<double> parse_decimal(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // toDouble reports overflow as failure; an out-of-range exponent is
    // infinity as far as the callers are concerned.
    if (!ok)
        return std::numeric_limits<double>::infinity();
    return v;
}

// Adds the parts up in seconds and converts to milliseconds once at the end. "1:02:03.5" is 3600 +
// 120 + 3.5 = 3723.5 s, so 3723500. Parts have no upper limit of 60: "1:90" is 150 s.
std::optional<qint64> parse_time_to_ms(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;

    double total = 0.0;
    if (!t.contains(QLatin1Char(':'))) {
        const auto v = parse_decimal(t);
        if (!v)
            return std::nullopt;
        total = *v;
    } else {
        const QStringList parts = t.split(QLatin1Char(':'));
        if (parts.size() != 2 && parts.size() != 3)
            return std::nullopt;
        std::vector<double> values;
        for (const QString& part : parts) {
            const auto v = parse_decimal(part.trimmed());
            if (!v)
                return std::nullopt;
            values.push_back(*v);
        }
        if (values.size() == 2)
            total = values[0] * 60.0 + values[1];
        else
            total = values[0] * 3600.0 + values[1] * 60.0 + values[2];
    }

    // Drops fractions of a millisecond: 0.0015 s is 1.5 ms and gives 1.
    const double ms = std::trunc(total * 1000.0);
    // Infinity from parse_decimal(), or from the sum overflowing, ends here as no value.
    if (!std::isfinite(ms))
        return std::nullopt;
    if (ms <= 0.0)
        return 0;
    // As a double the qint64 maximum rounds up to 2^63, which no longer fits. Testing with >=
    // keeps the cast below in range.
    if (ms >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(ms);
}

std::optional<double> ms_to_seconds(std::optional<qint64> ms)
{
    if (!ms)
        return std::nullopt;
    const double s = static_cast<double>(*ms) / 1000.0;
    return s < 0.0 ? 0.0 : s;
}

// Fractions are cut, not rounded: 3723.9 becomes 3723, which is 1 hour, 2 minutes and 3 seconds,
// so "1:02:03". Negative, infinite and NaN input all show as "0:00".
QString fmt_hms_from_seconds(double seconds)
{
    qint64 total = 0;
    // 9.0e18 lies just under the qint64 limit of about 9.22e18, so the cast cannot overflow;
    // larger values get a fixed huge total instead.
    if (std::isfinite(seconds) && seconds > 0.0)
        total = seconds >= 9.0e18 ? std::numeric_limits<qint64>::max() / 2
                                  : static_cast<qint64>(std::trunc(seconds));
    const qint64 hours = total / 3600;
    const qint64 rest = total % 3600;
    const qint64 minutes = rest / 60;
    const qint64 secs = rest % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

double to_number(const QVariant& value, double fallback)
{
    // A null variant is caught here because converting it would give 0 instead of the fallback.
    if (!value.isValid() || value.isNull())
        return fallback;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        break;
    }
    // Text with too large an exponent, such as "1e999", reads as infinity and does not use the
    // fallback.
    if (const auto v = parse_decimal(value.toString()))
        return *v;
    return fallback;
}

bool names_existing_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString last_path_component(const QString& path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#endif
    return path.mid(cut + 1);
}

// Index of the extension's dot inside `name`, or -1 when it has none.
static qsizetype extension_dot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return -1;
    // Looks for a character other than a dot before the last dot, so "..wav" has no extension
    // while "a.wav" has its dot at 1.
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return dot;
    }
    return -1;
}

QString ext_lower(const QString& path)
{
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString base_name_without_ext(const QString& path)
{
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}

// Takes the first variable that names an existing writable folder; a stale or read-only one is
// passed over for the next. Relative values are made absolute, so the result does not depend on a
// later change of working directory.
static QString temp_dir()
{
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const QString dir = qEnvironmentVariable(var);
        if (dir.isEmpty())
            continue;
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return QDir::tempPath();
}

QString temp_path(const QString& prefix, const QString& ext)
{
    QString path = QDir(temp_dir()).filePath(prefix);
    // The dot is added here, so `ext` comes without one: "mix" and "wav" give "mix.wav".
    if (!ext.isEmpty())
        path += QLatin1Char('.') + ext;
    return path;
}

QString get_recordings_dir()
{
    const QString path = QDir(QDir::homePath()).filePath(QStringLiteral("recordings"));
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    // Something other than a folder under this name cannot be replaced, so it fails the same way
    // as a folder that cannot be made.
    if (info.exists() || !QDir().mkpath(path))
        throw std::runtime_error(
            QStringLiteral("Cannot create the recordings folder %1").arg(path).toStdString());
    return path;
}

bool looks_like_youtube(const QString& url)
{
    return yt_regex().match(url).hasMatch();
}

QString clean_progress_text(const QString& line)
{
    if (line.isEmpty())
        return QString();
    QString s = line;
    s.remove(ansi_re());
    // Trimmed after the escapes are gone, so that blanks which stood next to one at either end go
    // too.
    return s.trimmed();
}

QString subfolder_name_from(const QString& proposed)
{
    // Unicode properties let \w match accented and non-Latin letters, so such titles survive.
    // Slashes are not in the set, which keeps the result a single folder name.
    static const QRegularExpression unsafe(QStringLiteral("[^\\w\\-\\.\\s]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString name = proposed;
    name.replace(unsafe, QStringLiteral("_"));
    // Trimming before blanks are replaced keeps outer blanks from turning into "_": "AC/DC: Live "
    // becomes "AC_DC_ Live" and then "AC_DC__Live".
    name = name.trimmed();
    name.replace(blanks, QStringLiteral("_"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Session");
    return name;
}

// Files count as taken as well as folders. With "Song" and "Song_2" present the result is
// "Song_3". Nothing is created, so the name is free only as of this check.
QString unused_folder_name(const QString& parent, const QString& name)
{
    const QDir dir(parent);
    if (!QFileInfo::exists(dir.filePath(name)))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n);
        if (!QFileInfo::exists(dir.filePath(candidate)))
            return candidate;
    }
}

QString output_subfolder_problem(const QString& subfolder)
{
    const QString rule = QStringLiteral(
        "The output subfolder must be a folder inside ~/recordings: a name such as MySong_Stems, or names "
        "joined by / such as Band/Song. It cannot start with /, and no name in it may be empty, . or ..");
    if (subfolder.trimmed().isEmpty() || QDir::isAbsolutePath(subfolder) || subfolder.contains(QChar(0)))
        return rule;
#ifdef Q_OS_WIN
    const QStringList parts = QString(subfolder).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    // A colon can name a drive or an alternate data stream on Windows, neither of which is a plain
    // folder name.
    if (subfolder.contains(QLatin1Char(':')))
        return rule;
#else
    const QStringList parts = subfolder.split(QLatin1Char('/'));
#endif
    // split() keeps empty parts, so "Band//Song" and "Band/" are both refused. Names are trimmed
    // for the test, so " .. " counts as "..".
    for (const QString& part : parts) {
        const QString name = part.trimmed();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return rule;
    }
    return QString();
}

bool is_plain_model_name(const QString& name)
{
    // \z, unlike $, does not accept a line break at the end. The first character class also makes
    // an empty name fail.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9_.-]*\\z"));
    return plain.match(name).hasMatch();
}

QString seconds_text(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0.0");
    // The shortest digits that read back to the same value, but always in
    // positional form: ffmpeg and yt-dlp read "1e+09" as something else.
    char buffer[400];
    // 400 characters hold any finite double in this form: the largest has 309 digits, and the
    // smallest need a little over 320 places. 1e9 gives "1000000000", and the step below adds
    // ".0".
    const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), seconds, std::chars_format::fixed);
    QString s = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QStringLiteral("0");
    if (!s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}

}  // namespace stemdesk
