#include "ui/mixer/mixer_window.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "audio/mix_format.h"
#include "audio/waveform_overview.h"
#include "core/outside_text.h"
#include "core/time_text.h"
#include "jobs/mixer_jobs.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "mixer/song_beats.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_audio_output.h"
#include "ui/mixer/practice_bar.h"
#include "ui/mixer/waveform_view.h"

namespace stemdesk {

namespace {

// How often the playhead and the time move while playing.
constexpr int TICK_MS = 40;
// Playback that has pulled to the end stops once the sink has played out
// what it holds (its buffer is shorter than this).
constexpr int END_GRACE_MS = 250;
// The song's settings are written this long after the last change.
constexpr int SAVE_DELAY_MS = 500;

// "1:05.3": minutes, seconds and tenths, for loop ends.
QString time_with_tenths(double seconds)
{
    const auto tenths = static_cast<qint64>(std::floor(std::max(seconds, 0.0) * 10.0));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

// Switched-on row buttons in colours of their own, whatever the theme: a
// muted or soloed row must be plain to see across the window.
const QString TOGGLE_SHEET = QStringLiteral(
    "QPushButton#mute_btn:checked { background-color: #c0392b; color: #ffffff; border-color: #e74c3c; }"
    "QPushButton#solo_btn:checked { background-color: #d4ac0d; color: #1f2023; border-color: #f4d03f; }"
    "QPushButton#ab_btn:checked { background-color: #2e86c1; color: #ffffff; border-color: #5dade2; }");

QPushButton* toggle_button(const QString& name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setToolTip(tip);
    b->setFixedWidth(34);
    return b;
}

const QString EXPORT_FILTER = QStringLiteral("WAV 24-bit (*.wav);;FLAC (*.flac);;MP3 (*.mp3)");

}  // namespace

MixerWindow::MixerWindow(const QList<MixerTrack>& tracks, QWidget* parent) : MixerWindow(tracks, QString(), parent)
{
}

MixerWindow::MixerWindow(const QList<MixerTrack>& tracks, const QString& song_folder, QWidget* parent)
    : QDialog(parent), prompts_(std::make_unique<QtPrompts>())
{
    setWindowTitle(QStringLiteral("Mixer"));
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(640, 320);
    setStyleSheet(TOGGLE_SHEET);

    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(TICK_MS);
    save_timer_ = new QTimer(this);
    save_timer_->setSingleShot(true);
    save_timer_->setInterval(SAVE_DELAY_MS);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_transport());
    practice_ = new PracticeBar(this);
    layout->addWidget(practice_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    status_lbl_ = new QLabel(this);
    status_lbl_->setWordWrap(true);
    status_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_lbl_);

    connect(tick_timer_, &QTimer::timeout, this, &MixerWindow::tick);
    connect(save_timer_, &QTimer::timeout, this, &MixerWindow::save_settings);
    connect(practice_, &PracticeBar::ratios_changed, this, [this](StretchRatios ratios) {
        engine_->set_ratios(ratios);
        changed();
    });
    connect(practice_, &PracticeBar::click_changed, this, [this](const ClickSettings& click) {
        engine_->set_click(click);
        changed();
    });
    connect(practice_, &PracticeBar::snap_changed, this, &MixerWindow::changed);
    connect(practice_, &PracticeBar::downbeat_requested, this, &MixerWindow::move_downbeat_here);
    connect(practice_, &PracticeBar::loop_bars_requested, this, &MixerWindow::loop_bars);
    build_keys();

    SongMixSettings settings;
    if (!song_folder.isEmpty())
        settings = read_mix_settings(mix_settings_path(song_folder), &settings_problem_).value_or(SongMixSettings{});
    open_song(tracks, song_folder, settings, std::nullopt);

    // Tall enough for every row where the screen allows; else the rows scroll.
    const int rows_height = scroll_->widget()->sizeHint().height() + 2 * scroll_->frameWidth();
    resize(1040, std::min(layout->sizeHint().height() - scroll_->sizeHint().height() + rows_height, 760));
}

MixerWindow::~MixerWindow()
{
    jobs_.stop_all_and_wait(JobTracker::TEARDOWN_LIMIT);
    save_settings();
    tick_timer_->stop();
    delete output_;  // stops the sink before the engine goes
    output_ = nullptr;
}

void MixerWindow::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous() && output_->is_playing())
        toggle_play();
    QDialog::hideEvent(event);
}

