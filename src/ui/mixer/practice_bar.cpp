/*
 * Builds three rows of controls and ties them to a MixerSession in both directions. A user's edit
 * calls an operation of the session. A change signal of the session calls one of the show
 * functions, which reads the session again and writes the widgets. Those functions block the
 * widgets' signals while writing, so a value being shown is not sent back as an edit. The
 * constructor makes the widgets, connects them, and runs each show function once so that the bar
 * starts from the session's state.
 */
#include "ui/mixer/practice_bar.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

#include "mixer/beat_grid.h"
#include "practice/mixer_session.h"
#include "session/stem_rules.h"

namespace stemdesk {

namespace {

// `name` says what a button of a sign alone does.
QPushButton* small_button(const QString& text, const QString& name, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    // Without it a screen reader would have only the sign to read out.
    b->setAccessibleName(name);
    b->setToolTip(tip);
    // A theme's button padding would leave no room for the sign in so
    // narrow a button (it showed as a dot and a bar).
    b->setStyleSheet(QStringLiteral("QPushButton { padding-left: 0px; padding-right: 0px; }"));
    b->setFixedWidth(28);
    return b;
}

// The range is set before the value, because a slider clamps a value to the range it has at that
// moment, and a new one has 0 to 99. The slider holds whole decibels, so the limits are cut to
// integers.
QSlider* level_slider(const QString& name, const QString& tip, QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setAccessibleName(name);
    s->setRange(static_cast<int>(CLICK_MIN_DB), static_cast<int>(CLICK_MAX_DB));
    s->setValue(static_cast<int>(CLICK_DEFAULT_DB));
    s->setFixedWidth(70);
    s->setToolTip(tip);
    return s;
}

// The layout is made without a parent. The caller has to pass it to addLayout() of the outer
// layout, which then owns it.
QHBoxLayout* row_layout()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

}  // namespace

// The widgets get their first values before their signals are connected, so laying out the bar
// sends nothing to the session. Keep that order when adding a control.
PracticeBar::PracticeBar(MixerSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);

