#pragma once

// The Mixer's song and everything done with it, without a widget: the
// rows and their controls, the transport, the loop, tempo and key, the
// beat grid with its first downbeat, the click and the count-in, the
// song's settings file (stemdesk-mix.json), and the beat search and the
// export as jobs. It owns the engine and, through a factory, the output
// that plays it. Views render it and change it only through its
// operations; each operation signals each change once.
//
// Times are seconds of the stems' timeline (frame 0 of the files) unless
// a name says "song": a song fetched or cut from a time on starts its
// stems there, and song_time_s() gives the song's own time that a
// musician reads.
//
// Window's thread only (the jobs run on threads of their own and report
// through queued signals).

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio/mix_format.h"
#include "audio/time_stretch.h"
#include "harmony/chords.h"
#include "harmony/song_key.h"
#include "jobs/job_tracker.h"
#include "mixer/beat_grid.h"
#include "mixer/click_track.h"
#include "mixer/mix_rules.h"
#include "mixer/mix_settings.h"
#include "mixer/mixer_tracks.h"
#include "mixer/speed_trainer.h"
#include "practice/playback_output.h"

namespace stemdesk {

class BeatSearchWorker;
class KeySearchWorker;
class ChordSearchWorker;
class MixEngine;
class MixExportWorker;

// What an export writes: the whole song, or only the loop.
enum class ExportScope { whole_song, loop_only };

// The parts one can play along as.
inline const QStringList PLAY_ALONG_ROLES = {QStringLiteral("vocals"), QStringLiteral("bass"),
                                             QStringLiteral("drums"),  QStringLiteral("guitar"),
                                             QStringLiteral("piano"),  QStringLiteral("melody")};

class MixerSession : public QObject {
    Q_OBJECT
public:
    // Tempo in 5 % steps, key in semitones and cents (5 at a time).
    static constexpr double TEMPO_STEP_PERCENT = 5.0;
    static constexpr int CENT_STEP = 5;
    // How often the playhead is read while playing.
    static constexpr int TICK_MS = 40;
    // The song's settings are written this long after the last change.
    static constexpr int SAVE_DELAY_MS = 500;

    // `output` makes what plays each engine; without one nothing plays
    // (play() says so).
    explicit MixerSession(PlaybackOutputFactory output = {}, QObject* parent = nullptr);
    ~MixerSession() override;

    // ---- The song ----
    // Opens the files of `tracks` (one row each, in order); unreadable ones
    // stay silent and say why (open_error()). `song_folder` is where the
    // song's settings are kept (empty: none are); `song_start_s` where the
    // stems start in the song. The same folder again keeps the transport
    // and the controls of the rows that stay (by name), and plays on if it
    // played; another folder is another song: playback stops, and that
    // song's settings are read.
    void open(const QList<MixerTrack>& tracks, const QString& song_folder, double song_start_s = 0.0);
    // The same with the song kept beside the stems (mixer_song_of): the mix
    // then starts from the song, and the rows end with the Remainder's.
    void open(const MixerSong& song, const QString& song_folder, double song_start_s = 0.0);
    const MixerSong& song() const;
    // The stems' rows (not the Remainder's).
    const QList<MixerTrack>& tracks() const;
    // Every row: the tracks', then the Remainder's when the song is kept.
    QString row_name(int row) const;
    bool is_remainder(int row) const;
    // What the separation left out of the stems, against the song (as its
    // folder keeps it); none when not known.
    std::optional<double> remainder_db() const { return remainder_db_; }
    const QString& song_folder() const { return song_folder_; }
    int row_count() const;
    QString open_error(int row) const;
    double length_s() const;
    double song_start_s() const { return song_start_s_; }
    // The song's own time of timeline time `seconds`.
    double song_time_s(double seconds) const { return song_start_s_ + seconds; }
    // For the output and the views that draw from it.
    MixEngine& engine() const { return *engine_; }

    // ---- Rows ----
    StemControls controls(int row) const;
    std::vector<StemControls> all_controls() const;
    void set_controls(int row, const StemControls& controls);
    void set_mute(int row, bool on);
    void set_solo(int row, bool on);
    void set_level(int row, double db);
    // B (the repaired file) or A (the original), where the row has both.
    void set_repaired(int row, bool on);
    // Whether the row is heard now (not muted, not outside a solo, not −∞).
    bool heard(int row) const;
    // Whether the row's stem came out silent, as the song's record says
    // (session/stem_levels): the beat search leaves it out.
    bool silent(int row) const;