void MixerWindow::keyPressEvent(QKeyEvent* event)
{
    // A dialog presses its default button on Return: after a level typed
    // into a row, that was some row's Mute or the Play button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MixerWindow::set_prompts(std::unique_ptr<Prompts> prompts)
{
    prompts_ = std::move(prompts);
}

void MixerWindow::set_tracks(const QList<MixerTrack>& tracks, const QString& song_folder)
{
    if (song_folder == song_folder_) {
        // The same song with other rows: the transport stays, and so do the
        // rows that stay.
        SongMixSettings kept = settings();
        if (!song_folder.isEmpty()) {
            const std::optional<SongMixSettings> stored = read_mix_settings(mix_settings_path(song_folder));
            for (const RowSettings& r : stored ? stored->rows : QList<RowSettings>{}) {
                if (!kept.row(r.name))
                    kept.rows.append(r);
            }
        }
        const bool playing = output_->is_playing();
        output_->pause();
        open_song(tracks, song_folder, kept, engine_->position());
        if (playing)
            output_->play();
        return;
    }
    save_settings();
    output_->pause();
    settings_problem_.clear();
    SongMixSettings settings;
    if (!song_folder.isEmpty())
        settings = read_mix_settings(mix_settings_path(song_folder), &settings_problem_).value_or(SongMixSettings{});
    open_song(tracks, song_folder, settings, std::nullopt);
}

void MixerWindow::open_song(const QList<MixerTrack>& tracks, const QString& song_folder,
                            const SongMixSettings& settings, std::optional<std::int64_t> position)
{
    const std::optional<BeatGrid> old_grid = engine_ ? engine_->beat_grid() : std::nullopt;
    const QString old_beat_source = beat_source_;
    const bool same_song = engine_ && song_folder == song_folder_;
    song_folder_ = song_folder;
    ++generation_;

    tick_timer_->stop();
    delete output_;
    delete overviews_;
    engine_ = std::make_unique<MixEngine>(tracks);
    output_ = new MixerAudioOutput(*engine_, this);
    overviews_ = new OverviewLoader(this);
    connect(overviews_, &OverviewLoader::ready, this, &MixerWindow::on_overview_ready);
    connect(overviews_, &OverviewLoader::failed, this, &MixerWindow::on_overview_failed);
    connect(output_, &MixerAudioOutput::playing_changed, this, [this](bool playing) {
        play_btn_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        play_btn_->setToolTip(playing ? QStringLiteral("Pause the mix; Play goes on from here (Space)")
                                      : QStringLiteral("Play all stems together from the playhead (Space)"));
        if (playing)
            tick_timer_->start();
        else
            tick_timer_->stop();
    });
    connect(output_, &MixerAudioOutput::failed, this, &MixerWindow::set_status);

    for (int i = 0; i < tracks.size(); ++i) {
        if (const std::optional<StemControls> c = settings.row(tracks[i].name)) {
            StemControls controls = *c;
            controls.repaired = controls.repaired && tracks[i].has_repaired();
            engine_->set_controls(i, controls);
        }
    }
    const StretchRatios ratios{settings.tempo_percent / 100.0, settings.semitones + settings.cents / 100.0};
    engine_->set_ratios(ratios);
    engine_->set_click(settings.click);
    practice_->show_ratios(ratios);
    practice_->show_click(settings.click);
    practice_->show_snap(settings.snap_to_beats);
    moved_downbeat_s_ = settings.downbeat_s;
    if (settings.loop_start_s && settings.loop_end_s)
        engine_->set_loop(FrameRange{seconds_to_frames(*settings.loop_start_s), seconds_to_frames(*settings.loop_end_s)});
    if (position)
        engine_->seek(*position);
    if (!same_song)
        dirty_ = false;  // as loaded

    build_rows();
    for (int i = 0; i < tracks.size(); ++i) {
        overviews_->load(2 * i, tracks[i].original_path);
        if (tracks[i].has_repaired())
            overviews_->load(2 * i + 1, tracks[i].repaired_path);
    }
    beat_source_ = beat_source_file(tracks);
    if (same_song && old_grid && !beat_source_.isEmpty() && beat_source_ == old_beat_source)
        set_grid(old_grid);
    else
        search_beats();
    set_status(open_problems_);
    show_position(engine_->position());
    show_loop();
}

QWidget* MixerWindow::build_transport()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    play_btn_ = new QPushButton(QStringLiteral("Play"), bar);
    play_btn_->setToolTip(QStringLiteral("Play all stems together from the playhead (Space)"));
    play_btn_->setMinimumWidth(90);
    stop_btn_ = new QPushButton(QStringLiteral("Stop"), bar);
    stop_btn_->setToolTip(QStringLiteral("Stop and go back to the start (of the loop, when one is selected)"));
    stop_btn_->setMinimumWidth(90);
    position_lbl_ = new QLabel(bar);
    position_lbl_->setToolTip(QStringLiteral("Playhead position / length of the longest stem, in the song's own time"));
    position_lbl_->setMinimumWidth(110);
    position_lbl_->setAlignment(Qt::AlignCenter);
    bar_lbl_ = new QLabel(bar);
    bar_lbl_->setToolTip(QStringLiteral("The bar and beat of the playhead, counted from the first downbeat"));
    bar_lbl_->setMinimumWidth(QFontMetrics(bar_lbl_->font()).horizontalAdvance(QStringLiteral("bar 888.8")) + 4);
    loop_lbl_ = new QLabel(bar);
    loop_lbl_->setToolTip(
        QStringLiteral("The loop: drag across any waveform to select one, or set its ends at the playhead with [ and ]"));
    clear_loop_btn_ = new QPushButton(QStringLiteral("Clear Loop"), bar);
    clear_loop_btn_->setToolTip(QStringLiteral("Remove the loop: play on to the end of the song"));
    export_btn_ = new QPushButton(QStringLiteral("Export Mix…"), bar);
    export_btn_->setToolTip(QStringLiteral("Save what you hear (mutes, solos, levels, A/B, tempo, key and the click; "
                                           "only the loop when one is selected) as WAV, FLAC or MP3"));
    row->addWidget(play_btn_);
    row->addWidget(stop_btn_);
    row->addWidget(position_lbl_);
    row->addWidget(bar_lbl_);
    row->addSpacing(12);
    row->addWidget(loop_lbl_);
    row->addWidget(clear_loop_btn_);
    row->addStretch(1);
    row->addWidget(export_btn_);

    connect(play_btn_, &QPushButton::clicked, this, &MixerWindow::toggle_play);
    connect(stop_btn_, &QPushButton::clicked, this, &MixerWindow::stop);
    connect(clear_loop_btn_, &QPushButton::clicked, this, &MixerWindow::clear_loop);
    connect(export_btn_, &QPushButton::clicked, this, &MixerWindow::export_clicked);
    return bar;
}

