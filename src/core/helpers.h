#pragma once

// Stateless helpers shared by every feature: time texts, lenient numbers,
// file kinds, temporary paths, the recordings folder, video-site URLs,
// progress-line cleaning and output subfolder naming. Safe on any thread.

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace stemdesk {

// Extensions are lower case with their leading dot; test them against ext_lower().
extern const QSet<QString> AUDIO_EXTS;
extern const QSet<QString> VIDEO_EXTS;
extern const QSet<QString> STEM_FILE_EXTS;

// The video site's page URLs: main domain, short links and the no-cookie
// embed domain, optionally with scheme and "www.", matched at the start only.
const QRegularExpression& yt_regex();
// One ECMA-48 CSI escape sequence ("\x1b[...m" and friends).
const QRegularExpression& ansi_re();

// "90", "1:30", "1:02:03.5" ... to whole milliseconds (never negative);
// no value for empty or unreadable text. A null QString counts as empty.
std::optional<qint64> parse_time_to_ms(const QString& text);

// Milliseconds to seconds for external commands, raised to 0.0 if negative.
std::optional<double> ms_to_seconds(std::optional<qint64> ms);

// Whole seconds as "m:ss" below an hour, "h:mm:ss" from an hour on.
QString fmt_hms_from_seconds(double seconds);

// Numbers and truth values convert directly, anything else through its text;
// what does not read as a decimal number gives `fallback`.
double to_number(const QVariant& value, double fallback = 0.0);

// Reads a plain decimal number (optional sign, fraction, exponent). No value
// for anything else, including "inf", "nan", hex and comma decimals.
std::optional<double> parse_decimal(const QString& text);

// True when `path` is not empty and names an existing regular file (tested
// now, at each use: files come and go while the window is open).
bool names_existing_file(const QString& path);

// Last extension of the last path component, lower case with its dot;
// "" when there is none (".wav" alone has none, "name." gives ".").
QString ext_lower(const QString& path);

// The file name of `path` without its last extension (same rule as ext_lower).
QString base_name_without_ext(const QString& path);

// The last component of `path` (after the platform's separators).
QString last_path_component(const QString& path);

// A fixed path in the system temporary directory; the same prefix always
// gives the same path. Creates nothing.
QString temp_path(const QString& prefix, const QString& ext = QString());

// ~/recordings, created with its parents when missing.
// Throws std::runtime_error naming the folder when it cannot be created.
QString get_recordings_dir();

bool looks_like_youtube(const QString& url);

// Terminal escapes removed, surrounding white space trimmed.
QString clean_progress_text(const QString& line);

// The naming rule of the output subfolder field: runs of characters other
// than word characters, "-", "." and white space become "_", white space
// runs become "_", and an empty result, "." or ".." becomes "Session".
QString subfolder_name_from(const QString& proposed);

// `name`, or the first of "name_2", "name_3", ... for which `parent` holds
// nothing of that name yet: a new song's folder never lands in another's.
QString unused_folder_name(const QString& parent, const QString& name);

// Why a typed output subfolder cannot be used, or an empty text when it can:
// it must be a relative folder path below the recordings folder, one or more
// names joined by "/" (e.g. "Band/Song"), none of them empty, "." or "..".
QString output_subfolder_problem(const QString& subfolder);

// Whether `name` is a plain model name: letters, digits, "_", "-" and ".",
// not starting with "-" or ".". It becomes an argument and a folder name.
bool is_plain_model_name(const QString& name);

// Shortest decimal text that reads back to the same double, always with a
// fractional part: 0.0, 10.0, 30.5.
QString seconds_text(double seconds);

}  // namespace stemdesk
