/*
 * Builds the mixer's dialog out of widgets and keeps them in step with a MixerSession, which holds
 * the song, the levels and the transport. User actions go through small lambdas to the session's
 * operations; its signals come back to the show_ methods, which read the state afresh and redraw.
 * Opening a song is meant to raise song_opened, which makes build_rows replace the whole row area,
 * so the signals must be connected before open() is called. Waveform pictures arrive separately
 * from an OverviewLoader, matched to rows by a number. Exports pass through the prompter for scope
 * and path, then report back through the session's progress and finish signals.
 */
#include "ui/mixer/mixer_window.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

#include "audio/mix_format.h"
#include "audio/waveform_overview.h"
#include "core/outside_text.h"
#include "core/places.h"
#include "core/time_text.h"
#include "mixer/mix_engine.h"
#include "mixer/mix_render.h"
#include "mixer/song_remainder.h"
#include "practice/mixer_session.h"
#include "ui/mixer/chord_lane.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_audio_output.h"
#include "ui/mixer/practice_bar.h"
#include "ui/mixer/waveform_view.h"
#include "ui/prompts.h"

namespace stemdesk {

namespace {

// "1:05.3": minutes, seconds and tenths, for loop ends.
QString time_with_tenths(double seconds)
{
    // Everything is derived from one whole number of tenths, cut off rather than rounded, so the
    // fields cannot disagree. 65.37 s gives 653 tenths: 653 / 600 = 1 minute, 65 % 60 = 05
    // seconds, and 3 tenths, "1:05.3". 59.97 s stays "0:59.9" and does not become "0:60.0".
    // Negative times show as zero.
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

// The object name is more than a label: TOGGLE_SHEET picks its colours by it (#mute_btn,
// #solo_btn, #ab_btn), so a renamed button loses its checked colour. The parent owns the button.
QPushButton* toggle_button(const QString& name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setToolTip(tip);
    b->setFixedWidth(34);
    return b;
}

// The model's output: the window's audio sink.
class SinkOutput final : public PlaybackOutput {
public:
    // The sink's signals are passed on as this object's own, so whoever holds a PlaybackOutput
    // hears of playing and failure without knowing the sink.
    explicit SinkOutput(MixEngine& engine) : sink_(engine)
    {
        connect(&sink_, &MixerAudioOutput::playing_changed, this, &PlaybackOutput::playing_changed);
        connect(&sink_, &MixerAudioOutput::failed, this, &PlaybackOutput::failed);
    }
    bool play() override { return sink_.play(); }
    void pause() override { sink_.pause(); }
    bool is_playing() const override { return sink_.is_playing(); }
    std::int64_t heard_position() const override { return sink_.heard_position(); }
    MixerAudioOutput& sink() { return sink_; }

private:
    // Held by value, so the sink lives exactly as long as this output; the window's QPointer to it
    // turns null when it goes.
    MixerAudioOutput sink_;
};

const QString EXPORT_FILTER = QStringLiteral("WAV 24-bit (*.wav);;FLAC (*.flac);;MP3 (*.mp3)");

}  // namespace

MixerWindow::MixerWindow(const QList<MixerTrack>& tracks, const QString& song_folder, double song_start_s,
                         QWidget* parent)
    : MixerWindow(MixerSong{tracks, QString(), {}}, song_folder, song_start_s, parent)
{
}

// The initialisers rely on own_prompter_ being declared before prompter_ in the class: members are
// built in that order, and prompter_ takes its pointer from the finished own_prompter_.
MixerWindow::MixerWindow(const MixerSong& song, const QString& song_folder, double song_start_s, QWidget* parent)
    : QDialog(parent), own_prompter_(std::make_unique<Prompter>()), prompter_(own_prompter_.get())
{
    setWindowTitle(QStringLiteral("Mixer"));
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(640, 320);
    setStyleSheet(TOGGLE_SHEET);

    // The session calls this with an engine when it wants an output, and receives ownership of the
    // result. The window keeps a QPointer to the sink inside, set anew at each call, for output()
    // to hand out.
    session_ = std::make_unique<MixerSession>([this](MixEngine& engine) {
        auto output = std::make_unique<SinkOutput>(engine);
        output_ = &output->sink();
        return output;
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_transport());
    // Needs the session made above, as build_keys() does further down, which copies the session's
    // raw pointer into its shortcuts.
    practice_ = new PracticeBar(*session_, this);
    layout->addWidget(practice_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    status_lbl_ = new QLabel(this);
    status_lbl_->setAccessibleName(QStringLiteral("Mixer status"));
    status_lbl_->setWordWrap(true);
    status_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_lbl_);
    build_keys();

    // These connections come before open() below: the rows are built by the song_opened signal,
    // and the sizing at the end of this constructor uses the widget that build_rows() puts into
    // the scroll area.
    connect(session_.get(), &MixerSession::song_opened, this, &MixerWindow::build_rows);
    // Redrawing the changed row is not enough: a solo on one row alters whether the others are
    // heard, so the dimming is refreshed for the whole list.
    connect(session_.get(), &MixerSession::row_changed, this, [this](int row) {
        show_row(row);
        show_heard_rows();
    });
    connect(session_.get(), &MixerSession::playing_changed, this, &MixerWindow::show_playing);
    connect(session_.get(), &MixerSession::position_changed, this, &MixerWindow::show_position);
    connect(session_.get(), &MixerSession::loop_changed, this, &MixerWindow::show_loop);
    connect(session_.get(), &MixerSession::beats_changed, this, &MixerWindow::show_beats);
    connect(session_.get(), &MixerSession::chords_changed, this, &MixerWindow::show_chords);
    // A change of key leaves the chords themselves alone but changes the names they are shown
    // under, so it takes the same path as new chords.
    connect(session_.get(), &MixerSession::ratios_changed, this, &MixerWindow::show_chords);
    connect(session_.get(), &MixerSession::status_changed, this, &MixerWindow::show_status);
    // The progress line is kept in export_status_ rather than written to the label, so a status
    // change in the model during an export can redraw both texts together.
    connect(session_.get(), &MixerSession::export_progress, this, [this](const QString& path, int percent) {
        export_status_ = QStringLiteral("Exporting the mix to %1… %2 %").arg(QDir::toNativeSeparators(path)).arg(percent);
        show_status();
    });
    connect(session_.get(), &MixerSession::export_finished, this, &MixerWindow::on_export_done);
    // Selecting a row's control selects the row (for M and S).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // `now` is null when the focus leaves the application; the loop then does not run and the
        // selection stays as it was.
        for (std::size_t i = 0; now && i < rows_.size(); ++i) {
            const Row& r = rows_[i];
            if (now == r.mute_btn || now == r.solo_btn || now == r.level_slider || now == r.level_edit ||
                (r.ab_btn && now == r.ab_btn))
                select_row(static_cast<int>(i));
        }
    });