void MixerWindow::build_keys()
{
    const auto key = [this](const QKeySequence& sequence, const std::function<void()>& act) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, act);
    };
    key(Qt::Key_Space, [this] { toggle_play(); });
    key(Qt::Key_Minus, [this] { practice_->step_tempo(-1); });
    key(Qt::Key_Plus, [this] { practice_->step_tempo(1); });
    key(Qt::Key_Equal, [this] { practice_->step_tempo(1); });
    key(Qt::Key_Up, [this] { practice_->step_semitones(1); });
    key(Qt::Key_Down, [this] { practice_->step_semitones(-1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Up), [this] { practice_->step_cents(1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Down), [this] { practice_->step_cents(-1); });
    key(Qt::Key_BracketLeft, [this] { set_loop_start_here(); });
    key(Qt::Key_BracketRight, [this] { set_loop_end_here(); });
}

void MixerWindow::build_rows()
{
    rows_.clear();
    open_problems_.clear();
    const QList<MixerTrack>& tracks = engine_->tracks();
    overview_a_.assign(static_cast<std::size_t>(tracks.size()), nullptr);
    overview_b_.assign(static_cast<std::size_t>(tracks.size()), nullptr);
    auto* rows_widget = new QWidget;
    auto* grid = new QGridLayout(rows_widget);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
        build_row(i, grid);
    grid->setRowStretch(static_cast<int>(tracks.size()), 1);
    if (tracks.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No stems to mix yet: separate a song or load a folder of stems."));
        none->setAlignment(Qt::AlignCenter);
        grid->addWidget(none, 0, 0, 1, 7);
    }
    scroll_->setWidget(rows_widget);  // the old rows go with their widget
    show_heard_rows();
}

void MixerWindow::build_row(int index, QGridLayout* grid)
{
    const MixerTrack& track = engine_->tracks()[index];
    const StemControls controls = engine_->controls(index);
    QWidget* parent = grid->parentWidget();
    Row r;
    r.name_lbl = new QLabel(track.name, parent);
    r.name_lbl->setMinimumWidth(80);
    QString files = QDir::toNativeSeparators(track.original_path);
    if (track.has_repaired())
        files = QStringLiteral("A: %1\nB: %2").arg(files, QDir::toNativeSeparators(track.repaired_path));
    r.name_lbl->setToolTip(files);
    const QString problem = engine_->open_error(index);
    if (!problem.isEmpty()) {
        r.name_lbl->setText(track.name + QStringLiteral(" ⚠"));
        r.name_lbl->setToolTip(files + QStringLiteral("\n") + problem);
        open_problems_ += (open_problems_.isEmpty() ? QString() : QStringLiteral("\n")) + problem;
    }

    r.wave = new WaveformView(parent);
    r.wave->set_duration(frames_to_seconds(engine_->length()));
    r.wave->set_placeholder_text(QStringLiteral("Reading…"));
    r.wave->setAccessibleName(track.name + QStringLiteral(" waveform"));

    r.mute_btn = toggle_button(QStringLiteral("mute_btn"), QStringLiteral("M"), QStringLiteral("Mute: silence this stem"), parent);
    r.mute_btn->setChecked(controls.mute);
    // The buttons' letters are for the eye; the names say whose row it is.
    r.mute_btn->setAccessibleName(QStringLiteral("Mute ") + track.name);
    r.solo_btn = toggle_button(QStringLiteral("solo_btn"), QStringLiteral("S"),
                               QStringLiteral("Solo: hear only the soloed stems (a mute still silences its stem)"),
                               parent);
    r.solo_btn->setChecked(controls.solo);
    r.solo_btn->setAccessibleName(QStringLiteral("Solo ") + track.name);
    r.level_slider = new FaderSlider(parent);
    r.level_slider->setFixedWidth(200);
    r.level_slider->setAccessibleName(track.name + QStringLiteral(" level"));
    r.level_slider->setToolTip(QStringLiteral(
        "Level of this stem, from silent (−∞) to +6 dB: drag, with Shift for fine steps; double-click for 0 dB"));
    r.level_edit = new QLineEdit(parent);
    r.level_edit->setToolTip(QStringLiteral("Level of this stem in dB: type a value (\"-4.5\", \"-inf\") and press Return"));
    r.level_edit->setFixedWidth(QFontMetrics(r.level_edit->font()).horizontalAdvance(QStringLiteral("−60.0 dB")) + 16);
    r.level_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r.level_edit->setAccessibleName(track.name + QStringLiteral(" level in dB"));

    grid->addWidget(r.name_lbl, index, 0);
    grid->addWidget(r.wave, index, 1);
    grid->addWidget(r.mute_btn, index, 2);
    grid->addWidget(r.solo_btn, index, 3);
    grid->addWidget(r.level_slider, index, 4);
    grid->addWidget(r.level_edit, index, 5);
    if (track.has_repaired()) {
        r.ab_btn = toggle_button(QStringLiteral("ab_btn"), controls.repaired ? QStringLiteral("B") : QStringLiteral("A"),
                                 QStringLiteral("A/B: switch between the original (A) and the repaired version (B), "
                                                "without a break"),
                                 parent);
        r.ab_btn->setChecked(controls.repaired);
        r.ab_btn->setFixedWidth(44);
        r.ab_btn->setAccessibleName(track.name + QStringLiteral(" original or repaired"));
        grid->addWidget(r.ab_btn, index, 6);
        connect(r.ab_btn, &QPushButton::toggled, this, [this, index](bool on) {
            rows_[static_cast<std::size_t>(index)].ab_btn->setText(on ? QStringLiteral("B") : QStringLiteral("A"));
            change_controls(index, [on](StemControls& c) { c.repaired = on; });
            show_overview(index);
        });
    }

    connect(r.mute_btn, &QPushButton::toggled, this,
            [this, index](bool on) { change_controls(index, [on](StemControls& c) { c.mute = on; }); });
    connect(r.solo_btn, &QPushButton::toggled, this,
            [this, index](bool on) { change_controls(index, [on](StemControls& c) { c.solo = on; }); });
    connect(r.level_slider, &FaderSlider::db_changed, this, [this, index](double db) {
        rows_[static_cast<std::size_t>(index)].level_edit->setText(level_text(db));
        change_controls(index, [db](StemControls& c) { c.level_db = db; });
    });
    connect(r.level_edit, &QLineEdit::editingFinished, this, [this, index] {
        const Row& row = rows_[static_cast<std::size_t>(index)];
        const std::optional<double> db = parse_level_text(row.level_edit->text());
        if (db)
            change_controls(index, [db](StemControls& c) { c.level_db = *db; });
        show_row_level(index, engine_->controls(index).level_db);
    });
    connect(r.wave, &WaveformView::seek_requested, this, &MixerWindow::seek_to);
    connect(r.wave, &WaveformView::loop_selected, this, &MixerWindow::select_loop);
    rows_.push_back(r);
    show_row_level(index, controls.level_db);
}

void MixerWindow::show_row_level(int row, double db)
{
    const Row& r = rows_[static_cast<std::size_t>(row)];
    r.level_slider->show_db(db);
    r.level_edit->setText(level_text(db));
}

void MixerWindow::change_controls(int row, const std::function<void(StemControls&)>& change)
{
    StemControls c = engine_->controls(row);
    change(c);
    engine_->set_controls(row, c);
    show_heard_rows();
    changed();
}

void MixerWindow::changed()
{
    dirty_ = true;
    if (!song_folder_.isEmpty())
        save_timer_->start();
}

void MixerWindow::show_heard_rows()
{
    const std::vector<float> gains = effective_gains(engine_->all_controls());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i].wave->set_dimmed(gains[i] == 0.0f);
}

