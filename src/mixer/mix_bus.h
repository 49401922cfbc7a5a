#pragma once

// The stage between the mix of the rows and the sound card: the mixed
// frames play as they are (at 100 % and 0 semitones, bit for bit) or
// through one real-time stretcher for tempo and key, and the bus keeps
// track of which frame of the song each output frame plays. Song time
// stays song time: a loop, a seek and the position are in the song's
// frames; the tempo only changes how fast the output travels through them.
//
// A change between the plain and the stretched sound crossfades over a
// few milliseconds at the frame being played: no jump, no click. Changes
// of tempo or key while stretching are made inside the stretcher, which
// glides to them within its window.
//
// The bus keeps the last HISTORY_FRAMES mixed frames, so that each way can
// take over where the other is heard (the stretcher holds a window of
// frames it has taken but not yet played).
//
// One thread at a time; no locking (the engine calls it under its lock).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "audio/time_stretch.h"

namespace stemdesk {

class MixBus {
public:
    // What a source gave: `frames` frames of the song from `song_start` on
    // (a piece never spans a loop's jump). `ended`: the song has no more
    // (it then gives 0 frames); the stretcher's window is played out with
    // silence behind it.
    struct Piece {
        std::size_t frames = 0;
        std::int64_t song_start = 0;
        bool ended = false;
    };
    using Source = std::function<Piece(float* out, std::size_t frames)>;
    // Output frames [offset, offset + frames) play song frames from
    // `song_from` on, `song_step` song frames per output frame.
    using Spans = std::function<void(std::size_t offset, std::size_t frames, double song_from, double song_step)>;

    static constexpr std::size_t HISTORY_FRAMES = 1 << 15;
    // The crossfade between plain and stretched sound (~5 ms).
    static constexpr std::size_t FADE_FRAMES = 256;

    MixBus();
    ~MixBus();
    MixBus(const MixBus&) = delete;
    MixBus& operator=(const MixBus&) = delete;

    // Heard from the next produce() on.
    void set_ratios(StretchRatios ratios);
    StretchRatios ratios() const { return wanted_; }

    // Forgets all sound: the next output frame plays song frame `frame`.
    void restart(std::int64_t frame);
    // The song frame the next output frame plays.
    std::int64_t position() const;
    // The song frame that the output played `frames` output frames before
    // the next one (what a sound card that holds them plays now).
    std::int64_t position_before(std::int64_t frames) const;
    // Song frames per output frame: the tempo, 1 when plain.
    double song_step() const;

    // Writes up to `frames` output frames to `out` (frames × 2 floats) and
    // answers how many: fewer when `source` runs dry, and the position
    // then stays where the output stopped. `spans` learns which song time
    // each written frame plays.
    std::size_t produce(float* out, std::size_t frames, const Source& source, const Spans& spans);

private:
    struct Segment {
        std::int64_t stream_start;  // the frame of the bus's input stream
        std::int64_t song_start;    // the song frame it holds
    };

    std::size_t fetch(std::int64_t& cursor, float* out, std::size_t frames, const Source& source);
    double song_of(double stream) const;
    std::int64_t next_segment_start(double stream) const;
    std::size_t pull_stretched(float* out, std::size_t frames, const Source& source);
    std::size_t plain(float* out, std::size_t frames, const Source& source, const Spans& spans);
    std::size_t stretched(float* out, std::size_t frames, const Source& source, const Spans& spans);
    void start_stretching();
    void stop_stretching();

    StretchRatios wanted_;
    bool stretching_ = false;
    std::unique_ptr<LiveStretcher> stretcher_;

    std::vector<float> history_;       // ring of HISTORY_FRAMES stereo frames
    std::int64_t taken_ = 0;           // stream frames taken from the source
    std::deque<Segment> segments_;
    bool source_ended_ = false;

    std::int64_t plain_at_ = 0;        // the plain way's next stream frame
    std::int64_t feed_at_ = 0;         // the stretcher's next input frame
    double heard_ = 0.0;               // the stream frame the next output plays
    std::size_t fade_left_ = 0;        // frames of crossfade still to go
    std::int64_t fade_from_ = 0;       // while fading in the stretcher: the plain way's frame
    std::vector<float> scratch_;
    std::vector<float> other_;
};

}  // namespace stemdesk
