#pragma once

// One stem file read as a stream of 32-bit frames at the working rate, in
// blocks, for the repair: the reading half of load_duck_audio() without
// holding the file whole.
//
// Nothing is sized from the file's header: frames are counted as they are
// read, so a file that claims more frames than it holds gives what it
// holds, and one that claims a rate far from the working rate is converted
// only as far as it is read. Samples that are not finite (NaN, ±Inf), and
// those beyond ±MAX_SANE_SAMPLE, are read as 0 and counted: a burst of
// wild values would otherwise fill the filters' and converters' reach
// around it, seconds long, with full scale.
//
// One object per file and thread. Failures throw std::runtime_error with a
// text that names the file.

#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "audio/rate_converter.h"
#include "audio/sample_faults.h"
#include "audio/sound_file.h"

namespace stemdesk {

// The most channels a stem may have; a file claiming more is refused.
inline constexpr int MAX_STEM_CHANNELS = 32;

// The rates a stem may have, in Hz.
inline constexpr int MIN_STEM_RATE = 1;
inline constexpr int MAX_STEM_RATE = 768000;

// Thrown by StemSource's reads once a stop has been requested: the repair
// ends where it is, and writes nothing.
class RepairStopped : public std::runtime_error {
public:
    RepairStopped() : std::runtime_error("Cancelled") {}
};

class StemSource {
public:
    // as_stored keeps the file's channels; mono averages them as mono()
    // does, before any rate conversion.
    enum class Layout { as_stored, mono };

    // A stop requested through `stop` ends the next read with RepairStopped.
    StemSource(const QString& path, int sr, Layout layout = Layout::as_stored, std::stop_token stop = {});
    ~StemSource();
    StemSource(const StemSource&) = delete;
    StemSource& operator=(const StemSource&) = delete;

    const QString& path() const { return path_; }
    // The channels of the frames read().
    int channels() const { return channels_; }

    // read() gives at most `frames` frames in all from now on; the file is
    // read and converted no further than they need.
    void set_limit(std::size_t frames);

    // Reads up to `frames` frames at the working rate into `out` (frames ×
    // channels()); fewer only at the end of the file or at the limit.
    // After the file's end, a converted file is cut or zero-extended to
    // resampled_frames() of the frames it held, as resample_if_needed() does.
    std::size_t read(float* out, std::size_t frames);

    // Reads the file without converting it, to find its length at the
    // working rate: the length when it is below `bound`, else `bound`.
    // Only for a source that has not been read().
    std::size_t length_up_to(std::size_t bound);
    // Whether the file's end has been read: length_up_to() then gave the
    // exact length.
    bool at_end() const { return file_ended_; }

    // The samples read as silence so far among the frames the limit keeps
    // (the file's frames that lie before it in time).
    const SampleFaults& faults() const { return faults_; }

private:
    bool refill();
    // Averages `count` frames of the file's channels into block_.
    void average_channels(const float* frames, std::size_t count);
    // Makes the `got` frames now in block_ the block to take from.
    bool start_block(std::size_t got);
    [[noreturn]] void conversion_failed(const std::exception& e) const;

    QString path_;
    SoundFileReader file_;
    int sr_;
    int file_sr_;
    int file_channels_;
    int channels_;
    std::unique_ptr<RateConverter> converter_;

    bool small_integers_ = false;  // read as floats (exact), see SoundFileReader
    std::vector<double> io_;       // one block as libsndfile gives it
    std::vector<float> io_float_;  // the same in 32-bit, when averaged
    std::vector<float> block_;     // the same, cleaned and shaped
    std::size_t block_frames_ = 0;
    std::size_t block_used_ = 0;
    std::size_t file_frames_ = 0;  // frames read from the file so far
    bool file_ended_ = false;
    std::size_t produced_ = 0;
    std::size_t limit_;
    std::size_t counted_limit_;    // file frames whose non-finite samples count
    std::stop_token stop_;
    SampleFaults faults_;
};

}  // namespace stemdesk