void MixerWindow::show_overview(int row)
{
    const auto i = static_cast<std::size_t>(row);
    const bool b = rows_[i].ab_btn && rows_[i].ab_btn->isChecked();
    rows_[i].wave->set_overview(b ? overview_b_[i] : overview_a_[i]);
}

void MixerWindow::on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview)
{
    const auto row = static_cast<std::size_t>(id / 2);
    (id % 2 ? overview_b_ : overview_a_)[row] = std::move(overview);
    show_overview(id / 2);
}

void MixerWindow::on_overview_failed(int id, const QString& reason)
{
    WaveformView* wave = rows_[static_cast<std::size_t>(id / 2)].wave;
    wave->set_placeholder_text(QStringLiteral("Cannot read this file"));
    wave->setToolTip(reason);
}

void MixerWindow::search_beats()
{
    beat_stop_.request_stop();  // a search for the rows before: its result is not wanted
    set_grid(std::nullopt);
    if (engine_->tracks().isEmpty()) {
        practice_->show_beats(std::nullopt);
        return;
    }
    practice_->show_beats_searching();
    // A search for rows that have gone since reports nothing.
    const int generation = generation_;
    beat_stop_ = jobs_.start<BeatSearchWorker>(
        this, beat_thread_, beat_worker_, BeatSearchConfig{engine_->tracks()}, [](int, const QString&) {},
        [this, generation](bool found, double bpm, double downbeat_s) {
            if (generation == generation_)
                on_beats(found, bpm, downbeat_s);
        },
        [this, generation](const QString& reason) {
            if (generation == generation_)
                on_beats_failed(reason);
        });
}

