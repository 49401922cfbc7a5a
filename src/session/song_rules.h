#pragma once

// The rules of a song's names and folders, shared by the window and the
// command line: links, output subfolder names and their checks, model
// names. Stateless; safe on any thread.

#include <QRegularExpression>
#include <QString>

namespace stemdesk {

// The video site's page URLs: main domain, short links and the no-cookie
// embed domain, optionally with scheme and "www.", matched at the start only.
const QRegularExpression& yt_regex();
bool looks_like_youtube(const QString& url);

// The most bytes (in UTF-8) of a folder name made from outside text: below
// the usual limit of 255 for one name, with room for a "_2" and for the
// separator's file extension.
inline constexpr qsizetype MAX_FOLDER_NAME_BYTES = 200;

// Whether `name` is one plain folder name: not empty, not "." or "..", no
// "/" or "\\", no control character, valid UTF-16, at most 255 bytes.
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
QString unused_folder_name(const QString& parent, const QString& name);

// Why a typed output subfolder cannot be used, or an empty text when it can:
// it must be a relative folder path below the recordings folder, one or more
// names joined by "/" (e.g. "Band/Song"), none of them empty, "." or "..",
// without control characters (a line break, a tab) or invalid UTF-16.
QString output_subfolder_problem(const QString& subfolder);

// Why the folder `relative` (names joined by "/") below `root` cannot take
// files as the disk is now, or an empty text when it can: every part of it
// that exists already must be a folder whose real place (links followed)
// is `root` or inside it. A part that is missing, and all after it, will be
// made new. A path is only ever built below its root.
QString folder_below_problem(const QString& root, const QString& relative);

// Whether `name` is a plain model name: letters, digits, "_", "-" and ".",
// not starting with "-" or ".". It becomes an argument and a folder name.
bool is_plain_model_name(const QString& name);

}  // namespace stemdesk
