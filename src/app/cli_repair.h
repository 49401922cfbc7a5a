#pragma once

// The command-line companion's commands, kept in the library so that the
// executable is only its main(). Runs on the calling thread and blocks.

#include <QStringList>

class QTextStream;

namespace stemdesk {

// Exit codes of stemdesk-cli.
inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_FAILED = 1;
inline constexpr int CLI_EXIT_USAGE = 2;

// Runs stemdesk-cli with `arguments` (the first is the program name):
//   repair FOLDER
//   repair --drums FILE [--vocals FILE] [--bass FILE] [--melody FILE] --out DIR
// Progress, the repair's notices (such as non-finite samples treated as
// silence) and the files written go to `out`; "Ducking fix failed: {e}" and
// usage errors go to `err`. Returns one of the exit codes above. Expects
// the repair's capability flags to be set (initialize_repair_capabilities).
int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
