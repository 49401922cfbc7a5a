#pragma once

// Test data for the kick-ducking repair: the golden vectors made with
// numpy/scipy (tests/data/golden/duck, see its README) and small generated
// signals and sound files.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <span>
#include <vector>

#include "repair/duck_signal.h"
#include "audio/sound_file.h"

namespace stemdesk::test {

// Whether this build reads and writes sound files (libsndfile).
bool sound_files_supported();

// Sets HAS_HQ_RESAMPLER to `hq` for a test; false (flag unchanged) when
// `hq` asks for libsoxr and this build has none.
bool select_resampler(bool hq);

// The golden folder and the cases of its manifest.
QString golden_dir();
QJsonArray golden_cases();

// One array of a case ({file, dtype, shape}) as doubles, with its shape.
struct GoldenArray {
    std::vector<double> values;
    std::vector<qsizetype> shape;
};
GoldenArray load_golden_array(const QJsonObject& array);

std::vector<float> to_float(const std::vector<double>& values);
// A golden array of shape [frames] or [frames, channels] as a signal.
Signal to_signal(const GoldenArray& array);

// Empty when `actual` matches `expected` within `tol` element by element
// (and in size); otherwise a text saying where and by how much it differs.
QString compare_close(std::span<const double> actual, std::span<const double> expected, double tol);
QString compare_close(std::span<const float> actual, std::span<const double> expected, double tol);

// A sine of `hz` at `amplitude`, the same in every channel.
Signal sine_signal(std::size_t frames, int channels, int sr, double hz, double amplitude);
// Kick-like bursts (a falling low tone with a fast decay) every `beat_s`.
Signal kick_signal(std::size_t frames, int channels, int sr, double beat_s);
// Constant `value` in every sample.
Signal constant_signal(std::size_t frames, int channels, float value);

// Writes a sound file for a test through the program's own writer.
void write_sound(const QString& path, const Signal& s, int sr,
                 SoundFileFormat format = SoundFileFormat::wav_pcm_16);
// A sound file as it is stored: its samples (full scale ±1), channels and rate.
struct StoredSound {
    Signal signal;
    int sr = 0;
};
StoredSound read_sound(const QString& path);

// The bits per sample of a WAV file's "fmt " chunk; 0 when there is none.
int wav_bits_per_sample(const QString& path);

// Header forgeries on files written by write_sound(): a FLAC file's
// STREAMINFO rewritten to claim another sample rate or total frame count
// (36 bits at most), a WAV file's "data" chunk to claim `bytes`. False
// when the file does not have the expected layout.
bool forge_flac_header(const QString& path, int sample_rate, quint64 total_frames);
bool forge_wav_data_size(const QString& path, quint32 bytes);

// Creates a FIFO (named pipe) at `path`; false where that is impossible.
bool make_fifo(const QString& path);

// The names in `folder`, hidden ones included, sorted.
QStringList folder_entries(const QString& folder);

// While it lives, this process cannot write files beyond `bytes`: writes
// past it fail with an error (EFBIG), as on a full disk, not with a signal.
// Unix only; elsewhere, and when the limit cannot be set, active() is false.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }

private:
    unsigned long long old_limit_ = 0;
    void (*old_handler_)(int) = nullptr;
    bool active_ = false;
};

}  // namespace stemdesk::test