    // Tempo and key.
    auto* first = row_layout();
    auto* tempo_name = new QLabel(QStringLiteral("Tempo"), this);
    auto* tempo_down_btn =
        small_button(QStringLiteral("−"), QStringLiteral("Slower"), QStringLiteral("Slower by 5 % (key -)"), this);
    tempo_slider_ = new QSlider(Qt::Horizontal, this);
    // The slider counts in percent while the session's tempo is a factor, so 100 here stands for
    // 1.0 there.
    tempo_slider_->setRange(static_cast<int>(MIN_TEMPO * 100), static_cast<int>(MAX_TEMPO * 100));
    tempo_slider_->setValue(100);
    tempo_slider_->setPageStep(static_cast<int>(MixerSession::TEMPO_STEP_PERCENT));
    tempo_slider_->setMinimumWidth(140);
    tempo_slider_->setAccessibleName(QStringLiteral("Tempo"));
    tempo_slider_->setToolTip(QStringLiteral("Tempo from 50 % to 150 %, without changing the pitch"));
    tempo_edit_ = new QDoubleSpinBox(this);
    tempo_edit_->setRange(MIN_TEMPO * 100, MAX_TEMPO * 100);
    tempo_edit_->setDecimals(1);
    tempo_edit_->setSingleStep(1.0);
    tempo_edit_->setSuffix(QStringLiteral(" %"));
    tempo_edit_->setValue(100.0);
    // The value is sent on Enter, on leaving the box or on a step, not at each key. Typing 105.5
    // would otherwise set 105 on the way.
    tempo_edit_->setKeyboardTracking(false);
    tempo_edit_->setAccessibleName(QStringLiteral("Tempo in percent"));
    tempo_edit_->setToolTip(QStringLiteral("Tempo in percent of the song's own; type a value"));
    auto* tempo_up_btn =
        small_button(QStringLiteral("+"), QStringLiteral("Faster"), QStringLiteral("Faster by 5 % (key +)"), this);
    auto* key_name = new QLabel(QStringLiteral("Key"), this);
    semitones_edit_ = new QSpinBox(this);
    semitones_edit_->setRange(-12, 12);
    semitones_edit_->setSuffix(QStringLiteral(" st"));
    semitones_edit_->setKeyboardTracking(false);
    semitones_edit_->setAccessibleName(QStringLiteral("Key semitones"));
    semitones_edit_->setToolTip(
        QStringLiteral("Transpose by semitones, without changing the tempo (Up and Down)"));
    cents_edit_ = new QSpinBox(this);
    // Half a semitone either way is enough, since the semitone box beside it covers the whole
    // steps; show_ratios() splits a pitch in the same way.
    cents_edit_->setRange(-50, 50);
    cents_edit_->setSingleStep(MixerSession::CENT_STEP);
    cents_edit_->setSuffix(QStringLiteral(" ct"));
    cents_edit_->setKeyboardTracking(false);
    cents_edit_->setAccessibleName(QStringLiteral("Key cents"));
    cents_edit_->setToolTip(QStringLiteral("Fine tuning in cents (Shift+Up and Shift+Down)"));
    first->addWidget(tempo_name);
    first->addWidget(tempo_down_btn);
    first->addWidget(tempo_slider_, 1);
    first->addWidget(tempo_up_btn);
    first->addWidget(tempo_edit_);
    first->addSpacing(14);
    first->addWidget(key_name);
    first->addWidget(semitones_edit_);
    first->addWidget(cents_edit_);
    key_lbl_ = new QLabel(this);
    key_lbl_->setAccessibleName(QStringLiteral("Song key"));
    key_lbl_->setToolTip(QStringLiteral("The song's key, found in its pitched stems, and the key it sounds in "
                                        "when transposed"));
    first->addWidget(key_lbl_);
    first->addSpacing(14);
    bpm_lbl_ = new QLabel(this);
    bpm_lbl_->setAccessibleName(QStringLiteral("Song tempo"));
    bpm_lbl_->setToolTip(QStringLiteral("The song's own tempo, found in its drums (in the mix where there are none), "
                                        "and the tempo it plays at"));
    // Measured from a wide sample, so that the button beside the label stays put when the text
    // changes between a short and a long one. The longer text with the note on bar 1 can still
    // widen it.
    bpm_lbl_->setMinimumWidth(
        QFontMetrics(bpm_lbl_->font()).horizontalAdvance(QStringLiteral("188.8 BPM, playing at 188.8")));
    downbeat_btn_ = new QPushButton(QStringLiteral("Downbeat Here"), this);
    downbeat_btn_->setToolTip(QStringLiteral("Make the beat nearest the playhead the first beat of a bar"));
    first->addWidget(bpm_lbl_);
    first->addWidget(downbeat_btn_);
    rows->addLayout(first);

    // Click, count-in and loops.
    auto* second = row_layout();
    click_chk_ = new QCheckBox(QStringLiteral("Click"), this);
    click_chk_->setToolTip(QStringLiteral("A metronome click on the beats (higher on the first beat of a bar)"));
    click_slider_ = level_slider(QStringLiteral("Click level"), QStringLiteral("Level of the click"), this);
    count_in_chk_ = new QCheckBox(QStringLiteral("Count-in"), this);
    count_in_chk_->setToolTip(QStringLiteral("One bar of clicks before playback starts, at the playback tempo"));
    count_in_slider_ = level_slider(QStringLiteral("Count-in level"), QStringLiteral("Level of the count-in"), this);
    snap_chk_ = new QCheckBox(QStringLiteral("Snap to beats"), this);
    snap_chk_->setChecked(true);
    snap_chk_->setToolTip(QStringLiteral("A loop dragged across a waveform, or set with [ and ], starts and ends on beats"));
    second->addWidget(click_chk_);
    second->addWidget(click_slider_);
    second->addSpacing(10);
    second->addWidget(count_in_chk_);
    second->addWidget(count_in_slider_);
    second->addStretch(1);
    second->addWidget(snap_chk_);
    // show_beats() enables and disables this list as one. The loop buttons made below join it; the
    // two level sliders are left out and can be set without a beat grid.
    beat_controls_ = {downbeat_btn_, click_chk_, count_in_chk_, snap_chk_};
    for (const int bars : {2, 4, 8}) {
        auto* button = new QPushButton(QStringLiteral("Loop %1 bars").arg(bars), this);
        button->setToolTip(QStringLiteral("Loop %1 bars from the bar line nearest the playhead").arg(bars));
        second->addWidget(button);
        beat_controls_.append(button);
        // The number of bars is captured by value, because the connection outlives the loop
        // variable.
        connect(button, &QPushButton::clicked, this, [this, bars] { session_.loop_bars(bars); });
    }
    rows->addLayout(second);

