#pragma once

// Getting stems into the repair's shape and back onto disk: reading a sound
// file as 32-bit frames × channels at the working rate, cutting a set of
// signals to the shortest, writing a result as 24-bit PCM WAV. Stateless;
// the repair job calls these on its own thread. Failures throw
// std::runtime_error with a text that names the file.

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

#include "repair/duck_signal.h"

namespace stemdesk {

// The whole file as 32-bit frames × channels (a mono file gives one
// channel) at `sr`: libsndfile reads the samples as doubles (integer formats
// scaled to ±1), they are rounded to 32-bit, and a file at another rate is
// converted as resample_if_needed() does. Read through StemSource: the
// conversion is streamed while the file is read, memory grows only with
// what the file really holds, non-finite samples are read as 0.
Signal load_duck_audio(const QString& path, int sr);

// The frame count load_duck_audio() would give for `path` according to the
// file's header alone, which a damaged or forged file may contradict
// either way. Fails as loading would when the file cannot be opened.
std::size_t duck_audio_frames(const QString& path, int sr);

// Every present signal cut to the smallest frame count among the present
// ones; absent entries stay absent, order and size are kept.
std::vector<std::optional<Signal>> align_to_shortest(std::vector<std::optional<Signal>> arrs);

// Creates `folder` with its missing parents; an existing folder is no error.
void create_folder(const QString& folder);

// Writes `x` as a WAV file with 24-bit PCM samples at `sr`, every sample
// clipped to [−1, 1] first (libsndfile converts to integers). The folder
// part of `path` is created with its parents. The file is written beside
// its target under a temporary name and renamed over it only when complete,
// so a failed or interrupted write never leaves a truncated file where a
// good one was.
void save_duck_audio(const QString& path, SignalView x, int sr);

}  // namespace stemdesk
