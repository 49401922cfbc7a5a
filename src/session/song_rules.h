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

}  // namespace stemdesk