    // Play along: a part muted, the count-in on, the click as chosen.
    auto* third = row_layout();
    // The label and the part buttons have a box of their own, so that build_play_along() can add
    // buttons after the label and hide the whole group at once.
    along_box_ = new QWidget(this);
    auto* along = new QHBoxLayout(along_box_);
    along->setContentsMargins(0, 0, 0, 0);
    along->setSpacing(6);
    along->addWidget(new QLabel(QStringLiteral("Play along:"), along_box_));
    third->addWidget(along_box_);
    along_click_chk_ = new QCheckBox(QStringLiteral("Click along"), this);
    along_click_chk_->setChecked(true);
    along_click_chk_->setToolTip(QStringLiteral("Whether the click plays while you play along"));
    third->addWidget(along_click_chk_);
    third->addStretch(1);
    // The speed trainer, on the loop.
    trainer_chk_ = new QCheckBox(QStringLiteral("Trainer"), this);
    trainer_chk_->setToolTip(QStringLiteral("Play the loop from a slower tempo, faster after each pass up to a "
                                            "target; off keeps the tempo reached"));
    const auto percent_box = [this](const QString& name, int lo, int hi, const QString& tip) {
        auto* box = new QSpinBox(this);
        box->setRange(lo, hi);
        box->setSuffix(QStringLiteral(" %"));
        box->setKeyboardTracking(false);
        box->setAccessibleName(name);
        box->setToolTip(tip);
        return box;
    };
    trainer_from_edit_ = percent_box(QStringLiteral("Trainer start tempo"), 50, 150, QStringLiteral("The tempo it starts at"));
    trainer_step_edit_ = percent_box(QStringLiteral("Trainer step"), 1, 50, QStringLiteral("How much faster each step is"));
    trainer_to_edit_ = percent_box(QStringLiteral("Trainer target tempo"), 50, 150, QStringLiteral("The tempo it goes up to and holds"));
    trainer_every_edit_ = new QSpinBox(this);
    trainer_every_edit_->setRange(1, 100);
    trainer_every_edit_->setPrefix(QStringLiteral("every "));
    trainer_every_edit_->setSuffix(QStringLiteral(" pass(es)"));
    trainer_every_edit_->setKeyboardTracking(false);
    trainer_every_edit_->setAccessibleName(QStringLiteral("Trainer passes per step"));
    trainer_every_edit_->setToolTip(QStringLiteral("How many times round the loop before each step"));
    third->addWidget(trainer_chk_);
    third->addWidget(trainer_from_edit_);
    third->addWidget(new QLabel(QStringLiteral("+"), this));
    third->addWidget(trainer_step_edit_);
    third->addWidget(new QLabel(QStringLiteral("→"), this));
    third->addWidget(trainer_to_edit_);
    third->addWidget(trainer_every_edit_);
    rows->addLayout(third);
    connect(trainer_chk_, &QCheckBox::toggled, this, [this](bool on) { session_.set_training(on); });
    // The plan is sent as a whole, so a change in one box sends the values of all four.
    for (QSpinBox* box : {trainer_from_edit_, trainer_step_edit_, trainer_to_edit_, trainer_every_edit_})
        connect(box, &QSpinBox::valueChanged, this, &PracticeBar::take_trainer_plan);
    connect(&session_, &MixerSession::trainer_changed, this, &PracticeBar::show_trainer);
    // The loop matters here because the Trainer check box is enabled according to whether there is
    // one.
    connect(&session_, &MixerSession::loop_changed, this, &PracticeBar::show_trainer);
    connect(&session_, &MixerSession::song_opened, this, &PracticeBar::show_trainer);
    // Until this call the boxes hold the lowest values of their ranges. It fills in the session's
    // plan with signals blocked, so those values never reach the session.
    show_trainer();
    connect(&session_, &MixerSession::song_opened, this, &PracticeBar::build_play_along);
    connect(&session_, &MixerSession::play_along_changed, this, &PracticeBar::show_play_along);
    // A song may be open already when the bar is made, and then no song_opened signal would build
    // the buttons for it.
    build_play_along();

