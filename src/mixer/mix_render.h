#pragma once

// The mix rendered offline, straight from the files: what "Export Mix…"
// writes and what playback sounds like once its controls have settled.

#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>

#include "audio/mix_format.h"
#include "mixer/mix_rules.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

// Receives rendered frames: `frames` stereo frames at `data`.
using MixSink = std::function<void(const float* data, std::size_t frames)>;

// Renders frames `range` of the timeline: the sum of each row's file (the
// version its controls choose) times its effective gain, unclipped, handed
// to `sink` block by block. Rows that are silent are not read; a file
// shorter than the range gives silence past its end. `controls` holds one
// entry per track. Throws std::runtime_error when a sounding row's file
// cannot be read, std::invalid_argument when the sizes differ. Returns
// false when `cancel` became true (the sink then got part of the range).
bool render_mix(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, FrameRange range,
                const MixSink& sink, const std::atomic<bool>* cancel = nullptr);

// Writes the rendered range as a 24-bit stereo WAV at MIX_RATE, clipped to
// ±1, into a temporary file that replaces `path` only once complete.
// Returns false (and leaves `path` as it was) when cancelled; throws
// std::runtime_error naming the file on any failure.
bool export_mix(const QString& path, const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                FrameRange range, const std::atomic<bool>* cancel = nullptr);

// A file name for the export that says what the mix leaves out:
// "mix.wav" when every row sounds (or none does), "mix_without_drums.wav" when some rows
// are silent, "mix_only_bass_vocals.wav" when more are silent than sound.
QString suggested_export_name(const QList<MixerTrack>& tracks, std::span<const StemControls> controls);

}  // namespace stemdesk
