#pragma once

// Writing only where this program means to: never through a symbolic link
// that it did not make itself, wherever the link leads. The writers
// (sound files, drum details, the repair's folder) check their targets
// here first. Stateless; safe on any thread.

#include <QString>

namespace stemdesk {

// Why a file of ours cannot be written at `path` ("it is a symbolic link;
// ..."), or an empty text when `path` is missing or a regular file. The
// link itself is looked at, not where it leads.
QString link_in_the_way(const QString& path);

// Why `folder` cannot be a folder to write into ("Cannot use the folder
// '<folder>': ..."), because it is a link or not a folder; an empty text
// when it is missing or a real folder.
QString folder_in_the_way(const QString& folder);

// Makes `folder` with its missing parents, links followed as anywhere
// (the recordings folder may be one): empty on success or when it is
// there, else why not ("Permission denied", "Read-only file system",
// "Not a directory"), for the caller's message.
QString make_folders(const QString& folder);

// Makes `folder` (with missing parents) a folder to write into, or says
// why it cannot be: folder_in_the_way(), or why it cannot be created.
// Empty on success.
QString make_own_folder(const QString& folder);

// Makes `path` a new, empty regular file of this run: whatever an earlier
// run left there (a stale partial file, a link put in its place) is
// removed, never followed, and the file is created exclusively, so that it
// cannot be a link. Empty on success, else the failure's text, which
// names the file.
QString make_fresh_file(const QString& path);

// Writes `bytes` as the whole of the file at `path`: into a temporary file
// beside it, renamed over it only once all of it is written and synced, so
// that a full disk or a crash leaves the old file as it was; never through
// a link (link_in_the_way). Empty on success, else the failure's reason
// (the caller names the file).
QString write_whole_file(const QString& path, const QByteArray& bytes);

}  // namespace stemdesk