    // Tempo and pitch are set together, so the current semitones go along unchanged. A slider at
    // 85 gives a tempo of 0.85.
    connect(tempo_slider_, &QSlider::valueChanged, this, [this](int percent) {
        session_.set_ratios({percent / 100.0, session_.ratios().semitones});
    });
    connect(tempo_edit_, &QDoubleSpinBox::valueChanged, this, [this](double percent) {
        session_.set_ratios({percent / 100.0, session_.ratios().semitones});
    });
    connect(tempo_down_btn, &QPushButton::clicked, this, [this] { session_.step_tempo(-1); });
    connect(tempo_up_btn, &QPushButton::clicked, this, [this] { session_.step_tempo(1); });
    connect(semitones_edit_, &QSpinBox::valueChanged, this, &PracticeBar::take_key);
    connect(cents_edit_, &QSpinBox::valueChanged, this, &PracticeBar::take_key);
    connect(downbeat_btn_, &QPushButton::clicked, this, [this] { session_.move_downbeat_here(); });
    // The session takes the click and the count-in as one setting. Whichever of the four widgets
    // changes, all four are read and sent.
    const auto take_click = [this] {
        session_.set_click(ClickSettings{click_chk_->isChecked(), static_cast<double>(click_slider_->value()),
                                         count_in_chk_->isChecked(), static_cast<double>(count_in_slider_->value())});
    };
    for (QCheckBox* check : {click_chk_, count_in_chk_})
        connect(check, &QCheckBox::toggled, this, take_click);
    for (QSlider* slider : {click_slider_, count_in_slider_})
        connect(slider, &QSlider::valueChanged, this, take_click);
    connect(snap_chk_, &QCheckBox::toggled, this, [this](bool on) { session_.set_snap(on); });

    // The beat and key labels also depend on the ratios: one shows the tempo being played, the
    // other the key being heard.
    connect(&session_, &MixerSession::ratios_changed, this, [this] {
        show_ratios();
        show_beats();
        show_key();
    });
    connect(&session_, &MixerSession::key_changed, this, &PracticeBar::show_key);
    connect(&session_, &MixerSession::click_changed, this, &PracticeBar::show_click);
    connect(&session_, &MixerSession::beats_changed, this, &PracticeBar::show_beats);
    connect(&session_, &MixerSession::snap_changed, this, [this] {
        // Without the block, setChecked() would emit toggled and call set_snap() from within the
        // session's own signal.
        const QSignalBlocker block(snap_chk_);
        snap_chk_->setChecked(session_.snap());
    });
    show_ratios();
    show_click();
    show_beats();
    show_key();
    // This one is not blocked. If it changes the box, toggled only hands the session the value it
    // already has.
    snap_chk_->setChecked(session_.snap());
}

// A difference below 0.05, half of the one decimal shown, counts as none. A song at 120 BPM played
// at 120.04 gives just its own tempo; played at 108 it gets ", playing at 108.0" added.
QString PracticeBar::tempo_text(double bpm, double playing_bpm)
{
    if (std::abs(playing_bpm - bpm) < 0.05)
        return bpm_text(bpm);
    return QStringLiteral("%1, playing at %2").arg(bpm_text(bpm)).arg(playing_bpm, 0, 'f', 1);
}

