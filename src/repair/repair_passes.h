#pragma once

// The ducking repair as passes over the stem files, each reading them as
// streams in blocks, so that memory depends on the block size and the
// filters, not on the length of the audio or the number of processors:
//
// 1. common_length(): the common length, counted by reading the files (no
//    header is trusted);
// 2. analyse_kick(): the drums' kick statistics over that length (their
//    normalisation needs the whole drums before any gain), keeping the
//    filtered low end it computes on the way in a GuideSpill file;
// 3. repair_bands(): the gain drive from that file (or, should it not have
//    been written, from the drums again), and the stems, each through its
//    band filter and gain and straight into its output file.
//
// The results equal process_inverse_duck() on the whole signals to within
// rounding: the band filters' runs join as ZeroPhaseStream sets out, and
// drums at another rate are averaged to mono before they are converted
// rather than after (half the conversion; the guide differs by rounding).
// Every pass blocks; failures throw with a text that names the file
// concerned. The drums' two halves and every stem run on threads of their
// own (five at most, whatever the processor count), joined by queues of a
// few blocks; memory does not grow with the number of processors.

#include <QString>

#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "repair/duck_signal.h"
#include "repair/kick_envelope.h"
#include "audio/stem_source.h"

namespace stemdesk {

// The length every stem is cut to, and the file that sets it.
struct CommonLength {
    std::size_t frames = 0;
    QString shortest;
};

// Reads the files of fresh sources far enough to know the shortest of
// their lengths at the working rate. Files are read side by side; none is
// read much past the shortest one known so far.
CommonLength common_length(const std::vector<std::unique_ptr<StemSource>>& sources);

// The drums' kick guide (their filtered low end, 32-bit, one value per
// frame at the working rate) from the first run over them, kept for the
// second in a file of its own in `folder`, which is removed with this
// object: 4 bytes per frame on the disk instead of reading, converting and
// filtering the drums again. Should it fail to be written (a full disk),
// it is not used, and the second run works from the drums.
class GuideSpill {
public:
    explicit GuideSpill(const QString& folder);
    ~GuideSpill();
    GuideSpill(const GuideSpill&) = delete;
    GuideSpill& operator=(const GuideSpill&) = delete;

    // Appends values; a failure to write only makes the spill unusable.
    void append(std::span<const float> values);
    // Ends the writing of `expected` values; answers whether the spill
    // holds them all and can be read from its start.
    bool finish_writing(std::size_t expected);
    bool usable() const { return usable_; }
    // Reads the next values (fewer only at the end); throws with a text
    // that names the file when it cannot.
    std::size_t read(float* out, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    bool usable_ = false;
};

// What the first run over the drums finds.
struct KickAnalysis {
    KickStats stats;
    // The drums' samples read as silence within the common length.
    SampleFaults faults;
};

// The kick statistics of the drums' first `frames` frames at `sr` (mono);
// their guide goes into `spill` when one is given.
KickAnalysis analyse_kick(const QString& drums, int sr, std::size_t frames, std::stop_token stop = {},
                          GuideSpill* spill = nullptr);

// The gain drive's fixed parameters.
struct DriveShape {
    double gamma = 1.0;
    double attack_s = 0.01;
    double release_s = 0.12;
};

// One stem to repair: read from `source`, its band scaled by up to
// `excess` + 1 (gain_excess()), written as 24-bit WAV to `target` (through
// a temporary file, renamed when every stem is complete).
struct StemRepairJob {
    QString source;
    QString target;
    BandHz band;
    float excess = 0.0f;
};

// The longest zero-phase padding among the filters a repair of `jobs`
// runs: the common length must be longer than this.
std::size_t longest_padding(const std::vector<StemRepairJob>& jobs, int sr);

// The samples read as silence in each file, drums first, then the jobs.
using FaultCounts = std::vector<SampleFaults>;

// Repairs the jobs' first `frames` frames, driven by the drums' kick.
// `kick` is analyse_kick()'s result for the same drums and frames, and
// `spill` the one it filled, if any (read when usable()). A stop requested
// through `stop` (as in analyse_kick()) ends it with RepairStopped, its
// temporary files removed and no target touched.
FaultCounts repair_bands(const QString& drums, const std::vector<StemRepairJob>& jobs, int sr, std::size_t frames,
                         const KickAnalysis& kick, const DriveShape& shape, std::stop_token stop = {},
                         GuideSpill* spill = nullptr);

}  // namespace stemdesk
