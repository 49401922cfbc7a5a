/*
 * Runs practice playback of one song's rows: it owns the mix engine and the output that pulls from
 * it, and remembers how the song was set. open() builds both through open_rows(), then starts the
 * background searches; beats lead to a grid in set_grid(), and a grid to a chord search. Changes
 * by the user go to the engine first, are then signalled, and end in changed(), which has the
 * settings written a little later. Results of searches carry the generation they were started for
 * and are dropped when it has passed. The engine must outlive the output, so the output goes first
 * wherever both are replaced.
 */
#include "practice/mixer_session.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

#include "audio/mix_format.h"
#include "jobs/mixer_jobs.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "mixer/song_beats.h"
#include "session/drum_detail_kinds.h"
#include "mixer/song_remainder.h"
#include "session/song_record.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// Playback that has pulled to the end stops once the output has played out
// what it holds (its buffer is shorter than this).
constexpr int END_GRACE_MS = 250;
// A frame's time: the playhead within it of a line is on the line.
constexpr double FRAME_S = 1.0 / MIX_RATE;

// Empty parts and repeats fall out, the first of equal ones keeping its place: "a", "", "a", "b"
// gives "a" and "b" on two lines. Several rows failing for the same reason thus show it once.
QString joined(const QStringList& parts)
{
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.isEmpty() && !kept.contains(p))
            kept.append(p);
    }
    return kept.join(QLatin1Char('\n'));
}

}  // namespace

MixerSession::MixerSession(PlaybackOutputFactory output, QObject* parent)
    : QObject(parent), make_output_(std::move(output))
{
    // Qt needs the type registered to carry it in a queued signal from one thread to another.
    qRegisterMetaType<std::vector<ChordSpan>>();
    tick_timer_.setInterval(TICK_MS);
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(SAVE_DELAY_MS);
    connect(&tick_timer_, &QTimer::timeout, this, &MixerSession::tick);
    connect(&save_timer_, &QTimer::timeout, this, &MixerSession::save_settings);
    // An empty song, so that engine_ is there from the start: the other methods use it without a
    // check.
    open_rows({}, SongMixSettings{}, std::nullopt);
}

MixerSession::~MixerSession()
{
    // Jobs first, so that no result arrives while the rest is taken down.
    jobs_.stop_all_and_wait(JobTracker::TEARDOWN_LIMIT);
    // Writes a change still waiting for the save timer. It reads the rows from the engine, so it
    // has to come while that still stands.
    save_settings();
    tick_timer_.stop();
    output_.reset();  // stops the sound before the engine goes
}

// ---- The song ----

void MixerSession::open(const QList<MixerTrack>& tracks, const QString& song_folder, double song_start_s)
{
    open(MixerSong{tracks, QString(), {}}, song_folder, song_start_s);
}

// Two paths: the folder already open, with rows in the engine, keeps its transport and settings in
// memory; another song is read from its file and starts afresh.
void MixerSession::open(const MixerSong& song, const QString& song_folder, double song_start_s)
{
    const QList<MixerTrack>& tracks = song.tracks;
    song_start_s_ = song_start_s;
    if (song_folder == song_folder_ && engine_ && !engine_->tracks().isEmpty()) {
        // The same song with other rows: the transport stays, and so do the
        // rows that stay; rows that went keep what the file remembers (so
        // it is written first: a change a moment ago would go with them).
        save_settings();
        // Read before open_rows() replaces the engine these settings come from.
        const SongMixSettings kept = with_stored_rows(settings());
        const bool playing = is_playing();
        if (output_)
            output_->pause();
        // Taken after the pause, so that the output no longer pulls the engine onward.
        const std::int64_t position = engine_->position();
        // Compared before open_rows(), which sets beat_source_ for the new rows. The silent and
        // unreadable lists used here are still those of the rows before.
        const bool same_beat_source = beat_source_file(audible_of(tracks)) == beat_source_;
        const std::optional<BeatGrid> grid = engine_->beat_grid();
        open_rows(song, kept, position);
        // The new engine has no grid, so a grid from the same file is handed over, which also
        // starts a chord search on the new rows. Without one, as when the beat search was still
        // running, the search starts again: open_rows() made the old one's result stale.
        if (same_beat_source && grid && !beat_source_.isEmpty())
            set_grid(grid);
        else
            search_beats();
        search_key();  // the pitched rows may be others
        // The output is a new one and stands still; play() starts it, with a count-in if that is
        // on.
        if (playing)
            play();
        return;
    }
    // Before song_folder_ changes, or the old song's settings would be written into the new song's
    // folder.
    save_settings();
    if (output_)
        output_->pause();
    song_folder_ = song_folder;
    settings_problem_.clear();
    transient_status_.clear();
    SongMixSettings stored;
    // A missing or unreadable file gives the defaults; what went wrong is kept for the status.
    if (!song_folder.isEmpty())
        stored = read_mix_settings(mix_settings_path(song_folder), &settings_problem_).value_or(SongMixSettings{});
    open_rows(song, stored, std::nullopt);
    dirty_ = false;  // as read
    search_beats();
    search_key();
}