    session_->open(song, song_folder, song_start_s);

    // Tall enough for every row where the screen allows; else the rows scroll.
    const int rows_height = scroll_->widget()->sizeHint().height() + 2 * scroll_->frameWidth();
    // Takes the scroll area's own size hint out of the layout's and puts the full height of the
    // rows in its place, up to 760. With hints of 300 and 100 and rows of 400 the height is 600;
    // with rows of 700 it would be 900 and is held at 760.
    resize(1040, std::min(layout->sizeHint().height() - scroll_->sizeHint().height() + rows_height, 760));
}

MixerWindow::~MixerWindow()
{
    // Hidden while the model is still there: a level field that loses the
    // focus as the window hides hands its text to the model.
    hide();
    // The model goes first: it stops its jobs and its sound, and writes the
    // song's settings; the rows it signals to go after it.
    session_->disconnect(this);
    // reset() empties session_ before it deletes the model, so a signal sent while the model winds
    // down would find the show_ methods using a null pointer. The disconnect above must therefore
    // stay ahead of this.
    session_.reset();
}

MixerAudioOutput* MixerWindow::output() const
{
    // Null until the session has asked for an output, and null again once that sink has been
    // destroyed.
    return output_;
}

void MixerWindow::set_tracks(const QList<MixerTrack>& tracks, const QString& song_folder, double song_start_s)
{
    // The rows are not touched here; they are replaced when song_opened reaches build_rows().
    session_->open(tracks, song_folder, song_start_s);
}

void MixerWindow::set_song(const MixerSong& song, const QString& song_folder, double song_start_s)
{
    session_->open(song, song_folder, song_start_s);
}

// The prompter is borrowed, not owned: it must outlive its use by this window or be replaced
// first.
void MixerWindow::set_prompter(Prompter& prompter)
{
    prompter_ = &prompter;
}

// Besides handing over the prompts, this switches the window back to its own prompter, so it
// undoes an earlier set_prompter().
void MixerWindow::set_prompts(std::unique_ptr<Prompts> prompts)
{
    own_prompter_->set_prompts(std::move(prompts));
    prompter_ = own_prompter_.get();
}

void MixerWindow::hideEvent(QHideEvent* event)
{
    // Spontaneous hide events come from the window system, as when the window is minimised, and
    // leave the sound running. A hide() from the program, the destructor's included, pauses the
    // model, which is why the model must still exist at that point.
    if (!event->spontaneous())
        session_->pause();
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
    // Other keys keep QDialog's handling, so Escape still closes the window.
    QDialog::keyPressEvent(event);
}

// Sees the events of the name labels, on which build_row() installs it. It only takes note of the
// press and then passes on the base class's answer, so the label still receives its event.
bool MixerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (watched == rows_[i].name_lbl)
                select_row(static_cast<int>(i));
        }
    }
    return QDialog::eventFilter(watched, event);
}

