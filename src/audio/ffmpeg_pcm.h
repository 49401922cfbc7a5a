#pragma once

// Decoding a sound file through ffmpeg, for the files libsndfile cannot
// read whole: an MP3 without a frame count, whose length libsndfile only
// estimates from its size, and whose reading it ends at that estimate.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

class QProcess;

namespace stemdesk {

class FfmpegPcmReader {
public:
    // Starts `ffmpeg` decoding the first audio stream of `path` to
    // `channels` channels of 32-bit floats at `rate`. Throws
    // std::runtime_error naming the file when ffmpeg cannot be started.
    FfmpegPcmReader(const QString& ffmpeg, const QString& path, int channels, int rate);
    // The same with the ffmpeg on the search path; null when there is none
    // to use (HAS_FFMPEG is false, or it has gone since start).
    static std::unique_ptr<FfmpegPcmReader> start(const QString& path, int channels, int rate);
    // Ends ffmpeg when it is still at work.
    ~FfmpegPcmReader();
    FfmpegPcmReader(const FfmpegPcmReader&) = delete;
    FfmpegPcmReader& operator=(const FfmpegPcmReader&) = delete;

    // Reads up to `frames` frames into `out` (frames × channels floats) and
    // returns how many were read, waiting for ffmpeg where it has none
    // ready; 0 at the end. Throws std::runtime_error with ffmpeg's last
    // words when it ended with a failure.
    std::size_t read(float* out, std::size_t frames);

private:
    void finish();

    std::unique_ptr<QProcess> process_;
    QString path_;
    std::size_t frame_bytes_;
    QByteArray pending_;  // decoded bytes not handed out yet
    QByteArray said_;     // the end of what ffmpeg wrote on its standard error
    bool ended_ = false;
};

}  // namespace stemdesk