void MixerSession::open_rows(const MixerSong& song, const SongMixSettings& s, std::optional<std::int64_t> position)
{
    const QList<MixerTrack>& tracks = song.tracks;
    // Beat and key searches still running compare their number with this one and drop their
    // results.
    ++generation_;
    tick_timer_.stop();
    // Rows of their own: nothing to return to.
    const bool was_along = !playing_along_.isEmpty();
    playing_along_.clear();
    before_play_along_.clear();
    // The output was made on the old engine, so it must be gone before the next line destroys that
    // engine.
    output_.reset();
    engine_ = std::make_unique<MixEngine>(song);
    make_output();

    QStringList problems;
    unreadable_paths_.clear();
    for (int i = 0; i < row_count(); ++i) {
        StemControls c;
        // Found by name, not by position, so a row keeps its settings when others come or go
        // around it.
        const RowSettings* remembered = s.row_settings(row_name(i));
        if (remembered)
            c = remembered->controls;
        // A row with a repaired version plays it, as the song's list does,
        // unless the user chose the original there.
        const bool has_repaired = i < tracks.size() && tracks[i].has_repaired();
        // A row without a repaired version gets false whatever was remembered. With one, a
        // remembered false counts only if version_chosen is set; otherwise the repaired version
        // plays.
        c.repaired = has_repaired && (remembered && remembered->version_chosen ? c.repaired : true);
        engine_->set_controls(i, c);
        problems.append(engine_->open_error(i));
        if (i < tracks.size() && !engine_->original_opened(i))
            unreadable_paths_.append(tracks[i].original_path);
    }
    remainder_db_ = song.has_song() && !song_folder_.isEmpty() ? read_remainder_level(song_folder_) : std::nullopt;
    open_problems_ = joined(problems);
    // The file keeps the pitch in two parts: 2 semitones and −30 cents become 1.7 semitones, and
    // 90 % becomes a tempo of 0.9.
    engine_->set_ratios(StretchRatios{s.tempo_percent / 100.0, s.semitones + s.cents / 100.0}.clamped());
    engine_->set_click(s.click);
    trainer_plan_ = s.trainer.clamped();
    // The plan is kept but the trainer is off after opening; the old state is held back to be told
    // once all is in place.
    const bool was_training = training_;
    training_ = false;
    // Matches what the engine holds now, so that the next tell_ratios() does not take the opening
    // for a change and mark the settings as unsaved.
    shown_ratios_ = engine_->ratios();
    snap_ = s.snap_to_beats;
    // Set before the beat search starts, as its result takes this downbeat over the one it found.
    moved_downbeat_s_ = s.downbeat_s;
    if (s.loop_start_s && s.loop_end_s)
        engine_->set_loop(FrameRange{seconds_to_frames(*s.loop_start_s), seconds_to_frames(*s.loop_end_s)});
    // After the loop, because setting a loop can move the position (set_loop_frames() looks for
    // that too).
    if (position)
        engine_->seek(*position);
    silent_names_.clear();
    // The record names roles, the rows carry labels, so the roles are turned into labels to be
    // compared with row names.
    if (const std::optional<SongRecord> record = song_folder_.isEmpty() ? std::nullopt : read_song_record(song_folder_)) {
        for (const QString& role : record->silent)
            silent_names_.append(role_label(role));
    }
    // Needs silent_names_ and unreadable_paths_ filled for these rows, as audible_tracks() leaves
    // both out.
    beat_source_ = beat_source_file(audible_tracks());
    end_seen_.invalidate();

    // Signals come after all of the state above is set, so that a slot reading the session finds
    // the new song throughout.
    Q_EMIT song_opened();
    if (was_training)
        Q_EMIT trainer_changed();
    if (was_along)
        Q_EMIT play_along_changed();
    Q_EMIT ratios_changed();
    Q_EMIT click_changed();
    Q_EMIT snap_changed();
    Q_EMIT loop_changed();
    Q_EMIT playing_changed(false);
    emit_position();
    Q_EMIT status_changed();
}

// Without a factory, or when it gives no output, the session still opens and edits songs; play()
// then reports that nothing can be played.
void MixerSession::make_output()
{
    if (!make_output_)
        return;
    output_ = make_output_(*engine_);
    // The tick follows what the output reports, not what was asked of it, so it also stops when
    // playback ends by itself.
    connect(output_.get(), &PlaybackOutput::playing_changed, this, [this](bool playing) {
        if (playing)
            tick_timer_.start();
        else
            tick_timer_.stop();
        Q_EMIT playing_changed(playing);
    });
    connect(output_.get(), &PlaybackOutput::failed, this, &MixerSession::set_transient_status);
}