QWidget* MixerWindow::build_transport()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    play_btn_ = new QPushButton(QStringLiteral("Play"), bar);
    play_btn_->setMinimumWidth(90);
    auto* stop_btn = new QPushButton(QStringLiteral("Stop"), bar);
    stop_btn->setToolTip(QStringLiteral("Stop and go back to the start (of the loop, when one is selected)"));
    stop_btn->setMinimumWidth(90);
    position_lbl_ = new QLabel(bar);
    position_lbl_->setAccessibleName(QStringLiteral("Playhead"));
    position_lbl_->setToolTip(QStringLiteral("Playhead position / end, in the song's own time "
                                             "(Left and Right: a beat; with Shift: a bar)"));
    position_lbl_->setMinimumWidth(110);
    position_lbl_->setAlignment(Qt::AlignCenter);
    bar_lbl_ = new QLabel(bar);
    bar_lbl_->setAccessibleName(QStringLiteral("Bar"));
    bar_lbl_->setToolTip(QStringLiteral("The bar and beat of the playhead, counted from the first downbeat"));
    // Room for a wide text is reserved up front, so the widgets to the right hold their place
    // while the bar and beat change during playback. The chord label below does the same, measured
    // in its enlarged font.
    bar_lbl_->setMinimumWidth(QFontMetrics(bar_lbl_->font()).horizontalAdvance(QStringLiteral("bar 888.8")) + 4);
    loop_lbl_ = new QLabel(bar);
    loop_lbl_->setAccessibleName(QStringLiteral("Loop"));
    loop_lbl_->setToolTip(
        QStringLiteral("The loop: drag across any waveform to select one, or set its ends at the playhead with [ and ]"));
    clear_loop_btn_ = new QPushButton(QStringLiteral("Clear Loop"), bar);
    clear_loop_btn_->setToolTip(QStringLiteral("Remove the loop: play on to the end of the song"));
    export_btn_ = new QPushButton(QStringLiteral("Export Mix…"), bar);
    export_btn_->setToolTip(QStringLiteral("Save what you hear (mutes, solos, levels, A/B, tempo, key and the click), "
                                           "the whole song or the loop, as WAV, FLAC or MP3"));
    row->addWidget(play_btn_);
    row->addWidget(stop_btn);
    row->addWidget(position_lbl_);
    row->addWidget(bar_lbl_);
    chord_lbl_ = new QLabel(bar);
    chord_lbl_->setAccessibleName(QStringLiteral("Current chord"));
    chord_lbl_->setToolTip(QStringLiteral("The chord sounding at the playhead, in the key it sounds in"));
    QFont chord_font = chord_lbl_->font();
    chord_font.setPointSizeF(chord_font.pointSizeF() * 1.6);
    chord_font.setBold(true);
    chord_lbl_->setFont(chord_font);
    chord_lbl_->setMinimumWidth(QFontMetrics(chord_font).horizontalAdvance(QStringLiteral("F♯m7")) + 8);
    row->addWidget(chord_lbl_);
    row->addSpacing(12);
    row->addWidget(loop_lbl_);
    row->addWidget(clear_loop_btn_);
    row->addStretch(1);
    row->addWidget(export_btn_);

    connect(play_btn_, &QPushButton::clicked, this, [this] { session_->toggle_play(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { session_->stop(); });
    connect(clear_loop_btn_, &QPushButton::clicked, this, [this] { session_->clear_loop(); });
    connect(export_btn_, &QPushButton::clicked, this, &MixerWindow::export_clicked);
    // Gives the Play button its tool tip and starting text before the model has sent a first
    // playing_changed.
    show_playing(false);
    return bar;
}

void MixerWindow::build_keys()
{
    // A QShortcut made on the window works whichever of its widgets has the focus. A line edit
    // being typed in claims printable keys first, so "-4.5" in a level field does not step the
    // tempo.
    const auto key = [this](const QKeySequence& sequence, const std::function<void()>& act) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, act);
    };
    // The lambdas below copy this raw pointer, so session_ must not be replaced by another object
    // during the window's life; another song is opened in the same session.
    MixerSession* s = session_.get();
    key(Qt::Key_Space, [s] { s->toggle_play(); });
    key(Qt::Key_Minus, [s] { s->step_tempo(-1); });
    key(Qt::Key_Plus, [s] { s->step_tempo(1); });
    // On many keyboard layouts plus is the shifted equals key; this lets the unshifted key raise
    // the tempo too.
    key(Qt::Key_Equal, [s] { s->step_tempo(1); });
    key(Qt::Key_Up, [s] { s->step_semitones(1); });
    key(Qt::Key_Down, [s] { s->step_semitones(-1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Up), [s] { s->step_cents(1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Down), [s] { s->step_cents(-1); });
    key(Qt::Key_BracketLeft, [s] { s->set_loop_start_here(); });
    key(Qt::Key_BracketRight, [s] { s->set_loop_end_here(); });
    key(Qt::Key_Left, [s] { s->step_beats(-1); });
    key(Qt::Key_Right, [s] { s->step_beats(1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Left), [s] { s->step_bars(-1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Right), [s] { s->step_bars(1); });
    // The selected row: M mutes, S solos; 1 to 9 select a row.
    key(Qt::Key_M, [this, s] {
        // No row is selected (-1) after a song is opened, and the key then does nothing. The new
        // state is the opposite of the model's, not of the button's; the button follows when the
        // model reports the change.
        if (selected_row_ >= 0)
            s->set_mute(selected_row_, !s->controls(selected_row_).mute);
    });
    key(Qt::Key_S, [this, s] {
        if (selected_row_ >= 0)
            s->set_solo(selected_row_, !s->controls(selected_row_).solo);
    });
    // Key 1 selects row 0 and key 9 row 8. select_row() ignores numbers beyond the last row, so a
    // short song needs no special case.
    for (int n = 1; n <= 9; ++n)
        key(QKeySequence(Qt::Key_0 + n), [this, n] { select_row(n - 1); });
}

void MixerWindow::build_rows()
{
    // The Row entries are bare pointers to widgets that setWidget() further down deletes, so they
    // are dropped first, and the selection with them.
    rows_.clear();
    selected_row_ = -1;
    const QList<MixerTrack>& tracks = session_->tracks();
    const int rows = session_->row_count();
    // Sized by the session's rows, not by the tracks, because the Remainder's row has no track.
    // This must come before build_row(), whose show_row() ends in show_overview() and reads these
    // lists; entries are null until a picture is loaded.
    overview_a_.assign(static_cast<std::size_t>(rows), nullptr);
    overview_b_.assign(static_cast<std::size_t>(rows), nullptr);
    auto* rows_widget = new QWidget;
    auto* grid = new QGridLayout(rows_widget);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    // The chords above the waveforms, on the same timeline.
    chord_lane_ = new ChordLane(rows_widget);
    chord_lane_->set_duration(session_->length_s());
    // The lane takes grid row 0 in the waveforms' column, so row i of the mixer sits in grid row i
    // + 1.
    grid->addWidget(chord_lane_, 0, 1);
    connect(chord_lane_, &ChordLane::seek_requested, this, [this](double seconds) { session_->seek(seconds); });
    for (int i = 0; i < rows; ++i)
        build_row(i, grid);
    // The empty grid row below the last one takes the spare height, so the stems stay together at
    // the top. With three rows these are grid rows 1 to 3, and row 4 stretches.
    grid->setRowStretch(rows + 1, 1);
    if (tracks.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No stems to mix yet: separate a song or load a folder of stems."));
        none->setAlignment(Qt::AlignCenter);
        grid->addWidget(none, 1, 0, 1, 7);
    }
    scroll_->setWidget(rows_widget);  // the old rows go with their widget
    show_heard_rows();

    // Deleting the old loader also ends its connections, so a picture finished late for the
    // previous song cannot land in a new row with the same number. On the first run the pointer is
    // null and delete does nothing.
    delete overviews_;
    overviews_ = new OverviewLoader(this);
    connect(overviews_, &OverviewLoader::ready, this, &MixerWindow::on_overview_ready);
    connect(overviews_, &OverviewLoader::failed, this, &MixerWindow::on_overview_failed);
    for (int i = 0; i < tracks.size(); ++i) {
        // Each number carries both row and version: 2 * i is A and 2 * i + 1 is B, so row 3 uses 6
        // and 7. The on_overview_ methods halve it to get the row back. Tracks alone are walked,
        // so nothing is loaded for the Remainder.
        overviews_->load(2 * i, tracks[i].original_path);
        if (tracks[i].has_repaired())
            overviews_->load(2 * i + 1, tracks[i].repaired_path);
    }
    // The new widgets know nothing of the session's present state, so beats, chords, loop and
    // playhead are handed to them here instead of waiting for the next change.
    show_beats();
    show_chords();
    show_loop();
    show_position(session_->playhead_s());
}

// Chord names move by whole semitones: a shift of 2.3 renames them by 2, one of -1.6 by -2, and a
// few cents not at all. The lane is hidden when there are no chords. It ends in show_position()
// because the current chord's label is written there.
void MixerWindow::show_chords()
{
    if (chord_lane_) {
        chord_lane_->set_beat_grid(session_->beat_grid());
        chord_lane_->set_chords(session_->chords());
        chord_lane_->set_transposition(static_cast<int>(std::lround(session_->ratios().semitones)));
        chord_lane_->setVisible(!session_->chords().empty());
    }
    show_position(session_->playhead_s());
}

MixerTrack MixerWindow::row_track(int row) const
{
    // The Remainder's row has no file of its own: it is the song less the stems.
    if (session_->is_remainder(row))
        return {session_->row_name(row), QString(), QString()};
    // `row` must be a valid row here, as there is no check. Returned by value, since the
    // Remainder's track is put together on the spot and stored nowhere.
    return session_->tracks()[row];
}

// Must be called for 0, 1, 2 and so on in turn, since the row is appended to rows_ and its place
// there has to equal `index`. The lambdas capture that number rather than a pointer to the Row,
// which would dangle when the vector grows.
void MixerWindow::build_row(int index, QGridLayout* grid)
{
    const MixerTrack track = row_track(index);
    const StemControls controls = session_->controls(index);
    QWidget* parent = grid->parentWidget();
    Row r;
    r.name_lbl = new QLabel(track.name, parent);
    r.name_lbl->setMinimumWidth(80);
    QString files = QDir::toNativeSeparators(track.original_path);
    if (track.has_repaired())
        files = QStringLiteral("A: %1\nB: %2").arg(files, QDir::toNativeSeparators(track.repaired_path));
    if (session_->is_remainder(index))
        files = QStringLiteral("What the separation left out of the stems (the song less their sum), against the song; "
                               "muted, the mix is the stems' sum");
    r.name_lbl->setToolTip(files);
    const QString problem = session_->open_error(index);
    if (!problem.isEmpty())
        r.name_lbl->setToolTip(files + QStringLiteral("\n") + problem);
    // A QLabel has no clicked signal, so presses on the name are caught by eventFilter().
    r.name_lbl->installEventFilter(this);

    r.wave = new WaveformView(parent);
    r.wave->set_duration(session_->length_s());
    // The Remainder's text is final because no overview is requested for it; "Reading…" stands in
    // until the loader answers.
    r.wave->set_placeholder_text(session_->is_remainder(index) ? QStringLiteral("The song less its stems")
                                                                : QStringLiteral("Reading…"));
    r.wave->setAccessibleName(track.name + QStringLiteral(" waveform"));

    r.mute_btn = toggle_button(QStringLiteral("mute_btn"), QStringLiteral("M"), QStringLiteral("Mute: silence this stem"), parent);
    // The buttons' letters are for the eye; the names say whose row it is.
    r.mute_btn->setAccessibleName(QStringLiteral("Mute ") + track.name);
    r.solo_btn = toggle_button(QStringLiteral("solo_btn"), QStringLiteral("S"),
                               QStringLiteral("Solo: hear only the soloed stems (a mute still silences its stem)"),
                               parent);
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

    grid->addWidget(r.name_lbl, index + 1, 0);
    grid->addWidget(r.wave, index + 1, 1);
    grid->addWidget(r.mute_btn, index + 1, 2);
    grid->addWidget(r.solo_btn, index + 1, 3);
    grid->addWidget(r.level_slider, index + 1, 4);
    grid->addWidget(r.level_edit, index + 1, 5);
    if (track.has_repaired()) {
        // The button's checked state is not set here; show_row() at the end of this method sets it
        // along with the text.
        r.ab_btn = toggle_button(QStringLiteral("ab_btn"), controls.repaired ? QStringLiteral("B") : QStringLiteral("A"),
                                 QStringLiteral("A/B: switch between the original (A) and the repaired version (B), "
                                                "without a break"),
                                 parent);
        r.ab_btn->setFixedWidth(44);
        r.ab_btn->setAccessibleName(track.name + QStringLiteral(" original or repaired"));
        grid->addWidget(r.ab_btn, index + 1, 6);
        connect(r.ab_btn, &QPushButton::toggled, this, [this, index](bool on) { session_->set_repaired(index, on); });
    }

    // toggled also fires when the program changes the button, not just on a click. That is why
    // show_row() blocks the signals of these buttons while it sets them.
    connect(r.mute_btn, &QPushButton::toggled, this, [this, index](bool on) { session_->set_mute(index, on); });
    connect(r.solo_btn, &QPushButton::toggled, this, [this, index](bool on) { session_->set_solo(index, on); });
    connect(r.level_slider, &FaderSlider::db_changed, this, [this, index](double db) { session_->set_level(index, db); });
    // editingFinished comes on Return and also when the field loses the focus, so a typed level is
    // taken by clicking elsewhere too. Text that does not parse leaves the level alone, and
    // show_row() writes the current one back.
    connect(r.level_edit, &QLineEdit::editingFinished, this, [this, index] {
        const Row& row = rows_[static_cast<std::size_t>(index)];
        if (const std::optional<double> db = parse_level_text(row.level_edit->text()))
            session_->set_level(index, *db);
        show_row(index);  // what was typed and not taken goes back to the level
    });
    connect(r.wave, &WaveformView::seek_requested, this, [this, index](double seconds) {
        select_row(index);
        session_->seek(seconds);
    });
    connect(r.wave, &WaveformView::loop_selected, this,
            [this](double start_s, double end_s) { session_->select_loop(start_s, end_s); });
    // Appended before show_row(), which returns without drawing if the row is not in the list yet.
    rows_.push_back(r);
    show_row(index);
}



// Redraws one row entirely from the model, so it can be called after any change without knowing
// which. A row outside the list is ignored, which select_row() relies on when nothing was selected
// before.
void MixerWindow::show_row(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    const StemControls c = session_->controls(row);
    const MixerTrack track = row_track(row);
    // Without the blockers, setChecked() would fire toggled and send the state just read back to
    // the model as if the user had clicked.
    const QSignalBlocker a(r.mute_btn);
    const QSignalBlocker b(r.solo_btn);
    r.mute_btn->setChecked(c.mute);
    r.solo_btn->setChecked(c.solo);
    r.level_slider->show_db(c.level_db);
    // Needs no blocker: setText() does not emit editingFinished, the one signal of this field that
    // is connected.
    r.level_edit->setText(level_text(c.level_db));
    // The row says which of its files plays.
    QString name = track.name;
    // The marks add up in a fixed order: a stem called Bass, on its B version and silent, reads
    // "Bass (repaired) (silent)", with the warning sign last if its file had an error.
    if (track.has_repaired())
        name += c.repaired ? QStringLiteral(" (repaired)") : QStringLiteral(" (original)");
    if (session_->silent(row))
        name += QStringLiteral(" (silent)");
    if (session_->is_remainder(row) && session_->remainder_db())
        name += QStringLiteral(" (%1)").arg(remainder_text(session_->remainder_db()));
    if (!session_->open_error(row).isEmpty())
        name += QStringLiteral(" ⚠");
    r.name_lbl->setText(name);
    QFont font = r.name_lbl->font();
    font.setBold(row == selected_row_);
    r.name_lbl->setFont(font);
    if (r.ab_btn) {
        const QSignalBlocker c_block(r.ab_btn);
        r.ab_btn->setChecked(c.repaired);
        r.ab_btn->setText(c.repaired ? QStringLiteral("B") : QStringLiteral("A"));
    }
    // The A/B choice also decides which waveform belongs on the row, so the picture is refreshed
    // with the rest.
    show_overview(row);
}

void MixerWindow::select_row(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || row == selected_row_)
        return;
    const int before = selected_row_;
    selected_row_ = row;
    // Takes the bold type off the old row. selected_row_ has to change first, since show_row()
    // compares against it; with no earlier selection `before` is -1 and the call does nothing.
    show_row(before);
    show_row(row);
}

void MixerWindow::show_heard_rows()
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i].wave->set_dimmed(!session_->heard(static_cast<int>(i)));
}

