#pragma once

// The rules of a song's names, links, range and folders, shared by the
// window and the command line so that both take the same audio and put its
// stems in the same places: which text is a link, what a song is called,
// the output subfolder proposed for it and the checks of a typed one, the
// model name's check, what part of a song a separation keeps, and the
// folders a separation writes. Stateless; safe on any thread.

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>

#include "core/work_folder.h"

namespace stemdesk {

// --- links --------------------------------------------------------------

// The video site's page URLs: main domain, short links and the no-cookie
// embed domain, optionally with scheme and "www.", matched at the start only.
const QRegularExpression& yt_regex();
bool looks_like_youtube(const QString& url);

// Whether `source` is a web link: it starts with "http://" or "https://"
// (in any case). Anything else given to the command line is a local file.
bool is_link(const QString& source);

// A typed link as it is fetched: trimmed; "example.com/song" (a host name
// with a dot before the first "/", no scheme) gets "https://". No value
// for anything else: only http and https links are fetched.
std::optional<QString> web_link(const QString& typed);
// Why `typed` is not fetched, naming it.
QString not_a_web_link_text(const QString& typed);

// --- names and folders --------------------------------------------------

// The song a local file holds: its name without the extension.
QString song_name_from_file(const QString& path);
// The song of a fetched link: the page's title, else the last part of the
// link's path without its extension, else the link's host.
QString song_name_from_link(const QString& title, const QString& link);

// The most bytes (in UTF-8) of one file or folder name: the limit of the
// usual file systems (ext4, APFS, NTFS's 255 UTF-16 units are more).
inline constexpr qsizetype MAX_NAME_BYTES = 255;

// The most bytes (in UTF-8) of a folder name made from outside text: below
// MAX_NAME_BYTES, with room for a "_2" and for the separator's file
// extension.
inline constexpr qsizetype MAX_FOLDER_NAME_BYTES = 200;

// Whether `name` is one plain folder name: not empty, not "." or "..", no
// "/" or "\\", no control character, valid UTF-16, at most MAX_NAME_BYTES.
bool is_plain_folder_name(const QString& name);

// The naming rule of the output subfolder field, for any text from outside
// (page titles, file names) whatever its encoding: invalid UTF-16 becomes
// U+FFFD, then runs of characters other than word characters, "-", "." and
// white space become "_", white space runs become "_", leading dots go (a
// hidden folder is not what a song's title means), and the result is cut
// to MAX_FOLDER_NAME_BYTES. What is not then a plain folder name (empty)
// becomes "Session".
QString subfolder_name_from(const QString& proposed);

// `name`, or the first of "name_2", "name_3", ... for which `parent` holds
// nothing of that name yet (a link that leads nowhere counts): a new song's
// folder never lands in another's. A `name` that is not a plain folder
// name is made one with subfolder_name_from() first, so that the folder is
// always directly below `parent`.
// Names in `also_taken` count as taken too (folders about to be made).
QString unused_folder_name(const QString& parent, const QString& name, const QSet<QString>& also_taken = {});

// The output subfolder proposed for a song: its name under the naming
// rule, made unique among the recordings folder's entries (and
// `also_taken`, the subfolders of songs on their way there). What a
// separation that was killed left for the name first goes (its staging
// folder, and the song folder where it made it and left it empty).
QString proposed_output_subfolder(const QString& recordings_dir, const QString& song_name,
                                  const QSet<QString>& also_taken = {});

// Why a typed output subfolder cannot be used, or an empty text when it can:
// it must be a relative folder path below the recordings folder, one or more
// names joined by "/" (e.g. "Band/Song"), none of them empty, "." or "..",
// or longer than MAX_NAME_BYTES, without control characters (a line break,
// a tab) or invalid UTF-16.
QString output_subfolder_problem(const QString& subfolder);

// Why the folder `relative` (names joined by "/") below `root` cannot take
// files as the disk is now, or an empty text when it can: every part of it
// that exists already must be a folder whose real place (links followed)
// is `root` or inside it. A part that is missing, and all after it, will be
// made new. A path is only ever built below its root.
QString folder_below_problem(const QString& root, const QString& relative);

// Whether `name` is a plain model name: letters, digits, "_", "-" and ".",
// not starting with "-" or ".", or such a name on the Hugging Face hub
// ("hf://name", "hf://namespace/name"). It becomes an argument and a folder
// name.
bool is_plain_model_name(const QString& name);
// Why `model` cannot be used, or an empty text when it can.
QString model_problem(const QString& model);

// Where a song's separation goes: the output folder (recordings folder /
// subfolder), the model's folder the separator makes in it, and the song's
// own folder (named after the song) that holds its stems. The song's folder
// may still get "_2" when one of its name is there when the stems arrive.
struct SongFolders {
    QString out_dir;
    QString model_dir;
    QString track;     // the song's folder name: a plain name
    QString stems_dir;
};
SongFolders song_folders(const QString& recordings_dir, const QString& subfolder, const QString& model,
                         const QString& song_name);

// --- the song's audio and the part kept ---------------------------------

// The audio of the current song, as a fetch or a local load made it.
struct SongSource {
    // The file a separation reads: the chosen file itself, or a working
    // copy in `work`.
    QString path;
    // The song's name: the chosen file's name without extension, the
    // page's title.
    QString name;
    // What the window calls it: the chosen file's name, the page's title
    // (the link when the page has none).
    QString shown_name;
    // The link it was fetched from; empty for a local file.
    QString link;
    // The local file chosen (`path` may be a working copy of it); empty
    // for a link.
    QString origin_path;
    // The length of `path` in seconds, when ffprobe gives one.
    std::optional<double> duration_s;
    // Where `path` starts in the song, in seconds: a link fetched with a
    // range holds only that part of it.
    double offset_s = 0.0;
    bool partial = false;
    // Keeps the working copy while the song is current.
    WorkFolderPtr work;

    bool empty() const { return path.isEmpty(); }
};

// "Use only this range" and its two ends in the song's time, in
// milliseconds from the moment they are typed or dragged: an end is none
// while its field holds no time. Text only in the fields.
struct RangeChoice {
    bool use = true;
    std::optional<qint64> start_ms = 0;
    std::optional<qint64> end_ms = 10000;
    friend bool operator==(const RangeChoice&, const RangeChoice&) = default;
};

// The part of a source file a separation keeps, in that file's seconds.
struct KeptPart {
    double start_s = 0.0;
    double end_s = 0.0;
    bool whole = true;  // all of the file: nothing to cut
};

// What a separation of `source` keeps under `range`, or why it cannot
// ("Invalid Range"): both times are needed while the range is used, the
// end must come after the start, the start must lie before the end of the
// audio, and a link fetched in part keeps only what was fetched. An end
// beyond the audio's end is cut to it.
struct KeptPartOrProblem {
    std::optional<KeptPart> part;
    QString problem;
};
KeptPartOrProblem kept_part(const RangeChoice& range, const SongSource& source);

// "keeping 0:00–0:10 of 4:12", "keeping all of 4:12", "keeping 0:00–0:10":
// what the window says of a source and the range, in the song's time.
QString kept_part_text(const RangeChoice& range, const SongSource& source);

}  // namespace stemdesk