const QList<MixerTrack>& MixerSession::tracks() const
{
    return engine_->tracks();
}

int MixerSession::row_count() const
{
    return engine_->row_count();
}

const MixerSong& MixerSession::song() const
{
    return engine_->song();
}

bool MixerSession::is_remainder(int row) const
{
    return row >= 0 && row == engine_->song().remainder_row();
}

// This name is also the key under which the row's settings are stored, so changing it would lose
// what files remember.
QString MixerSession::row_name(int row) const
{
    if (is_remainder(row))
        return QStringLiteral("Remainder");
    return row >= 0 && row < tracks().size() ? tracks()[row].name : QString();
}

QString MixerSession::open_error(int row) const
{
    return engine_->open_error(row);
}

double MixerSession::length_s() const
{
    return frames_to_seconds(engine_->length());
}

// ---- Rows ----

QList<MixerTrack> MixerSession::audible_of(const QList<MixerTrack>& tracks) const
{
    // Searches listen to these rows alone: a stem recorded as silent or one whose original did not
    // open would tell them nothing.
    QList<MixerTrack> audible;
    for (const MixerTrack& t : tracks) {
        if (!silent_names_.contains(t.name) && !unreadable_paths_.contains(t.original_path))
            audible.append(t);
    }
    return audible;
}

QList<MixerTrack> MixerSession::audible_tracks() const
{
    return audible_of(engine_->tracks());
}

StemControls MixerSession::controls(int row) const
{
    return engine_->controls(row);
}

std::vector<StemControls> MixerSession::all_controls() const
{
    return engine_->all_controls();
}

// Mute, solo, level and version all come through here. Controls equal to the engine's end the
// call, so nothing is signalled or saved for them.
void MixerSession::set_controls(int row, const StemControls& controls)
{
    if (row < 0 || row >= row_count())
        return;
    StemControls c = controls;
    // Asking for a repaired version the row lacks becomes the original, before the comparison
    // below.
    c.repaired = c.repaired && row < tracks().size() && tracks()[row].has_repaired();
    if (c == engine_->controls(row))
        return;
    engine_->set_controls(row, c);
    Q_EMIT row_changed(row);
    changed();
}

void MixerSession::set_mute(int row, bool on)
{
    StemControls c = controls(row);
    c.mute = on;
    set_controls(row, c);
}

void MixerSession::set_solo(int row, bool on)
{
    StemControls c = controls(row);
    c.solo = on;
    set_controls(row, c);
}

void MixerSession::set_level(int row, double db)
{
    StemControls c = controls(row);
    c.level_db = std::clamp(db, LEVEL_MIN_DB, LEVEL_MAX_DB);
    set_controls(row, c);
}

void MixerSession::set_repaired(int row, bool on)
{
    StemControls c = controls(row);
    c.repaired = on;
    set_controls(row, c);
}

bool MixerSession::silent(int row) const
{
    return row >= 0 && row < tracks().size() && silent_names_.contains(tracks()[row].name);
}

// Worked out from the controls of all rows, since whether one is heard depends on the whole mix
// and not on its own mute alone.
bool MixerSession::heard(int row) const
{
    const std::vector<float> gains = effective_gains(engine_->all_controls());
    return row >= 0 && static_cast<std::size_t>(row) < gains.size() && gains[static_cast<std::size_t>(row)] > 0.0f;
}

// ---- Transport ----

bool MixerSession::is_playing() const
{
    return output_ && output_->is_playing();
}

void MixerSession::play()
{
    if (is_playing())
        return;
    if (!output_) {
        set_transient_status(QStringLiteral("No audio output: nothing can be played."));
        return;
    }
    // Playing from the end would give nothing, so it starts over: from the loop's start if there
    // is one, else from the song's.
    if (engine_->at_end())
        engine_->seek(engine_->loop() ? engine_->loop()->start : 0);
    end_seen_.invalidate();
    // After the seek, so that the count-in belongs to the place playback starts from.
    if (engine_->click().count_in)
        engine_->start_count_in();
    // An older message goes only once the output has really started.
    if (output_->play() && !transient_status_.isEmpty()) {
        transient_status_.clear();
        Q_EMIT status_changed();
    }
}

void MixerSession::pause()
{
    if (!is_playing())
        return;
    output_->pause();
    emit_position();
}

void MixerSession::toggle_play()
{
    if (is_playing())
        pause();
    else
        play();
}

// Unlike pause(), goes back to the loop's or the song's start, also when nothing is playing.
// tick() calls it at the end of the song.
void MixerSession::stop()
{
    if (output_)
        output_->pause();
    const std::optional<FrameRange> loop = engine_->loop();
    engine_->seek(loop ? loop->start : 0);
    end_seen_.invalidate();
    emit_position();
}