void MixerWindow::show_overview(int row)
{
    // A negative row turns into a huge unsigned number here and fails the range check, so one
    // comparison covers both ends.
    const auto i = static_cast<std::size_t>(row);
    if (i >= rows_.size() || i >= overview_a_.size())
        return;
    rows_[i].wave->set_overview(session_->controls(row).repaired ? overview_b_[i] : overview_a_[i]);
}

void MixerWindow::on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview)
{
    // Undoes the numbering of build_rows(): 7 is row 3 with remainder 1, so B; 6 is row 3, A.
    const auto row = static_cast<std::size_t>(id / 2);
    if (row >= overview_a_.size())
        return;
    (id % 2 ? overview_b_ : overview_a_)[row] = std::move(overview);
    // Goes through show_overview() rather than drawing the new picture directly, so a B that
    // arrives while A is chosen is stored and appears at the switch.
    show_overview(id / 2);
}

void MixerWindow::on_overview_failed(int id, const QString& reason)
{
    const auto row = static_cast<std::size_t>(id / 2);
    if (row >= rows_.size())
        return;
    WaveformView* wave = rows_[row].wave;
    // The stored overview stays null for the version that failed; the reason goes into the tool
    // tip.
    wave->set_placeholder_text(QStringLiteral("Cannot read this file"));
    wave->setToolTip(reason);
}