void MixerWindow::on_beats(bool found, double bpm, double downbeat_s)
{
    std::optional<BeatGrid> grid;
    if (found)
        grid = BeatGrid{bpm, moved_downbeat_s_.value_or(downbeat_s)};
    set_grid(grid);
    Q_EMIT beats_found();
}

void MixerWindow::on_beats_failed(const QString& reason)
{
    set_grid(std::nullopt);
    if (reason != QLatin1String("Cancelled"))
        set_status(QStringLiteral("No beats found: ") + reason);
    Q_EMIT beats_found();
}

void MixerWindow::set_grid(std::optional<BeatGrid> grid)
{
    engine_->set_beat_grid(grid);
    for (const Row& r : rows_)
        r.wave->set_beat_grid(grid);
    practice_->show_beats(grid ? std::optional<double>(grid->bpm) : std::nullopt);
    show_position(engine_->position());
}

void MixerWindow::move_downbeat_here()
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid)
        return;
    const BeatGrid moved = grid->with_downbeat_near(playhead_seconds());
    moved_downbeat_s_ = moved.downbeat_s;
    set_grid(moved);
    changed();
}

double MixerWindow::playhead_seconds() const
{
    return frames_to_seconds(output_->is_playing() ? output_->heard_position() : engine_->position());
}

