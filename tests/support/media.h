#pragma once

// Generated media files and what ffprobe says about them.

#include <QString>

#include <optional>

namespace stemdesk::test {

struct MediaInfo {
    double duration_s = 0.0;
    QString codec;  // of the first audio stream
    int sample_rate = 0;
    int channels = 0;
    bool has_video = false;
};

// ffprobe's view of `path`, or no value when it cannot read it.
std::optional<MediaInfo> probe_media(const QString& path);

// A stereo sine tone as MP3 (128 kbit/s), made by the real ffmpeg.
bool make_tone_mp3(const QString& path, double seconds);
// A small MP4 of a test pattern with a tone, made by the real ffmpeg.
bool make_test_video(const QString& path, double seconds);

// Sound files whose headers do not tell their length, as they turn up:
// a stereo tone as FLAC that the real ffmpeg wrote into a pipe (it could
// not go back to fill in the length, so the header says 0 frames), and as
// Ogg Opus cut after `kept` of its bytes (0 to 1), as an interrupted
// download leaves it.
bool make_piped_flac(const QString& path, double seconds, int rate);
bool make_cut_opus(const QString& path, double seconds, double kept);
// A stereo tone at 44.1 kHz, quiet at first and louder as it goes, as
// variable-bit-rate MP3 without the Xing frame that counts its frames:
// libsndfile estimates its length far short, and ffprobe (from the bit
// rate of its first frames) wrongly too.
bool make_uncounted_mp3(const QString& path, double seconds);

// `bytes` bytes of noise (the same for the same `seed`), as a file named
// like audio that holds none: in 200 KiB of them named .mp3, ffprobe finds
// an "mp3" stream of 0 Hz that nothing decodes.
bool write_noise(const QString& path, qsizetype bytes, quint32 seed = 1);

// A pitch that rises evenly, `start_hz` plus `hz_per_s` each second, so
// that a piece of a sweep tells where in it it came from (lossy codecs and
// band filters keep the pitch).
struct Sweep {
    double start_hz = 500.0;
    double hz_per_s = 200.0;
};
// A stereo sweep of `seconds`; the format follows the file's extension
// (".wav", ".m4a", ".mp3", ...).
bool make_sweep(const QString& path, double seconds, Sweep sweep = {});
// Where in `sweep` the first `window_s` of `path` (a file libsndfile reads)
// came from, in seconds; no value when the file cannot be read. The error
// is about a quarter of a cycle of the pitch, over the window, in time.
std::optional<double> sweep_position(const QString& path, Sweep sweep = {}, double window_s = 0.05);

}  // namespace stemdesk::test