    // ---- Transport ----
    bool is_playing() const;
    // From the playhead (from the start when at the end), after a count-in
    // when it is on.
    void play();
    void pause();
    void toggle_play();
    // Pauses and goes back to the start (of the loop, when there is one).
    void stop();
    // The timeline time being heard (while playing) or where play() starts.
    double playhead_s() const;
    void seek(double seconds);
    // Moves the playhead by whole beats or bars of the grid (by seconds
    // without one), to a beat line.
    void step_beats(int beats);
    void step_bars(int bars);

    // ---- Loop ----
    std::optional<TimeSpan> loop() const;
    // A loop dragged across a waveform: on beats when snapping.
    void select_loop(double start_s, double end_s);
    void set_loop(double start_s, double end_s);
    // Loop ends at the playhead (on a beat when snapping).
    void set_loop_start_here();
    void set_loop_end_here();
    // `bars` bars from the bar line nearest the playhead.
    void loop_bars(int bars);
    void clear_loop();

    // ---- Tempo and key ----
    StretchRatios ratios() const;
    void set_ratios(StretchRatios ratios);
    // To the next multiple of the step in that direction.
    void step_tempo(int steps);
    void step_semitones(int steps);
    void step_cents(int steps);

    // ---- Beats ----
    // Until its answer has been taken (the worker may be gone before).
    bool searching_beats() const { return beats_pending_; }
    std::optional<BeatGrid> beat_grid() const;
    // The beats per minute heard at the playback tempo.
    std::optional<double> playing_bpm() const;
    // The beat nearest the playhead starts a bar, and is remembered.
    void move_downbeat_here();

    // ---- Chords ----
    // The chord spans of the song on its beat grid, found in the background
    // from the pitched rows once the beats are there (again when the first
    // downbeat moves); none without beats.
    const std::vector<ChordSpan>& chords() const { return chords_; }
    bool searching_chords() const { return chords_pending_; }

    // ---- Key ----
    // Found in the background from the pitched rows when the rows come.
    bool searching_key() const { return key_pending_; }
    std::optional<SongKey> song_key() const { return key_; }
    // The key that sounds at the playing key (the song's moved by the
    // whole semitones of the transposition).
    std::optional<SongKey> sounding_key() const;

    // ---- Click, count-in, snap ----
    ClickSettings click() const;
    void set_click(const ClickSettings& click);
    bool snap() const { return snap_; }
    void set_snap(bool snap);

    // ---- Speed trainer ----
    // The plan: from what tempo, by what step, up to where, every how
    // many passes round the loop; remembered with the song.
    SpeedTrainer trainer_plan() const { return trainer_plan_; }
    void set_trainer_plan(const SpeedTrainer& plan);
    // On: the tempo goes to the plan's start and rises at the loop's ends
    // (the tempo shown follows); off: the tempo stays where it came.
    bool training() const { return training_; }
    void set_training(bool on);
    // Passes round the loop since the trainer went on.
    int trainer_passes() const;

    // ---- Play along ----
    // The parts one can play along as that this song has rows for, of
    // PLAY_ALONG_ROLES, in that order.
    QStringList play_along_roles() const;
    // The part played along as now; empty when none.
    const QString& playing_along() const { return playing_along_; }
    // Mutes `role`'s rows (the drums with their details), turns the
    // count-in on and the click to `click`; the same role again, or
    // stop_playing_along(), returns to the mix and the click before.
    // Another role first returns, then plays along as that one.
    void play_along(const QString& role, bool click);
    void stop_playing_along();

    // ---- Settings ----
    // What would be saved for the song now.
    SongMixSettings settings() const;
    // Writes the song's settings now when anything changed since they were
    // read or last written (also done a moment after each change, and when
    // another song comes or the model goes).
    void save_settings();

    // ---- Status ----
    // The rows' open problems, a failure while playing or searching, and a
    // settings file that could not be read or written; empty when all is well.
    QString status() const;