void MixerWindow::toggle_play()
{
    if (output_->is_playing()) {
        output_->pause();
        show_position(engine_->position());
        return;
    }
    if (engine_->at_end())
        engine_->seek(0);
    end_seen_.invalidate();
    if (engine_->click().count_in)
        engine_->start_count_in();
    if (output_->play())
        set_status(open_problems_);
}

void MixerWindow::stop()
{
    output_->pause();
    const std::optional<FrameRange> loop = engine_->loop();
    engine_->seek(loop ? loop->start : 0);
    show_position(engine_->position());
}

void MixerWindow::tick()
{
    show_position(output_->heard_position());
    const QString failure = engine_->stream_error();
    if (!failure.isEmpty() && !status_lbl_->text().contains(failure))
        set_status(open_problems_.isEmpty() ? failure : open_problems_ + QStringLiteral("\n") + failure);
    if (!engine_->at_end()) {
        end_seen_.invalidate();
        return;
    }
    if (!end_seen_.isValid())
        end_seen_.start();
    else if (end_seen_.elapsed() >= END_GRACE_MS)
        stop();
}

void MixerWindow::seek_to(double seconds)
{
    engine_->seek(seconds_to_frames(seconds));
    end_seen_.invalidate();
    show_position(engine_->position());
}

void MixerWindow::select_loop(double start_s, double end_s)
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (grid && practice_->snap()) {
        start_s = grid->nearest_beat(start_s);
        end_s = std::max(grid->nearest_beat(end_s), start_s + grid->beat_seconds());
    }
    set_loop_seconds(start_s, end_s);
}

void MixerWindow::set_loop_seconds(double start_s, double end_s)
{
    engine_->set_loop(FrameRange{seconds_to_frames(start_s), seconds_to_frames(end_s)});
    show_loop();
    show_position(engine_->position());
    changed();
}

void MixerWindow::set_loop_start_here()
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    const double here = grid && practice_->snap() ? grid->nearest_beat(playhead_seconds()) : playhead_seconds();
    const std::optional<FrameRange> loop = engine_->loop();
    const double end = loop && frames_to_seconds(loop->end) > here ? frames_to_seconds(loop->end)
                                                                   : frames_to_seconds(engine_->length());
    set_loop_seconds(here, end);
}

void MixerWindow::set_loop_end_here()
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    const double here = grid && practice_->snap() ? grid->nearest_beat(playhead_seconds()) : playhead_seconds();
    const std::optional<FrameRange> loop = engine_->loop();
    const double start = loop && frames_to_seconds(loop->start) < here ? frames_to_seconds(loop->start) : 0.0;
    set_loop_seconds(start, here);
}

void MixerWindow::loop_bars(int bars)
{
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    if (!grid)
        return;
    double start = grid->nearest_bar(playhead_seconds());
    if (start < 0.0)
        start += grid->bar_seconds();
    set_loop_seconds(start, start + bars * grid->bar_seconds());
}

void MixerWindow::clear_loop()
{
    engine_->set_loop(std::nullopt);
    show_loop();
    changed();
}

void MixerWindow::show_loop()
{
    const std::optional<FrameRange> loop = engine_->loop();
    std::optional<TimeSpan> span;
    if (loop)
        span = TimeSpan{frames_to_seconds(loop->start), frames_to_seconds(loop->end)};
    for (const Row& r : rows_)
        r.wave->set_loop(span);
    loop_lbl_->setText(span ? QStringLiteral("Loop %1 – %2").arg(time_with_tenths(span->start), time_with_tenths(span->end))
                            : QStringLiteral("No loop"));
    clear_loop_btn_->setEnabled(span.has_value());
}

void MixerWindow::show_position(std::int64_t frame)
{
    const double seconds = frames_to_seconds(frame);
    for (const Row& r : rows_)
        r.wave->set_playhead(seconds);
    position_lbl_->setText(fmt_hms_from_seconds(std::floor(seconds)) + QStringLiteral(" / ") +
                           fmt_hms_from_seconds(std::floor(frames_to_seconds(engine_->length()))));
    const std::optional<BeatGrid> grid = engine_->beat_grid();
    bar_lbl_->setText(grid ? grid->bar_text(seconds) : QString());
}

void MixerWindow::set_status(const QString& text)
{
    const QString shown = settings_problem_.isEmpty() ? text
                          : text.isEmpty()             ? settings_problem_
                                                       : text + QStringLiteral("\n") + settings_problem_;
    status_lbl_->setText(shown);
    status_lbl_->setVisible(!shown.isEmpty());
}

