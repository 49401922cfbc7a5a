#pragma once

// The stem mixer window: one row per stem (name, waveform, mute, solo,
// level, and A/B where a repaired version exists) over one transport that
// plays all stems sample-locked, loops a range, and exports the mix; and
// the practice controls (tempo, key, beats, click, count-in, loops in bars).
//
// The window shows one song: its rows and the folder its stems are in,
// where the song's settings are remembered (stemdesk-mix.json). The song's
// beats are found in the background when its rows come; exports run in
// the background too (both through JobTracker).

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "jobs/job_tracker.h"
#include "mixer/beat_grid.h"
#include "mixer/mix_rules.h"
#include "mixer/mix_settings.h"
#include "mixer/mixer_tracks.h"
#include "ui/prompts.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace stemdesk {

class BeatSearchWorker;
class FaderSlider;
class MixEngine;
class MixExportWorker;
class MixerAudioOutput;
class OverviewLoader;
class PracticeBar;
class WaveformView;
struct WaveformOverview;

class MixerWindow : public QDialog {
    Q_OBJECT
public:
    // Opens the files of `tracks` (one row each, in order); unreadable ones
    // stay silent and say why on their row. `song_folder` is the folder of
    // the song's stems, where its settings are kept; empty: none are.
    explicit MixerWindow(const QList<MixerTrack>& tracks, QWidget* parent = nullptr);
    MixerWindow(const QList<MixerTrack>& tracks, const QString& song_folder, QWidget* parent = nullptr);
    ~MixerWindow() override;

    // Replaces the rows. The same song folder: the transport (position,
    // loop, tempo, key, click) and the controls of the rows that stay
    // (matched by name) are kept, new rows start at their defaults (or
    // from the song's file), and it plays on if it played. Another folder
    // is another song: playback stops and that song's settings are loaded.
    void set_tracks(const QList<MixerTrack>& tracks, const QString& song_folder);
    const QString& song_folder() const { return song_folder_; }

    // The seam for the save dialog and the message boxes (default: Qt's).
    void set_prompts(std::unique_ptr<Prompts> prompts);

    MixEngine& engine() const { return *engine_; }
    MixerAudioOutput& output() const { return *output_; }
    PracticeBar& practice() const { return *practice_; }

    // The widgets of one row; `ab_btn` is null on rows without a repaired version.
    struct Row {
        QLabel* name_lbl = nullptr;
        WaveformView* wave = nullptr;
        QPushButton* mute_btn = nullptr;
        QPushButton* solo_btn = nullptr;
        FaderSlider* level_slider = nullptr;
        QLineEdit* level_edit = nullptr;  // the level as text; a typed one is taken on Return
        QPushButton* ab_btn = nullptr;
    };
    int row_count() const { return static_cast<int>(rows_.size()); }
    const Row& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
    QPushButton* play_btn() const { return play_btn_; }
    QPushButton* stop_btn() const { return stop_btn_; }
    QPushButton* clear_loop_btn() const { return clear_loop_btn_; }
    QPushButton* export_btn() const { return export_btn_; }
    QLabel* position_lbl() const { return position_lbl_; }
    QLabel* bar_lbl() const { return bar_lbl_; }
    QLabel* loop_lbl() const { return loop_lbl_; }
    QLabel* status_lbl() const { return status_lbl_; }

    // Whether the search for the song's beats is still running.
    bool searching_beats() const { return !beat_worker_.isNull(); }
    // What would be saved for the song now.
    SongMixSettings settings() const;

    // Writes the song's settings now, when anything changed since they
    // were loaded or last written (they are also written a moment after
    // each change, and when the window goes or another song comes).
    void save_settings();

    // Loop ends at the playhead (keys [ and ]), on a beat when snapping.
    void set_loop_start_here();
    void set_loop_end_here();
    // A loop of `bars` bars from the bar line nearest the playhead.
    void loop_bars(int bars);

Q_SIGNALS:
    // An export ended: `error` is empty when `path` was written.
    void export_finished(const QString& path, const QString& error);
    // The beat search ended (a grid found or not).
    void beats_found();

protected:
    // Closing (hiding) the window pauses it; minimising does not.
    void hideEvent(QHideEvent* event) override;
    // Return and Enter take a typed value and press no button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open_song(const QList<MixerTrack>& tracks, const QString& song_folder, const SongMixSettings& settings,
                   std::optional<std::int64_t> position);
    void build_rows();
    void build_row(int index, QGridLayout* grid);
    QWidget* build_transport();
    void build_keys();
    void change_controls(int row, const std::function<void(StemControls&)>& change);
    void show_row_level(int row, double db);
    void show_overview(int row);
    void show_heard_rows();
    void on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview);
    void on_overview_failed(int id, const QString& reason);
    void search_beats();
    void on_beats(bool found, double bpm, double downbeat_s);
    void on_beats_failed(const QString& reason);
    void set_grid(std::optional<BeatGrid> grid);
    void move_downbeat_here();
    void toggle_play();
    void stop();
    void tick();
    void seek_to(double seconds);
    void select_loop(double start_s, double end_s);
    void set_loop_seconds(double start_s, double end_s);
    void clear_loop();
    void show_loop();
    void show_position(std::int64_t frame);
    void export_clicked();
    void on_export_done(const QString& path, const QString& error, const QStringList& notices);
    void set_status(const QString& text);
    void changed();
    double playhead_seconds() const;

    QString song_folder_;
    std::unique_ptr<MixEngine> engine_;
    MixerAudioOutput* output_ = nullptr;
    OverviewLoader* overviews_ = nullptr;
    std::unique_ptr<Prompts> prompts_;
    std::vector<Row> rows_;
    // Per row: the overviews of A and B, once computed.
    std::vector<std::shared_ptr<const WaveformOverview>> overview_a_;
    std::vector<std::shared_ptr<const WaveformOverview>> overview_b_;
    QTimer* tick_timer_ = nullptr;
    QTimer* save_timer_ = nullptr;
    QElapsedTimer end_seen_;  // running while playback sits at the end
    QString open_problems_;
    QString settings_problem_;
    bool dirty_ = false;               // settings changed since loaded or written
    std::optional<double> moved_downbeat_s_;  // where the user put the first downbeat
    QString beat_source_;              // what the beats were (or are being) found in
    QString export_suffix_ = QStringLiteral("wav");
    int generation_ = 0;               // counts the rows' replacements

    JobTracker jobs_;
    QPointer<QThread> beat_thread_;
    QPointer<BeatSearchWorker> beat_worker_;
    std::stop_source beat_stop_;
    QPointer<QThread> export_thread_;
    QPointer<MixExportWorker> export_worker_;

    PracticeBar* practice_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* play_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QPushButton* clear_loop_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QLabel* position_lbl_ = nullptr;
    QLabel* bar_lbl_ = nullptr;
    QLabel* loop_lbl_ = nullptr;
    QLabel* status_lbl_ = nullptr;
};

}  // namespace stemdesk