// Runs again for each song opened, since the parts differ between songs. The old buttons are
// deleted at once, which also takes them out of the box's layout, so this must not be called from
// a click on one of them. That is why play_along_changed leads to show_play_along() instead.
void PracticeBar::build_play_along()
{
    for (QPushButton* b : along_btns_)
        delete b;
    // The list would otherwise keep pointers to the deleted buttons.
    along_btns_.clear();
    const QStringList roles = session_.play_along_roles();
    for (const QString& role : roles) {
        auto* b = new QPushButton(role_label(role), along_box_);
        b->setCheckable(true);
        b->setAccessibleName(QStringLiteral("Play along as ") + role_label(role));
        b->setToolTip(QStringLiteral("Mute the %1 to play them yourself, with a bar of count-in; again for the mix "
                                     "as it was")
                          .arg(role_label(role).toLower()));
        along_box_->layout()->addWidget(b);
        // Kept in the order of the roles, because show_play_along() pairs buttons and roles by
        // index.
        along_btns_.append(b);
        // Uses clicked rather than toggled, because setChecked() in show_play_along() does not
        // emit clicked. The role is copied into the handler, while "Click along" is read at the
        // moment of the click.
        connect(b, &QPushButton::clicked, this,
                [this, role] { session_.play_along(role, along_click_chk_->isChecked()); });
    }
    along_box_->setVisible(!roles.isEmpty());
    along_click_chk_->setVisible(!roles.isEmpty());
    show_play_along();
}

// Checks the button whose role is being played and releases the others. A click has already
// flipped its button by itself; this sets it to what the session says. The loop stops at the
// shorter list, so buttons and roles that differ in number for a moment do no harm.
void PracticeBar::show_play_along()
{
    const QStringList roles = session_.play_along_roles();
    for (qsizetype i = 0; i < along_btns_.size() && i < roles.size(); ++i) {
        const QSignalBlocker block(along_btns_[i]);
        along_btns_[i]->setChecked(session_.playing_along() == roles[i]);
    }
}

// Turns percents into factors and leaves the passes as a count. Boxes at 70, 5, 100 and 2 give a
// start of 0.70, a step of 0.05, a target of 1.00 and two passes per step.
void PracticeBar::take_trainer_plan()
{
    session_.set_trainer_plan(SpeedTrainer{trainer_from_edit_->value() / 100.0, trainer_step_edit_->value() / 100.0,
                                           trainer_to_edit_->value() / 100.0, trainer_every_edit_->value()});
}

// All the widgets are blocked before the first is written. Otherwise the first setValue() would
// run take_trainer_plan(), which would read the old values of the other boxes and overwrite the
// plan being shown. The check box stays enabled during training even without a loop, so that it
// can still be switched off.
void PracticeBar::show_trainer()
{
    const SpeedTrainer plan = session_.trainer_plan();
    const QSignalBlocker a(trainer_chk_);
    const QSignalBlocker b(trainer_from_edit_);
    const QSignalBlocker c(trainer_step_edit_);
    const QSignalBlocker d(trainer_to_edit_);
    const QSignalBlocker e(trainer_every_edit_);
    trainer_chk_->setChecked(session_.training());
    // Rounded rather than cut: 0.57 * 100 comes out just below 57 in floating point, and a plain
    // cast would show 56.
    trainer_from_edit_->setValue(static_cast<int>(std::lround(plan.start_tempo * 100)));
    trainer_step_edit_->setValue(static_cast<int>(std::lround(plan.step * 100)));
    trainer_to_edit_->setValue(static_cast<int>(std::lround(plan.target_tempo * 100)));
    trainer_every_edit_->setValue(plan.passes_per_step);
    // A trainer needs a loop to go round.
    trainer_chk_->setEnabled(session_.loop().has_value() || session_.training());
}