SongMixSettings MixerWindow::settings() const
{
    SongMixSettings s;
    const StretchRatios ratios = practice_->ratios();
    s.tempo_percent = ratios.tempo * 100.0;
    s.semitones = practice_->semitones_edit()->value();
    s.cents = practice_->cents_edit()->value();
    if (const std::optional<FrameRange> loop = engine_->loop()) {
        s.loop_start_s = frames_to_seconds(loop->start);
        s.loop_end_s = frames_to_seconds(loop->end);
    }
    s.downbeat_s = moved_downbeat_s_;
    s.snap_to_beats = practice_->snap();
    s.click = engine_->click();
    const QList<MixerTrack>& tracks = engine_->tracks();
    for (int i = 0; i < tracks.size(); ++i)
        s.rows.append({tracks[i].name, engine_->controls(i)});
    return s;
}

void MixerWindow::save_settings()
{
    save_timer_->stop();
    if (!dirty_ || song_folder_.isEmpty())
        return;
    try {
        // The rows the song had before and lacks now keep their settings.
        SongMixSettings s = settings();
        const std::optional<SongMixSettings> stored = read_mix_settings(mix_settings_path(song_folder_));
        for (const RowSettings& r : stored ? stored->rows : QList<RowSettings>{}) {
            if (!s.row(r.name))
                s.rows.append(r);
        }
        write_mix_settings(mix_settings_path(song_folder_), s);
        dirty_ = false;
        settings_problem_.clear();
    } catch (const std::exception& e) {
        settings_problem_ = QString::fromUtf8(e.what());
    }
    set_status(open_problems_);
}

void MixerWindow::export_clicked()
{
    const std::vector<StemControls> controls = engine_->all_controls();
    const QList<MixerTrack>& tracks = engine_->tracks();
    const QString folder =
        !song_folder_.isEmpty() ? song_folder_ : tracks.isEmpty() ? QString() : QFileInfo(tracks.first().original_path).path();
    const QString song = QFileInfo(folder).fileName();
    QString path = prompts_->save_file(
        this, QStringLiteral("Export Mix…"),
        QDir(folder).filePath(suggested_export_name(song, tracks, controls, engine_->ratios(), export_suffix_)),
        EXPORT_FILTER);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".") + export_suffix_;
    else if (export_format(path))
        export_suffix_ = QFileInfo(path).suffix().toLower();
    const std::optional<FrameRange> loop = engine_->loop();
    const ClickSettings click = engine_->click();
    MixExportConfig config{path,
                           tracks,
                           controls,
                           loop ? *loop : FrameRange{0, engine_->length()},
                           RenderSettings{engine_->ratios(), engine_->beat_grid(), click.click, click.click_db}};

    export_btn_->setEnabled(false);
    set_status(QStringLiteral("Exporting the mix to %1…").arg(QDir::toNativeSeparators(path)));
    jobs_.start<MixExportWorker>(
        this, export_thread_, export_worker_, std::move(config),
        [this, path](int percent, const QString&) {
            set_status(QStringLiteral("Exporting the mix to %1… %2 %").arg(QDir::toNativeSeparators(path)).arg(percent));
        },
        [this](const QString& written, bool complete, const QStringList& notices) {
            if (complete)
                on_export_done(written, QString(), notices);
        },
        [this, path](const QString& error) { on_export_done(path, error, {}); });
}

void MixerWindow::on_export_done(const QString& path, const QString& error, const QStringList& notices)
{
    export_btn_->setEnabled(true);
    set_status(open_problems_);
    // Samples no recording holds were mixed as silence: said with the rest.
    if (error.isEmpty() && !notices.isEmpty())
        prompts_->message(this, Prompts::Kind::Warning, QStringLiteral("Mix Exported"),
                          QStringLiteral("Saved the mix to:\n%1\n\n%2")
                              .arg(QDir::toNativeSeparators(path), printable_text(notices.join(QLatin1Char('\n')))));
    else if (error.isEmpty())
        prompts_->message(this, Prompts::Kind::Information, QStringLiteral("Mix Exported"),
                          QStringLiteral("Saved the mix to:\n") + QDir::toNativeSeparators(path));
    else
        prompts_->message(this, Prompts::Kind::Critical, QStringLiteral("Export Error"), error);
    Q_EMIT export_finished(path, error);
}

}  // namespace stemdesk
