#pragma once

// The command-line companion's entry: it picks the command (repair,
// separate, mix, tempo, songs, setup-demucs) and runs it. Kept in the library so that the executable is only
// its main(). Runs on the calling thread and blocks.

#include <QStringList>

#include <optional>

class QCommandLineOption;
class QCommandLineParser;
class QTextStream;

namespace stemdesk {

// Exit codes of stemdesk-cli. A `separate` ended by SIGINT or SIGTERM exits
// with 128 + the signal's number instead, as shells do.
inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_FAILED = 1;
inline constexpr int CLI_EXIT_USAGE = 2;

// Runs stemdesk-cli with `arguments` (the first is the program name):
//   separate [--model NAME] [--range START-END] [--out DIR] [--repair] [--drum-details] SOURCE...
//   songs [--out DIR] [--json]
//   repair FOLDER
//   repair --drums FILE [--vocals FILE] [--bass FILE] [--melody FILE] --out DIR
//   mix [--tempo PERCENT] [--transpose SEMITONES] [--mute STEM]... [--minus STEM]... [--solo STEM]...
//       [--gain STEM=DB]... [--range START-END] [--click] [--original] --out FILE FOLDER
//   tempo FILE|FOLDER
//   key FILE|FOLDER
//   chords FILE|FOLDER
//   setup-demucs [--into DIR] [--if-missing]
// The command is the first argument that is not an option, wherever the
// options stand. Progress and results go to `out`; failures and usage errors
// to `err`. Returns one of the exit codes above. Expects the repair's
// capability flags to be set (initialize_repair_capabilities); `separate`
// computes the others itself.
int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err);

// Writes "stemdesk-cli: {message}" and the pointer to the help (of
// `command` when given) to `err`; gives CLI_EXIT_USAGE.
int usage_error(QTextStream& err, const QString& message, const QString& command = QString());

// Parses `arguments` with a command's `parser` (which has `help`); gives
// the exit code when that already ends the command: a usage error, or the
// help printed to `out`. No value when the command goes on.
std::optional<int> parse_arguments(QCommandLineParser& parser, const QCommandLineOption& help,
                                   const QStringList& arguments, QTextStream& out, QTextStream& err,
                                   const QString& command = QString());

}  // namespace stemdesk
