#pragma once

// One sound file read block by block as the mixer's format (stereo float
// at MIX_RATE), from any position: a mono file feeds both channels, a file
// of more channels gives its first two, another rate is converted with the
// HQ resampler. Memory stays a few blocks whatever the file's length.
// Nothing is taken from the header on trust: reading ends where the file's
// frames do; a rate outside MIN_AUDIO_RATE to MAX_AUDIO_RATE is refused;
// samples that are not finite or beyond ±MAX_SANE_SAMPLE are read as
// silence and counted (faults()).
//
// One thread at a time. Failures (unreadable file, resampler) throw
// std::runtime_error with a text naming the file.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sample_faults.h"
#include "audio/sound_file.h"

namespace stemdesk {

// The sample rates the mixer plays, in Hz: what audio uses.
inline constexpr int MIN_AUDIO_RATE = 8000;
inline constexpr int MAX_AUDIO_RATE = 384000;

class HqResampler;

class StemStream {
public:
    explicit StemStream(const QString& path);
    ~StemStream();
    StemStream(const StemStream&) = delete;
    StemStream& operator=(const StemStream&) = delete;

    // Frames at MIX_RATE: the frames the file really holds (counted when it
    // is opened, see SoundFileReader::count_frames), converted as the
    // repair converts them (hq_output_frames).
    std::int64_t length() const { return length_; }
    int source_rate() const { return reader_.sample_rate(); }
    int source_channels() const { return reader_.channels(); }
    std::int64_t position() const { return position_; }

    // Moves to `frame` of the timeline (clamped to 0). Reading on from
    // there gives the same samples, within float rounding, as reading the
    // whole file from its start.
    void seek(std::int64_t frame);

    // Writes the next `frames` frames (frames × 2 floats) into `out`:
    // silence past the end of the file.
    void read(float* out, std::size_t frames);

    // The samples read as silence so far (every channel counted).
    const SampleFaults& faults() const { return faults_; }

private:
    bool refill();
    void append_source(const double* in, std::size_t frames);

    SoundFileReader reader_;
    std::unique_ptr<HqResampler> resampler_;  // null at MIX_RATE
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::size_t skip_ = 0;        // converted frames to drop after a seek
    bool input_done_ = false;
    int used_channels_ = 1;       // 1 or 2: what is read and converted
    std::vector<double> file_block_;
    std::vector<float> source_;   // file_block_ as floats, used_channels_ wide
    std::vector<float> ready_;    // converted frames, used_channels_ wide
    std::size_t ready_pos_ = 0;   // frames of ready_ already handed out
    SampleFaults faults_;
};

}  // namespace stemdesk
