#pragma once

// stemdesk-cli repair: the kick-ducking repair of a folder of stems, or of
// stems named one by one. Runs on the calling thread and blocks.

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

class QTextStream;

namespace stemdesk {

// The repair's options: --drums, --vocals, --bass, --melody, --out.
QList<QCommandLineOption> repair_options();

// Runs `arguments` (the program name, then "repair" among the rest; or
// --help alone, which prints the program's help):
//   repair FOLDER
//   repair --drums FILE [--vocals FILE] [--bass FILE] [--melody FILE] --out DIR
// Progress, the repair's notices (such as non-finite samples treated as
// silence) and the files written go to `out`; "Ducking fix failed: {e}" and
// usage errors go to `err`. Returns one of the exit codes of cli/cli.h.
int run_repair(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
