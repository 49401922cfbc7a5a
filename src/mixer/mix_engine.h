#pragma once

// The mixer's playback engine, without any audio device: a worker thread
// decodes every row's files ahead of the play position into a queue of
// blocks, and pull() mixes the next frames from that queue with the
// current controls. pull() never waits for the disk: where nothing is
// decoded yet it gives silence and the position stays. So mute, solo,
// level and A/B act at the next pull, and A/B is gapless because both
// versions of a row are always decoded side by side.
//
// With a song kept beside the stems (MixerSong), the mix starts from the
// song and each row adds its change to it (see FileGains): untouched, the
// song plays as it is; the remainder is one row more, after the tracks'.
//
// The mix then goes through the bus (mixer/mix_bus), which changes its
// tempo and key with one stretcher for all rows; the metronome's clicks
// and the count-in are added after it, on the song's beats. Positions,
// seeks and loops are in the song's own frames whatever the tempo.
//
// Thread contract: pull() is called from one thread at a time (the audio
// device's); every other member may be called from any thread. All of them
// take one lock for a short while, never across file access.

#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/mix_format.h"
#include "audio/time_stretch.h"
#include "core/task.h"
#include "mixer/beat_grid.h"
#include "mixer/click_track.h"
#include "mixer/mix_bus.h"
#include "mixer/mix_rules.h"
#include "mixer/mixer_tracks.h"
#include "mixer/speed_trainer.h"

namespace stemdesk {

class StemStream;

class MixEngine {
public:
    // Opens every file of `tracks` (a file that cannot be opened plays as
    // silence, see open_error()) and starts decoding from frame 0.
    explicit MixEngine(QList<MixerTrack> tracks);
    // The same for the rows of `song`, with its song when it has one (a
    // song that cannot be opened leaves the rows to mix as their sum, and
    // says why as the remainder's open_error()).
    explicit MixEngine(MixerSong song);
    ~MixEngine();
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;

    const QList<MixerTrack>& tracks() const { return song_.tracks; }
    const MixerSong& song() const { return song_; }
    // The rows that have controls: the tracks, then the remainder's when
    // there is a song (MixerSong::remainder_row()).
    int row_count() const { return static_cast<int>(song_.row_count()); }
    // Why a file of row `row` could not be opened; empty when both play.
    QString open_error(int row) const;
    // Whether the original file of row `row` (not its repaired version)
    // could be opened.
    bool original_opened(int row) const;
    // The timeline's length in frames: the longest file of any row and
    // version (and the song), so that switching A/B never changes it.
    std::int64_t length() const { return length_; }

    // Of any row below row_count().
    StemControls controls(int row) const;
    std::vector<StemControls> all_controls() const;
    void set_controls(int row, const StemControls& controls);

    // The song frame the next frame pull() gives plays.
    std::int64_t position() const;
    // The song frame that pull() gave `output_frames` frames before the
    // next one (what an audio device holding them plays now); the position
    // during a count-in.
    std::int64_t position_before(std::int64_t output_frames) const;
    // Moves the play position (clamped to the timeline); the sound fades
    // in over a few milliseconds there.
    void seek(std::int64_t frame);

    // With a loop, playback that reaches its end goes on at its start;
    // playback from after it runs to the end of the timeline. Setting a
    // loop that does not hold the position moves the position to the
    // loop's start; otherwise what is decoded already stays in use. A range
    // of no frames (after clamping to the timeline) clears the loop.
    void set_loop(std::optional<FrameRange> loop);
    std::optional<FrameRange> loop() const;

    // True when the position has reached the end of the timeline.
    bool at_end() const;
    // Frames decoded and queued from the position on.
    std::int64_t ready_frames() const;
    // The first failure while decoding (a file that became unreadable);
    // that file then plays silence. Empty while none failed.
    QString stream_error() const;

    // Tempo and key, heard from the next pull() on (see MixBus).
    void set_ratios(StretchRatios ratios);
    StretchRatios ratios() const;