// While playing, the engine is ahead of the ear by what the output still holds, so the output's
// own position counts; at rest the engine's does.
double MixerSession::playhead_s() const
{
    return frames_to_seconds(is_playing() ? output_->heard_position() : engine_->position());
}

// Targets before the start or past the end land on the nearer of the two, so the step methods need
// no limits of their own.
void MixerSession::seek(double seconds)
{
    engine_->seek(seconds_to_frames(std::clamp(seconds, 0.0, length_s())));
    end_seen_.invalidate();
    emit_position();
}

void MixerSession::step_beats(int beats)
{
    const double here = playhead_s();
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid) {
        // Without a grid a beat is a whole second: from 3.4 s one step forward goes to 4 s, one
        // back to 3 s.
        seek((beats > 0 ? std::floor(here + FRAME_S) : std::ceil(here - FRAME_S)) + beats);
        return;
    }
    // From the beat at (or just before) the playhead, so that a step from
    // between two beats lands on the next one in that direction. Within a
    // frame of a beat is on it: a beat's time rounds to a frame.
    const double at = grid->beats_at(here);
    // One frame as a fraction of a beat. Standing on beat 8 may read as 7.99999; adding this
    // before the floor gives 8, so a step goes to 9. Without it the floor would be 7 and the step
    // would end where it began.
    const double on = FRAME_S / grid->beat_seconds();
    const double from = beats > 0 ? std::floor(at + on) : std::ceil(at - on);
    seek(grid->time_of_beat(from + beats));
}

void MixerSession::step_bars(int bars)
{
    const double here = playhead_s();
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid) {
        // Without a grid a bar is four seconds: from 3.4 s one bar forward goes to 7 s, one back
        // to 0 s.
        seek((bars > 0 ? std::floor(here + FRAME_S) : std::ceil(here - FRAME_S)) + 4.0 * bars);
        return;
    }
    // The same steps as for beats, counted in bars and turned back into beats for the seek.
    const double at = grid->beats_at(here) / BeatGrid::BEATS_PER_BAR;
    const double on = FRAME_S / grid->bar_seconds();
    const double from = bars > 0 ? std::floor(at + on) : std::ceil(at - on);
    seek(grid->time_of_beat((from + bars) * BeatGrid::BEATS_PER_BAR));
}

void MixerSession::tick()
{
    emit_position();
    if (training_)
        tell_ratios();  // the trainer's step at a loop's end
    // Asked for on each tick, but told only when it differs from the message shown, so a lasting
    // failure does not signal over and over.
    const QString failure = engine_->stream_error();
    if (!failure.isEmpty() && transient_status_ != failure)
        set_transient_status(failure);
    if (!engine_->at_end()) {
        end_seen_.invalidate();
        return;
    }
    // The first tick at the end starts the clock; a later one that finds END_GRACE_MS gone by
    // stops playback. Leaving the end in between, by a seek for instance, starts the wait anew.
    if (!end_seen_.isValid())
        end_seen_.start();
    else if (end_seen_.elapsed() >= END_GRACE_MS)
        stop();
}

void MixerSession::emit_position()
{
    Q_EMIT position_changed(playhead_s());
}

// ---- Loop ----

std::optional<TimeSpan> MixerSession::loop() const
{
    const std::optional<FrameRange> loop = engine_->loop();
    if (!loop)
        return std::nullopt;
    return TimeSpan{frames_to_seconds(loop->start), frames_to_seconds(loop->end)};
}

double MixerSession::snapped(double seconds) const
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    return grid && snap_ ? grid->nearest_beat(seconds) : seconds;
}

void MixerSession::select_loop(double start_s, double end_s)
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (grid && snap_) {
        // To a chord change within a beat, else to the nearest beat.
        const auto snap = [&](double t) {
            // A chord change no more than one beat away wins over the nearest beat.
            return nearest_chord_change(chords_, t, grid->beat_seconds()).value_or(grid->nearest_beat(t));
        };
        start_s = snap(start_s);
        // Both ends may snap to one point; the loop then still gets one beat. With beats of 0.5 s,
        // two ends at 10.0 s give 10.0 to 10.5 s.
        end_s = std::max(snap(end_s), start_s + grid->beat_seconds());
    }
    set_loop(start_s, end_s);
}

void MixerSession::set_loop(double start_s, double end_s)
{
    set_loop_frames(std::pair{start_s, end_s});
}

// Sets a loop, or clears it when given none. Ends before the song's start are moved to 0.
void MixerSession::set_loop_frames(std::optional<std::pair<double, double>> seconds)
{
    const std::optional<FrameRange> before = engine_->loop();
    const std::int64_t position_before = engine_->position();
    if (seconds)
        engine_->set_loop(FrameRange{seconds_to_frames(std::max(seconds->first, 0.0)),
                                     seconds_to_frames(std::max(seconds->second, 0.0))});
    else
        engine_->set_loop(std::nullopt);
    // Compared with what the engine now holds, not with what was asked, as two different requests
    // may come to the same frames.
    if (engine_->loop() == before)
        return;
    Q_EMIT loop_changed();
    if (engine_->position() != position_before)
        emit_position();
    changed();
}