// The cases run from least to most known. No key gives an empty text, and an unclear key says so
// without an arrow, however it is transposed. The arrow appears only when the tonic or the mode
// differs, so a key transposed back onto itself is named once.
QString PracticeBar::key_text(const std::optional<SongKey>& key, const std::optional<SongKey>& sounding)
{
    if (!key)
        return QString();
    if (!key->is_clear())
        return QStringLiteral("key unclear");
    if (!sounding || (sounding->tonic == key->tonic && sounding->minor == key->minor))
        return key_name(*key);
    return key_name(*key) + QStringLiteral(" → ") + key_name(*sounding);
}

// The search is tested first, so that a key from before is not shown while a new one is being
// looked for.
void PracticeBar::show_key()
{
    key_lbl_->setText(session_.searching_key() ? QStringLiteral("Finding the key…")
                                               : key_text(session_.song_key(), session_.sounding_key()));
}

void PracticeBar::take_key()
{
    session_.set_ratios({session_.ratios().tempo, semitones_edit_->value() + cents_edit_->value() / 100.0});
}

// Each of the four widgets sends a full pair of ratios when it changes. Unblocked, writing the
// semitones would run take_key() with the old cents and change the pitch that is being shown.
void PracticeBar::show_ratios()
{
    const StretchRatios ratios = session_.ratios();
    const QSignalBlocker a(tempo_slider_);
    const QSignalBlocker b(tempo_edit_);
    const QSignalBlocker c(semitones_edit_);
    const QSignalBlocker d(cents_edit_);
    tempo_edit_->setValue(ratios.tempo * 100.0);
    // The slider can be up to half a percent off the typed value: 83.6 % puts it at 84. As it is
    // blocked, the rounded figure does not replace the exact tempo in the session.
    tempo_slider_->setValue(static_cast<int>(std::lround(ratios.tempo * 100.0)));
    // Semitones and cents, the cents within ±50.
    const auto cents_total = static_cast<int>(std::lround(ratios.semitones * 100.0));
    // Rounds to the nearest semitone and leaves the rest as cents, which may be negative. -1.3
    // semitones are -130 cents, giving -1 st and -30 ct; 1.5 are 150 cents, giving 2 st and -50
    // ct.
    const int semitones = static_cast<int>(std::lround(cents_total / 100.0));
    semitones_edit_->setValue(semitones);
    cents_edit_->setValue(cents_total - 100 * semitones);
}

// The four widgets share one handler that sends them all, so writing one unblocked would send it
// together with the old values of the rest.
void PracticeBar::show_click()
{
    const ClickSettings click = session_.click();
    const QSignalBlocker a(click_chk_);
    const QSignalBlocker b(click_slider_);
    const QSignalBlocker c(count_in_chk_);
    const QSignalBlocker d(count_in_slider_);
    click_chk_->setChecked(click.click);
    // The slider has whole decibels, so a level of -12.4 is shown as -12.
    click_slider_->setValue(static_cast<int>(std::lround(click.click_db)));
    count_in_chk_->setChecked(click.count_in);
    count_in_slider_->setValue(static_cast<int>(std::lround(click.count_in_db)));
}

// The text and the controls are decided separately. A running search takes over the label even if
// there is a grid, while the controls follow the grid alone. Where the session gives no playing
// tempo, the grid's own stands in, and tempo_text() then prints one figure.
void PracticeBar::show_beats()
{
    const std::optional<BeatGrid> grid = session_.beat_grid();
    if (session_.searching_beats())
        bpm_lbl_->setText(QStringLiteral("Finding the beat…"));
    else if (grid)
        bpm_lbl_->setText(tempo_text(grid->bpm, session_.playing_bpm().value_or(grid->bpm)) +
                          // The music does not say which beat starts a bar.
                          (grid->downbeat_confidence < BeatGrid::DOWNBEAT_CLEAR ? QStringLiteral(" (bar 1 unsure)")
                                                                                : QString()));
    else
        bpm_lbl_->setText(QStringLiteral("No steady beat"));
    // Without beats there is nothing to click, count or snap to.
    for (QWidget* w : beat_controls_)
        w->setEnabled(grid.has_value());
}

}  // namespace stemdesk
