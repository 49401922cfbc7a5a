/*
 * Checks and shapes what a user, a link or a file name supplies before a separation uses it: web
 * links, folder names, model names and the range of the song to keep. A folder name is cleaned
 * first, then numbered until it is free; a subfolder typed by hand is checked as text by one
 * function and against the links on the disk by another. The range is worked out once, in the
 * source's own seconds, and its wording is made from that same result. Functions that answer with
 * a problem give an empty text when there is none.
 */
#include "session/song_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "core/file_names.h"
#include "core/outside_text.h"
#include "core/work_folder.h"
#include "session/stem_rules.h"
#include "core/time_text.h"
#include "separator/demucs_models.h"

namespace stemdesk {

// Anchored at the start, so the host must be the link's own and not a word further along in
// another site's address. At least one character has to follow the slash: the bare front page does
// not match. The expression is built on the first call and shared after that.
const QRegularExpression& yt_regex()
{
    static const QRegularExpression re(
        QStringLiteral("\\A(?:https?://)?(?:www\\.)?"
                       "(?:youtube\\.com|youtu\\.be|youtube-nocookie\\.com)/[^\\r\\n]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool looks_like_youtube(const QString& url)
{
    return yt_regex().match(url).hasMatch();
}

// Looks at the scheme alone; whether a host follows is for web_link to check.
bool is_link(const QString& source)
{
    return source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

std::optional<QString> web_link(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty() || text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\n')))
        return std::nullopt;
    if (is_link(text)) {
        const QUrl url(text);
        if (!url.isValid() || url.host().isEmpty())
            return std::nullopt;
        return text;
    }
    // A page's address without its scheme, as browsers show it: a host name
    // with a dot, then "/" or the end. Nothing that starts like an option.
    static const QRegularExpression bare_host(
        QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9-]*(?:\\.[A-Za-z0-9-]+)+(?::[0-9]+)?(?:/\\S*)?\\z"));
    // The "://" test refuses other schemes, and also an address without a scheme that carries
    // another address in its path.
    if (text.contains(QStringLiteral("://")) || !bare_host.match(text).hasMatch())
        return std::nullopt;
    return QStringLiteral("https://") + text;
}

QString not_a_web_link_text(const QString& typed)
{
    return QStringLiteral("'%1' is not a web link. Only http:// and https:// links are fetched.")
        .arg(typed.trimmed().left(300));
}

QString song_name_from_file(const QString& path)
{
    // A file's name may hold anything but "/": shown and printed, it is one
    // line.
    return title_text(base_name_without_ext(path));
}

// Falls back in steps: the page's title, then the file name in the link's path, then the host when
// the path names no file. A title of blanks counts as none.
QString song_name_from_link(const QString& title, const QString& link)
{
    if (!title.trimmed().isEmpty())
        return title_text(title);
    const QUrl url(link);
    const QString file = base_name_without_ext(url.path());
    return title_text(file.isEmpty() ? url.host() : file);
}

namespace {

bool has_control_char(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), is_control_char);
}

// The longest start of `text` that takes at most `bytes` bytes in UTF-8,
// never cutting a character in two.
QString cut_to_utf8_bytes(const QString& text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is one character of four UTF-8 bytes and is taken or left as a whole.
        // For "aé€" the sizes are 1, 2 and 3: with a limit of 5, "aé" uses 3 and the last would
        // make 6, so "aé" is the answer.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char16_t u = text.at(i).unicode();
        const qsizetype size = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (used + size > bytes)
            break;
        used += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

}  // namespace

// Both slashes are refused on every system, so the name stays a single folder wherever it is used.
// The length is counted in UTF-8 bytes, not characters. Blanks are allowed, since this only judges
// a name and does not tidy it.
bool is_plain_folder_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !has_control_char(name) &&
           name.isValidUtf16() && name.toUtf8().size() <= MAX_NAME_BYTES;
}

// The steps build on each other: "../Band: Live " becomes ".._Band_ Live " when unsafe characters
// are replaced, then ".._Band__Live" after trimming and joining the blanks, and "_Band__Live" once
// the leading dots go. A text of only dots or blanks ends up empty and gives "Session".
QString subfolder_name_from(const QString& proposed)
{
    static const QRegularExpression unsafe(QStringLiteral("[^\\w\\-\\.\\s]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The expressions match nothing at all in invalid UTF-16: a lone
    // surrogate would let "/" and ".." through untouched.
    QString name = with_valid_utf16(proposed);
    name.replace(unsafe, QStringLiteral("_"));
    // Trimmed before blanks become "_", or blanks at the ends would stay as underscores.
    name = name.trimmed();
    name.replace(blanks, QStringLiteral("_"));
    // A name that starts with a dot is a hidden folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Cut after the replacements, because they change how many bytes the name takes.
    name = cut_to_utf8_bytes(name, MAX_FOLDER_NAME_BYTES);
    // Checked after the replacement, whatever it did.
    if (!is_plain_folder_name(name))
        return QStringLiteral("Session");
    return name;
}

namespace {

// Anything at `path`, a link that leads nowhere included.
bool name_taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

// With "Song" and "Song_2" taken, the answer is "Song_3". Nothing is created here, so the name is
// free only as of this check; names given out but not yet on the disk have to come in through
// `also_taken`.
QString unused_folder_name(const QString& parent, const QString& proposed, const QSet<QString>& also_taken)
{
    // Whatever comes, the folder is one name directly below `parent`.
    const QString name = is_plain_folder_name(proposed) ? proposed : subfolder_name_from(proposed);
    const QDir dir(parent);
    const auto taken = [&](const QString& candidate) {
        return also_taken.contains(candidate) || name_taken(dir.filePath(candidate));
    };
    if (!taken(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

QString proposed_output_subfolder(const QString& recordings_dir, const QString& song_name,
                                  const QSet<QString>& also_taken)
{
    const QString name = subfolder_name_from(song_name);
    // To QDir an empty path is the working directory, so without a recordings folder nothing may
    // be cleaned up.
    if (!recordings_dir.isEmpty()) {
        // A song folder that a killed separation made and left empty is
        // free again: its staging folder (in the recordings folder, or in
        // the song folder) goes, and the song folder with it.
        remove_stale_own_folders(recordings_dir, PARTIAL_FOLDER_PREFIX);
        const QDir dir(recordings_dir);
        // Walks the same names that unused_folder_name will try ("Song", "Song_2" and so on) up to
        // the first that is not a real folder, so leftovers are gone before that function looks
        // for a free name. A link ends the walk too: cleaning behind it could remove folders
        // elsewhere.
        for (int n = 1;; ++n) {
            const QString candidate = n == 1 ? name : QStringLiteral("%1_%2").arg(name).arg(n);
            const QFileInfo folder(dir.filePath(candidate));
            if (!folder.isDir() || folder.isSymLink())
                break;
            remove_stale_own_folders(folder.filePath(), PARTIAL_FOLDER_PREFIX);
        }
    }
    return unused_folder_name(recordings_dir, name, also_taken);
}

// Judges the text alone and does not look at the disk; where links on the way lead is
// folder_below_problem's part.
QString output_subfolder_problem(const QString& subfolder)
{
    const QString rule = QStringLiteral(
        "The output subfolder must be a folder inside ~/recordings: a name such as MySong_Stems, or names "
        "joined by / such as Band/Song. It cannot start with /, and no name in it may be empty, . or ..");
    if (subfolder.trimmed().isEmpty() || QDir::isAbsolutePath(subfolder))
        return rule;
    if (has_control_char(subfolder) || !subfolder.isValidUtf16())
        return QStringLiteral("The output subfolder cannot hold control characters, such as a line break or a tab.");
#ifdef Q_OS_WIN
    const QStringList parts = QString(subfolder).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    // A colon can name a drive: "C:name" is not an absolute path, yet it would leave the
    // recordings folder.
    if (subfolder.contains(QLatin1Char(':')))
        return rule;
#else
    const QStringList parts = subfolder.split(QLatin1Char('/'));
#endif
    // Split with empty parts kept, so "Band//Song" and "Band/" are both refused. Names are trimmed
    // for this test only, which makes " .. " count as "..".
    for (const QString& part : parts) {
        const QString name = part.trimmed();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return rule;
    }
    // The folder is made with each name as typed; the system refuses a
    // longer one ("File name too long") only when the stems arrive.
    for (const QString& part : parts) {
        // Measured on the untrimmed name, since that is the one the folder gets.
        if (const qsizetype bytes = part.toUtf8().size(); bytes > MAX_NAME_BYTES)
            return QStringLiteral("A folder name can be at most %1 bytes long (an accented letter counts as two), "
                                  "and %2 is %3 bytes long.")
                .arg(MAX_NAME_BYTES)
                .arg(parts.size() == 1 ? QStringLiteral("this one") : QStringLiteral("one in it"))
                .arg(bytes);
    }
    return QString();
}

// Follows `relative` one name at a time, because a link at any level can lead out of `root`. The
// first name that does not exist ends the walk without a problem: what lies below it will be made
// new, so it cannot hold links yet.
QString folder_below_problem(const QString& root, const QString& relative)
{
    const QFileInfo root_info(root);
    if (!root_info.exists())
        return QString();  // all of it will be made new
    // The root may be reached through a link itself, so real paths are compared with its real
    // path, not with the one given.
    const QString real_root = root_info.canonicalFilePath();
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity CASE = Qt::CaseInsensitive;
    const QStringList parts = QDir::fromNativeSeparators(relative).split(QLatin1Char('/'));
#else
    constexpr Qt::CaseSensitivity CASE = Qt::CaseSensitive;
    const QStringList parts = relative.split(QLatin1Char('/'));
#endif
    QString path = root;
    for (const QString& part : parts) {
        path = QDir(path).filePath(part);
        const QFileInfo info(path);
        // exists() follows a link and is false when its target is gone. The second test keeps such
        // a link from passing for a free name.
        if (!info.exists() && !info.isSymLink())
            return QString();
        const QString shown = QDir::toNativeSeparators(path);
        if (!info.isDir())
            return info.isSymLink() ? QStringLiteral("'%1' is a link that leads nowhere.").arg(shown)
                                    : QStringLiteral("'%1' is a file, not a folder.").arg(shown);
        const QString real = info.canonicalFilePath();
        // The added "/" matters: with a root of /r/rec, the folder /r/rec2 starts with the same
        // letters but lies outside. A link that stays inside the root is accepted.
        if (real.compare(real_root, CASE) != 0 && !real.startsWith(real_root + QLatin1Char('/'), CASE))
            return QStringLiteral("'%1' is a link to a folder outside %2 (%3); stemdesk writes only inside %2.")
                .arg(shown, QDir::toNativeSeparators(root), QDir::toNativeSeparators(real));
    }
    return QString();
}

QString model_problem(const QString& model)
{
    if (is_plain_model_name(model))
        return QString();
    return QStringLiteral("'%1' is not a model name. A model name is made of letters, digits, _, - and ., and "
                          "does not start with - or . (a model on the Hugging Face hub: hf://namespace/name)")
        .arg(model.left(300));
}

// Only joins paths and makes no folder. The result has the layout <subfolder>/<model>/<song> that
// scan_library looks for: the song "My Song" gets the folder "My_Song". `subfolder` must have been
// checked before, as QDir::filePath gives an absolute path back unchanged.
SongFolders song_folders(const QString& recordings_dir, const QString& subfolder, const QString& model,
                         const QString& song_name)
{
    SongFolders folders;
    folders.out_dir = QDir::cleanPath(QDir(recordings_dir).filePath(subfolder));
    folders.model_dir = QDir(folders.out_dir).filePath(model_folder_name(model));
    folders.track = subfolder_name_from(song_name);
    folders.stems_dir = QDir(folders.model_dir).filePath(folders.track);
    return folders;
}

namespace {

// Seconds as the window shows a range's ends: "1:05", "1:05.5".
QString time_text(double seconds)
{
    QString text = fmt_hms_from_seconds(seconds);
    // Tenths are cut, not rounded, and a fraction below 0.05 is not shown: 65.04 s reads "1:05"
    // and 65.5 s reads "1:05.5".
    const double fraction = seconds - std::floor(seconds);
    if (fraction >= 0.05)
        text += QStringLiteral(".%1").arg(static_cast<int>(std::floor(fraction * 10.0)));
    return text;
}

// How far a link's fetched part may miss the range it was fetched for:
// cuts fall on the audio's own frames and packets.
constexpr double FETCHED_SLACK_S = 0.25;
// Ends closer than this to the file's own ends need no cut.
constexpr double WHOLE_SLACK_S = 0.001;

}  // namespace

// `range` is in the song's time, the answer in the time of the source's file, which for a fetched
// part begins at offset_s. For a part fetched from 60 s and 30 s long, the range 62 to 90.1 s
// passes within the slack and gives 2 to 30 s. The answer holds either a part or a problem, not
// both.
KeptPartOrProblem kept_part(const RangeChoice& range, const SongSource& source)
{
    const std::optional<double> length = source.duration_s;
    if (!range.use) {
        // When the length is unknown, end_s is 0 here, so a caller has to look at `whole` before
        // it uses the end.
        if (source.partial || !length)
            return {KeptPart{0.0, length.value_or(0.0), true}, QString()};
        return {KeptPart{0.0, *length, true}, QString()};
    }
    const std::optional<qint64> start_ms = range.start_ms;
    const std::optional<qint64> end_ms = range.end_ms;
    if (!start_ms || !end_ms)
        return {std::nullopt, QStringLiteral("Need Start/End times or uncheck range.")};
    const double start = static_cast<double>(*start_ms) / 1000.0;
    const double end = static_cast<double>(*end_ms) / 1000.0;
    if (end <= start)
        return {std::nullopt, QStringLiteral("End must be > Start: the range reads %1\u2013%2.")
                                  .arg(time_text(start), time_text(end))};
    const QString name = source.shown_name.isEmpty() ? source.name : source.shown_name;
    if (source.partial) {
        const double fetched_end = source.offset_s + length.value_or(0.0);
        // Without a known length only the start can be checked against what was fetched.
        if (start < source.offset_s - FETCHED_SLACK_S || (length && end > fetched_end + FETCHED_SLACK_S))
            return {std::nullopt,
                    QStringLiteral("Only %1\u2013%2 of %3 was fetched. Fetch it again to keep %4\u2013%5.")
                        .arg(time_text(source.offset_s), time_text(fetched_end), name, time_text(start),
                             time_text(end))};
    } else if (length && start >= *length) {
        return {std::nullopt, QStringLiteral("The range starts at %1, after the end of %2 (%3).")
                                  .arg(time_text(start), name, fmt_hms_from_seconds(*length))};
    }
    KeptPart part;
    // The start is raised to 0 because the slack above lets a range begin slightly before the
    // fetched part: 59.9 s against an offset of 60 would give -0.1.
    part.start_s = std::max(0.0, start - source.offset_s);
    part.end_s = end - source.offset_s;
    // An end past the file is cut back, not refused: 180 to 250 s of a 200 s song keeps 180 to
    // 200.
    if (length)
        part.end_s = std::min(part.end_s, *length);
    // Ranges come in whole milliseconds and lengths do not: for a file of 200.0004 s, a range of 0
    // to 200 s still counts as whole. With an unknown length a chosen range is not whole.
    part.whole = part.start_s <= WHOLE_SLACK_S && length && part.end_s >= *length - WHOLE_SLACK_S;
    return {part, QString()};
}

// Asks kept_part first, so the text cannot disagree with what is really kept.
QString kept_part_text(const RangeChoice& range, const SongSource& source)
{
    const KeptPartOrProblem kept = kept_part(range, source);
    if (!kept.part)
        return QStringLiteral("the range cannot be used: ") + kept.problem;
    const QString length = source.duration_s ? fmt_hms_from_seconds(*source.duration_s) : QString();
    if (source.partial) {
        // The offset is added back so that the user reads song times: a whole part of 30 s fetched
        // from 60 s reads "1:00–1:30".
        const double start = source.offset_s + kept.part->start_s;
        const double end = source.offset_s + (kept.part->whole ? source.duration_s.value_or(0.0) : kept.part->end_s);
        return QStringLiteral("keeping %1\u2013%2 (the part fetched)").arg(time_text(start), time_text(end));
    }
    if (kept.part->whole)
        return length.isEmpty() ? QStringLiteral("keeping all of it") : QStringLiteral("keeping all of %1").arg(length);
    const QString part = QStringLiteral("%1\u2013%2").arg(time_text(kept.part->start_s), time_text(kept.part->end_s));
    return length.isEmpty() ? QStringLiteral("keeping %1").arg(part)
                            : QStringLiteral("keeping %1 of %2").arg(part, length);
}

bool is_plain_model_name(const QString& name)
{
    // A name, or "hf://name" and "hf://namespace/name" (Demucs 4.1 loads
    // those from the Hugging Face hub); every part a plain name, so that the
    // folder Demucs makes of it ("namespace_name") is one too.
    static const QRegularExpression plain(
        QStringLiteral("\\A(?:hf://(?:[A-Za-z0-9_][A-Za-z0-9_.-]*/)?)?[A-Za-z0-9_][A-Za-z0-9_.-]*\\z"));
    // The first character of each part cannot be "-" or ".", so a name cannot pass for an option
    // or for "..". The pattern ends in \z because "$" would also accept a line break at the end.
    return plain.match(name).hasMatch();
}

}  // namespace stemdesk