void MixerWindow::show_beats()
{
    const std::optional<BeatGrid> grid = session_->beat_grid();
    for (const Row& r : rows_)
        r.wave->set_beat_grid(grid);
    // The bar label depends on the grid as well as on the playhead, so it is rewritten even if the
    // playhead has not moved.
    show_position(session_->playhead_s());
}

void MixerWindow::show_loop()
{
    const std::optional<TimeSpan> span = session_->loop();
    // The waveforms take the span in the stems' own time, while the label below converts both ends
    // with song_time_s(). Mixing the two would shift the marked range.
    for (const Row& r : rows_)
        r.wave->set_loop(span);
    loop_lbl_->setText(span ? QStringLiteral("Loop %1 – %2")
                                  .arg(time_with_tenths(session_->song_time_s(span->start)),
                                       time_with_tenths(session_->song_time_s(span->end)))
                            : QStringLiteral("No loop"));
    clear_loop_btn_->setEnabled(span.has_value());
}

void MixerWindow::show_position(double seconds)
{
    for (const Row& r : rows_)
        r.wave->set_playhead(seconds);
    // Seconds are cut off, so the label moves on when a second is complete: 59.9 still shows as
    // 59. The waveforms and the chord lane get the unrounded value.
    position_lbl_->setText(fmt_hms_from_seconds(std::floor(session_->song_time_s(seconds))) + QStringLiteral(" / ") +
                           fmt_hms_from_seconds(std::floor(session_->song_time_s(session_->length_s()))));
    const std::optional<BeatGrid> grid = session_->beat_grid();
    bar_lbl_->setText(grid ? grid->bar_text(seconds) : QString());
    // Null until build_rows() has run once.
    if (chord_lane_)
        chord_lane_->set_playhead(seconds);
    // Rounds the semitones the same way as show_chords(), so this label and the lane name a chord
    // alike.
    chord_lbl_->setText(ChordLane::current_chord_text(session_->chords(), seconds,
                                                      static_cast<int>(std::lround(session_->ratios().semitones))));
}

