#pragma once

// stemdesk-cli songs: every song already separated below the recordings
// folder, as the window's "Songs" list shows them.

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

class QTextStream;

namespace stemdesk {

// The command's options: --out, --json.
QList<QCommandLineOption> songs_options();

// Runs `arguments` (the program name, then "songs" among the rest):
//   songs [--out DIR] [--json]
// Lists the songs below DIR (~/recordings unless given), newest first: one
// a line, "FOLDER<tab>MODEL<tab>LENGTH" (the length "m:ss", "?" when the
// files do not tell it), with "<tab>incomplete" after a song that lacks some
// of its stems; or, with --json, one JSON array of every field. Exit 0, or
// 2 for a usage error (DIR not a folder).
int run_songs(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
