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

}  // namespace stemdesk::test