// Keeps the loop's end if it lies after the playhead, else takes the song's end: with a loop of 10
// to 20 s, pressing at 25 s loops from 25 s to the end.
void MixerSession::set_loop_start_here()
{
    const double here = snapped(playhead_s());
    const std::optional<TimeSpan> span = loop();
    set_loop(here, span && span->end > here ? span->end : length_s());
}

// The mirror of the start: with a loop of 10 to 20 s, pressing at 5 s gives 0 to 5 s.
void MixerSession::set_loop_end_here()
{
    const double here = snapped(playhead_s());
    const std::optional<TimeSpan> span = loop();
    set_loop(span && span->start < here ? span->start : 0.0, here);
}

void MixerSession::loop_bars(int bars)
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid || bars <= 0)
        return;
    double start = grid->nearest_bar(playhead_s());
    // The grid runs on before the song. With bars of 2 s and a downbeat at 1.5 s, the bar nearest
    // to 0.2 s is at −0.5 s, so the loop starts one bar later, at 1.5 s.
    if (start < 0.0)
        start += grid->bar_seconds();
    set_loop(start, start + bars * grid->bar_seconds());
}

void MixerSession::clear_loop()
{
    set_loop_frames(std::nullopt);
}

// ---- Tempo and key ----

StretchRatios MixerSession::ratios() const
{
    return engine_->ratios();
}

void MixerSession::set_ratios(StretchRatios ratios)
{
    ratios = ratios.clamped();
    // Whole cents: what the key control shows and the file keeps.
    ratios.semitones = std::round(ratios.semitones * 100.0) / 100.0;
    if (ratios == engine_->ratios())
        return;
    // A tempo of the user's own ends the trainer; a key leaves it on.
    if (training_ && ratios.tempo != engine_->ratios().tempo)
        set_training(false);
    // After the trainer has been turned off, so that the user's tempo is what the engine is left
    // with.
    engine_->set_ratios(ratios);
    tell_ratios();
}

void MixerSession::step_tempo(int steps)
{
    StretchRatios r = ratios();
    const double percent = r.tempo * 100.0;
    // Goes to the next multiple of the step rather than adding to an odd tempo: with a step of 5
    // %, 83 % goes up to 85 % and down to 80 %. The 1e-9 keeps a tempo already on a multiple from
    // counting as just beside it through binary rounding.
    const double next = steps > 0 ? std::floor(percent / TEMPO_STEP_PERCENT + 1e-9) + steps
                                  : std::ceil(percent / TEMPO_STEP_PERCENT - 1e-9) + steps;
    r.tempo = next * TEMPO_STEP_PERCENT / 100.0;
    set_ratios(r);
}

void MixerSession::step_semitones(int steps)
{
    StretchRatios r = ratios();
    // Semitones stay within the control's ±12, the cents as they were.
    const double moved = r.semitones + steps;
    // A step too far is refused whole instead of being cut, which would change the cents: 11.7
    // plus 1 rounds to 13 and stays at 11.7, while 11.3 plus 1 rounds to 12 and passes.
    if (std::abs(std::round(moved)) > 12.0)
        return;
    r.semitones = moved;
    set_ratios(r);
}

void MixerSession::step_cents(int steps)
{
    StretchRatios r = ratios();
    // Cents run on across a semitone: with a step of 10, 0.95 becomes 1.05, which settings()
    // splits into 1 semitone and 5 cents.
    r.semitones += steps * CENT_STEP / 100.0;
    set_ratios(r);
}

// ---- Beats ----

void MixerSession::search_beats()
{
    beat_stop_.request_stop();  // a search for the rows before: its result is not wanted
    beats_pending_ = false;
    // The old grid goes at once, and the chords counted on it too, so nothing of the rows before
    // shows during the search.
    set_grid(std::nullopt);
    if (engine_->tracks().isEmpty())
        return;
    // A search for rows that have gone since reports nothing.
    const int generation = generation_;
    // Set after set_grid(), whose signal still went out with no search pending; the signal at the
    // end of this method tells that one is.
    beats_pending_ = true;
    beat_stop_ = jobs_.start<BeatSearchWorker>(
        this, beat_thread_, beat_worker_, BeatSearchConfig{audible_tracks()}, [](int, const QString&) {},
        [this, generation](bool found, double bpm, double downbeat_s, double confidence) {
            if (generation != generation_)
                return;
            beats_pending_ = false;
            std::optional<BeatGrid> grid;
            if (found) {
                // The user's downbeat is sure; the music's as sure as it sounded.
                grid = BeatGrid{bpm, moved_downbeat_s_.value_or(downbeat_s)};
                grid->downbeat_confidence = moved_downbeat_s_ ? 1.0 : confidence;
            }
            set_grid(grid);
        },
        [this, generation](const QString& reason) {
            if (generation != generation_)
                return;
            beats_pending_ = false;
            set_grid(std::nullopt);
            if (reason != QLatin1String("Cancelled"))
                set_transient_status(QStringLiteral("No beats found: ") + reason);
        });
    Q_EMIT beats_changed();
}

