#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "session/drum_detail_kinds.h"

namespace stemdesk {

// The weight of the kind whose chain is `filter_chain`; 1 for a chain
// outside the table.
double drum_detail_weight(const QString& filter_chain);

// Splits details of the given weights into at most `processes` groups, one
// ffmpeg run each, as evenly as it can (the heaviest first, each into the
// lightest group so far): the indexes of each group, in order, no group
// empty.
QList<QList<qsizetype>> drum_detail_groups(const QList<double>& weights, qsizetype processes);

// Where the detail of `drums_path` goes: beside the drums file (in
// `fallback_dir` when the path has no folder part), named
// "{drums name without its last extension}_{suffix}.wav".
QString drum_detail_output_path(const QString& drums_path, const QString& suffix, const QString& fallback_dir);

// One detail as ffmpeg writes it: its filter chain, and the file it is
// written into as WAV (the name need not end in ".wav").
struct DrumDetailOutput {
    QString filter_chain;
    QString written_path;
};

// The ffmpeg command line (program placeholder "ffmpeg" first) that writes
// the detail as WAV into `written_path`, which need not end in ".wav".
QStringList drum_detail_command(const QString& drums_path, const QString& filter_chain, const QString& written_path);

// The ffmpeg command line that writes several details from one decoding of
// the drums: one filter graph splits the drums into a copy per detail and
// takes each through its chain, unchanged, into its own output with the
// options of drum_detail_command(), so that every file holds the samples a
// run of its own writes. The graph runs on one thread: its filters would
// only hand single frames between threads, at a cost above their work, and
// the details run in several processes side by side instead.
QStringList drum_details_command(const QString& drums_path, const QList<DrumDetailOutput>& outputs);

// Where the detail for `output_path` is written first: a file beside it that
// no folder scan takes for a stem; renamed over the output once complete.
QString drum_detail_partial_path(const QString& output_path);

}  // namespace stemdesk
