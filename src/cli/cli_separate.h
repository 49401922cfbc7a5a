#pragma once

// stemdesk-cli separate: songs from links or local files through the whole
// road (fetch or intake, separation, optionally the repair and the drum
// details), one after another, as the window runs them.

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <optional>

class QTextStream;

namespace stemdesk {

// The command's options: --model, the separation's options (--two-stems,
// --format, --mp3-bitrate, --device, --shifts, --overlap, --segment,
// --jobs), --range, --out, --repair, --drum-details.
QList<QCommandLineOption> separate_options();

// A --range value read: both ends, or the usage error's text.
struct RangeArgument {
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
    QString error;
};

// "START-END", split at its only "-"; each end is read by the window's time
// rule (parse_time_to_ms: "90", "12.5", "1:30", "1:02:03"). An error for
// anything but one "-" between two readable times with END after START.
RangeArgument parse_range_argument(const QString& text);

// Runs `arguments` (the program name, then "separate" among the rest):
//   separate [--model NAME] [--two-stems STEM] [--format wav|wav24|wav32f|flac|mp3]
//            [--mp3-bitrate KBPS] [--device auto|cpu|cuda] [--shifts N] [--overlap F]
//            [--segment SECONDS] [--jobs N] [--range START-END] [--out DIR] [--repair]
//            [--drum-details] SOURCE...
// Checks the arguments (usage errors: CLI_EXIT_USAGE), computes the
// capability flags, checks for the separator and the other tools the
// request needs (CLI_EXIT_FAILED before any work), then runs the songs on a
// thread of its own while this one waits: SIGINT or SIGTERM ends the running
// child processes and the batch, and the command returns 128 + the signal's
// number. Progress and the closing summary go to `out`, failures to `err`.
int run_separate(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace stemdesk