// Found, handed over and moved grids all come through here, and so does having none, which clears
// the chords.
void MixerSession::set_grid(std::optional<BeatGrid> grid)
{
    engine_->set_beat_grid(grid);
    Q_EMIT beats_changed();
    emit_position();
    search_chords();  // the spans are counted in the grid's beats
}

void MixerSession::search_chords()
{
    chord_stop_.request_stop();  // a search on the grid before: its result is not wanted
    chords_pending_ = false;
    // With no grid to search on, listeners are told only if there were chords to take away.
    const bool had = !chords_.empty();
    chords_.clear();
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid || engine_->tracks().isEmpty()) {
        if (had)
            Q_EMIT chords_changed();
        return;
    }
    // Has a counter of its own, as moving the downbeat starts a new search on the same rows, where
    // generation_ stays as it was.
    const int generation = ++chord_generation_;
    chords_pending_ = true;
    chord_stop_ = jobs_.start<ChordSearchWorker>(
        this, chord_thread_, chord_worker_, ChordSearchConfig{audible_tracks(), *grid}, [](int, const QString&) {},
        [this, generation](const std::vector<ChordSpan>& spans) {
            if (generation != chord_generation_)
                return;
            chords_pending_ = false;
            chords_ = spans;
            Q_EMIT chords_changed();
        },
        [this, generation](const QString&) {
            // A failed search leaves the song without chords, cleared above, and unlike the beat
            // search puts nothing in the status.
            if (generation != chord_generation_)
                return;
            chords_pending_ = false;
            Q_EMIT chords_changed();
        });
    Q_EMIT chords_changed();
}

std::optional<BeatGrid> MixerSession::beat_grid() const
{
    return engine_->beat_grid();
}

std::optional<double> MixerSession::playing_bpm() const
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid)
        return std::nullopt;
    // The grid is in the song's own time, so the tempo scales it: 120 bpm played at 0.7 is 84 bpm.
    return grid->bpm * engine_->ratios().tempo;
}

void MixerSession::move_downbeat_here()
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid)
        return;
    const BeatGrid moved = grid->with_downbeat_near(playhead_s());
    // Kept apart from the grid, so that it outlasts a new beat search, which puts it in place of
    // the downbeat found, and is what the settings store.
    moved_downbeat_s_ = moved.downbeat_s;
    if (moved == *grid)
        return;
    set_grid(moved);
    changed();
}

// ---- Key ----

void MixerSession::search_key()
{
    key_stop_.request_stop();  // a search for the rows before: its result is not wanted
    key_.reset();
    key_pending_ = false;
    if (engine_->tracks().isEmpty()) {
        Q_EMIT key_changed();
        return;
    }
    // The rows' generation is enough here, as the key is searched anew only after rows are opened.
    const int generation = generation_;
    key_pending_ = true;
    key_stop_ = jobs_.start<KeySearchWorker>(
        this, key_thread_, key_worker_, KeySearchConfig{audible_tracks()}, [](int, const QString&) {},
        [this, generation](bool found, int tonic, bool minor, double confidence) {
            if (generation != generation_)
                return;
            key_pending_ = false;
            key_ = found ? std::optional<SongKey>(SongKey{tonic, minor, confidence}) : std::nullopt;
            Q_EMIT key_changed();
        },
        [this, generation](const QString&) {
            if (generation != generation_)
                return;
            key_pending_ = false;
            key_.reset();
            Q_EMIT key_changed();
        });
    Q_EMIT key_changed();
}

std::optional<SongKey> MixerSession::sounding_key() const
{
    if (!key_)
        return std::nullopt;
    // Moved by whole semitones, the nearest ones: at 1.7 the key is named two semitones up, at 0.4
    // it keeps its name.
    return transposed(*key_, static_cast<int>(std::lround(engine_->ratios().semitones)));
}

// ---- Click, count-in, snap ----

ClickSettings MixerSession::click() const
{
    return engine_->click();
}

void MixerSession::set_click(const ClickSettings& click)
{
    ClickSettings c = click;
    c.click_db = std::clamp(c.click_db, CLICK_MIN_DB, CLICK_MAX_DB);
    c.count_in_db = std::clamp(c.count_in_db, CLICK_MIN_DB, CLICK_MAX_DB);
    // Compared after clamping, so pushing a level past its limit again changes nothing and saves
    // nothing.
    if (c == engine_->click())
        return;
    engine_->set_click(c);
    Q_EMIT click_changed();
    changed();
}