    // The trainer: from now on, the tempo is its start tempo, and each
    // pass round the loop (playback that goes on from the loop's end at its
    // start, not a seek) counts; the next tempo takes over where the song
    // goes on at the loop's start. None: the tempo stays where it is.
    void set_trainer(std::optional<SpeedTrainer> trainer);
    std::optional<SpeedTrainer> trainer() const;
    // Passes round the loop since the trainer was set.
    int trainer_passes() const;

    // The song's beats: for the click and the count-in (none: neither).
    void set_beat_grid(std::optional<BeatGrid> grid);
    std::optional<BeatGrid> beat_grid() const;
    void set_click(const ClickSettings& click);
    ClickSettings click() const;
    // The next pull()s give one bar of count-in clicks before the song goes
    // on from the position: BEATS_PER_BAR clicks at the song's tempo times
    // the playback tempo, the first one the accented, and the song on the
    // beat after the last, where the next bar's first click would be. The
    // bar is counted from where playback starts, not from the song's bar
    // lines, so a start inside a bar is counted in all the same. False
    // without a beat grid. A seek ends it.
    bool start_count_in();
    bool counting_in() const;

    // Writes the next `frames` stereo frames of the mix (frames × 2 floats,
    // unclipped) into `out` and moves the position on by the song frames
    // they play. Gain changes ramp over a few milliseconds.
    void pull(float* out, std::size_t frames);

private:
    struct Block {
        std::int64_t start = 0;
        std::size_t frames = 0;
        std::vector<float> data;  // voice after voice, BLOCK_FRAMES stereo frames each
    };
    struct Voice {
        int row = 0;            // -1: the song
        bool repaired = false;
        std::unique_ptr<StemStream> stream;  // worker's; null when it could not be opened or failed
        float gain = 0.0f;                   // pull's: the gain reached so far
    };

    struct CountIn {
        BeatGrid bar;  // the song's tempo, its downbeat where the count-in starts
        double at_s;   // the song time (before the position) the count-in plays
        double end_s;  // where it ends and the song goes on
    };

    MixBus::Piece take_mix(float* out, std::size_t frames, const FileGains& gains, bool& freed);
    void run_worker();
    void decode(Block& block, std::int64_t start, std::size_t frames, std::int64_t& decoded_at);
    // Where a block starting at `start` must end, and where playback goes
    // on after frame `end`; both under the lock.
    std::int64_t block_limit(std::int64_t start) const;
    std::int64_t next_start(std::int64_t end) const;
    void restart_at(std::int64_t frame);
    void keep_consistent_queue();
    FileGains file_gains_now() const;
    static float target_gain(const Voice& voice, const FileGains& gains);

    const MixerSong song_;
    const std::vector<RowKind> kinds_;
    std::vector<QString> open_errors_;
    std::vector<bool> originals_opened_;  // by row, as the constructor found them
    std::int64_t length_ = 0;
    std::vector<Voice> voices_;
    std::vector<std::unique_ptr<Block>> blocks_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block*> ready_;     // decoded, in play order
    std::vector<Block*> free_;
    std::size_t read_offset_ = 0;  // frames of ready_.front() already taken
    std::int64_t queue_at_ = 0;    // ready_.front()->start + read_offset_, or produce_at_ when none is ready
    std::int64_t produce_at_ = 0;  // where the next decoded block starts
    std::uint64_t plan_ = 0;       // bumped when produce_at_ is set from outside the worker
    std::optional<FrameRange> loop_;
    std::vector<StemControls> controls_;
    QString stream_error_;
    bool song_plays_ = false;  // the song opened and has not failed since
    MixBus bus_;
    ClickTrack clicks_;
    std::optional<BeatGrid> grid_;
    ClickSettings click_settings_;
    std::optional<CountIn> count_in_;
    std::optional<SpeedTrainer> trainer_;
    int trainer_passes_ = 0;
    std::int64_t taken_to_ = -1;  // the song frame after the last one take_mix() gave
    bool quit_ = false;
    std::optional<Task<void>> worker_;  // decodes ahead of playback
};

}  // namespace stemdesk
