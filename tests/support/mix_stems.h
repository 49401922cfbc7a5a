#pragma once

// Stems for the mixer's tests: real sound files written through the
// program's libsndfile wrapper, and the same files decoded whole (not
// streamed) as the reference that the mixer's streamed paths must match.

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

#include "audio/sound_file.h"

namespace stemdesk::test {

// Why this build cannot run the mixer on files (no libsndfile, or no
// libsoxr for files at other rates than 48 kHz); empty when it can.
QString mixer_missing_reason();

struct StemFile {
    QString name;  // file name with extension
    int rate = 48000;
    int channels = 2;
    double seconds = 1.0;
    SoundFileFormat format = SoundFileFormat::wav_pcm_16;
    double freq_hz = 440.0;  // main tone; each stem should get its own
};

// Writes a stem into `folder`: a tone with a slow swell, a few overtones
// and a little deterministic noise (so that rate conversion has high
// frequencies to get right), the channels different from one another.
// Answers the path.
QString write_stem(const QString& folder, const StemFile& stem);

// The whole file as the mixer's format: stereo (a mono file in both
// channels) at 48 kHz, converted in one piece, hq_output_frames() long
// (of the frames a read gives, whatever the header says).
std::vector<float> whole_at_mix_rate(const QString& path);

// Frames [start, start + frames) of such a whole-file signal, silence past
// its end, as a new stereo buffer.
std::vector<float> frames_of(const std::vector<float>& stereo, std::int64_t start, std::int64_t frames);

// out += gain × in, where `in` may be shorter (silence past its end).
void add_levelled(std::vector<float>& out, const std::vector<float>& in, float gain);

// Empty when the two buffers have the same size and match within `tol`
// sample by sample; otherwise where and by how much they first differ.
QString compare_samples(std::span<const float> actual, std::span<const float> expected, float tol);

}  // namespace stemdesk::test