void MixerSession::set_snap(bool snap)
{
    if (snap == snap_)
        return;
    snap_ = snap;
    Q_EMIT snap_changed();
    changed();
}

// ---- Speed trainer ----

void MixerSession::set_trainer_plan(const SpeedTrainer& plan)
{
    // Clamped before comparing, so that the plan held and saved is always one the trainer can run.
    const SpeedTrainer p = plan.clamped();
    if (p == trainer_plan_)
        return;
    trainer_plan_ = p;
    if (training_)
        engine_->set_trainer(trainer_plan_);  // again from its start
    Q_EMIT trainer_changed();
    changed();
    // Starting the trainer again may have changed the engine's tempo.
    tell_ratios();
}

// Being on is not stored: settings() keeps the plan, and open_rows() turns the trainer off.
void MixerSession::set_training(bool on)
{
    if (on == training_)
        return;
    training_ = on;
    engine_->set_trainer(on ? std::optional<SpeedTrainer>(trainer_plan_) : std::nullopt);
    Q_EMIT trainer_changed();
    tell_ratios();
}

int MixerSession::trainer_passes() const
{
    return engine_->trainer_passes();
}

// The engine's ratios may change by the user's hand or by the trainer inside the engine. Comparing
// with the last ones told catches both, and signals once. It also marks the settings as changed,
// so a tempo the trainer has reached is saved as the song's.
void MixerSession::tell_ratios()
{
    if (engine_->ratios() == shown_ratios_)
        return;
    shown_ratios_ = engine_->ratios();
    Q_EMIT ratios_changed();
    changed();
}

// ---- Play along ----

namespace {

// Whether row `name` is part of `role`: its own row, and for the drums
// the drum details too (a drummer playing along hears no kick either).
bool row_plays(const QString& name, const QString& role)
{
    if (name == role_label(role))
        return true;
    if (role != QLatin1String("drums"))
        return false;
    return std::any_of(DRUM_DETAIL_KINDS.begin(), DRUM_DETAIL_KINDS.end(),
                       [&](const DrumDetailKind& kind) { return name == kind.label; });
}

}  // namespace

QStringList MixerSession::play_along_roles() const
{
    QStringList roles;
    // Offers just the roles this song has a row for, in the order of PLAY_ALONG_ROLES.
    for (const QString& role : PLAY_ALONG_ROLES) {
        const QList<MixerTrack>& rows = engine_->tracks();
        if (std::any_of(rows.begin(), rows.end(), [&](const MixerTrack& t) { return t.name == role_label(role); }))
            roles.append(role);
    }
    return roles;
}

void MixerSession::play_along(const QString& role, bool click)
{
    // Asked before stop_playing_along() clears the role. Choosing the role already on thus turns
    // it off.
    const bool again = role == playing_along_;
    // Going from one role to another first brings back the user's mix; otherwise the copy below
    // would hold the first role's mutes and they would stay for good.
    if (!playing_along_.isEmpty())
        stop_playing_along();
    if (again || !play_along_roles().contains(role))
        return;
    before_play_along_ = engine_->all_controls();
    click_before_play_along_ = engine_->click();
    // Set before the first mute, so that settings() already gives the mix to return to and not the
    // muted one.
    playing_along_ = role;
    for (int i = 0; i < row_count(); ++i) {
        if (row_plays(row_name(i), role))
            set_mute(i, true);
    }
    ClickSettings c = engine_->click();
    // The count-in always comes with playing along, the click only if asked for.
    c.count_in = true;
    c.click = click;
    set_click(c);
    Q_EMIT play_along_changed();
}

void MixerSession::stop_playing_along()
{
    if (playing_along_.isEmpty())
        return;
    playing_along_.clear();
    // All rows go back to the copy, so levels or solos changed while playing along are undone with
    // the mutes; the click settings likewise.
    for (int i = 0; i < row_count() && static_cast<std::size_t>(i) < before_play_along_.size(); ++i)
        set_controls(i, before_play_along_[static_cast<std::size_t>(i)]);
    set_click(click_before_play_along_);
    before_play_along_.clear();
    Q_EMIT play_along_changed();
}

// ---- Settings ----