// Driven by the model's signal and not by the click, so the button also changes back when playing
// stops for another reason, such as stop() or the window being hidden.
void MixerWindow::show_playing(bool playing)
{
    play_btn_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play_btn_->setToolTip(playing ? QStringLiteral("Pause the mix; Play goes on from here (Space)")
                                  : QStringLiteral("Play all stems together from the playhead (Space)"));
}

void MixerWindow::show_status()
{
    // The export's line stands above the model's when both have something to say; with one empty
    // the other stands alone, without a blank line. With both empty the label is hidden and takes
    // no room in the layout.
    const QString model = session_->status();
    const QString shown = export_status_.isEmpty() ? model
                          : model.isEmpty()        ? export_status_
                                                   : export_status_ + QStringLiteral("\n") + model;
    status_lbl_->setText(shown);
    status_lbl_->setVisible(!shown.isEmpty());
}

// Takes times already converted to the song's own. Fractions are cut off, so 32.7 and 48.2 are
// shown as 32 and 48 whole seconds.
QString MixerWindow::loop_only_text(double start_s, double end_s)
{
    return QStringLiteral("Loop only (%1–%2)")
        .arg(fmt_hms_from_seconds(std::floor(start_s)), fmt_hms_from_seconds(std::floor(end_s)));
}

