#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace stemdesk {

// One kind of drum detail: the suffix of its file name and the FFmpeg audio
// filter chain that derives it from the drums stem.
struct DrumDetailKind {
    QString kind;
    QString suffix;
    QString filter_chain;
};

// "kick", "snare", "hihat", "perc", in the order of the window's buttons.
extern const QList<DrumDetailKind> DRUM_DETAIL_KINDS;

// The table entry of `kind`, or no value for a kind outside the table.
std::optional<DrumDetailKind> drum_detail_kind(const QString& kind);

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
// run of its own writes. One output alone is drum_detail_command().
QStringList drum_details_command(const QString& drums_path, const QList<DrumDetailOutput>& outputs);

// Where the detail for `output_path` is written first: a file beside it that
// no folder scan takes for a stem; renamed over the output once complete.
QString drum_detail_partial_path(const QString& output_path);

}  // namespace stemdesk