SongMixSettings MixerSession::settings() const
{
    SongMixSettings s;
    const StretchRatios r = engine_->ratios();
    s.tempo_percent = r.tempo * 100.0;
    // Split from whole cents to the nearest semitone: 1.7 is 170 cents, so 2 semitones and −30
    // cents. The cents stay within −50 to 50.
    const auto cents_total = static_cast<int>(std::lround(r.semitones * 100.0));
    s.semitones = static_cast<int>(std::lround(cents_total / 100.0));
    s.cents = cents_total - 100 * s.semitones;
    if (const std::optional<TimeSpan> span = loop()) {
        s.loop_start_s = span->start;
        s.loop_end_s = span->end;
    }
    // Holds a downbeat the user placed, not one the search found, so that a later search stays
    // free to find its own.
    s.downbeat_s = moved_downbeat_s_;
    s.snap_to_beats = snap_;
    s.trainer = trainer_plan_;
    // Playing along is for now: the song keeps the mix it returns to.
    const bool along = !playing_along_.isEmpty();
    s.click = along ? click_before_play_along_ : engine_->click();
    const QList<MixerTrack>& rows = engine_->tracks();
    for (int i = 0; i < row_count(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        const StemControls c = along && row < before_play_along_.size() ? before_play_along_[row] : engine_->controls(i);
        s.rows.append({row_name(i), c, i < rows.size() && rows[i].has_repaired()});
    }
    return s;
}

void MixerSession::save_settings()
{
    // Also called directly, so a timer still running would otherwise fire again for the same
    // change.
    save_timer_.stop();
    if (!dirty_ || song_folder_.isEmpty())
        return;
    const QString before = settings_problem_;
    try {
        // The rows the song had before and lacks now keep their settings.
        write_mix_settings(mix_settings_path(song_folder_), with_stored_rows(settings()));
        // Cleared only after the write has gone through: when it throws, the change stays marked
        // and the next save tries again.
        dirty_ = false;
        settings_problem_.clear();
    } catch (const std::exception& e) {
        settings_problem_ = QString::fromUtf8(e.what());
    }
    if (settings_problem_ != before)
        Q_EMIT status_changed();
}

// The rows in `s` win; the file only adds names that `s` lacks. With Bass in `s` and Bass and
// Piano in the file, the result has the Bass of `s` and the file's Piano. A file that cannot be
// read adds nothing.
SongMixSettings MixerSession::with_stored_rows(SongMixSettings s) const
{
    if (song_folder_.isEmpty())
        return s;
    const std::optional<SongMixSettings> stored = read_mix_settings(mix_settings_path(song_folder_));
    for (const RowSettings& r : stored ? stored->rows : QList<RowSettings>{}) {
        if (!s.row(r.name))
            s.rows.append(r);
    }
    return s;
}

void MixerSession::changed()
{
    dirty_ = true;
    // Starting a running timer begins its wait again, so a dragged fader is written once,
    // SAVE_DELAY_MS after its last move.
    if (!song_folder_.isEmpty())
        save_timer_.start();
}

// ---- Status ----

QString MixerSession::status() const
{
    return joined({open_problems_, transient_status_, settings_problem_});
}

// One message at a time, the newest replacing the one before. It lasts until playback starts or
// another song is opened.
void MixerSession::set_transient_status(const QString& text)
{
    if (text == transient_status_)
        return;
    transient_status_ = text;
    Q_EMIT status_changed();
}

// ---- Export ----

QString MixerSession::suggested_export_name(const QString& extension) const
{
    const QList<MixerTrack>& rows = engine_->tracks();
    // Stems opened without a song folder take the name of the folder the first one lies in: for
    // /music/Song/bass.flac that is "Song".
    const QString folder = !song_folder_.isEmpty() ? song_folder_
                           : rows.isEmpty()        ? QString()
                                                   : QFileInfo(rows.first().original_path).path();
    // Qualified, because this method has the same name and would hide the free function.
    return stemdesk::suggested_export_name(QFileInfo(folder).fileName(), rows, engine_->all_controls(),
                                           engine_->ratios(), extension);
}

bool MixerSession::start_export(const QString& path, ExportScope scope)
{
    // One export at a time: a second one is refused, and the caller told so by the result.
    if (exporting())
        return false;
    const std::optional<FrameRange> loop = engine_->loop();
    // Asking for the loop when none is set exports the whole song.
    const FrameRange range = scope == ExportScope::loop_only && loop ? *loop : FrameRange{0, engine_->length()};
    const ClickSettings click = engine_->click();
    // Takes the controls from the engine, so the mutes of playing along are in the export. The
    // click goes in if it is on; the count-in is not passed on.
    MixExportConfig config{path, engine_->song(), engine_->all_controls(), range,
                           RenderSettings{engine_->ratios(), engine_->beat_grid(), click.click, click.click_db}};
    export_pending_ = true;
    jobs_.start<MixExportWorker>(
        this, export_thread_, export_worker_, std::move(config),
        [this, path](int percent, const QString&) { Q_EMIT export_progress(path, percent); },
        [this, path](const QString& written, bool complete, const QStringList& notices) {
            // An export that ended early is told as "Cancelled", under the path that was asked
            // for.
            export_pending_ = false;
            if (complete)
                Q_EMIT export_finished(written, QString(), notices);
            else
                Q_EMIT export_finished(path, QStringLiteral("Cancelled"), {});
        },
        [this, path](const QString& error) {
            export_pending_ = false;
            Q_EMIT export_finished(path, error, {});
        });
    Q_EMIT export_progress(path, 0);
    return true;
}

}  // namespace stemdesk
