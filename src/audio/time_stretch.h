#pragma once

// The one wrapper around Rubber Band: tempo and key changes of stereo
// 32-bit frames (left, right interleaved), in real time for playback and
// offline for a file. Tempo is the speed of travel (0.8 plays at 80 %,
// 1.25× as long); the key is moved in semitones (fractions are cents).
// One object per stream and thread; failures throw std::runtime_error.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

namespace stemdesk {

inline constexpr double MIN_TEMPO = 0.5;
inline constexpr double MAX_TEMPO = 1.5;
inline constexpr double MAX_TRANSPOSE = 12.5;  // semitones either way, cents included

struct StretchRatios {
    double tempo = 1.0;
    double semitones = 0.0;

    // Plays the input as it is: no stretcher is needed.
    bool is_identity() const { return tempo == 1.0 && semitones == 0.0; }
    // Clamped into the ranges above; NaN gives the identity's value.
    StretchRatios clamped() const;
    friend bool operator==(const StretchRatios&, const StretchRatios&) = default;
};

// Real-time stretching: ratios may change between calls and are heard a
// window later (about 30 ms), without a break.
class LiveStretcher {
public:
    LiveStretcher(int rate, StretchRatios ratios);
    ~LiveStretcher();
    LiveStretcher(const LiveStretcher&) = delete;
    LiveStretcher& operator=(const LiveStretcher&) = delete;

    StretchRatios ratios() const { return ratios_; }
    void set_ratios(StretchRatios ratios);

    // Forgets all audio and starts a new stream whose output lines up with
    // the next frame fed: `lead_in` (the `lead_frames` frames just before
    // it, fewer or none where there are none) fills the stretcher's window
    // instead of silence, and the output they make is dropped.
    void restart(const float* lead_in, std::size_t lead_frames);
    // The most lead-in frames restart() takes.
    std::size_t lead_in_frames() const;

    // Input frames that make more output available; feed() takes at most
    // MAX_FEED_FRAMES frames at a time.
    std::size_t input_wanted() const;
    static constexpr std::size_t MAX_FEED_FRAMES = 4096;
    void feed(const float* frames, std::size_t count);

    std::size_t available() const;
    // Writes up to `count` output frames to `out`; answers how many.
    std::size_t take(float* out, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    StretchRatios ratios_;
};

// Gives the next up to `frames` input frames into `out` and answers how
// many (0 at the end of the input).
using FrameSource = std::function<std::size_t(float* out, std::size_t frames)>;
// Takes output frames.
using FrameSink = std::function<void(const float* frames, std::size_t count)>;

// Offline stretching (Rubber Band's best quality: it studies the whole
// input first, then stretches it): `open_pass` is called twice and each
// time answers a source of the same `input_frames` frames from their
// start. Hands round(input_frames ÷ tempo) frames to `sink` in blocks;
// memory stays a few blocks whatever the length. Returns false when a
// stop was requested through `stop` (the sink then got part of it).
bool stretch_offline(int rate, StretchRatios ratios, std::size_t input_frames,
                     const std::function<FrameSource()>& open_pass, const FrameSink& sink,
                     std::stop_token stop = {});

// stretch_offline() in parts side by side, one stretcher each, on up to
// `threads` threads (0: usable_cores()), taken in order: the input is cut
// at `seams` (input frames, increasing, each at least MIN_STRETCH_PART_S
// of input from the next, the start and the end), each part is stretched
// from PART_LEAD_IN_S before its seam's crossfade to PART_RUN_ON_S past
// its end, and the parts are joined in the output by a crossfade of
// SEAM_FADE_FRAMES that ends on each seam (output frame
// round(seam ÷ tempo)), led by the two parts' level so that it holds (two
// stretchers give the same sound with phases of their own, which a plain
// crossfade would partly cancel). The output is
// what stretch_offline() gives in length and place; without seams it is
// stretch_offline(). `open_at(from)` answers a source from input frame
// `from` on; it is called once or twice per part, on the part's thread,
// and must read nothing it shares with another part without a lock. The
// sink is called on the calling thread, in order, while the parts are
// stretched. Each part's output goes through an unnamed temporary file in
// temp_dir() (8 bytes a stereo frame; one part's worth at most waits
// there per thread beyond the one being handed on, and each file goes once
// handed on), so memory is a few blocks per part besides each stretcher's
// own. Throws std::invalid_argument for seams out of order or too close,
// std::runtime_error when a temporary file fails, and what the source
// throws.
inline constexpr double MIN_STRETCH_PART_S = 4.0;
inline constexpr double PART_LEAD_IN_S = 0.25;
inline constexpr double PART_RUN_ON_S = 0.25;
inline constexpr std::size_t SEAM_FADE_FRAMES = 4096;
bool stretch_offline_in_parts(int rate, StretchRatios ratios, std::size_t input_frames,
                              std::span<const std::size_t> seams,
                              const std::function<FrameSource(std::size_t from)>& open_at, const FrameSink& sink,
                              std::stop_token stop = {}, std::size_t threads = 0);

// The number of output frames of `input_frames` frames at `tempo`.
std::size_t stretched_frames(std::size_t input_frames, double tempo);

}  // namespace stemdesk