    // ---- Export ----
    bool exporting() const { return export_pending_; }
    // A file name for the export that says what it holds.
    QString suggested_export_name(const QString& extension) const;
    // Starts writing the mix as heard to `path` (its ending chooses the
    // format); the loop only when `scope` says so and there is a loop.
    // False when an export runs already.
    bool start_export(const QString& path, ExportScope scope);

Q_SIGNALS:
    // The rows were replaced (another song, or other rows of this one).
    void song_opened();
    void row_changed(int row);
    void playing_changed(bool playing);
    void play_along_changed();
    void trainer_changed();
    // The key search began or ended.
    void key_changed();
    void chords_changed();
    // The playhead moved (each tick while playing, and on seeks).
    void position_changed(double seconds);
    void loop_changed();
    void ratios_changed();
    // The search began (`beat_grid()` none, searching_beats() true), ended,
    // or the downbeat moved.
    void beats_changed();
    void click_changed();
    void snap_changed();
    void status_changed();
    void export_progress(const QString& path, int percent);
    // An export ended: `error` empty when `path` was written; `notices`
    // says what was read as silence.
    void export_finished(const QString& path, const QString& error, const QStringList& notices);

private:
    void open_rows(const MixerSong& song, const SongMixSettings& settings, std::optional<std::int64_t> position);
    void make_output();
    void search_beats();
    void search_key();
    void search_chords();
    void set_grid(std::optional<BeatGrid> grid);
    void tick();
    void changed();
    // `s` with the rows the song's settings file keeps and `s` lacks (rows
    // that went keep their settings).
    SongMixSettings with_stored_rows(SongMixSettings s) const;
    void set_transient_status(const QString& text);
    void set_loop_frames(std::optional<std::pair<double, double>> seconds);
    double snapped(double seconds) const;
    void emit_position();
    // The rows whose stems are not silent and whose original files could
    // be opened: what the analyses read (an unreadable row, which says so
    // on its own, does not cost the song its beats, key and chords).
    QList<MixerTrack> audible_tracks() const;
    QList<MixerTrack> audible_of(const QList<MixerTrack>& tracks) const;
    // ratios_changed() (and the song's settings) when the tempo or key
    // differ from what was last told.
    void tell_ratios();

    PlaybackOutputFactory make_output_;
    QString song_folder_;
    double song_start_s_ = 0.0;
    std::unique_ptr<MixEngine> engine_;
    std::unique_ptr<PlaybackOutput> output_;
    QTimer tick_timer_;
    QTimer save_timer_;
    QElapsedTimer end_seen_;  // running while playback sits at the end

    bool snap_ = true;
    QString playing_along_;
    QStringList silent_names_;  // the rows whose stems came out silent
    QStringList unreadable_paths_;  // the originals the engine could not open
    std::optional<double> remainder_db_;
    SpeedTrainer trainer_plan_;
    bool training_ = false;
    StretchRatios shown_ratios_;  // what ratios_changed() last told (the trainer moves them)
    std::vector<StemControls> before_play_along_;  // the mix to return to
    ClickSettings click_before_play_along_;
    std::optional<double> moved_downbeat_s_;  // where the user put the first downbeat
    QString beat_source_;                     // what the beats were (or are being) found in
    QString open_problems_;
    QString transient_status_;  // the last failure while playing or searching
    QString settings_problem_;
    bool dirty_ = false;  // settings changed since read or written
    int generation_ = 0;  // counts the rows' replacements

    JobTracker jobs_;
    QPointer<QThread> beat_thread_;
    QPointer<BeatSearchWorker> beat_worker_;
    bool beats_pending_ = false;  // a search whose answer has not come
    bool key_pending_ = false;
    bool export_pending_ = false;
    std::stop_source beat_stop_;
    QPointer<QThread> key_thread_;
    QPointer<KeySearchWorker> key_worker_;
    std::stop_source key_stop_;
    std::optional<SongKey> key_;
    QPointer<QThread> chord_thread_;
    QPointer<ChordSearchWorker> chord_worker_;
    std::stop_source chord_stop_;
    std::vector<ChordSpan> chords_;
    bool chords_pending_ = false;
    int chord_generation_ = 0;  // a search for a grid since replaced reports nothing
    QPointer<QThread> export_thread_;
    QPointer<MixExportWorker> export_worker_;
};

}  // namespace stemdesk