void MixerWindow::export_clicked()
{
    if (session_->exporting())
        return;
    ExportScope scope = ExportScope::whole_song;
    if (const std::optional<TimeSpan> span = session_->loop()) {
        // Asked only when a loop exists. The answer is the position in the list of choices: 0 the
        // whole song, 1 the loop, and below zero means the question was dismissed, which ends the
        // export before a file is asked for.
        const int chosen = prompter_->prompts().ask(
            this, QStringLiteral("Export Mix…"), QStringLiteral("Export the whole song, or only the loop?"),
            {QStringLiteral("Whole song"),
             loop_only_text(session_->song_time_s(span->start), session_->song_time_s(span->end))});
        if (chosen < 0)
            return;
        scope = chosen == 1 ? ExportScope::loop_only : ExportScope::whole_song;
    }
    // Mixes go where the last one went; the first into the recordings
    // folder, not among the song's stems.
    const QString suggested = QDir(get_recordings_dir()).filePath(session_->suggested_export_name(export_suffix_));
    QString path = prompter_->save_file(this, FileDialogKind::mix_export, QStringLiteral("Export Mix…"), suggested,
                                        EXPORT_FILTER);
    if (path.isEmpty())
        return;
    // A name without a suffix gets the last one used: "mix" becomes "mix.wav" at first. A typed
    // suffix that export_format() recognises is remembered in lower case, so after "Mix.FLAC" the
    // next suggestion is made with "flac".
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".") + export_suffix_;
    else if (export_format(path))
        export_suffix_ = QFileInfo(path).suffix().toLower();
    // The button is switched off only if the export really started, because on_export_done() is
    // what switches it on again.
    if (session_->start_export(path, scope))
        export_btn_->setEnabled(false);
}

void MixerWindow::on_export_done(const QString& path, const QString& error, const QStringList& notices)
{
    // Button and status line are put right before the message appears, so no old progress text
    // remains on show behind it, whichever of the three outcomes follows.
    export_btn_->setEnabled(true);
    export_status_.clear();
    show_status();
    // Samples no recording holds were mixed as silence: said with the rest.
    if (error.isEmpty() && !notices.isEmpty())
        prompter_->prompts().message(this, Prompts::Kind::Warning, QStringLiteral("Mix Exported"),
                                     QStringLiteral("Saved the mix to:\n%1\n\n%2")
                                         .arg(QDir::toNativeSeparators(path), printable_text(notices.join(QLatin1Char('\n')))));
    else if (error.isEmpty())
        prompter_->prompts().message(this, Prompts::Kind::Information, QStringLiteral("Mix Exported"),
                                     QStringLiteral("Saved the mix to:\n") + QDir::toNativeSeparators(path));
    else
        prompter_->prompts().message(this, Prompts::Kind::Critical, QStringLiteral("Export Error"), error);
}

}  // namespace stemdesk
